// The scripted test peer: delivery order, waiting on a full receive register,
// pacing, and clean removal.
#include "support/test_line.h"

#include <gtest/gtest.h>

#include "pc/uart.h"

namespace pc {
namespace {

constexpr std::uint16_t kRbr = 0x3F8;

std::string received(const TestLine& line) {
    std::string text;
    for (const TestLine::Event& e : line.events()) {
        if (e.kind == TestLine::Event::rx) text += TestLine::describe(e) + "\n";
    }
    return text;
}

class TestLineTest : public ::testing::Test {
  protected:
    TestLineTest() {
        Machine::set_current(&m);
        m.attach_serial_line(1, line);
        m.out(0x3FB, 0x80);
        m.out(0x3F8, 12);  // 9600 8N1
        m.out(0x3F9, 0);
        m.out(0x3FB, 0x03);
    }
    ~TestLineTest() override { Machine::set_current(nullptr); }

    Machine m;
    TestLine line{m};
};

TEST_F(TestLineTest, BytesWaitWhileTheReceiveRegisterIsFull) {
    line.deliver_at(3 * kMillisecond, "z");
    line.deliver_at(kMillisecond, "ab");  // due earlier: goes first
    m.run_until(kMillisecond);
    EXPECT_EQ(line.waiting(), 2u);  // 'a' in RBR; 'b' waits for the read
    EXPECT_EQ(m.in(kRbr), 'a');     // 'b' goes in at once
    m.run_until(4 * kMillisecond);
    EXPECT_EQ(m.in(kRbr), 'b');  // 'z' was due at 3 ms but waited until now
    EXPECT_EQ(m.in(kRbr), 'z');
    EXPECT_EQ(line.waiting(), 0u);
    EXPECT_EQ(received(line),
              "1000000 rx 61 9600 8N1\n"
              "1000000 rx 62 9600 8N1\n"
              "4000000 rx 7A 9600 8N1\n");
}

TEST_F(TestLineTest, PacedBytesArriveOneCharacterTimeApart) {
    line.set_paced(true);
    line.deliver_at(kMillisecond, {0x01, 0x02});
    m.run_until(kMillisecond);
    EXPECT_EQ(m.in(kRbr), 0x01);
    EXPECT_EQ(line.waiting(), 1u);  // register free, but the wire is still busy
    m.run_until(5 * kMillisecond);
    EXPECT_EQ(received(line),
              "1000000 rx 01 9600 8N1\n"
              "2041666 rx 02 9600 8N1\n");
}

TEST_F(TestLineTest, ResponderAnswersWhatItIsSent) {
    line.on_transmit = [](TestLine& l, std::uint8_t byte) {
        if (byte == 0xF0) l.deliver_after(0, {0xF4});
    };
    m.out(0x3F8, 0x41);
    m.out(0x3F8, 0xF0);
    m.run_until(3 * kMillisecond);
    EXPECT_EQ(line.sent_bytes(), (std::vector<std::uint8_t>{0x41, 0xF0}));
    EXPECT_EQ(line.sent()[1].time, 2 * 1'041'666);
    EXPECT_EQ(m.in(kRbr), 0xF4);
}

TEST(TestLineLifetime, DestroyingTheLineDetachesItsUartAndCancelsDeliveries) {
    Machine m;
    {
        TestLine line{m};
        m.attach_serial_line(2, line);
        line.deliver_at(5 * kMillisecond, "late");
    }
    EXPECT_EQ(m.uart(2), nullptr);
    m.run_until(10 * kMillisecond);  // no event may touch the dead line
    EXPECT_EQ(m.in(0x2F8), 0xFF);    // absent UART
}

}  // namespace
}  // namespace pc
