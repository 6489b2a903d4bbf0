// The bytes every sentence puts on the wire, and the CRC helpers under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global/serial.h"
#include "loader/hvloader_crc.h"
#include "loader/hvloader_globals.h"
#include "loader/parser_send.h"
#include "pc/machine.h"
#include "support/test_line.h"

namespace {

// The message polynomial's remainder modulo x^16 + x^12 + x^5 + 1, worked
// out bit by bit: an independent account of what the table-driven CRC gives.
std::uint16_t Remainder(const std::string& bytes) {
    // Bits enter at the low end and no zero bits are appended, so a message of up to two bytes is
    // its own remainder. "abc" is 0x616263, which reduces to 0x1EE4, the value checked below.
    std::uint32_t reg = 0;
    for (unsigned char byte : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            reg = (reg << 1) | ((byte >> bit) & 1u);
            // 0x11021 includes the x^16 term, so the exclusive-or also clears bit 16 and the
            // register is back within 16 bits before the next shift.
            if (reg & 0x10000u) reg ^= 0x11021u;
        }
    return static_cast<std::uint16_t>(reg);
}

// The CRC covers the body from the '$' up to, but not including, the '*'. The trailer is 7
// characters, so the buffer of 8 has just enough room for its terminating zero.
std::string Framed(const std::string& body) {
    char trailer[8];
    std::snprintf(trailer, sizeof trailer, "*%04X\r\n", Remainder(body));
    return body + trailer;
}

TEST(SentenceCrc, CheckValuesAndEverySplitPoint) {
    EXPECT_EQ(ComputeChksum("abc", 3), 0x1EE4);
    EXPECT_EQ(ComputeChksum("123456789", 9), 0xBEEF);
    EXPECT_EQ(ComputeChksum("", 0), 0);
    EXPECT_EQ(ContinueComputeChksum("x", 0, 0x1234), 0x1234);  // nothing to add
    // A negative length counts as nothing to add: the CRC passed in comes back unchanged and the
    // data is not read.
    EXPECT_EQ(ContinueComputeChksum("x", -3, 0x1234), 0x1234);

    // The length is given because the body contains a zero byte, where a plain literal would end.
    // The '*', CR, LF and '$' inside it must count as ordinary data.
    const std::string body = std::string("$PQNDLD,006,\x00*\r\n\xFF$", 18);
    const std::uint16_t whole = ComputeChksum(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(whole, Remainder(body));
    // A split at 0 starts from the CRC of nothing, and the last split leaves a tail of one byte.
    // Each must give the same result as one pass, which lets a sentence be summed in pieces.
    for (std::size_t split = 0; split < body.size(); ++split) {
        const std::uint16_t head = ComputeChksum(body.data(), static_cast<int>(split));
        EXPECT_EQ(
            ContinueComputeChksum(body.data() + split, static_cast<int>(body.size() - split), head),
            whole)
            << split;
    }
}

// A rate with no code of its own gets 5, the code for 9600. The match is exact: 301 is not rounded
// to 300.
TEST(SentenceCodes, BaudCodesAndByteSwap) {
    const struct {
        std::uint32_t rate;
        int code;
    } codes[] = {{300, 0},   {600, 1},   {1200, 2},   {2400, 3},  {4800, 4}, {9600, 5}, {19200, 6},
                 {38400, 7}, {57600, 8}, {115200, 9}, {14400, 5}, {0, 5},    {301, 5}};
    for (const auto& c : codes) EXPECT_EQ(GetBaudRateConstant(c.rate), c.code) << c.rate;

    EXPECT_EQ(ByteSwap(0x1234), 0x3412);
    EXPECT_EQ(ByteSwap(0x00FF), 0xFF00);
    EXPECT_EQ(ByteSwap(0xFF00), 0x00FF);
}

// COM1 opened through the driver onto a scripted line.
class SenderTest : public ::testing::Test {
  protected:
    SenderTest() {
        pc::Machine::set_current(&machine);
        reset_serial_state();
        reset_hvloader_globals_state();
        machine.attach_serial_line(1, line);
        port = do_serial_hw_initialization(1, 115200, 8, 1, 0, SerialInBuf, kSerialInBufSize,
                                           SerialOutBuf, kSerialOutBufSize);
        EXPECT_EQ(port, 1);
        // Drops whatever opening the port recorded, so each test sees its own bytes alone.
        line.clear_log();
    }
    // The port is closed while the line is still attached, then the line is detached before both
    // members are destroyed.
    ~SenderTest() override {
        restore_serial(1);
        machine.detach_serial_line(1);
        reset_serial_state();
        pc::Machine::set_current(nullptr);
    }
    // Everything queued, once it has left the line.
    std::string Wire() {
        // Two simulated seconds are ample: the longest sentence here is 12 + 1500 + 7 = 1519
        // bytes, about 0.13 s at 115200 baud with 10 bits to a byte.
        machine.run_until(machine.now() + 2 * pc::kSecond);
        return line.sent_string();
    }

    pc::Machine machine;
    pc::TestLine line{machine};
    int port = 0;
};

TEST_F(SenderTest, TextSentencesGoOutWithTheirCrc) {
    CONFIG_PARAMS config{};
    InitConfigBlk(&config);
    config.RcvrPort = 0;
    LdBaudRate = 38400;
    // Lambdas that capture nothing turn into plain function pointers, so senders with different
    // parameters fit one table. The command name is matched exactly: "CHKSUM" goes out under
    // $PQNDS, but "chksum" under $PQNDHV like other commands. The 7 in the last two bodies is the
    // code for 38400, and receiver port 0 is sent as 0 in one and as A in the other.
    const struct {
        std::uint8_t (*send)(int, const CONFIG_PARAMS*);
        std::string body;
    } sentences[] = {
        {[](int p, const CONFIG_PARAMS*) { return SendRID(p); }, "$PQNDQ,RID"},
        {[](int p, const CONFIG_PARAMS*) { return SendPRT(p); }, "$PQNDQ,PRT"},
        {[](int p, const CONFIG_PARAMS*) { return SendQueryAppChkSumRequest(p); }, "$PQNDQ,CHKSUM"},
        {[](int p, const CONFIG_PARAMS*) { return SendCmd(p, "CHKSUM"); }, "$PQNDS,CHKSUM"},
        {[](int p, const CONFIG_PARAMS*) { return SendCmd(p, "START_LOAD"); },
         "$PQNDHV,START_LOAD"},
        {[](int p, const CONFIG_PARAMS*) { return SendCmd(p, "chksum"); }, "$PQNDHV,chksum"},
        {SendFSH, "$PQNDS,FSH,0,7"},
        {SendSPD, "$PQNDS,SPD,A,7"},
    };
    for (const auto& s : sentences) {
        SCOPED_TRACE(s.body);
        line.clear_log();
        EXPECT_EQ(s.send(port, &config), 1);
        EXPECT_EQ(Wire(), Framed(s.body));
    }

    // Port D, a rate the receiver has no code for, and a CRC with leading zeros.
    config.RcvrPort = 3;
    LdBaudRate = 14400;
    line.clear_log();
    SendSPD(port, &config);
    EXPECT_EQ(Wire(), Framed("$PQNDS,SPD,D,5"));
    line.clear_log();
    SendCmd(port, "IMA");
    // Guards the example itself: the name is useful only while its CRC has leading zeros, which
    // must be sent as four digits.
    ASSERT_EQ(Remainder("$PQNDHV,IMA"), 0x004A);
    EXPECT_EQ(Wire(), "$PQNDHV,IMA*004A\r\n");
}

TEST_F(SenderTest, CommandNamesThatDoNotFitAreRefused) {
    const std::string longest(92, 'N');  // "$PQNDHV," + 92 = 100 characters
    EXPECT_EQ(SendCmd(port, longest.c_str()), 1);
    EXPECT_EQ(Wire(), Framed("$PQNDHV," + longest));
    line.clear_log();
    // 93 is the first length past the limit. Each refusal returns 0, and the wire is checked once
    // afterwards because a refused command must not send even its prefix.
    for (std::size_t n : {93u, 100u, 101u, 500u}) {
        EXPECT_EQ(SendCmd(port, std::string(n, 'N').c_str()), 0) << n;
    }
    EXPECT_EQ(Wire(), "");
}

TEST_F(SenderTest, LoadRecordCarriesAnyByteAndItsCount) {
    // Zero bytes at both ends and a "*\r\n$" in the middle: the receiver has to go by the count,
    // since the data can look like the end of a sentence.
    const std::string data("\x00\x10*\r\n$\xFF\x00", 8);
    EXPECT_EQ(SendBinaryData(port, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(Wire(), Framed("$PQNDLD,008," + data));

    std::vector<std::uint8_t> big(1500);
    // Because 7 is odd, the low byte runs through all 256 values before it repeats.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    line.clear_log();
    EXPECT_EQ(SendBinaryData(port, big.data(), 1500), 1);
    // The count is three hexadecimal digits: 1500 is 5DC.
    EXPECT_EQ(Wire(), Framed("$PQNDLD,5DC," + std::string(big.begin(), big.end())));

    line.clear_log();
    // 1500 bytes is the most a record can carry. One more, none or a negative count is refused
    // before anything is queued.
    EXPECT_EQ(SendBinaryData(port, big.data(), 1501), 0);
    EXPECT_EQ(SendBinaryData(port, big.data(), 0), 0);
    EXPECT_EQ(SendBinaryData(port, big.data(), -1), 0);
    EXPECT_EQ(Wire(), "");
}

}  // namespace
