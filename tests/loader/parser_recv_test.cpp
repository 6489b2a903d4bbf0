// Reply lines: reading them with their time-outs and ESC, and classifying them.
#include <cstring>
#include <string>

#include "loader/ld_codes.h"
#include "parser_fixture.h"

namespace {

using pc::kMillisecond;
using pc::tick_time;

// The framed sentence without its CR LF, as a line reader leaves it.
std::string Line(const std::string& body) {
    std::string framed = Frame(body);
    return framed.substr(0, framed.size() - 2);
}

// No port is opened: parse_rcvr_resp works on a line that is already in memory.
class ParseTest : public ParserFixture {};

TEST_F(ParseTest, ClassifiesReplies) {
    struct Case {
        const char* what;
        std::string line;
        // With 1 a rejection is shown in the message window, with 0 it is printed on the console.
        // The message for an unknown token goes to the window in either mode.
        int dsp_mode;
        int code;
        // The text after the token and its delimiter, where ',' and '=' both delimit. Later
        // delimiters stay in the data: "RID=HVAPP,0107" gives "HVAPP,0107". It is an empty string
        // when there is no data, when the line is rejected, and for READY even if data follows.
        const char* data;
        const char* window;   // the message window afterwards, rows joined by "|"
        const char* console;  // plain console output
    };
    // The right CRC for this sentence is B980, as the accepted cases below show, so this one is
    // off by one in the last digit.
    const std::string bad_crc = "$PQNDR,ACK*B981";
    const Case cases[] = {
        {"noise before the sentence", "xx" + Line("$PQNDR,ACK"), 1, RCVR_ACK, "", "", ""},
        {"two sentences: the second counts", Line("$PQNDR,NAK") + Line("$PQNDR,ACK"), 1, RCVR_ACK,
         "", "", ""},
        {"lower-case CRC", "$PQNDR,ACK*b980", 1, RCVR_ACK, "", "", ""},
        {"CRC with leading blanks", "$PQNDR,ACK*  B980", 1, RCVR_ACK, "", "", ""},
        {"type not examined", Line("$PQNDA,ACK"), 1, RCVR_ACK, "", "", ""},
        {"NAK", Line("$PQNDR,NAK"), 1, RCVR_NAK, "", "", ""},
        {"HV_LDR without data", Line("$PQNDR,HV_LDR"), 1, RCVR_LDR, "", "", ""},
        {"PRT data", Line("$PQNDR,PRT,A,9"), 1, RCVR_PRT, "A,9", "", ""},
        {"CHKSUM after '='", Line("$PQNDR,CHKSUM=1A2B"), 1, RCVR_CHKSUM, "1A2B", "", ""},
        {"READY drops its data", Line("$PQNDR,READY,xyz"), 1, RCVR_READY, "", "", ""},
        {"reject with data", Line("$PQNDR,LOAD_RECORD_REJECT,12"), 1, RCVR_REC_REJECT, "12", "",
         ""},
        {"leading delimiters skipped", Line("$PQNDR,,=RID=HVAPP,0107"), 1, RCVR_RID, "HVAPP,0107",
         "", ""},
        {"SID", Line("$PQNDR,SID"), 1, RCVR_SID, "", "", ""},
        {"token is case-sensitive", Line("$PQNDR,ack"), 1, RCVR_ERR, "",
         "Msg From Receiver Not Recognized--'ack'|PC: Try to send the Msg again...", ""},
        {"unknown token, window whatever the mode", Line("$PQNDR,BUSY,1"), 0, RCVR_ERR, "",
         "Msg From Receiver Not Recognized--'BUSY'|PC: Try to send the Msg again...", ""},
        {"token is never a format", Line("$PQNDR,%s%n%d"), 1, RCVR_ERR, "",
         "Msg From Receiver Not Recognized--'%s%n%d'|PC: Try to send the Msg again...", ""},
        {"no $PQND: no message", "PQND,ACK*1234", 1, RCVR_ERR, "", "", ""},
        {"bad CRC, window", bad_crc, 1, RCVR_ERR, "",
         "PC: Msg Rejected due to checksum mismatch|PC: Try to send the Msg again...", ""},
        {"bad CRC, console", bad_crc, 0, RCVR_ERR, "", "",
         "PC: Msg Rejected due to checksum mismatch\nPC: Try to send the Msg again...\n"},
        {"no '*'", "$PQNDR,ACK", 1, RCVR_ERR, "",
         "PC: Msg Rejected due to checksum mismatch|PC: Try to send the Msg again...", ""},
        {"nothing after '*'", "$PQNDR,ACK*", 0, RCVR_ERR, "", "",
         "PC: Msg Rejected due to checksum mismatch\nPC: Try to send the Msg again...\n"},
        {"no token", Line("$PQNDR"), 1, RCVR_ERR, "",
         "PC: Msg From Receiver carries no reply token|PC: Try to send the Msg again...", ""},
        {"empty token", Line("$PQNDR,=,"), 0, RCVR_ERR, "", "",
         "PC: Msg From Receiver carries no reply token\nPC: Try to send the Msg again...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is not restarted between cases, so text left by one would show up in the
        // next one's window or console check.
        ClearScreen();
        console_out.clear();
        // The parser takes a writable buffer, hence the copy. memcpy brings no NUL; the zero fill
        // supplies it, and the size check makes sure that at least one zero byte is left after the
        // line.
        char buf[kReplyLineSize] = {};
        ASSERT_LT(c.line.size(), sizeof buf);
        std::memcpy(buf, c.line.data(), c.line.size());
        // Starting from null proves that the parser sets the pointer in each case, including the
        // rejected ones, so a caller can read the data without looking at the code first.
        char* data = nullptr;
        EXPECT_EQ(parse_rcvr_resp(buf, &data, c.dsp_mode), c.code);
        ASSERT_NE(data, nullptr);
        EXPECT_STREQ(data, c.data);
        EXPECT_EQ(WindowText(), c.window);
        EXPECT_EQ(console_out, c.console);
    }
}

class LineReaderTest : public ParserFixture {
  protected:
    void SetUp() override {
        ParserFixture::SetUp();
        Open(9600);
        // The filler is not zero, so strlen() gives the expected length only if the reader wrote
        // the NUL itself, and it differs from the characters sent in the overflow tests, so a
        // stray write shows.
        std::memset(buf, 0x55, sizeof buf);
    }
    // A buffer larger than the reader is told, to catch writes past MaxCnt.
    char buf[kReplyLineSize + 40];
};

// A CR is dropped wherever it stands, here also inside the sentence. The reader does not look at
// the content: "*12" is no full CRC, yet the line is returned with 1.
TEST_F(LineReaderTest, GetsSerialDropsCrAndEndsAtLf) {
    line.deliver_after(10 * kMillisecond, "$PQ\rND*12\r\n$PQNDR,NAK");
    EXPECT_EQ(gets_serial(1, buf, kReplyLineSize), 1);
    EXPECT_STREQ(buf, "$PQND*12");
    EXPECT_EQ(getchar_serial(1), '$');  // the next line stays in the buffer
}

TEST_F(LineReaderTest, GetsSerialGivesUpAfter181TicksWhileCharactersKeepComing) {
    // A character every 200 ms, never a LF: about 50 characters in 10 s.
    for (int i = 0; i < 80; ++i) line.deliver_after((i + 1) * 200 * kMillisecond, "x");
    // The limit covers the whole line and is not renewed by each character. The 80 characters last
    // 16 s, well past 181 ticks, so the line cannot fall silent first. What arrived, about 49
    // characters, is still left as a terminated string although the result is 0.
    const pc::Nanos start = machine.now();
    EXPECT_EQ(gets_serial(1, buf, kReplyLineSize), 0);
    const pc::Nanos took = machine.now() - start;
    EXPECT_GE(took, tick_time(180));
    EXPECT_LE(took, tick_time(181));
    EXPECT_NEAR(static_cast<double>(std::strlen(buf)),
                static_cast<double>(took / (200 * kMillisecond)), 1.0);
}

TEST_F(LineReaderTest, GetsSerialStopsAtTheBufferWithoutLf) {
    line.deliver_after(0, std::string(150, 'y') + "\n");
    // A full buffer without a LF counts as failure for gets_serial, while gets_message returns 1
    // for a line it had to cut.
    EXPECT_EQ(gets_serial(1, buf, kReplyLineSize), 0);
    EXPECT_EQ(std::strlen(buf), kReplyLineSize - 1u);
    for (std::size_t i = kReplyLineSize; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0x55) << i;
}

TEST_F(LineReaderTest, GetsMessageDropsBytesBeforeTheStart) {
    // The LF before the '$' is dropped with the other leading bytes and does not end the line; a
    // CR inside the sentence is dropped too.
    line.deliver_after(10 * kMillisecond, "ab\r\n*$PQNDR,\rACK*B980\r\nrest");
    EXPECT_EQ(gets_message(1, buf, kReplyLineSize, 18, '$'), 1);
    EXPECT_STREQ(buf, "$PQNDR,ACK*B980");
}

TEST_F(LineReaderTest, GetsMessageEndsALineAfterAGapOfMoreThan181Ticks) {
    const pc::Nanos last = 100 * kMillisecond;
    line.deliver_at(last, "$0123456789abcdefghi");  // 20 characters, no LF
    // The 18 ticks limit only the wait for '$'. Once the line has begun, the 181-tick limit
    // applies to the gap after the last character, and a line ended by such a gap is returned with
    // 1, where gets_serial returns 0 on its time-out.
    EXPECT_EQ(gets_message(1, buf, kReplyLineSize, 18, '$'), 1);
    EXPECT_STREQ(buf, "$0123456789abcdefghi");
    const pc::Nanos gap = machine.now() - last;
    EXPECT_GE(gap, tick_time(181));
    EXPECT_LE(gap, tick_time(182) + kMillisecond);
}

TEST_F(LineReaderTest, GetsMessageWaitsOnlyTimeOutForTheStart) {
    line.deliver_after(0, "no start character here");
    // The sentence is complete and valid but starts at tick 30, after the 18 ticks allowed, so the
    // reader must have returned before it arrives.
    line.deliver_at(tick_time(30), "$PQNDR,ACK*B980\r\n");
    EXPECT_EQ(gets_message(1, buf, kReplyLineSize, 18, '$'), 0);
    EXPECT_GE(machine.now(), tick_time(17));
    EXPECT_LE(machine.now(), tick_time(19));
}

TEST_F(LineReaderTest, GetsMessageNeverWritesPastTheBuffer) {
    struct Case {
        int max_cnt;
        std::size_t stored;  // characters before the NUL
    };
    // One place is kept for the NUL: a size of 8 stores "$zzzzzz", and a size of 2 stores just the
    // "$".
    for (const Case c : {Case{kReplyLineSize, kReplyLineSize - 1u}, Case{8, 7}, Case{2, 1}}) {
        SCOPED_TRACE(c.max_cnt);
        std::memset(buf, 0x55, sizeof buf);
        // The cut line leaves characters behind, some perhaps received already and some still
        // waiting on the line. Both places are emptied so that the next case reads only its own
        // text.
        flush_rx_serial_buffer(1);
        line.drop_waiting();
        line.deliver_after(0, "$" + std::string(150, 'z') + "\r\n");
        EXPECT_EQ(gets_message(1, buf, c.max_cnt, 18, '$'), 1);
        EXPECT_EQ(std::strlen(buf), c.stored);
        for (std::size_t i = static_cast<std::size_t>(c.max_cnt); i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 0x55) << i;
    }
}

TEST_F(LineReaderTest, EscEndsTheProgramFromEitherReader) {
    // gets_message gets 181 ticks here, not the 18 used elsewhere: ESC comes after 2 s, and a wait
    // of 18 ticks, about 1 s, would time out before it.
    const std::function<void()> readers[] = {
        [this] { gets_serial(1, buf, kReplyLineSize); },
        [this] { gets_message(1, buf, kReplyLineSize, 181, '$'); },
    };
    bool first = true;
    for (const auto& read : readers) {
        if (!first) {  // the exit gave back the port and the tick
            InitializeCommTimeout();
            Open(9600);
        }
        first = false;
        const pc::Nanos at = machine.now() + 2 * pc::kSecond;
        // Any key but ESC must be swallowed without ending the read; the lower bound on the clock
        // below fails if 'q' stops the program.
        machine.keyboard().press_at(at - 500 * kMillisecond, pc::keys::ascii('q'));  // dropped
        machine.keyboard().press_at(at, pc::keys::escape);
        EXPECT_EQ(ExitStatusOf(read), EXIT_ESC);
        EXPECT_GE(machine.now(), at);
        EXPECT_LT(machine.now(), at + 400 * kMillisecond);  // the exit beep included
        EXPECT_EQ(machine.screen().text_at(1, 1, 29), "ESC pressed, program aborted!");
        EXPECT_EQ(DCBArr[1].uart_base, 0);  // the port was given back
    }
}

}  // namespace
