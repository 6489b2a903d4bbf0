// Record streaming and the checksum handlers called directly: the load
// record's bytes, files without data records, undecodable and over-long
// lines, the line count, joined records, and the checksum field.
#include <cstring>
#include <string>
#include <vector>

#include "load_fixture.h"
#include "loader/hvld_men.h"
#include "loader/hvloader_build.h"

namespace {

class LoadStreamTest : public LoadFixture {
  protected:
    void SetUp() override {
        LoadFixture::SetUp();
        OpenAtLoadingRate();
    }
    int Continue() {
        char data[] = "";
        const int next = ContinueDnload(portID, data);
        RunFor(100 * pc::kMillisecond);
        return next;
    }
    std::vector<std::uint8_t> RecordSent() const {
        const auto* p = reinterpret_cast<const std::uint8_t*>(DownloadArr);
        return {p, p + DownloadByteCnt};
    }
};

TEST_F(LoadStreamTest, RecordLayout) {
    const struct {
        std::string line;
        std::vector<std::uint8_t> record;
    } cases[] = {
        {SRec('1', 0x1234, {0xA1, 0xB2, 0xC3}), {0x00, 0x00, 0x34, 0x12, 0xA1, 0xB2, 0xC3, 0x00}},
        {SRec('2', 0x012345, {0xA1, 0xB2, 0xC3}), {0x01, 0x00, 0x45, 0x23, 0xA1, 0xB2, 0xC3, 0xFF}},
        {SRec('1', 0x1234, {}), {0x00, 0x00, 0x34, 0x12}},
        {SRec('2', 0xFEDCBA, {0x11, 0x22, 0x33, 0x44}),
         {0xFE, 0x00, 0xBA, 0xDC, 0x11, 0x22, 0x33, 0x44}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reset_hvloader_state();
        heard.clear();
        UseFile(c.line + "\n");
        EXPECT_EQ(Continue(), LDS_RECORD_SENT);
        EXPECT_EQ(DownloadByteCnt, static_cast<int>(c.record.size()));
        EXPECT_EQ(RecordSent(), c.record);
        EXPECT_EQ(Bodies(), std::vector<std::string>{LdBody(c.record)});
        EXPECT_EQ(LineCnt, 1);
    }
}

TEST_F(LoadStreamTest, HeaderAndTerminationLinesAreSkippedWhereTheyStand) {
    // CR LF line ends too, as text mode would have read them.
    UseFile(SRec('0', 0, {0x41}) + "\r\n" + SRec('1', 0x10, {0x01, 0x02}) + "\r\n" +
            SRec('9', 0, {}) + "\r\n" + SRec('1', 0x20, {0x03, 0x04}) + "\r\n");
    EXPECT_EQ(TotalLines, 4);
    EXPECT_EQ(Continue(), LDS_RECORD_SENT);
    EXPECT_EQ(LineCnt, 2);
    EXPECT_EQ(Continue(), LDS_RECORD_SENT);  // data after the termination line still goes out
    EXPECT_EQ(LineCnt, 4);
    EXPECT_EQ(Continue(), LDS_CHKSUM_REQUESTED);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{LdBody({0x00, 0x00, 0x10, 0x00, 0x01, 0x02}),
                                                  LdBody({0x00, 0x00, 0x20, 0x00, 0x03, 0x04}),
                                                  "$PQNDS,CHKSUM"}));
}

TEST_F(LoadStreamTest, FileWithoutDataRecordsGoesStraightToTheChecksum) {
    for (const std::string& file : {std::string(), SRec('0', 0, {}) + "\n" + SRec('9', 0, {})}) {
        reset_hvloader_state();
        heard.clear();
        UseFile(file);
        EXPECT_EQ(Continue(), LDS_CHKSUM_REQUESTED) << file;
        EXPECT_EQ(Bodies(), std::vector<std::string>{"$PQNDS,CHKSUM"}) << file;
        EXPECT_NE(WindowText().find("Ask Boot to calculate application checksum..."),
                  std::string::npos);
    }
    EXPECT_EQ(TotalLines, 2);  // the last line has no line end
}

TEST_F(LoadStreamTest, UndecodableLineStopsTheLoadWithoutSending) {
    const std::string good = SRec('1', 0x10, {0x01, 0x02});
    // The longest valid line (514 characters) is read whole; one character
    // more and the line arrives in pieces, the first of which fails.
    const std::string longest = SRec('2', 0x0100, std::vector<std::uint8_t>(251, 0x5A));
    ASSERT_EQ(longest.size(), 514u);
    std::string bad_checksum = good;
    bad_checksum.back() = bad_checksum.back() == '0' ? '1' : '0';

    const struct {
        std::string file;
        int records;  // sent before the failure
    } cases[] = {
        {good + "\n\n" + good + "\n", 1},  // a blank line
        {good + "\n" + good + "\n\n", 2},  // a blank line at the end
        {"X1\n", 0},                       // not an S-record
        {bad_checksum + "\n", 0},
        {longest + "\n" + longest + "0\n", 1},  // 515 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40));
        reset_hvloader_state();
        heard.clear();
        ClearScreen();
        std::snprintf(ExitMsg, sizeof ExitMsg, "%s", "Done!");
        UseFile(c.file);
        int next = LDS_RECORD_SENT;
        int sent = 0;
        while (next == LDS_RECORD_SENT && sent <= c.records) {
            next = Continue();
            if (next == LDS_RECORD_SENT) ++sent;
        }
        EXPECT_EQ(next, LDS_TERMINATE_SENT);
        EXPECT_EQ(sent, c.records);
        EXPECT_EQ(heard.size(), static_cast<std::size_t>(c.records));  // no TERMINATE_LOAD yet
        EXPECT_NE(WindowText().find("S-Record Decode Failed ...terminating load!"),
                  std::string::npos)
            << WindowText();
        EXPECT_STREQ(ExitMsg, "Load Terminated... Program aborted!");
    }
    // The 514-character line made the largest record.
    EXPECT_EQ(DownloadByteCnt, 256);
}

// Joined records: the progress stays in lines of the file, counting the
// lines a record ends (a record inside a line counts the lines before it).
TEST_F(LoadStreamTest, JoinedRecordsShowTheProgressInLinesOfTheFile) {
    std::string file = SRec('0', 0, {}) + "\n";
    for (std::uint32_t i = 0; i < 8; ++i) file += SRec('2', 0x1000 + 4 * i, {1, 2, 3, 4}) + "\n";
    file += SRec('9', 0, {}) + "\n";
    const struct {
        int record_bytes;
        std::vector<const char*> shown;  // after each record
    } cases[] = {
        {8, {" 40.0%", " 60.0%", " 80.0%", "100.0%"}},  // two lines a record: lines 3, 5, 7, 9
        {6, {" 30.0%", " 50.0%", " 60.0%", " 80.0%", " 90.0%", "100.0%"}},
        {2, {" 20.0%", " 30.0%", " 30.0%", " 40.0%"}},  // the first four of 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record_bytes);
        reset_hvloader_state();
        heard.clear();
        UseFile(file);
        RecordBytes = c.record_bytes;
        for (const char* shown : c.shown) {
            ASSERT_EQ(Continue(), LDS_RECORD_SENT);
            EXPECT_EQ(machine.screen().text_at(49, 9, 6), shown);
        }
    }
    // The last record of the file ends its last data line.
    while (Continue() == LDS_RECORD_SENT) {
    }
    EXPECT_EQ(RecordProgress, 9);
    EXPECT_EQ(LineCnt, 10);
    EXPECT_EQ(machine.screen().text_at(49, 9, 6), "100.0%");
}

// An undecodable line ends the records before it as they stand: they go
// out, then the load stops at the line, as one record per line does.
TEST_F(LoadStreamTest, JoinedRecordsStopAtAnUndecodableLine) {
    UseFile(SRec('1', 0x10, {1, 2}) + "\n" + SRec('1', 0x12, {3, 4}) + "\nX1\n" +
            SRec('1', 0x14, {5, 6}) + "\n");
    RecordBytes = 252;
    std::snprintf(ExitMsg, sizeof ExitMsg, "%s", "Done!");
    EXPECT_EQ(Continue(), LDS_RECORD_SENT);
    EXPECT_EQ(RecordLines, 2);
    EXPECT_EQ(Continue(), LDS_TERMINATE_SENT);
    EXPECT_EQ(Bodies(), std::vector<std::string>{LdBody({0x00, 0x00, 0x10, 0x00, 1, 2, 3, 4})});
    EXPECT_NE(WindowText().find("S-Record Decode Failed ...terminating load!"), std::string::npos)
        << WindowText();
    EXPECT_STREQ(ExitMsg, "Load Terminated... Program aborted!");
    EXPECT_EQ(LineCnt, 3);
}

// The most a record can hold: 252 data bytes of two lines, and a line of
// 251 with its pad.
TEST_F(LoadStreamTest, JoinedRecordsFillTheBufferAtMost) {
    std::vector<std::uint8_t> first(200), second(52), odd(251);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::uint8_t>(~i);
    for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<std::uint8_t>(3 * i);
    UseFile(SRec('2', 0x020000, first) + "\n" + SRec('2', 0x0200C8, second) + "\n" +
            SRec('2', 0x030000, odd) + "\n");
    RecordBytes = 252;
    std::vector<std::uint8_t> joined = {0x02, 0x00, 0x00, 0x00};
    joined.insert(joined.end(), first.begin(), first.end());
    joined.insert(joined.end(), second.begin(), second.end());
    std::vector<std::uint8_t> padded = {0x03, 0x00, 0x00, 0x00};
    padded.insert(padded.end(), odd.begin(), odd.end());
    padded.push_back(0xFF);
    for (const auto& record : {joined, padded}) {
        ASSERT_EQ(Continue(), LDS_RECORD_SENT);
        EXPECT_EQ(DownloadByteCnt, 256);
        EXPECT_EQ(RecordSent(), record);
    }
    EXPECT_EQ(Continue(), LDS_CHKSUM_REQUESTED);
}

TEST_F(LoadStreamTest, TotalLinesCountsWholeLinesPastThe16BitRange) {
    const struct {
        std::string file;
        long lines;
    } cases[] = {
        {"", 0},
        {"\n", 1},
        {"a\nb", 2},
        {std::string(300, 'S') + "\n" + std::string(89, 'S') + "\n", 2},
        {std::string(40000, '\n'), 40000},
        // A Ctrl-Z ends the file: what follows is no line.
        {"a\r\nb\r\n\x1A", 2},
        {"a\nb\x1A\nc\n", 2},
    };
    for (const auto& c : cases) {
        UseFile(c.file);
        EXPECT_EQ(TotalLines, c.lines) << c.file.substr(0, 20);
        EXPECT_EQ(pDnloadFile->Pos, 0u);  // at the start for the load
    }
}

TEST_F(LoadStreamTest, ChecksumField) {
    const struct {
        const char* value;
        const char* field;  // screen columns 57 to 60 of row 20
    } cases[] = {
        {"1A2B", "1a2b"},
        {"AB", "  ab"},
        {"1A2B3C", "1a2b"},
        {"00AF*1234", "  af"},
        // No value: the field says so and the load is closed all the same.
        {"", "????"},
        {"XYZ", "????"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        heard.clear();
        ClearScreen();
        char data[kReplyLineSize];
        std::snprintf(data, sizeof data, "%s", c.value);
        EXPECT_EQ(DisplayAppChkSum(portID, data), LDS_COMPLETE_SENT);
        RunFor(100 * pc::kMillisecond);
        EXPECT_EQ(machine.screen().text_at(57, 20, 4), c.field);
        for (int col = 57; col <= 60; ++col) EXPECT_EQ(machine.screen().at(col, 20).attr, 0x1F);
        EXPECT_NE(WindowText().find(std::string("Application Checksum  ") + c.field),
                  std::string::npos)
            << WindowText();
        EXPECT_EQ(Bodies(), std::vector<std::string>{"$PQNDHV,LOAD_COMPLETE"});
    }

    heard.clear();
    char none[] = "";
    EXPECT_EQ(ChkSumReqReject(portID, none), LDS_COMPLETE_SENT);
    RunFor(100 * pc::kMillisecond);
    EXPECT_EQ(machine.screen().text_at(57, 20, 9), "NO CHKSUM");
    EXPECT_EQ(machine.screen().at(57, 20).attr, 0x1F);
    EXPECT_EQ(Bodies(), std::vector<std::string>{"$PQNDHV,LOAD_COMPLETE"});
    const std::vector<std::string> rows = WindowRows();
    EXPECT_EQ(rows[3], "Load Complete... Sending Cleanup Sequence.");
}

}  // namespace
