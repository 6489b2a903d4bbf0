// The IR adapter switches its rate only on the loader's exact sequence:
// line pattern, F0 at 9600, set-up sequence, DTR pulse, rate command, DTR.
#include "sim/adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

// One scripted event from the PC side: a change of the control lines, or one byte with the rate it
// is sent at. run() reads only the fields that belong to the kind, so the others can keep their
// defaults.
struct Step {
    enum Kind { lines, byte } kind;
    bool dtr = false, rts = false, brk = false;
    std::uint8_t value = 0;
    std::uint32_t baud = 9600;
};
Step L(bool dtr, bool rts, bool brk) {
    return {Step::lines, dtr, rts, brk};
}
// The rate travels with each byte, so a script can send a single byte at another rate, as B(0xF0,
// 19200) does.
Step B(std::uint8_t value, std::uint32_t baud = 9600) {
    return {Step::byte, false, false, false, value, baud};
}

using Script = std::vector<Step>;
// The left side is taken by value, so chaining leaves the shared constants below unchanged. A bare
// braced list cannot be an operand, which is why the scripts spell out Script{...}.
Script operator+(Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Script bytes(std::vector<std::uint8_t> values) {
    Script s;
    for (auto v : values) s.push_back(B(v));
    return s;
}

// The arguments are DTR, RTS, break. RTS drops while DTR is on, break goes on and off while RTS is
// off, RTS returns, and DTR drops last.
const Script kPattern = {L(1, 1, 0), L(1, 0, 0), L(1, 0, 1), L(1, 0, 0), L(1, 1, 0), L(0, 1, 0)};
const Script kSetup = bytes({0x36, 0x64, 0x42, 0x12, 0x58, 0xA6, 0x73, 0xE5, 0x66, 0x35, 0x86});
// The pattern leaves DTR off, so the pulse raises it and drops it again; the closing kDtr then
// raises it once more.
const Script kPulse = {L(1, 1, 0), L(0, 1, 0)};
const Script k57600 = bytes({0x83, 0x90, 0x11});
const Script kDtr = {L(1, 1, 0)};
// Built from the constants above, which must stay defined before it: dynamic initialization within
// one source file follows the order of definition.
const Script kGood = kPattern + Script{B(0xF0)} + kSetup + kPulse + k57600 + kDtr;

struct Outcome {
    std::uint32_t baud;
    std::vector<int> answers;
    // Line steps add no entry, so an index here counts bytes and not script steps.
    std::vector<bool> forwarded;  // for each byte
};
// Replays a script into a new Adapter, so no state carries over from one run to the next.
Outcome run(const Script& script, AdapterOptions options = {}) {
    std::vector<std::string> notes;
    Adapter a(options, [&](const std::string& n) { notes.push_back(n); });
    Outcome r{};
    pc::Nanos t = 0;
    for (const Step& s : script) {
        // Steps are 1 ms apart, the first at 1 ms. Line changes use up time too, though only
        // from_pc() is given it.
        t += pc::kMillisecond;
        if (s.kind == Step::lines) {
            a.set_lines(s.dtr, s.rts, s.brk);
        } else {
            pc::LineSettings ls;
            ls.baud = s.baud;
            const auto res = a.from_pc(s.value, ls, t);
            // A negative answer means that the byte drew none, so only real answers are collected.
            if (res.answer >= 0) r.answers.push_back(res.answer);
            r.forwarded.push_back(res.forward);
        }
    }
    // Read once after the last step, so the result shows where the rate ended up and not when it
    // changed.
    r.baud = a.baud();
    return r;
}

TEST(Adapter, SwitchesOnlyOnTheExactSequence) {
    Script wrong_setup = kSetup;
    // Only the sixth byte differs, A7 for A6; the length stays right, so the case tests the value
    // alone.
    wrong_setup[5].value = 0xA7;
    struct Case {
        const char* name;
        Script script;
        std::uint32_t baud;
    };
    // The first three scripts must switch, the second with another order of break and RTS, the
    // third after a trial with F1. The others each spoil one part of the good sequence and expect
    // the rate to stay at 9600.
    const Case cases[] = {
        {"exact", kGood, 57600},
        {"break before RTS off, RTS on before break off",
         Script{L(1, 1, 0), L(1, 1, 1), L(1, 0, 1), L(1, 1, 1), L(1, 1, 0), L(0, 1, 0), B(0xF0)} +
             kSetup + kPulse + k57600 + kDtr,
         57600},
        {"a failed trial first",
         kPattern + Script{B(0xF1)} + kPattern + Script{B(0xF0)} + kSetup + kPulse + k57600 + kDtr,
         57600},
        {"no break",
         Script{L(1, 1, 0), L(1, 0, 0), L(1, 1, 0), L(0, 1, 0), B(0xF0)} + kSetup + kPulse +
             k57600 + kDtr,
         9600},
        {"RTS never dropped",
         Script{L(1, 1, 0), L(1, 1, 1), L(1, 1, 0), L(0, 1, 0), B(0xF0)} + kSetup + kPulse +
             k57600 + kDtr,
         9600},
        {"DTR kept on",
         Script(kPattern.begin(), kPattern.end() - 1) + Script{B(0xF0)} + kSetup + kPulse + k57600 +
             kDtr,
         9600},
        {"handshake at 19200", kPattern + Script{B(0xF0, 19200)} + kSetup + kPulse + k57600 + kDtr,
         9600},
        {"a character between pattern and F0",
         kPattern + Script{B('x'), B(0xF0)} + kSetup + kPulse + k57600 + kDtr, 9600},
        {"wrong set-up byte", kPattern + Script{B(0xF0)} + wrong_setup + kPulse + k57600 + kDtr,
         9600},
        {"short set-up",
         kPattern + Script{B(0xF0)} + Script(kSetup.begin(), kSetup.end() - 1) + kPulse + k57600 +
             kDtr,
         9600},
        {"no DTR pulse", kPattern + Script{B(0xF0)} + kSetup + k57600 + kDtr, 9600},
        {"rate command not in the table",
         kPattern + Script{B(0xF0)} + kSetup + kPulse + bytes({0x83, 0x91, 0x11}) + kDtr, 9600},
        {"DTR not set again", kPattern + Script{B(0xF0)} + kSetup + kPulse + k57600, 9600},
        {"set-up at 19200",
         kPattern + Script{B(0xF0)} + Script{B(0x36, 19200)} + kSetup + kPulse + k57600 + kDtr,
         9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.script).baud, c.baud);
    }
    // Every rate of the table.
    for (std::uint32_t baud : {2400u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
        SCOPED_TRACE(baud);
        const Script cmd = baud == 2400    ? bytes({0x46, 0x8F, 0x95, 0x11})
                           : baud == 9600  ? bytes({0x11})
                           : baud == 19200 ? bytes({0x8B, 0x90, 0x11})
                           : baud == 38400 ? bytes({0x85, 0x90, 0x11})
                           : baud == 57600 ? k57600
                                           : bytes({0x51, 0x81, 0x90, 0x11});
        // Starting from 38400 lets the 9600 row prove a switch, as a refused command would leave
        // 38400.
        EXPECT_EQ(
            run(kPattern + Script{B(0xF0)} + kSetup + kPulse + cmd + kDtr, {.baud = 38400}).baud,
            baud);
    }
}

TEST(Adapter, HandshakeAnswerIsConfigurableAndCommandBytesAreNotForwarded) {
    EXPECT_EQ(run(kGood).answers, std::vector<int>{0xF4});
    EXPECT_EQ(run(kGood, {.answer = 0xF5}).answers, std::vector<int>{0xF5});
    EXPECT_EQ(run(kGood, {.answer = 0xF6}).answers, std::vector<int>{0xF6});
    // With no answer configured the rest of the sequence still arrives in full, yet the rate must
    // stay as it was.
    const Outcome silent = run(kGood, {.answer = -1});
    EXPECT_TRUE(silent.answers.empty());
    EXPECT_EQ(silent.baud, 9600u);

    // The good script holds 15 bytes: F0, 11 of set-up and 3 of command. The $ at the new rate is
    // the 16th and the only one passed on.
    const Outcome good = run(kGood + Script{B('$', 57600)});
    EXPECT_EQ(std::count(good.forwarded.begin(), good.forwarded.end(), true), 1);  // only the last
    EXPECT_TRUE(good.forwarded.back());
    // Without the pattern F0 is data like any other.
    EXPECT_EQ(run({B(0xF0)}).forwarded, std::vector<bool>{true});
}

TEST(Adapter, PtyModeTakesALoneF0OutsideASentence) {
    const AdapterOptions pty{.baud = 9600, .answer = 0xF4, .pty = true};
    // Here F0 stands between $ and the line feed, so it is sentence data: no answer, and all four
    // bytes are forwarded.
    Script sentence_with_f0 = bytes({'$', 'P', 0xF0, '\n'});
    const Outcome inside = run(sentence_with_f0, pty);
    EXPECT_TRUE(inside.answers.empty());
    EXPECT_EQ(inside.forwarded, std::vector<bool>(4, true));

    // The line feed has ended the sentence, so the next F0 counts as the handshake although no
    // line pattern came before it.
    const Outcome lone =
        run(sentence_with_f0 + Script{B(0xF0)} + kSetup + bytes({0x51, 0x81, 0x90, 0x11}), pty);
    EXPECT_EQ(lone.answers, std::vector<int>{0xF4});
    EXPECT_EQ(lone.baud, 115200u);  // at the end of the command, no DTR needed
    // Only the handshake byte is at the wrong rate; the set-up and command that follow at 9600
    // must then have no effect.
    EXPECT_EQ(run(Script{B(0xF0, 19200)} + kSetup + k57600, pty).baud, 9600u);
}

// A link without rates (a USB gadget) hands the PC's bytes over as sent: the
// handshake and the command count at whatever rate the PC's port was set to.
TEST(Adapter, AnyRateLinkTakesTheCommandAtTheRateItCame) {
    AdapterOptions options{.baud = 9600, .answer = 0xF4, .pty = true, .any_rate = true};
    Script at_19200 = {B(0xF0, 19200)};
    // The shared scripts carry 9600 in each byte, so their values are sent again at 19200. The
    // joined temporary lives until the loop ends.
    for (const Step& s : kSetup + k57600) at_19200.push_back(B(s.value, 19200));
    const Outcome switched = run(at_19200, options);
    EXPECT_EQ(switched.answers, std::vector<int>{0xF4});
    EXPECT_EQ(switched.baud, 57600u);
    options.any_rate = false;  // a cable: the same bytes at 19200 are no command
    EXPECT_EQ(run(at_19200, options).baud, 9600u);
}

}  // namespace
}  // namespace sim
