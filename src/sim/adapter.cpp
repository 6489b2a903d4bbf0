/*
 * Simulates a serial adapter that hands bytes through until a handshake puts it into command mode,
 * where a fixed set-up sequence and a rate command choose a new baud rate. Two inputs drive one
 * state, phase_: line changes through set_lines() and bytes through from_pc_in_full(). Line
 * changes also fill history_, which pattern_seen() searches when a handshake byte arrives. With
 * options_.pty set, line changes move no phase: the handshake is judged by timing and the rate
 * switches on the command's last byte. Any departure from the expected sequence goes through
 * abort(), which returns to transparent mode at the old rate.
 */
#include "sim/adapter.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim {
namespace {

constexpr std::array<std::uint8_t, 11> kSetup = {0x36, 0x64, 0x42, 0x12, 0x58, 0xA6,
                                                 0x73, 0xE5, 0x66, 0x35, 0x86};

// No entry is a prefix of another, so a complete match can be acted on without waiting for more
// bytes. A baud of 0 is reserved: command_rate() returns it for "no complete match".
struct RateCommand {
    std::uint32_t baud;
    std::vector<std::uint8_t> bytes;
};
const std::array<RateCommand, 6>& rate_commands() {
    static const std::array<RateCommand, 6> table = {{
        {2400, {0x46, 0x8F, 0x95, 0x11}},
        {9600, {0x11}},
        {19200, {0x8B, 0x90, 0x11}},
        {38400, {0x85, 0x90, 0x11}},
        {57600, {0x83, 0x90, 0x11}},
        {115200, {0x51, 0x81, 0x90, 0x11}},
    }};
    return table;
}

std::string hex(unsigned byte) {
    // Two digits and the terminator fit because the mask keeps the value below 0x100.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", byte & 0xFFu);
    return buf;
}

}  // namespace

Adapter::Adapter(const AdapterOptions& options, Note note)
    : options_(options), note_(std::move(note)), baud_(options.baud), framer_(options.gap) {
    // The starting state counts as history, so it can serve as the pattern's first T1.
    history_.push_back(lines_);
}

void Adapter::set_lines(bool dtr, bool rts, bool brk) {
    const Lines now{dtr, rts, brk};
    // Repeated states are dropped, so neighbouring history entries always differ, which
    // pattern_seen() relies on.
    if (now == lines_) return;
    lines_ = now;
    history_.push_back(now);
    history_settled_ = false;
    // The longest form of the pattern spans six states, so dropping the oldest beyond 16 loses
    // nothing it needs.
    if (history_.size() > 16) history_.erase(history_.begin());
    if (options_.pty) return;

    const Lines dtr_on{true, true, false};
    const Lines dtr_off{false, true, false};
    switch (phase_) {
        case Phase::transparent:
            break;
        case Phase::setup:
            abort("line change during the set-up sequence");
            break;
        case Phase::await_pulse:
            if (now == dtr_on) {
                phase_ = Phase::pulse;
            } else {
                abort("line change other than the DTR pulse");
            }
            break;
        case Phase::pulse:
            if (now == dtr_off) {
                phase_ = Phase::rate;
                command_.clear();
            } else {
                abort("line change other than the DTR pulse");
            }
            break;
        case Phase::rate: {
            bool prefix = false;
            // DTR rising is what applies the rate; command_ must already hold a whole command.
            if (now == dtr_on && command_rate(prefix) != 0) {
                switch_rate();
            } else {
                abort(now == dtr_on ? "DTR set before a complete rate command"
                                    : "line change during the rate command");
            }
            break;
        }
    }
}

// In time order the pattern is T1, T2, T3, T4, with an optional in-between state on either side of
// T2, since RTS and break may change one after the other. The longest match, as DTR/RTS/break, is
// 110, 100, 101, 111, 110, 010.
bool Adapter::pattern_seen() const {
    const Lines t1{true, true, false};   // T1, and T3 once done
    const Lines brk{true, false, true};  // T2 done
    const Lines t4{false, true, false};  // T4
    auto between = [](const Lines& l) {  // half-way through T2 or T3
        return l == Lines{true, false, false} || l == Lines{true, true, true};
    };
    // Matched backwards from the latest state.
    std::size_t i = history_.size();
    // Steps back over the state only when it matches.
    auto take = [&](const Lines& want) {
        return i > 0 && history_[i - 1] == want ? (--i, true) : false;
    };
    if (!take(t4) || !take(t1)) return false;
    if (i > 0 && between(history_[i - 1])) --i;
    if (!take(brk)) return false;
    if (i > 0 && between(history_[i - 1])) --i;
    return take(t1);
}

Adapter::Result Adapter::from_pc_in_full(std::uint8_t byte, const pc::LineSettings& settings,
                                         pc::Nanos now) {
    const bool at_command_rate =
        options_.any_rate || (settings.baud == kCommandBaud && settings.data_bits == 8 &&
                              settings.parity == pc::Parity::none);
    // Only a handshake byte looks at the line pattern; every byte starts the
    // history afresh (already so while the lines stay put).
    const bool handshake_byte = byte == kHandshake && at_command_rate && options_.answer >= 0;
    // Must be evaluated before the history is cut to the current state below, which would erase
    // the pattern.
    const bool pattern = handshake_byte && pattern_seen();
    if (!history_settled_) {
        history_.assign(1, lines_);
        history_settled_ = true;
    }

    if (handshake_byte) {
        // Accepted in every phase, so a fresh pattern restarts a command sequence already under
        // way.
        if (pattern && !options_.pty) return handshake(true);
        // In transparent mode the framer must report idle; straight after a handshake, before any
        // set-up byte, a repeated one is answered again.
        if (options_.pty &&
            (phase_ == Phase::transparent ? framer_.idle(now)
                                          : phase_ == Phase::setup && setup_index_ == 0)) {
            return handshake(false);
        }
    }
    if (phase_ != Phase::transparent) return command_byte(byte, at_command_rate);
    if (options_.pty) framer_.feed(byte, now);
    return {true, -1};
}

Adapter::Result Adapter::handshake(bool by_pattern) {
    phase_ = Phase::setup;
    setup_index_ = 0;
    command_.clear();
    framer_.reset();
    note_(std::string("adapter: handshake ") +
          (by_pattern ? "after the line pattern" : "on a lone F0") + ", answered " +
          hex(static_cast<unsigned>(options_.answer)));
    return {false, options_.answer};
}

Adapter::Result Adapter::command_byte(std::uint8_t byte, bool at_command_rate) {
    if (!at_command_rate) {
        abort("character " + hex(byte) + " not at 9600 8N1");
        return {};
    }
    switch (phase_) {
        case Phase::setup:
            if (byte != kSetup[setup_index_]) {
                abort("set-up byte " + std::to_string(setup_index_ + 1) + " is " + hex(byte) +
                      ", not " + hex(kSetup[setup_index_]));
            } else if (++setup_index_ == kSetup.size()) {
                // Leaving the setup phase here keeps setup_index_, now 11, from indexing past
                // kSetup.
                phase_ = options_.pty ? Phase::rate : Phase::await_pulse;
                command_.clear();
            }
            break;
        case Phase::await_pulse:
        case Phase::pulse:
            abort("character " + hex(byte) + " before the DTR pulse ended");
            break;
        case Phase::rate: {
            bool prefix = false;
            // Without pty a finished command waits in command_ for DTR to rise, and another byte
            // meanwhile cancels it.
            if (command_rate(prefix) != 0) {
                abort("character " + hex(byte) + " after the rate command");
                break;
            }
            command_.push_back(byte);
            // For example 8B and 8B 90 are only prefixes, while 8B 90 11 gives 19200.
            if (command_rate(prefix) != 0) {
                if (options_.pty) switch_rate();
            } else if (!prefix) {
                abort("no rate command begins with these bytes");
            }
            break;
        }
        case Phase::transparent:
            break;
    }
    return {};
}

// Returns the baud of a complete command, else 0 with prefix telling whether more bytes could
// still complete one. An empty command_ counts as a prefix.
std::uint32_t Adapter::command_rate(bool& prefix) const {
    prefix = false;
    for (const auto& cmd : rate_commands()) {
        // This check also keeps std::equal from reading past the end of a shorter command.
        if (command_.size() > cmd.bytes.size()) continue;
        if (!std::equal(command_.begin(), command_.end(), cmd.bytes.begin())) continue;
        if (command_.size() == cmd.bytes.size()) return cmd.baud;
        prefix = true;
    }
    return 0;
}

// Callers must have checked that command_ is complete, or baud_ would become 0. The rate is looked
// up before command_ is cleared.
void Adapter::switch_rate() {
    bool prefix = false;
    baud_ = command_rate(prefix);
    phase_ = Phase::transparent;
    command_.clear();
    note_("adapter: rate " + std::to_string(baud_));
}

// Unlike std::abort this returns, so callers must leave their own path afterwards. In transparent
// mode it does nothing and writes no note.
void Adapter::abort(const std::string& why) {
    if (phase_ == Phase::transparent) return;
    phase_ = Phase::transparent;
    command_.clear();
    note_("adapter: command mode ended, " + why + "; rate stays " + std::to_string(baud_));
}

}  // namespace sim
