#pragma once
// The simulator's settings and their text form, e.g.
//   port=B,baud=38400,mode=app,erase_ms=3000,nak=5
// Keys are separated by ",", each "key=value". Unknown keys and bad values
// are errors, reported as text (nothing is thrown). docs/simulator.md lists
// every key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/sentence.h"

namespace sim {

enum class Program : std::uint8_t { application, boot_loader };

// What the receiver does with a sentence that arrives while it is busy
// (handing over, erasing, calculating).
enum class Busy : std::uint8_t {
    deaf,     // not heard; a partial sentence is dropped
    ignore,   // heard, neither acted on nor answered
    nak,      // answered NAK
    restart,  // a START_LOAD during an erase starts the erase over; the rest ignored
    queue,    // kept, and handled in order when the work ends
};

// A fault aimed at sentences of some kinds. Per kind: 0 off, kAlways every
// time, n > 0 n times; from the first sentence of that kind, or from the
// `from`-th. Text form: kind names joined by "+", each optionally "@k" (from
// the k-th) and ":n", e.g. "RID:2+PRT" or "LD@3:1" (the third LD alone).
struct KindFault {
    static constexpr int kAlways = -1;
    using Counts = std::array<int, kSentenceKindCount>;
    Counts times{};
    Counts from{};  // 0 or 1: from the first
    bool any() const;
    // Counts one more sentence of `kind` in `seen` and tells whether the
    // fault acts on it. Inline: asked for every sentence and reply.
    bool acts(Counts& seen, SentenceKind kind) const {
        const auto k = static_cast<std::size_t>(kind);
        const int n = ++seen[k];
        if (times[k] == 0) return false;
        const int first = from[k] > 1 ? from[k] : 1;
        if (n < first) return false;
        return times[k] == kAlways || n < first + times[k];
    }
    bool operator==(const KindFault&) const = default;
};

struct Settings {
    // --- the receiver ----------------------------------------------------
    int port = 0;  // receiver port the cable is on: 0..3 for A..D
    std::array<std::uint32_t, 4> baud{9600, 9600, 9600, 9600};  // rate of ports A..D
    Program mode = Program::application;
    std::string version = "0207";  // firmware version in the RID reply (4 characters)
    std::uint32_t boot_baud = 0;   // rate the boot loader comes up at; 0: as FSH asks

    // --- the IR adapter --------------------------------------------------
    std::uint32_t ir_baud = 0;  // starting rate; 0: the rate of the cable port
    int ir_answer = 0xF4;       // handshake answer; -1: silent
    bool pty = false;           // no modem lines: a lone F0 at 9600 is the handshake
    // The PC's link carries no rate (a USB gadget's serial function): every
    // byte from the PC arrives as it was sent, whatever rate either end is
    // set to, so the handshake is a lone F0 at any rate.
    bool any_rate = false;

    // --- the PC's USB-serial adapter ---------------------------------------
    // Bytes for the PC wait in its buffer until latency_ms after the first of
    // them came, or until kUsbPacketBytes wait; 0: no such adapter.
    static constexpr std::uint32_t kMaxLatencyMs = 255;
    static constexpr std::size_t kUsbPacketBytes = 62;
    std::uint32_t latency_ms = 0;

    // --- timings, in milliseconds -------------------------------------------
    std::uint32_t reply_ms = 2;      // from the end of a sentence to the start of its reply
    std::uint32_t fsh_ms = 300;      // application -> boot loader
    std::uint32_t spd_ms = 100;      // port rate switch
    std::uint32_t erase_ms = 1500;   // START_LOAD -> READY
    std::uint32_t chksum_ms = 2000;  // S,CHKSUM -> ACK
    std::uint32_t gap_ms = 1000;     // a partial sentence is dropped after this silence

    // --- faults ------------------------------------------------------------
    int nak = 0;                // NAK record n once (0: off)
    int nak_always = 0;         // NAK record n every time
    int reject = 0;             // LOAD_RECORD_REJECT for record n
    bool refuse_start = false;  // NAK to START_LOAD
    bool reject_calc = false;   // LOAD_RECORD_REJECT to S,CHKSUM
    bool reject_query = false;  // LOAD_RECORD_REJECT to Q,CHKSUM
    bool stuck_app = false;     // the application ignores FSH and keeps answering RID
    KindFault silent;           // sentences ignored: no action, no reply
    KindFault bad_crc;          // replies with a wrong CRC
    KindFault late;             // replies late by late_ms
    std::uint32_t late_ms = 0;
    std::uint32_t drop_ppm = 0;  // each byte, either way, lost with this probability (per million)
    // Line noise: each byte, either way, hit with this probability (per
    // million); a hit byte is lost or turned into another byte, half each.
    std::uint32_t noise_ppm = 0;
    bool ready_twice = false;  // the boot loader answers START_LOAD with READY twice
    Busy busy = Busy::deaf;    // sentences that arrive while busy
    bool busy_prt = false;     // PRT answered while busy, as at any other time
    std::uint64_t seed = 1;    // drives every random choice

    // The rate the cable port starts at.
    std::uint32_t cable_baud() const { return baud[static_cast<std::size_t>(port)]; }
    std::uint32_t adapter_start_baud() const { return ir_baud != 0 ? ir_baud : cable_baud(); }

    bool operator==(const Settings&) const = default;
};

// Applies the keys of `text` on top of `settings`. Returns "" on success,
// else a message naming the offending key or value (settings then partly
// applied). "baud" is applied after the other keys, to the final port.
std::string parse_settings(std::string_view text, Settings& settings);

// The text form: port, baud and mode always, the other keys where they
// differ from the defaults. parse_settings of it gives the same settings.
std::string to_string(const Settings& settings);

// The receiver's one-digit baud codes: 300 0, 600 1, 1200 2, 2400 3, 4800 4,
// 9600 5, 19200 6, 38400 7, 57600 8, 115200 9.
int baud_code(std::uint32_t rate);  // -1 for other rates
std::uint32_t code_rate(int code);  // 0 for other codes
inline char port_letter(int port) {
    return static_cast<char>('A' + port);
}

}  // namespace sim
