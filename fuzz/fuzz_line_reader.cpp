// gets_serial and gets_message reading from a fuzzed byte stream. Each run
// is a fresh simulated PC with COM1 opened as the loader opens it, the tick
// hooked, and a scripted line that hands the fuzz bytes to the UART at
// fuzzed times; ring buffers and line buffers are blocks of exactly their
// size, so any write past them is reported. Every read must return (the
// simulated clock's limit stands for a hang), with a terminated line that
// holds no CR.
//
// Input: a set-up byte (rate, pacing, ESC), the ring buffer's size, four
// reads of three bytes each (which reader and start character, buffer size,
// time-out), then chunks of [delay][length][bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "global/serial.h"
#include "loader/hvloader_reset.h"
#include "loader/parser.h"
#include "loader/timer.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "support/test_line.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::uint32_t kRates[8] = {300, 1200, 2400, 9600, 19200, 38400, 57600, 115200};
constexpr int kReads = 4;

struct Read {
    bool message;  // gets_message, else gets_serial
    char first;    // gets_message's start character
    int max_cnt;   // -1 to 101
    std::uint32_t time_out;
};

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t next() { return pos < size ? data[pos++] : 0; }
    bool more() const { return pos < size; }
};

void RunRead(const Read& r) {
    const std::size_t block = r.max_cnt > 0 ? static_cast<std::size_t>(r.max_cnt) : 1;
    // Freed also when ESC ends the program inside the read.
    const std::unique_ptr<char[]> owner(new char[block]);
    char* buf = owner.get();
    std::memset(buf, 0x55, block);
    const int got = r.message ? gets_message(1, buf, r.max_cnt, r.time_out, r.first)
                              : gets_serial(1, buf, r.max_cnt);
    Check(got == 0 || got == 1);
    if (r.max_cnt >= 1) {
        Check(std::memchr(buf, '\0', static_cast<std::size_t>(r.max_cnt)) != nullptr);
        // gets_message stores its start character, whatever it is, first.
        const std::size_t from = r.message && got == 1 ? 1 : 0;
        if (from == 1) Check(buf[0] == r.first);
        const std::size_t len = std::strlen(buf);
        const std::size_t rest = len > from ? len - from : 0;
        Check(std::memchr(buf + from, '\r', rest) == nullptr);
        if (!r.message || r.first == '$') Check(std::memchr(buf + from, '\n', rest) == nullptr);
    } else {
        Check(got == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint8_t setup = in.next();
    const std::uint32_t rate = kRates[setup & 7];
    const bool paced = (setup & 8) != 0;
    const bool esc = (setup & 16) != 0;
    const auto ring = static_cast<std::int16_t>(2 + in.next() * 4);  // 2 to 1022 bytes

    Read reads[kReads];
    for (Read& r : reads) {
        const std::uint8_t how = in.next();
        r.message = (how & 1) != 0;
        r.first = (how & 2) != 0 ? '$' : static_cast<char>(how >> 2);
        r.max_cnt = static_cast<int>(in.next() % 103) - 1;
        r.time_out = in.next();
    }

    // The stream, and the time its last byte is due.
    struct Chunk {
        pc::Nanos at;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Chunk> chunks;
    pc::Nanos at = 0;
    while (in.more()) {
        const std::uint8_t delay = in.next();
        at += static_cast<pc::Nanos>(delay) * delay / 4 * pc::kMillisecond;  // up to ~16 s
        Chunk chunk{at, {}};
        for (std::uint8_t n = in.next(); n > 0 && in.more(); --n) chunk.bytes.push_back(in.next());
        chunks.push_back(std::move(chunk));
    }
    const pc::Nanos esc_at = esc ? at / 2 + pc::kMillisecond : 0;

    // Each read ends within its start wait, the stream and one gap.
    pc::Machine::Options options;
    options.clock = pc::ClockKind::simulated;
    options.time_limit = at + kReads * pc::tick_time(256 + 2 * 182) + pc::kSecond;
    pc::Machine machine(options);
    pc::TestLine line(machine);
    pc::Machine::set_current(&machine);
    ResetLoaderModules();
    line.set_paced(paced);
    for (const Chunk& chunk : chunks) line.deliver_at(chunk.at, chunk.bytes);
    if (esc) machine.keyboard().press_at(esc_at, pc::keys::escape);
    machine.attach_serial_line(1, line);
    InitializeCommTimeout();

    std::vector<std::uint8_t> rx(static_cast<std::size_t>(ring));
    std::vector<std::uint8_t> tx(16);
    Check(do_serial_hw_initialization(1, rate, 8, 1, 0, rx.data(), ring, tx.data(),
                                      static_cast<std::int16_t>(tx.size())) == 1);
    try {
        for (const Read& r : reads) RunRead(r);
    } catch (const pc::ProgramExit& e) {
        Check(esc && e.status == 2);  // only ESC ends the program here
    }
    // A SimulatedTimeLimit escapes: a read that never returned.

    restore_serial(1);
    RecoverSystemTime();
    ResetLoaderModules();
    machine.detach_serial_line(1);
    pc::Machine::set_current(nullptr);
    return 0;
}
