/*
 * Tests the serial driver on a simulated PC: opening and closing, the receive and transmit
 * buffers, the flushes and two ports on one interrupt. Bytes move between line, UART, interrupt
 * handler and buffers only as simulated time passes or a masked interrupt is let in, so the tests
 * advance the clock before they look. Sending and receiving take turns, which the interrupt enable
 * register shows as 0x02 or 0x01. Closing has to put back the vector and the interrupt mask that
 * opening changed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serial_fixture.h"

namespace {

using pc::kMillisecond;

// 7 is odd, so the values repeat only after 256 bytes; a lost or swapped byte shows up in a
// comparison.
std::vector<std::uint8_t> numbered(int count) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    return bytes;
}

class SerialTest : public SerialFixture {};

TEST_F(SerialTest, OpenProgramsRateFormatModemLinesAndInterrupts) {
    struct Case {
        std::uint32_t baud;
        std::int16_t data, stop, parity;
        std::uint16_t divisor;
        std::uint8_t lcr;
    };
    // The divisor is 115200 / baud, e.g. 48 for 2400. In the line control value, bits 0-1 are data
    // bits minus 5, 0x04 is two stop bits, and parity 1 to 4 gives 0x08, 0x18, 0x28, 0x38. So 7
    // data bits, 1 stop bit and parity 2 make 0x02 + 0x18 = 0x1A.
    const Case cases[] = {
        {115200, 8, 1, 0, 1, 0x03}, {57600, 8, 1, 0, 2, 0x03}, {9600, 8, 1, 0, 12, 0x03},
        {9600, 7, 1, 2, 12, 0x1A},  {2400, 5, 2, 1, 48, 0x0C}, {9600, 6, 1, 4, 12, 0x39},
        {9600, 8, 1, 3, 12, 0x2B},  {9600, 9, 1, 9, 12, 0x03},  // unknown values: 8 bits, no parity
    };
    // COM1 uses IRQ 4, whose vector is 0x08 + 4 = 0x0C and whose bit in the PIC mask is 0x10; a
    // clear bit lets the interrupt through.
    const pc::InterruptHandler before = pc::getvect(0x0C);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.data << c.parity << c.stop);
        ASSERT_EQ(open(1, c.baud, c.data, c.stop, c.parity), 1);
        EXPECT_EQ(uart().divisor(), c.divisor);
        EXPECT_EQ(uart().lcr(), c.lcr);
        EXPECT_EQ(DCBArr[1].line_control_register, c.lcr);
        EXPECT_EQ(uart().mcr(), 0x0B);  // DTR, RTS, OUT2
        EXPECT_EQ(DCBArr[1].modem_control_register, 0x0B);
        EXPECT_EQ(uart().ier(), 0x01);
        EXPECT_EQ(machine.pic().imr() & 0x10, 0);
        EXPECT_EQ(DCBArr[1].set_pic_bit, 1);
        EXPECT_EQ(pc::getvect(0x0C), COM1_handler);
        EXPECT_EQ(DCBArr[1].old_vector, before);

        // Each case must close the port, as opening an open port is refused.
        ASSERT_EQ(restore_serial(1), 0);
        EXPECT_EQ(uart().ier(), 0x00);
        EXPECT_EQ(machine.pic().imr(), 0xFC);
        EXPECT_EQ(pc::getvect(0x0C), before);
        // A base of 0 marks the port as closed.
        EXPECT_EQ(DCBArr[1].uart_base, 0);
    }
    EXPECT_EQ(line.settings(), uart().settings());
}

TEST_F(SerialTest, OpenAndCloseRefusals) {
    EXPECT_EQ(open(7), -1);
    EXPECT_EQ(open(0), -1);
    EXPECT_EQ(open(-1), -1);
    EXPECT_EQ(open(1, 0), -1);  // no divisor for 0 baud
    EXPECT_EQ(DCBArr[1].uart_base, 0);
    EXPECT_EQ(uart().ier(), 0x00);  // nothing was touched

    EXPECT_EQ(restore_serial(1), -1);  // closed
    EXPECT_EQ(restore_serial(0), -1);
    EXPECT_EQ(restore_serial(5), -1);

    ASSERT_EQ(open(1), 1);
    // The refused second open must not save COM1_handler as the old vector, or the handler would
    // chain to itself.
    EXPECT_EQ(open(1), -1);  // already open
    EXPECT_EQ(pc::getvect(0x0C), COM1_handler);

    // COM2 has no UART: refused before its vector or the PIC mask change.
    const pc::InterruptHandler before = pc::getvect(0x0B);
    // Port 0x21 is the PIC's mask register.
    const std::uint8_t mask = pc::inportb(0x21);
    EXPECT_EQ(open(2), -1);
    EXPECT_EQ(DCBArr[2].uart_base, 0);
    EXPECT_EQ(pc::getvect(0x0B), before);
    EXPECT_EQ(pc::inportb(0x21), mask);
}

TEST_F(SerialTest, CloseRefusedWhenSomeoneElseHookedTheVector) {
    ASSERT_EQ(open(1), 1);
    const pc::InterruptHandler intruder = [] {};
    pc::setvect(0x0C, intruder);
    // Putting the old vector back would cut off the handler hooked later, so the close is refused
    // and the port stays open and unmasked.
    EXPECT_EQ(restore_serial(1), -1);
    EXPECT_EQ(pc::getvect(0x0C), intruder);
    EXPECT_EQ(machine.pic().imr() & 0x10, 0);
    EXPECT_NE(DCBArr[1].uart_base, 0);
}

TEST_F(SerialTest, PortsAreClosedAgainAfterCloseAndReopen) {
    ASSERT_EQ(open(1), 1);
    ASSERT_EQ(restore_serial(1), 0);
    EXPECT_EQ(restore_serial(1), -1);
    EXPECT_EQ(open(1), 1);
}

TEST_F(SerialTest, BadOrClosedPortsGiveNothing) {
    for (std::int16_t port : {0, 5, 2, 1}) {  // 1 not yet open
        SCOPED_TRACE(port);
        // The result is 16 bits wide, so 0xFFFF for "nothing" cannot be confused with a data byte,
        // at most 0x00FF.
        EXPECT_EQ(getchar_serial(port), 0xFFFF);
        EXPECT_EQ(putchar_serial(port, 0x41), 0);
        EXPECT_EQ(serial_rx_char_cnt(port), 0);
        EXPECT_EQ(serial_tx_char_cnt(port), 0);
        EXPECT_EQ(serial_tx_buff_free_space(port), 0);
        EXPECT_EQ(get_desired_char_serial(port, 0), 0xFFFF);
    }
    ASSERT_EQ(open(1), 1);
    EXPECT_EQ(getchar_serial(1), 0xFFFF);  // open, empty
    // An empty buffer reports its whole length, though it accepts one byte less; a full one
    // therefore reports 1, not 0.
    EXPECT_EQ(serial_tx_buff_free_space(1), kOutLen);
}

TEST_F(SerialTest, ReceivedBytesComeOutInOrderAnd0xFFIsData) {
    ASSERT_EQ(open(1), 1);
    line.deliver_after(kMillisecond, {0xFF, 0x00, 0x41, 0x42});
    run_for(2 * kMillisecond);
    EXPECT_EQ(serial_rx_char_cnt(1), 4);

    EXPECT_EQ(get_desired_char_serial(1, 0), 0x00FF);
    EXPECT_EQ(get_desired_char_serial(1, 3), 0x42);
    EXPECT_EQ(get_desired_char_serial(1, 4), 0xFFFF);  // only 4 waiting
    EXPECT_EQ(serial_rx_char_cnt(1), 4);               // peeking takes nothing

    EXPECT_EQ(getchar_serial(1), 0x00FF);
    EXPECT_EQ(get_desired_char_serial(1, 0), 0x00);
    EXPECT_EQ(getchar_serial(1), 0x00);
    EXPECT_EQ(getchar_serial(1), 0x41);
    EXPECT_EQ(getchar_serial(1), 0x42);
    EXPECT_EQ(getchar_serial(1), 0xFFFF);
    EXPECT_EQ(serial_rx_char_cnt(1), 0);
}

TEST_F(SerialTest, FullReceiveBufferDropsTheNewestByte) {
    ASSERT_EQ(open(1), 1);
    const std::vector<std::uint8_t> bytes = numbered(1024);
    line.deliver_after(kMillisecond, bytes);
    run_for(5 * kMillisecond);
    // The line has nothing left to deliver, so the missing byte was lost at the buffer.
    ASSERT_EQ(line.waiting(), 0u);

    // One of the 1024 slots stays unused, so the last byte is dropped and counted as an overflow.
    EXPECT_EQ(serial_rx_char_cnt(1), 1023);
    EXPECT_EQ(DCBArr[1].buffer_in_overflows, 1);
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(getchar_serial(1), bytes[i]) << i;
    EXPECT_EQ(getchar_serial(1), 0xFFFF);
}

TEST_F(SerialTest, ReceivePositionsWrapAround) {
    ASSERT_EQ(open(1), 1);
    const std::vector<std::uint8_t> bytes = numbered(1500);
    // 1500 bytes at once would overflow the buffer; at line speed the loop below can keep up.
    line.set_paced(true);
    line.deliver_after(kMillisecond, bytes);
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const std::uint16_t value = getchar_serial(1);
        if (value == 0xFFFF) {
            // Simulated time must move on here, or no further byte would arrive.
            pc::wait_for_interrupt();
            continue;
        }
        ASSERT_EQ(value, bytes[taken]) << taken;
        ++taken;
    }
    EXPECT_EQ(serial_rx_char_cnt(1), 0);
    EXPECT_EQ(DCBArr[1].buffer_in_overflows, 0);
    // 1500 - 1024 = 476: the read position has wrapped once.
    EXPECT_EQ(DCBArr[1].serial_in_tail_ptr, in_buf + 1500 - kInLen);
}

TEST_F(SerialTest, TransmitBufferHolds2047AndDrainsInOrder) {
    ASSERT_EQ(open(1), 1);
    // Hold the handler off so nothing leaves the buffer while it fills.
    const std::uint8_t mask = machine.pic().imr();
    pc::outportb(0x21, mask | 0x10);
    const std::vector<std::uint8_t> bytes = numbered(2048);
    for (int i = 0; i < 2047; ++i) ASSERT_EQ(putchar_serial(1, bytes[i]), 1) << i;
    EXPECT_EQ(putchar_serial(1, bytes[2047]), 0);
    EXPECT_EQ(serial_tx_char_cnt(1), 2047);
    EXPECT_EQ(serial_tx_buff_free_space(1), 1);
    EXPECT_EQ(uart().ier(), 0x02);  // sending, reception off

    // The transmit interrupt held back by the mask is taken during this write, so the count has
    // already dropped on the next line.
    pc::outportb(0x21, mask);  // the handler hands bytes to the UART
    EXPECT_LT(serial_tx_char_cnt(1), 2047);
    // The byte refused before now fits, which is why all 2048 are expected on the line.
    EXPECT_EQ(putchar_serial(1, bytes[2047]), 1);

    while (serial_tx_char_cnt(1) != 0) pc::wait_for_interrupt();
    EXPECT_EQ(uart().ier(), 0x01);  // reception back on, transmit interrupt off
    // The count reaches 0 when the last byte goes to the UART, not when it has left. 2 ms is about
    // 23 byte times at 115200.
    run_for(2 * kMillisecond);
    EXPECT_EQ(line.sent_bytes(), bytes);
}

TEST_F(SerialTest, PutsQueuesTheStringWithoutItsNul) {
    ASSERT_EQ(open(1), 1);
    puts_serial(1, "");
    // With nothing to send, the port must stay in reception.
    EXPECT_EQ(uart().ier(), 0x01);
    EXPECT_EQ(serial_tx_char_cnt(1), 0);

    puts_serial(1, "$PQND\r\n");
    while (serial_tx_char_cnt(1) != 0) pc::wait_for_interrupt();
    run_for(kMillisecond);
    EXPECT_EQ(line.sent_string(), "$PQND\r\n");
}

TEST_F(SerialTest, BytesArrivingWhileSendingAreReadAfterwards) {
    ASSERT_EQ(open(1), 1);
    // Keeps the string queued, so that the port is still sending when the byte arrives.
    pc::outportb(0x21, machine.pic().imr() | 0x10);
    puts_serial(1, "ABCD");
    line.deliver_at(machine.now(), {0x55});  // lands in the UART, not read while sending
    pc::outportb(0x21, machine.pic().imr() & ~0x10);
    EXPECT_EQ(serial_rx_char_cnt(1), 0);
    while (serial_tx_char_cnt(1) != 0) pc::wait_for_interrupt();
    // The drained buffer turns reception back on, and the byte waiting in the UART is then read.
    EXPECT_EQ(getchar_serial(1), 0x55);
}

TEST_F(SerialTest, FlushesEmptyTheBuffersAndLeaveTheMaskAsItWas) {
    ASSERT_EQ(open(1), 1);
    line.deliver_after(0, "hello");
    run_for(kMillisecond);
    ASSERT_EQ(serial_rx_char_cnt(1), 5);
    const std::uint8_t mask = machine.pic().imr();
    flush_rx_serial_buffer(1);
    EXPECT_EQ(serial_rx_char_cnt(1), 0);
    EXPECT_EQ(getchar_serial(1), 0xFFFF);
    EXPECT_EQ(machine.pic().imr(), mask);

    pc::outportb(0x21, mask | 0x10);
    puts_serial(1, "queued");
    flush_tx_serial_buffer(1);
    EXPECT_EQ(machine.pic().imr(), mask | 0x10);  // a mask set by someone else stays
    // Lets in the transmit interrupt that puts_serial enabled; the handler finds an empty buffer
    // and must return to reception.
    pc::outportb(0x21, mask);
    EXPECT_EQ(serial_tx_char_cnt(1), 0);
    run_for(10 * kMillisecond);
    EXPECT_TRUE(line.sent_bytes().empty());  // queued bytes never reached the UART
    EXPECT_EQ(uart().ier(), 0x01);           // the spurious transmit interrupt switched off

    line.deliver_after(0, "x");  // buffers work from their starts again
    run_for(kMillisecond);
    EXPECT_EQ(getchar_serial(1), 'x');
    flush_rx_serial_buffer(0);  // bad ports are ignored
    flush_tx_serial_buffer(9);
}

TEST_F(SerialTest, SharedLineIsPassedOnToThePortOpenedBefore) {
    pc::TestLine com3_line{machine};
    machine.attach_serial_line(3, com3_line);
    ASSERT_EQ(open(1), 1);
    std::uint8_t in3[64];
    std::uint8_t out3[64];
    ASSERT_EQ(do_serial_hw_initialization(3, 9600, 8, 1, 0, in3, 64, out3, 64), 3);
    // set_pic_bit records which port unmasked the IRQ, so that closing the other one does not mask
    // it.
    EXPECT_EQ(DCBArr[3].set_pic_bit, 0);  // COM1 had unmasked IRQ 4 already
    EXPECT_EQ(pc::getvect(0x0C), COM3_handler);

    line.deliver_after(0, {0x11});
    com3_line.deliver_after(2 * kMillisecond, {0x33});
    run_for(5 * kMillisecond);
    EXPECT_EQ(getchar_serial(1), 0x11);
    EXPECT_EQ(getchar_serial(3), 0x33);
    EXPECT_EQ(machine.pic().isr(), 0);  // every interrupt was acknowledged

    // The port opened last is closed first: while COM3's handler holds the vector, closing COM1
    // would be refused.
    EXPECT_EQ(restore_serial(3), 0);
    EXPECT_EQ(pc::getvect(0x0C), COM1_handler);
    EXPECT_EQ(machine.pic().imr() & 0x10, 0);  // COM1 still needs it
    EXPECT_EQ(restore_serial(1), 0);
    EXPECT_EQ(machine.pic().imr() & 0x10, 0x10);
    // com3_line is destroyed before the fixture's machine, so it must be detached first.
    machine.detach_serial_line(3);
}

}  // namespace
