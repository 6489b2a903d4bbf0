/*
 * Runs the adapter handshake and the baud-rate change against a scripted line and checks the log
 * that the line keeps. The fixture opens port 1 at 115200 and clears the log, a test scripts the
 * answers to the F0 request, and the call under test then drives the line. shape() turns the log
 * into text without times, so the order of events is compared exactly, while time_of() supplies
 * the times for the separate checks on tick lengths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "serial_fixture.h"

namespace {

using pc::kMillisecond;
using pc::TestLine;

// The line's events without their times: "modem 1 0", "break on", "tx F0", "settings 9600 8N1".
std::vector<std::string> shape(const std::vector<TestLine::Event>& events) {
    std::vector<std::string> out;
    char text[40];
    for (const TestLine::Event& e : events) {
        switch (e.kind) {
            case TestLine::Event::settings:
                // The text is complete here, so the case skips the shared push below, which would
                // add whatever the buffer last held.
                out.push_back("settings " + TestLine::describe(e.line_settings));
                continue;
            case TestLine::Event::modem:
                std::snprintf(text, sizeof text, "modem %d %d", e.modem_lines.dtr ? 1 : 0,
                              e.modem_lines.rts ? 1 : 0);
                break;
            case TestLine::Event::brk:
                std::snprintf(text, sizeof text, "break %s", e.on ? "on" : "off");
                break;
            case TestLine::Event::tx:
                std::snprintf(text, sizeof text, "tx %02X", static_cast<unsigned>(e.byte));
                break;
            case TestLine::Event::rx:
                std::snprintf(text, sizeof text, "rx %02X", static_cast<unsigned>(e.byte));
                break;
        }
        out.emplace_back(text);
    }
    return out;
}

// What one trial puts on the line, without an answer; tests append the received byte themselves.
// The modem pairs are DTR then RTS, so RTS drops during the break and DTR drops just before the
// request.
const std::vector<std::string> kOneTrial = {
    "settings 9600 8N1",               // the command rate, DTR and RTS stay on
    "modem 1 0",         "break on",   // after 3 ticks
    "break off",         "modem 1 1",  // after 1 tick
    "modem 0 1",         "tx F0",      // after 1 tick
};

class IrAdapterTest : public SerialFixture {
  protected:
    void SetUp() override {
        SerialFixture::SetUp();
        ASSERT_EQ(open(1, 115200), 1);
        // One and a half ticks, so the first wait of a trial begins between two tick edges.
        run_for(pc::tick_time(3) / 2);  // start somewhere inside a tick
        // Opening the port is logged too; clearing it lets the expected lists begin with the call
        // under test.
        line.clear_log();
    }
    // The adapter answers the n-th request (from 0) with answers[n], if given.
    void answer_requests(std::vector<std::vector<std::uint8_t>> answers) {
        // The callback outlives this call, so it holds its own copy of the answers and its own
        // count. Setting a new script starts again at request 0, and requests beyond the list are
        // counted but stay unanswered.
        line.on_transmit = [answers, n = std::size_t{0}](TestLine& l, std::uint8_t byte) mutable {
            if (byte != 0xF0) return;
            if (n < answers.size()) l.deliver_after(2 * kMillisecond, answers[n]);
            ++n;
        };
    }
    pc::Nanos time_of(TestLine::Event::Kind kind, std::size_t nth = 0) {
        for (const TestLine::Event& e : line.events()) {
            // The count goes down only on events of the wanted kind, because && skips the
            // decrement for the others.
            if (e.kind == kind && nth-- == 0) return e.time;
        }
        ADD_FAILURE() << "no such event";
        return 0;
    }
};

TEST_F(IrAdapterTest, HandshakeAnsweredFirstTime) {
    answer_requests({{0xF4}});
    const pc::Nanos start = machine.now();
    EXPECT_EQ(InitializeIR(1), 1);

    std::vector<std::string> expected = kOneTrial;
    expected.push_back("rx F4");
    EXPECT_EQ(shape(line.events()), expected) << line.trace();

    // The line states last 2-3 ticks, then one tick each.
    const pc::Nanos tick = pc::tick_time(1);
    // Break event 0 is "on" and 1 is "off"; modem event 2 is the third one, "modem 0 1", where DTR
    // drops.
    const pc::Nanos t2 = time_of(TestLine::Event::brk, 0) - start;
    const pc::Nanos t3 = time_of(TestLine::Event::brk, 1) - start;
    const pc::Nanos t4 = time_of(TestLine::Event::modem, 2) - start;
    // A wait of 3 ticks that starts inside a tick ends at the third edge, so it lasts more than 2
    // ticks. The later waits start just after an edge and may fall short of a tick only by the
    // handling time, under 1 ms.
    EXPECT_GT(t2, 2 * tick);
    EXPECT_LE(t2, 3 * tick);
    EXPECT_GT(t3 - t2, tick - kMillisecond);
    EXPECT_LE(t3 - t2, tick);
    EXPECT_GT(t4 - t3, tick - kMillisecond);
    EXPECT_LE(t4 - t3, tick);

    // 115200 / 12 = 9600: after the handshake the port stays at the command rate.
    EXPECT_EQ(uart().divisor(), 12);
    EXPECT_EQ(uart().mcr(), 0x0A);  // RTS and OUT2 from the copy; OUT1 follows it again
    EXPECT_EQ(uart().ier(), 0x01);
}

TEST_F(IrAdapterTest, NoAdapterMeansTenTrialsAtTheCommandRate) {
    const pc::Nanos start = machine.now();
    EXPECT_EQ(InitializeIR(1), 0);
    EXPECT_EQ(line.sent_bytes(), std::vector<std::uint8_t>(10, 0xF0));
    EXPECT_EQ(line.settings().baud, 9600u);
    EXPECT_EQ(uart().divisor(), 12);
    const pc::Nanos took = machine.now() - start;
    // The line states of a trial take about 3 + 1 + 1 = 5 ticks, so ten trials pass 50; the upper
    // limit leaves about one more tick per trial for the missing answer.
    EXPECT_GT(took, pc::tick_time(50));
    EXPECT_LE(took, pc::tick_time(60));
}

TEST_F(IrAdapterTest, WrongAnswerFailsTheTrialAndFFIsIgnored) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> answers;
        std::size_t requests;
    };
    const Case cases[] = {
        {"F6 then F4", {{0xF6}, {0xF4}}, 2},
        {"FF before F5", {{0xFF, 0xF5}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_requests(c.answers);
        line.clear_log();
        EXPECT_EQ(InitializeIR(1), 1);
        EXPECT_EQ(line.sent_bytes(), std::vector<std::uint8_t>(c.requests, 0xF0));
        // Leaves no received byte behind that the next case could take for its answer.
        flush_rx_serial_buffer(1);
    }
}

TEST_F(IrAdapterTest, ChangeTo57600) {
    answer_requests({{0xF4}});
    EXPECT_EQ(change_baud_rate(1, 57600), 0);

    std::vector<std::string> expected = kOneTrial;
    expected.push_back("rx F4");
    for (const char* b : {"36", "64", "42", "12", "58", "A6", "73", "E5", "66", "35", "86"}) {
        expected.push_back(std::string("tx ") + b);
    }
    // The new rate comes last: the bytes before it still go out at 9600.
    expected.insert(expected.end(), {"modem 1 1", "modem 0 1", "tx 83", "tx 90", "tx 11",
                                     "modem 1 1", "settings 57600 8N1"});
    EXPECT_EQ(shape(line.events()), expected) << line.trace();

    // The DTR pulse lasts one tick and starts a tick after the set-up left.
    const pc::Nanos tick = pc::tick_time(1);
    // Modem events 0 to 2 belong to the handshake, so the pulse is events 3 (DTR on) and 4 (DTR
    // off).
    const pc::Nanos pulse_on = time_of(TestLine::Event::modem, 3);
    const pc::Nanos pulse_off = time_of(TestLine::Event::modem, 4);
    EXPECT_GT(pulse_off - pulse_on, tick - kMillisecond);
    EXPECT_LE(pulse_off - pulse_on, tick);

    // 115200 / 57600 = 2. MCR 0x0F has DTR, RTS, OUT1 and OUT2 on, whereas opening the port leaves
    // 0x0B, without OUT1.
    EXPECT_EQ(uart().divisor(), 2);
    EXPECT_EQ(uart().mcr(), 0x0F);
    EXPECT_EQ(uart().ier(), 0x01);
    EXPECT_EQ(uart().lcr(), 0x03);
}

TEST_F(IrAdapterTest, RefusedChanges) {
    answer_requests({{0xF4}, {0xF4}});
    EXPECT_EQ(change_baud_rate(1, 4800), -1);
    EXPECT_EQ(change_baud_rate(1, 0), -1);
    EXPECT_EQ(change_baud_rate(2, 9600), -1);  // not open
    EXPECT_EQ(InitializeIR(2), 0);
    EXPECT_EQ(InitializeIR(7), 0);
    RecoverSystemTime();  // the tick unhooked: no pulse could end
    EXPECT_EQ(change_baud_rate(1, 9600), -1);
    EXPECT_EQ(InitializeIR(1), 0);
    // Gives anything queued or delayed time to reach the log, so an empty log shows that the
    // refusals came before the line was touched.
    run_for(10 * kMillisecond);
    EXPECT_TRUE(line.events().empty()) << line.trace();
    EXPECT_EQ(uart().divisor(), 1);
}

TEST_F(IrAdapterTest, LineSignalsWriteTheirCopies) {
    const std::uint8_t lcr = uart().lcr();
    assert_break_signal(1);
    EXPECT_EQ(uart().lcr(), lcr | 0x40);
    EXPECT_TRUE(line.break_on());
    remove_break_signal(1);
    EXPECT_EQ(uart().lcr(), lcr);

    remove_dtr_signal(1);
    remove_rts_signal(1);
    // Of the 0x0B set at opening, taking away DTR (0x01) and RTS (0x02) leaves OUT2 (0x08).
    EXPECT_EQ(uart().mcr(), 0x08);
    assert_dtr_signal(1);
    assert_rts_signal(1);
    EXPECT_EQ(uart().mcr(), 0x0B);

    // A closed or bad port is left alone.
    ASSERT_EQ(restore_serial(1), 0);
    remove_dtr_signal(1);
    assert_break_signal(1);
    remove_rts_signal(0);
    // Closing leaves the modem register at 0x0B, so a write to the closed port would show here.
    EXPECT_EQ(uart().mcr(), 0x0B);
    EXPECT_EQ(uart().lcr(), lcr);
}

}  // namespace
