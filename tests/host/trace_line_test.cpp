/*
 * Checks that host::TraceLine passes serial traffic on unchanged while writing it down as text
 * stamped with the machine's time. The trace sits between two fakes: calls made on it must come
 * out at FakeLine, and bytes sent from there must arrive at FakeUart. Bytes gather into one output
 * line until the direction or the line state changes, the wire falls quiet or the trace ends.
 */
#include "host/serial/trace_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace {

using pc::kMillisecond;

// The far end: records what reached it, and can send bytes back.
class FakeLine : public pc::SerialLine {
  public:
    void attach(pc::LineReceiver* receiver) override { receiver_ = receiver; }
    void set_settings(const pc::LineSettings& s) override {
        calls.push_back("settings " + std::to_string(s.baud));
    }
    void set_modem_lines(const pc::ModemLines& m) override {
        calls.push_back(std::string("modem ") + (m.dtr ? "1" : "0") + (m.rts ? "1" : "0"));
    }
    void set_break(bool on) override { calls.push_back(on ? "break on" : "break off"); }
    void transmit(std::uint8_t byte) override { calls.push_back("tx " + std::to_string(byte)); }
    void receiver_ready() override { calls.push_back("ready"); }

    // Needs an earlier attach: receiver_ is null until then and is not checked here.
    void send(const std::string& bytes) {
        for (char c : bytes) receiver_->receive(static_cast<std::uint8_t>(c));
    }
    pc::LineReceiver* receiver_ = nullptr;
    std::vector<std::string> calls;
};

// Stands for the UART.
class FakeUart : public pc::LineReceiver {
  public:
    bool can_receive() const override { return true; }
    void receive(std::uint8_t byte) override { received.push_back(static_cast<char>(byte)); }
    std::string received;
};

// The divisor is 115200 over the rate, so 9600 gives 12 and 115200 gives 1; baud must not be 0.
pc::LineSettings Rate(std::uint32_t baud) {
    pc::LineSettings s;
    s.baud = baud;
    s.divisor = static_cast<std::uint16_t>(115200 / baud);
    return s;
}

TEST(TraceLine, SentencesChangesAndQuietBytes) {
    pc::Machine machine;
    FakeLine far;
    FakeUart uart;
    std::ostringstream out;
    {
        host::TraceLine trace(machine, far, out, "COM1");
        trace.attach(&uart);
        trace.set_settings(Rate(9600));
        trace.set_settings(Rate(9600));  // no change: not written, still passed on
        trace.set_modem_lines({true, true});
        machine.run_until(500 * kMillisecond);
        for (char c : std::string("$RID*53\r\n")) trace.transmit(static_cast<std::uint8_t>(c));
        // Only 12.345 ms after the TX bytes, short of the quiet gap, so the change of direction
        // ends the TX line.
        machine.run_until(512345 * pc::kMicrosecond);
        far.send("$RID,\"0207\"\r\n");
        trace.set_break(true);
        trace.set_break(false);
        trace.set_settings(Rate(115200));
        trace.transmit(0xF0);  // alone: written once the line has been quiet
        // F0 keeps its own stamp, 0.512345, though written later; the next two bytes get 0.613345,
        // one gap of 100 ms and 1 ms on.
        machine.run_until(machine.now() + host::TraceLine::kQuietGap + kMillisecond);
        trace.transmit(0x00);
        trace.transmit(0xFF);
    }  // the last bytes are written when the trace ends
    EXPECT_EQ(uart.received, "$RID,\"0207\"\r\n");
    // Settings twice, modem lines once, nine bytes, break on and off, settings once, three bytes:
    // 18 calls, the repeated settings included.
    EXPECT_EQ(far.calls.size(), 2u + 1u + 9u + 2u + 1u + 3u);
    EXPECT_EQ(out.str(),
              "     0.000000 COM1 -- settings 9600 8N1\n"
              "     0.000000 COM1 -- DTR=1 RTS=1\n"
              "     0.500000 COM1 TX [9600 8N1 DTR=1 RTS=1] 24 52 49 44 2A 35 33 0D 0A  "
              "\"$RID*53\\r\\n\"\n"
              "     0.512345 COM1 RX [9600 8N1 DTR=1 RTS=1] 24 52 49 44 2C 22 30 32 30 37 22 0D "
              "0A  \"$RID,\\\"0207\\\"\\r\\n\"\n"
              "     0.512345 COM1 -- break on\n"
              "     0.512345 COM1 -- break off\n"
              "     0.512345 COM1 -- settings 115200 8N1\n"
              "     0.512345 COM1 TX [115200 8N1 DTR=1 RTS=1] F0  \"\\xF0\"\n"
              "     0.613345 COM1 TX [115200 8N1 DTR=1 RTS=1] 00 FF  \"\\x00\\xFF\"\n");
}

// The clock never moves and the trace still lives when the output is read, so only the modem
// change can have released the A, under the old DTR=0 RTS=0.
TEST(TraceLine, PendingBytesGoOutBeforeALineChange) {
    pc::Machine machine;
    FakeLine far;
    FakeUart uart;
    std::ostringstream out;
    host::TraceLine trace(machine, far, out, "COM2");
    trace.attach(&uart);
    trace.set_settings(Rate(9600));
    trace.transmit('A');
    trace.set_modem_lines({true, false});
    EXPECT_EQ(out.str(),
              "     0.000000 COM2 -- settings 9600 8N1\n"
              "     0.000000 COM2 TX [9600 8N1 DTR=0 RTS=0] 41  \"A\"\n"
              "     0.000000 COM2 -- DTR=1 RTS=0\n");
}

}  // namespace
