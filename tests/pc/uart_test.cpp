// The 8250 model: registers, interrupts, wire timing, line-side ordering,
// and the BIOS serial initialisation.
#include "pc/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/pic.h"
#include "support/test_line.h"

namespace pc {
namespace {

constexpr std::uint16_t kBase = 0x3F8;  // COM1, IRQ 4
constexpr std::uint8_t kIirNone = 0x01, kIirThre = 0x02, kIirRda = 0x04, kIirRls = 0x06;

class UartTest : public ::testing::Test {
  protected:
    UartTest() {
        Machine::set_current(&m);
        m.attach_serial_line(1, line);
        uart = m.uart(1);
    }
    ~UartTest() override { Machine::set_current(nullptr); }

    void out(int offset, std::uint8_t value) {
        m.out(static_cast<std::uint16_t>(kBase + offset), value);
    }
    std::uint8_t in(int offset) { return m.in(static_cast<std::uint16_t>(kBase + offset)); }
    void program(std::uint16_t divisor, std::uint8_t lcr) {
        out(Uart::kLcr, 0x80);
        out(Uart::kRbrThr, static_cast<std::uint8_t>(divisor & 0xFF));
        out(Uart::kIer, static_cast<std::uint8_t>(divisor >> 8));
        out(Uart::kLcr, lcr);
    }

    Machine m;
    TestLine line{m};
    Uart* uart = nullptr;
};

TEST_F(UartTest, DivisorLatchSetsTheRateInOneSettingsChange) {
    struct Case {
        std::uint32_t baud;
        std::uint16_t divisor;
    };
    for (const Case c : {Case{115200, 1}, Case{57600, 2}, Case{9600, 12}}) {
        SCOPED_TRACE(c.baud);
        line.clear_log();
        program(static_cast<std::uint16_t>(115200 / c.baud), 0x03);
        EXPECT_EQ(uart->divisor(), c.divisor);
        EXPECT_EQ(line.settings().baud, c.baud);
        EXPECT_EQ(line.settings().divisor, c.divisor);
        // The line hears the finished change, not the steps through the latch.
        ASSERT_EQ(line.events().size(), 1u) << line.trace();
        // Latch readable with DLAB; without it offsets 0/1 are RBR/IER again.
        out(Uart::kLcr, 0x83);
        EXPECT_EQ(in(Uart::kRbrThr), c.divisor & 0xFF);
        EXPECT_EQ(in(Uart::kIer), c.divisor >> 8);
        out(Uart::kLcr, 0x03);
        out(Uart::kIer, 0x00);
        EXPECT_EQ(in(Uart::kIer), 0x00);
        EXPECT_EQ(uart->divisor(), c.divisor);
    }
}

TEST_F(UartTest, LineControlFormatsReachTheLine) {
    struct Case {
        std::uint8_t lcr;
        std::uint8_t data_bits;
        Parity parity;
        std::uint8_t stop_bits;
    };
    const Case cases[] = {
        {0x03, 8, Parity::none, 1}, {0x1A, 7, Parity::even, 1},  {0x0B, 8, Parity::odd, 1},
        {0x2B, 8, Parity::mark, 1}, {0x3B, 8, Parity::space, 1}, {0x07, 8, Parity::none, 2},
        {0x04, 5, Parity::none, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcr);
        program(12, c.lcr);
        EXPECT_EQ(in(Uart::kLcr), c.lcr);
        EXPECT_EQ(line.settings().data_bits, c.data_bits);
        EXPECT_EQ(line.settings().parity, c.parity);
        EXPECT_EQ(line.settings().stop_bits, c.stop_bits);
        EXPECT_EQ(line.settings().baud, 9600u);
    }
}

TEST_F(UartTest, InterruptIdentificationFollowsPriorities) {
    program(12, 0x03);
    EXPECT_EQ(in(Uart::kIir), kIirNone);
    out(Uart::kIer, 0x0F);
    EXPECT_EQ(uart->peek_iir(), kIirThre);  // enabling THRE with THR empty raises it
    uart->receive('a');
    EXPECT_EQ(uart->peek_iir(), kIirRda);
    uart->receive('b');  // overrun: line status outranks received data
    EXPECT_EQ(in(Uart::kIir), kIirRls);
    EXPECT_EQ(in(Uart::kLsr), 0x63);  // DR, OE, THRE, TEMT; the read clears OE
    EXPECT_EQ(in(Uart::kIir), kIirRda);
    EXPECT_EQ(in(Uart::kRbrThr), 'b');
    EXPECT_EQ(in(Uart::kLsr)&0x01, 0);
    EXPECT_EQ(in(Uart::kIir), kIirThre);  // this read acknowledges THRE ...
    EXPECT_EQ(in(Uart::kIir), kIirNone);  // ... so it is gone
    EXPECT_EQ(in(Uart::kMsr), 0xB0);
    uart->receive('c');
    out(Uart::kIer, 0x00);  // disabled causes are not reported
    EXPECT_EQ(in(Uart::kIir), kIirNone);
    out(Uart::kScratch, 0x5A);
    EXPECT_EQ(in(Uart::kScratch), 0x5A);
    uart->receive('d');  // a second overrun: shown once again, and cleared by its read
    EXPECT_EQ(in(Uart::kLsr)&0x02, 0x02);
    EXPECT_EQ(in(Uart::kLsr)&0x02, 0);
    out(Uart::kIer, 0xF1);  // the upper bits are not kept
    EXPECT_EQ(in(Uart::kIer), 0x01);
    EXPECT_EQ(in(Uart::kIir), kIirRda);
    out(Uart::kIer, 0x01);  // the same enables: still received data
    EXPECT_EQ(in(Uart::kIir), kIirRda);
}

// A line's offer is refused while RBR is full, without an overrun, and the
// read that empties RBR tells the line to go on.
TEST_F(UartTest, OfferIsRefusedWhileTheReceiveRegisterIsFull) {
    program(12, 0x03);
    out(Uart::kIer, 0x01);
    EXPECT_TRUE(uart->offer('a'));
    EXPECT_EQ(uart->peek_iir(), kIirRda);
    EXPECT_FALSE(uart->offer('b'));
    EXPECT_EQ(uart->peek_lsr() & 0x03, 0x01);  // DR, no overrun
    // Due now at the line, whose own attempt has not run: the read lets it in.
    line.deliver_after(0, {'c'});
    EXPECT_EQ(in(Uart::kRbrThr), 'a');
    EXPECT_TRUE(uart->data_ready());
    EXPECT_EQ(in(Uart::kRbrThr), 'c');
}

// A COM1 handler in the style of the driver: loop on the IIR, EOI at the end.
std::vector<std::string> g_calls;

void com1_handler() {
    Machine& m = Machine::current();
    std::string call;
    for (;;) {
        const std::uint8_t iir = m.in(kBase + Uart::kIir);
        if (iir & 0x01) break;
        call += iir == kIirRda ? "rx:" + std::string(1, static_cast<char>(m.in(kBase))) + " "
                               : "iir" + std::to_string(iir) + " ";
    }
    g_calls.push_back(call);
    m.out(Pic::kCommandPort, 0x64);
}

class UartInterruptTest : public UartTest {
  protected:
    UartInterruptTest() {
        g_calls.clear();
        m.set_vector(0x0C, com1_handler);
        m.out(Pic::kMaskPort, m.in(Pic::kMaskPort) & ~0x10);
        program(12, 0x03);
    }
};

TEST_F(UartInterruptTest, ReceivedDataAndThreInterruptsAreRaisedAndCleared) {
    out(Uart::kMcr, 0x0B);  // DTR, RTS, OUT2
    out(Uart::kIer, 0x01);
    line.set_paced(true);
    line.deliver_at(kMillisecond, "AB");
    m.run_until(kMillisecond + 1'041'665);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rx:A "}));
    m.run_until(3 * kMillisecond);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rx:A ", "rx:B "}));
    EXPECT_FALSE(uart->interrupt_output());

    g_calls.clear();
    out(Uart::kIer, 0x03);  // THR empty: THRE interrupt at once, cleared by the IIR read
    m.run_until(3 * kMillisecond);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"iir2 "}));

    g_calls.clear();
    out(Uart::kRbrThr, 'x');  // moves straight into the shift register: THR empty again
    m.run_until(4 * kMillisecond);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"iir2 "}));
    EXPECT_EQ(m.pic().isr(), 0);
}

TEST_F(UartInterruptTest, Out2GatesTheInterruptLine) {
    out(Uart::kMcr, 0x03);  // DTR, RTS, no OUT2
    out(Uart::kIer, 0x01);
    line.deliver_at(kMillisecond, "A");
    m.run_until(2 * kMillisecond);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(uart->interrupt_output());
    EXPECT_EQ(uart->peek_iir(), kIirRda);  // pending inside the UART all the same
    out(Uart::kMcr, 0x0B);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rx:A "}));
}

TEST_F(UartTest, CharacterTakesItsWireTime) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        Nanos time;
    };
    const Case cases[] = {
        {12, 0x03, 1'041'666},  // 10 bits at 9600
        {12, 0x1A, 1'041'666},  // 7E1 is 10 bits too
        {1, 0x07, 95'486},      // 11 bits at 115200
        {2, 0x0B, 190'972},     // 8O1: 11 bits at 57600
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcr);
        program(c.divisor, c.lcr);
        line.clear_log();
        const Nanos start = m.now();
        out(Uart::kRbrThr, 'U');
        EXPECT_EQ(in(Uart::kLsr)&0x60, 0x20);  // THRE: in the shift register; not TEMT
        out(Uart::kRbrThr, 'V');
        EXPECT_EQ(in(Uart::kLsr)&0x60, 0x00);
        m.run_until(start + c.time - 1);
        EXPECT_TRUE(line.sent().empty());
        m.run_until(start + 2 * c.time);
        ASSERT_EQ(line.sent().size(), 2u);
        EXPECT_EQ(line.sent()[0].time, start + c.time);
        EXPECT_EQ(line.sent()[1].time, start + 2 * c.time);
        EXPECT_EQ(line.sent_string(), "UV");
        EXPECT_EQ(in(Uart::kLsr)&0x60, 0x60);
    }
}

// A host device paces its characters itself: the UART hands each on as it
// is written, taking no wire time, and its transmitter is empty again.
TEST(UartOnAPacedLine, CharactersGoOnAtOnce) {
    struct PacedLine : TestLine {
        using TestLine::TestLine;
        bool paces_itself() const override { return true; }
    };
    Machine m;
    Machine::set_current(&m);
    PacedLine line(m);
    m.attach_serial_line(1, line);
    m.out(kBase + Uart::kLcr, 0x83);
    m.out(kBase + Uart::kRbrThr, 12);  // 9600 baud
    m.out(kBase + Uart::kIer, 0);
    m.out(kBase + Uart::kLcr, 0x03);
    const Nanos start = m.now();
    m.out(kBase + Uart::kRbrThr, 'U');
    m.out(kBase + Uart::kRbrThr, 'V');
    m.run_until(start + 1);
    EXPECT_EQ(line.sent_string(), "UV");
    ASSERT_EQ(line.sent().size(), 2u);
    EXPECT_EQ(line.sent()[1].time, start);
    EXPECT_EQ(m.in(kBase + Uart::kLsr) & 0x60, 0x60);
    m.detach_serial_line(1);
    Machine::set_current(nullptr);
}

// COM1 and COM3 share IRQ 4: the line is high while either UART holds it,
// only its rise latches a request, and a request whose line falls before it
// is acknowledged is gone.
TEST(UartSharedLine, TheLineFollowsBothUarts) {
    constexpr std::uint16_t kCom3 = 0x3E8;
    Machine m;
    Machine::set_current(&m);
    TestLine line1(m);
    TestLine line3(m);
    m.attach_serial_line(1, line1);
    m.attach_serial_line(3, line3);
    for (const std::uint16_t base : {kBase, kCom3}) {
        m.out(base + Uart::kMcr, 0x08);  // OUT2
        m.out(base + Uart::kIer, 0x01);  // received data
    }
    Uart& com1 = *m.uart(1);
    Uart& com3 = *m.uart(3);
    const auto request = [&m] { return (m.pic().irr() & 0x10) != 0; };  // IRQ 4, masked

    ASSERT_TRUE(com1.offer('a'));
    EXPECT_TRUE(request());
    ASSERT_TRUE(com3.offer('b'));
    m.pic().acknowledge(4);  // as if delivered
    (void)m.in(kBase);       // COM1 served: COM3 still holds the line
    EXPECT_FALSE(request());
    EXPECT_EQ(m.pic().holders(4), 1);
    ASSERT_TRUE(com1.offer('c'));  // no rise: no new request
    EXPECT_FALSE(request());
    (void)m.in(kBase);
    (void)m.in(kCom3);  // both served: the line falls
    EXPECT_EQ(m.pic().holders(4), 0);
    EXPECT_FALSE(com3.interrupt_output());

    ASSERT_TRUE(com3.offer('d'));  // a rise again
    EXPECT_TRUE(request());
    (void)m.in(kCom3);  // falls before it was acknowledged: the request is gone
    EXPECT_FALSE(request());
    Machine::set_current(nullptr);
}

TEST_F(UartTest, LineChangesWaitForTheCharacterInFlight) {
    program(12, 0x03);
    out(Uart::kMcr, 0x03);
    line.clear_log();
    out(Uart::kRbrThr, 'X');
    program(1, 0x03);         // 115200
    out(Uart::kMcr, 0x01);    // RTS off
    out(Uart::kLcr, 0x43);    // break on
    out(Uart::kRbrThr, 'Y');  // after the break op: sent at 115200
    EXPECT_EQ(line.settings().baud, 9600u);
    EXPECT_EQ(uart->divisor(), 1);  // the register itself changed at once
    m.run_until(10 * kMillisecond);
    EXPECT_EQ(line.trace(),
              "1041666 tx 58 9600 8N1\n"
              "1041666 settings 115200 8N1 (divisor 1)\n"
              "1041666 modem dtr=1 rts=0\n"
              "1041666 break on\n"
              "1128471 tx 59 115200 8N1\n");
}

// A character waiting in THR as the line changes goes first, at the rate it
// was written at; the changes queued before and after it follow it.
TEST_F(UartTest, CharacterInTheHoldingRegisterKeepsItsRateAcrossALineChange) {
    program(12, 0x03);
    out(Uart::kMcr, 0x03);
    line.clear_log();
    out(Uart::kRbrThr, 'X');  // into the shift register
    out(Uart::kRbrThr, 'Y');  // waits in THR
    out(Uart::kMcr, 0x01);    // RTS off
    program(1, 0x03);         // 115200
    out(Uart::kRbrThr, 'Z');  // THR still full: replaces Y, as on the chip
    EXPECT_EQ(uart->line_ops_pending(), 4u);
    m.run_until(10 * kMillisecond);
    EXPECT_EQ(line.trace(),
              "1041666 tx 58 9600 8N1\n"
              "2083332 tx 5A 9600 8N1\n"
              "2083332 modem dtr=1 rts=0\n"
              "2083332 settings 115200 8N1 (divisor 1)\n");
    EXPECT_EQ(in(Uart::kLsr)&0x60, 0x60);
}

TEST_F(UartTest, DivisorZeroDropsCharactersWithoutStallingTheTransmitter) {
    out(Uart::kLcr, 0x03);
    out(Uart::kRbrThr, 'Z');
    m.run_until(kMillisecond);
    EXPECT_TRUE(line.sent().empty());
    EXPECT_EQ(in(Uart::kLsr)&0x60, 0x60);
}

// The same scripted exchange on two fresh machines: identical traces.
std::string run_exchange() {
    Machine m;
    Machine::set_current(&m);
    TestLine line{m};
    line.set_paced(true);
    line.on_transmit = [](TestLine& l, std::uint8_t byte) {
        if (byte == 0xF0) l.deliver_after(3 * kMillisecond, {0xF4});
    };
    m.attach_serial_line(1, line);
    g_calls.clear();
    m.set_vector(0x0C, com1_handler);
    m.out(Pic::kMaskPort, m.in(Pic::kMaskPort) & ~0x10);
    bios_serial_init(0, 0xE3);
    m.out(kBase + Uart::kMcr, 0x0B);
    m.out(kBase + Uart::kIer, 0x01);
    line.deliver_at(5 * kMillisecond, "hello");
    m.run_until(7 * kMillisecond);
    m.out(kBase + Uart::kRbrThr, 0xF0);
    m.run_until(tick_time(3));
    std::string trace = line.trace();
    for (const std::string& call : g_calls) trace += call + "\n";
    m.detach_serial_line(1);
    Machine::set_current(nullptr);
    return trace;
}

TEST(UartDeterminism, SameExchangeGivesTheSameTrace) {
    const std::string first = run_exchange();
    EXPECT_NE(first.find("tx F0"), std::string::npos) << first;
    EXPECT_NE(first.find("rx F4"), std::string::npos) << first;
    EXPECT_NE(first.find("rx:o"), std::string::npos) << first;
    EXPECT_EQ(first, run_exchange());
}

TEST_F(UartTest, BiosSerialInitProgramsDivisorAndFormat) {
    struct Case {
        std::uint8_t params;
        std::uint16_t divisor;
        std::uint8_t lcr;
    };
    for (const Case c : {Case{0xE3, 12, 0x03}, Case{0x43, 0x180, 0x03}, Case{0x1A, 0x417, 0x1A}}) {
        SCOPED_TRACE(c.params);
        out(Uart::kIer, 0x0F);
        const std::uint16_t status = bios_serial_init(0, c.params);
        EXPECT_EQ(uart->divisor(), c.divisor);
        EXPECT_EQ(uart->lcr(), c.lcr);
        EXPECT_EQ(uart->ier(), 0);
        EXPECT_EQ(status, 0x60B0);  // THRE + TEMT; CTS, DSR, DCD
        EXPECT_EQ(line.settings().divisor, c.divisor);
    }
    EXPECT_EQ(line.settings().baud, 110u);
    EXPECT_EQ(bios_serial_init(4, 0xE3), 0x8000);
}

}  // namespace
}  // namespace pc
