#include "load_run.h"

#include <time.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>

#include "host/screen/batch_output.h"
#include "host/screen/program_lines.h"
#include "loader/hvloader_build.h"
#include "loader/hvloader_direct.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_lines.h"
#include "loader/hvloader_main.h"
#include "loader/hvloader_reset.h"
#include "pc/keyboard.h"
#include "sim/settings.h"
#include "sim/simulator.h"

namespace kxbench {

namespace {

double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The first press comes one period after the call, and each press schedules the next. The machine
// is captured by reference, so it must outlive its pending events.
void press_every(pc::Machine& machine, pc::Nanos period) {
    machine.schedule_after(period, [&machine, period] {
        machine.keyboard().press(pc::keys::ascii(' '));
        press_every(machine, period);
    });
}

void clear_every(pc::Machine& machine, sim::Simulator& receiver, pc::Nanos period) {
    machine.schedule_after(period, [&machine, &receiver, period] {
        receiver.clear_transcript();
        clear_every(machine, receiver, period);
    });
}

bool read_whole(const std::string& path, std::string& text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) return false;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;) text.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    return std::ferror(in.get()) == 0;
}

// Expects 0-9 or A-F, upper case: 'B' gives 66 - 65 + 10 = 11.
int hex_digit(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Every data byte of the S2 lines of `path` is in the flash.
bool flash_holds(const sim::Flash& flash, const std::string& path) {
    std::string text;
    if (!read_whole(path, text)) return false;
    SREC_FILE file = {text.data(), text.size(), 0};
    char line[kSRecLineSize];
    while (ReadSRecLine(&file, line, sizeof line) == SREC_LINE_OK) {
        if (line[0] != 'S' || line[1] != '2') continue;
        const auto hex = [&](int i) { return hex_digit(line[i]) * 16 + hex_digit(line[i + 1]); };
        // The count covers three address bytes, the data and a checksum byte, hence count - 4
        // below. S208010000 starts a line of 8 - 4 = 4 data bytes at address 0x010000, the first
        // of them at character 10.
        const int count = hex(2);
        const auto address = static_cast<std::uint32_t>((hex(4) << 16) | (hex(6) << 8) | hex(8));
        for (int i = 0; i < count - 4; ++i) {
            const auto a = address + static_cast<std::uint32_t>(i);
            // Both tests are needed: a byte the load did not write fails even if it happens to
            // read as the file's value.
            if (!flash.written(a) || flash.read(a) != hex(10 + 2 * i)) return false;
        }
    }
    return true;
}

}  // namespace

Times now_times(const pc::Machine* machine) {
    return Times{seconds(CLOCK_MONOTONIC), seconds(CLOCK_PROCESS_CPUTIME_ID),
                 machine ? machine->now() : 0};
}

LoadResult run_load(const LoadOptions& options) {
    sim::Settings settings;
    // An empty string means the settings were accepted. A refusal is thrown before any global
    // state is touched.
    const std::string error = sim::parse_settings(options.receiver, settings);
    if (!error.empty()) throw std::invalid_argument("receiver settings: " + error);

    LoadResult result;
    pc::Machine::Options machine_options;
    machine_options.clock = options.clock;
    machine_options.time_limit = options.time_limit;
    pc::Machine machine(machine_options);
    pc::Machine::set_current(&machine);
    auto receiver = std::make_unique<sim::Simulator>(machine, settings);
    machine.attach_serial_line(1, *receiver);
    // However the run ends (the machine's time limit is thrown from inside
    // the loader), the machine's UART lets go of the receiver before the
    // receiver goes, and the next run finds the loader as new.
    struct Teardown {
        pc::Machine& machine;
        ~Teardown() {
            machine.detach_serial_line(1);
            ResetLoaderModules();
            pc::Machine::set_current(nullptr);
        }
    } teardown{machine};

    std::deque<std::string> lines;
    const auto keep_line = [&lines](const std::string& line) {
        // Only the last eight lines are kept, enough for a failure's report however long the load
        // is.
        lines.push_back(line);
        if (lines.size() > 8) lines.pop_front();
    };
    // Exactly one of these two is made. Both are declared after the teardown, so they are
    // destroyed before it runs, while the machine is still current.
    std::unique_ptr<host::ProgramLines> program_lines;
    std::unique_ptr<host::BatchOutput> batch;
    if (options.batch) {
        batch = std::make_unique<host::BatchOutput>(machine, keep_line);
    } else {
        program_lines = std::make_unique<host::ProgramLines>(
            machine,
            [&keep_line](host::ProgramLines::Source, const std::string& line) { keep_line(line); });
    }

    // The load's span on the real clock: from the first stored record to the
    // last, looked at whenever the machine is about to sleep. The simulated
    // clock needs no hook (and pays for none).
    int seen = 0;
    Times first, last;
    if (options.clock == pc::ClockKind::real) {
        machine.add_idle_hook([&] {
            // Idle moments without a new record leave the times alone. If successive looks find 0,
            // 3, 3 and 7 records, first is taken at 3 and last at 7.
            const int stored = receiver->records_stored();
            if (stored == seen) return;
            if (seen == 0) first = now_times(&machine);
            last = now_times(&machine);
            seen = stored;
        });
    }
    press_every(machine, options.key_period);
    if (!options.keep_transcript) clear_every(machine, *receiver, 10 * pc::kSecond);

    std::vector<std::string> storage{"kxloader"};
    // argv points into these strings, so storage must not change once the pointers are taken. The
    // closing null is not counted in argc.
    storage.insert(storage.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    // No record file from an earlier run: every run starts alike.
    std::remove("hvld.rec");
    std::remove("kxld.rec");
    // The reset comes before the two assignments below, so that it cannot undo them.
    ResetLoaderModules();
    if (options.batch) DirectLoad = 1;
    RecordBytes = options.record_bytes;
    const Times start = now_times(&machine);
    try {
        result.status = loader_main(static_cast<int>(storage.size()), argv.data());
        // A process that returns -1 from main is seen by its parent as 255.
        if (result.status == -1) result.status = 255;
    } catch (const pc::ProgramExit& e) {
        result.status = e.status;
    }
    // Taken before the output is flushed and the flash compared, so neither counts in the run's
    // time.
    const Times end = now_times(&machine);
    result.run = Times{end.wall - start.wall, end.cpu - start.cpu, end.machine - start.machine};
    if (program_lines) program_lines->flush();
    if (batch) {
        std::vector<std::string> closing;
        for (int i = 0; i < ClosingLineCount(); ++i) closing.emplace_back(ClosingLine(i));
        batch->finish(closing);
    }
    for (const auto& line : lines) result.last_lines += line + "\n";
    // On the simulated clock no hook has counted the records, so the receiver's total is taken
    // here.
    if (options.clock == pc::ClockKind::simulated) seen = receiver->records_stored();
    result.records = seen;
    result.wire_characters = receiver->characters_from_pc() + receiver->characters_to_pc();
    if (options.wire_hash) {
        // The 64-bit offset basis; the prime is below. The cast to unsigned char keeps a byte
        // above 127 from being sign-extended into the upper bits.
        std::uint64_t hash = 0xCBF29CE484222325ull;
        for (const char c : receiver->transcript_text()) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001B3ull;
        }
        result.wire_hash = hash;
    }
    bool first_heard = true;
    // The first entry to the receiver sets first_sentence, while each entry to the PC overwrites
    // last_reply_end, so the last one stands. With periodic clearing, this sees only what came
    // after the last clear.
    for (const sim::TranscriptEntry& e : receiver->transcript()) {
        if (e.direction == sim::Direction::to_receiver) {
            if (first_heard) result.first_sentence = e.start;
            first_heard = false;
            if (e.kind == sim::SentenceKind::load_record) ++result.load_records_heard;
        } else if (e.direction == sim::Direction::to_pc) {
            result.last_reply_end = e.end;
        }
    }
    result.load = Times{last.wall - first.wall, last.cpu - first.cpu, last.machine - first.machine};
    // On the real clock seen is the hook's last count, so a record stored after its last look
    // makes this false. The flash is compared only when all else holds.
    result.image_ok =
        result.status == 0 && seen > 0 && seen == receiver->records_stored() &&
        (options.verify_file.empty() || flash_holds(receiver->flash(), options.verify_file));

    return result;
}

}  // namespace kxbench
