#pragma once
// The IR adapter between the PC's serial port and the receiver.
//
// It is transparent at its current rate. Its command mode is entered only by
// the loader's line-signal pattern followed by the handshake byte F0 at 9600:
//   DTR on RTS on no break; RTS off + break (either order); break off + RTS
//   on (either order); DTR off; then F0 as the next character.
// It answers (F4 unless configured otherwise), then takes at 9600 the 11-byte
// set-up sequence, a DTR pulse (on, off), one rate command, and switches to
// that rate when DTR is set again. Anything else on the way ends command mode
// with the rate unchanged; a new pattern and F0 start it afresh.
//
// On a pseudo-terminal there are no modem lines: with `pty`, a lone F0 at
// 9600 outside a sentence is the handshake, the set-up sequence and the rate
// command follow without a pulse, and the rate switches at the command's end.
// With `any_rate` (a link without rates) the PC's rate is never in question.
//
// The adapter knows nothing of time or wires: the simulator feeds it the
// line changes and the characters, and carries out its decisions.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/serial_line.h"
#include "sim/framer.h"

namespace sim {

struct AdapterOptions {
    std::uint32_t baud = 9600;  // starting rate
    int answer = 0xF4;          // handshake answer; -1 silent (and no command mode)
    bool pty = false;
    bool any_rate = false;                    // the PC's bytes come at whatever rate is needed
    pc::Nanos gap = 1000 * pc::kMillisecond;  // sentence tracking in pty mode
};

class Adapter {
  public:
    using Note = std::function<void(const std::string&)>;

    Adapter(const AdapterOptions& options, Note note);

    // The PC's modem lines and break, after a change of any of them.
    void set_lines(bool dtr, bool rts, bool brk);

    struct Result {
        bool forward = false;  // pass the character on towards the receiver
        int answer = -1;       // a byte the adapter sends back to the PC at 9600
    };
    // A character from the PC, sent with `settings`, that arrived at `now`.
    Result from_pc(std::uint8_t byte, const pc::LineSettings& settings, pc::Nanos now) {
        if (passes_all()) return {true, -1};
        return from_pc_in_full(byte, settings, now);
    }
    // Whether from_pc would pass any byte on and do nothing else: no command
    // mode, no pty mode, and no line change since the last character. Even
    // F0 is data then, since the handshake's line pattern is made of line
    // changes. Inline: the common case; a state that only set_lines and
    // from_pc change.
    bool passes_all() const {
        return phase_ == Phase::transparent && !options_.pty && history_settled_;
    }

    std::uint32_t baud() const { return baud_; }
    bool command_mode() const { return phase_ != Phase::transparent; }

    static constexpr std::uint32_t kCommandBaud = 9600;
    static constexpr std::uint8_t kHandshake = 0xF0;

  private:
    enum class Phase { transparent, setup, await_pulse, pulse, rate };
    struct Lines {
        bool dtr = false, rts = false, brk = false;
        bool operator==(const Lines&) const = default;
    };

    Result from_pc_in_full(std::uint8_t byte, const pc::LineSettings& settings, pc::Nanos now);
    bool pattern_seen() const;
    Result handshake(bool by_pattern);
    Result command_byte(std::uint8_t byte, bool at_command_rate);
    void abort(const std::string& why);
    void switch_rate();
    // The rate of a complete rate command in command_, 0 when there is none;
    // `prefix` tells whether command_ can still become one.
    std::uint32_t command_rate(bool& prefix) const;

    AdapterOptions options_;
    Note note_;
    std::uint32_t baud_;
    Phase phase_ = Phase::transparent;
    Lines lines_{};
    std::vector<Lines> history_;   // distinct line states since the last character
    bool history_settled_ = true;  // history_ holds the present lines alone
    std::size_t setup_index_ = 0;
    std::vector<std::uint8_t> command_;
    SentenceFramer framer_;  // pty mode: is the PC inside a sentence?
};

}  // namespace sim
