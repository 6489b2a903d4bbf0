/*
 * Runs the loader's main function inside the test process, on a machine with a simulated clock
 * and, if asked for, a simulated receiver on a COM port. The constructor makes the machine current
 * and hooks up the output, run() resets the loader's modules and turns each way of ending into an
 * exit status, and the destructor takes the connections down again. Files pass through a temporary
 * directory that is also the working directory. The functions at the end build S-record text for
 * the loader to read, together with the bytes it stands for.
 */
#include "support/scenario.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loader/hvloader_main.h"
#include "loader/hvloader_reset.h"
#include "pc/text_screen.h"
#include "sim/settings.h"

namespace kxtest {

// --- TempDir -------------------------------------------------------------------

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    // mkdtemp replaces the Xs in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // The working directory belongs to the whole process, so TempDirs that overlap must end in
    // reverse order to restore it properly.
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
    // The error_code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

// --- Scenario --------------------------------------------------------------------

namespace {
pc::Machine::Options scenario_options() {
    pc::Machine::Options options;
    options.clock = pc::ClockKind::simulated;
    options.time_limit = 2 * 3600 * pc::kSecond;
    return options;
}
}  // namespace

Scenario::Scenario(std::optional<std::string> receiver, int com) : machine_(scenario_options()) {
    pc::Machine::set_current(&machine_);
    if (receiver) {
        sim::Settings settings;
        const std::string error = sim::parse_settings(*receiver, settings);
        if (!error.empty()) throw std::invalid_argument("receiver settings: " + error);
        receiver_ = std::make_unique<sim::Simulator>(machine_, settings);
        machine_.attach_serial_line(com, *receiver_);
    }
    // Both callbacks capture this, so the Scenario must stay at one address while they are
    // installed. The source is dropped: lines from every source land in one list in order of
    // arrival.
    program_lines_ = std::make_unique<host::ProgramLines>(
        machine_,
        [this](host::ProgramLines::Source, const std::string& line) { lines_.push_back(line); });
    machine_.set_stdout_observer(
        [this](const char* text, std::size_t n) { stdout_.append(text, n); });
}

Scenario::~Scenario() {
    // Goes first, while the machine and the list its callback writes to are still there.
    program_lines_.reset();
    for (int com = 1; com <= 4; ++com) machine_.detach_serial_line(com);
    ResetLoaderModules();
    // Another Scenario may have become current since; its machine is then left in place.
    if (pc::Machine::current_or_null() == &machine_) pc::Machine::set_current(nullptr);
}

void Scenario::write_file(const std::string& name, std::string_view content) {
    std::ofstream out(dir() + "/" + name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened gives nullopt, an empty one an empty string.
std::optional<std::string> Scenario::read_file(const std::string& name) const {
    std::ifstream in(dir() + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Scenario::key_at(pc::Nanos t, pc::Key key) {
    machine_.keyboard().press_at(t, key);
}

// Each press schedules the next one, without end: start 5 s and period 2 s give presses at 5, 7, 9
// s and so on. A period of zero would put them all at the same instant.
void Scenario::press_every(pc::Nanos period, pc::Key key, pc::Nanos start) {
    machine_.schedule_at(start, [this, period, key] {
        machine_.keyboard().press(key);
        press_every(period, key, machine_.now() + period);
    });
}

int Scenario::run(std::initializer_list<std::string> args) {
    return run(std::vector<std::string>(args));
}

int Scenario::run(const std::vector<std::string>& args) {
    pc::Machine::set_current(&machine_);
    ResetLoaderModules();
    // Runs after the reset, which could otherwise undo what the hook sets up.
    if (before_run_) before_run_();
    std::vector<std::string> storage{"kxloader"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into storage, which must not grow or change from here on.
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status;
    try {
        status = loader_main(static_cast<int>(storage.size()), argv.data());
        // An exit status keeps 8 bits, so -1 is reported as 255.
        if (status == -1) status = 255;
    } catch (const pc::ProgramExit& e) {
        status = e.status;
    }
    program_lines_->flush();
    return status;
}

std::string Scenario::lines_text() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
}

// Matches a whole line, not a part of one.
bool Scenario::has_line(std::string_view text) const {
    for (const auto& line : lines_) {
        if (line == text) return true;
    }
    return false;
}

std::string Scenario::row(int r) const {
    return machine_.screen().row_bytes(r);
}
std::string Scenario::screen_text() const {
    return machine_.screen().dump_text();
}

// --- firmware files ------------------------------------------------------------------

std::string srec_line(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    // Types 0, 1, 5 and 9 fall through to 2 address bytes.
    const int address_bytes = type == 3 || type == 7                ? 4
                              : type == 2 || type == 6 || type == 8 ? 3
                                                                    : 2;
    std::vector<std::uint8_t> body;
    for (int i = address_bytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    // The extra 1 is the checksum byte. Type 9 with address 0x1234 and no data sums 03 + 12 + 34 =
    // 49, whose inverse B6 gives S9031234B6.
    unsigned sum = static_cast<unsigned>(body.size() + 1);
    for (auto b : body) sum += b;
    char buf[8];
    std::snprintf(buf, sizeof buf, "S%d%02X", type, static_cast<unsigned>(body.size() + 1));
    std::string line = buf;
    for (auto b : body) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
    return line + buf;
}

// The text and the list of addressed bytes come from the same loop, so they agree. Size 100 with
// 32 per line gives lines of 32, 32, 32 and 4 bytes; size 0 leaves only the header and the
// termination line. per_line must be above 0, or the offset never advances, and at most 251 for
// the count to fit two digits.
Firmware make_firmware(std::uint32_t size, std::uint32_t base, int per_line, std::uint32_t seed) {
    Firmware fw;
    fw.text = srec_line(0, 0, {'T', 'E', 'S', 'T'}) + "\r\n";
    std::uint32_t state = seed;
    for (std::uint32_t offset = 0; offset < size; offset += static_cast<std::uint32_t>(per_line)) {
        std::vector<std::uint8_t> data;
        for (std::uint32_t i = offset;
             i < size && i < offset + static_cast<std::uint32_t>(per_line); ++i) {
            state = state * 1103515245u + 12345u;
            // Takes the top byte because the low bits of such a generator repeat after short
            // periods.
            const auto byte = static_cast<std::uint8_t>(state >> 24);
            data.push_back(byte);
            fw.bytes.emplace_back(base + i, byte);
        }
        // S2 holds 24 address bits, so base + size must not exceed 0x1000000.
        fw.text += srec_line(2, base + offset, data) + "\r\n";
    }
    // S9 has room for 16 address bits, so a higher base loses its upper part here.
    fw.text += srec_line(9, base & 0xFFFF, {}) + "\r\n";
    return fw;
}

}  // namespace kxtest
