// The load state table, cell by cell, and the resend rule: each handler is
// told apart by the state it returns, the sentences it puts on the wire and
// the exit message it leaves.
#include <string>
#include <vector>

#include "load_fixture.h"

namespace {

// Drives the load's reply handlers one at a time, without the loop that normally picks them, and
// checks the state each returns, the sentences heard on the line, the exit message and the window
// text. SetUp opens the port and supplies a three-line file. Fresh() then rebuilds the module
// state before each case, so that no case depends on the one before. One test walks the whole
// EventDispatcher table, one repeats a NAK to START_LOAD, and one calls ResendMsg for states
// inside and outside the table.
class LoadTableTest : public LoadFixture {
  protected:
    void SetUp() override {
        LoadFixture::SetUp();
        OpenAtLoadingRate();
        // The header line comes first, so a handler that sends the next record has to skip it to
        // reach the data at 0x1234.
        UseFile(SRec('0', 0, {}) + "\n" + SRec('1', 0x1234, {0xAA, 0xBB, 0xCC}) + "\n" +
                SRec('9', 0, {}) + "\n");
    }

    // Fresh module state, with an earlier record (4 bytes at 0x5678) in
    // DownloadArr so that a resend differs from the next record.
    void Fresh() {
        // The reset has to come first: the lines below put back the file and the record that a
        // case starts from.
        reset_hvloader_state();
        pDnloadFile = fp;
        fp->Pos = 0;
        // A known text, so that a handler which leaves the exit message alone can be told from one
        // that writes it.
        std::snprintf(ExitMsg, sizeof ExitMsg, "%s", "Done!");
        DownloadArr[0] = 0;
        // The words go out low byte first, so 0x5678 is 78 56 on the wire, as in kLastRecord.
        DownloadArr[1] = 0x5678;
        DownloadByteCnt = 4;
        heard.clear();
        ClearScreen();
    }

    // Three data bytes are an odd count, so the record ends with a pad byte, 0x00 for this S1
    // line.
    const std::string kNextRecord = LdBody({0x00, 0x00, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0x00});
    const std::string kLastRecord = LdBody({0x00, 0x00, 0x78, 0x56});
};

// One expected table entry: the handler at [state][code] must return next and send exactly the
// bodies in sent.
struct Cell {
    int state;
    int code;
    int next;
    std::vector<std::string> sent;
    const char* exit_msg;
    const char* shows;  // a message-window text, or ""
};

constexpr const char* kDone = "Done!";
constexpr const char* kUnexpected = "Unexpected message received... Program aborted!";
constexpr const char* kTerminated = "Load Terminated... Program aborted!";

// Only the cells with a meaning of their own are listed; the loops below hold all the others to
// the unexpected-message result.
TEST_F(LoadTableTest, EveryCellCallsItsHandler) {
    const std::vector<Cell> named = {
        {LDS_RID_SENT, RCVR_NAK, 1, {"$PQNDQ,RID"}, kDone, "Re-send RID..."},
        {LDS_RID_SENT,
         RCVR_LDR,
         2,
         {"$PQNDHV,START_LOAD"},
         kDone,
         "Receiver is erasing the flash memory..."},
        // A NAK may answer a START_LOAD that noise garbled: it goes again.
        {LDS_START_SENT,
         RCVR_NAK,
         2,
         {"$PQNDHV,START_LOAD"},
         kDone,
         "START_LOAD not taken (NAK): send it again."},
        {LDS_START_SENT, RCVR_READY, 3, {kNextRecord}, kDone, "LOADING...."},
        {LDS_RECORD_SENT, RCVR_ACK, 3, {kNextRecord}, kDone, "LOADING...."},
        {LDS_RECORD_SENT, RCVR_NAK, 3, {kLastRecord}, kDone, "Re-send Upload Data..."},
        {LDS_RECORD_SENT,
         RCVR_REC_REJECT,
         7,
         {"$PQNDHV,TERMINATE_LOAD"},
         kTerminated,
         "Record Rejected... terminating load!"},
        {LDS_CHKSUM_REQUESTED,
         RCVR_ACK,
         5,
         {"$PQNDQ,CHKSUM"},
         kDone,
         "Application checksum calculated. Query the result..."},
        {LDS_CHKSUM_REQUESTED,
         RCVR_NAK,
         4,
         {"$PQNDS,CHKSUM"},
         kDone,
         "Re-send request for Boot to calculate application chkecksum..."},
        {LDS_CHKSUM_REQUESTED,
         RCVR_REC_REJECT,
         6,
         {"$PQNDHV,LOAD_COMPLETE"},
         kDone,
         "WARNING: Boot can not process application checksum request"},
        {LDS_CHKSUM_QUERIED,
         RCVR_NAK,
         5,
         {"$PQNDQ,CHKSUM"},
         kDone,
         "Re-send request to query the application chkecksum..."},
        {LDS_CHKSUM_QUERIED,
         RCVR_CHKSUM,
         6,
         {"$PQNDHV,LOAD_COMPLETE"},
         kDone,
         "Application Checksum  1a2b"},
        {LDS_CHKSUM_QUERIED,
         RCVR_REC_REJECT,
         6,
         {"$PQNDHV,LOAD_COMPLETE"},
         kDone,
         "WARNING: Boot can not process application checksum request"},
        {LDS_COMPLETE_SENT, RCVR_ACK, 8, {}, kDone, ""},
        {LDS_COMPLETE_SENT,
         RCVR_NAK,
         6,
         {"$PQNDHV,LOAD_COMPLETE"},
         kDone,
         "Re-Sending Cleanup Sequence."},
        {LDS_TERMINATE_SENT, RCVR_ACK, 8, {}, kDone, ""},
        {LDS_TERMINATE_SENT,
         RCVR_NAK,
         7,
         {"$PQNDHV,TERMINATE_LOAD"},
         kTerminated,
         "Re-Sending Termination Sequence."},
    };

    for (int state = 0; state < LDS_STATE_COUNT; ++state) {
        for (int code = 0; code < RCVR_EVENT_COUNT; ++code) {
            // The default is an exit with nothing sent and kUnexpected; a row of named with the
            // same state and code replaces it whole.
            Cell want{state, code, LDS_EXIT, {}, kUnexpected, ""};
            for (const Cell& c : named)
                if (c.state == state && c.code == code) want = c;

            Fresh();
            // Only the checksum reply shows this value, as 1a2b. The array is made anew for each
            // cell because handlers take a writable buffer.
            char data[] = "1A2B";
            // A null entry ends the test here instead of being called.
            ASSERT_NE(EventDispatcher[state][code], nullptr);
            const int next = EventDispatcher[state][code](portID, data);
            // Gives the sentence time to leave the line; Bodies() lists only what has been heard
            // in full.
            RunFor(100 * pc::kMillisecond);

            SCOPED_TRACE("state " + std::to_string(state) + " code " + std::to_string(code));
            EXPECT_EQ(next, want.next);
            EXPECT_EQ(Bodies(), want.sent);
            EXPECT_STREQ(ExitMsg, want.exit_msg);
            // An empty text means the window is not checked, not that it must be blank.
            if (*want.shows != '\0') {
                EXPECT_NE(WindowText().find(want.shows), std::string::npos) << WindowText();
            }
        }
    }
}

// The third NAK to START_LOAD is the receiver's refusal, and the flash was
// never erased.
TEST_F(LoadTableTest, TheThirdNakToStartLoadRefusesTheLoad) {
    Fresh();
    char data[] = "";
    StartDnload(portID, data);
    EXPECT_EQ(NoDnload(portID, data), LDS_START_SENT);
    EXPECT_EQ(NoDnload(portID, data), LDS_START_SENT);
    EXPECT_EQ(NoDnload(portID, data), LDS_EXIT);
    RunFor(100 * pc::kMillisecond);
    // One from StartDnload and one from each of the first two NAKs; the third NAK sends nothing.
    EXPECT_EQ(Bodies(), std::vector<std::string>(3, "$PQNDHV,START_LOAD"));
    EXPECT_STREQ(ExitMsg, "Load Refused... Program aborted!");
    EXPECT_EQ(FlashIncomplete(), 0);
}

TEST_F(LoadTableTest, ResendSendsWhatTheStateWaitsOn) {
    const struct {
        int state;
        std::vector<std::string> sent;
    } cases[] = {
        {LDS_IDLE, {}},
        {LDS_RID_SENT, {"$PQNDQ,RID"}},
        // The receiver may still be erasing: nothing, and a late READY still
        // meets the first data line.
        {LDS_START_SENT, {}},
        {LDS_RECORD_SENT, {kLastRecord}},
        {LDS_CHKSUM_REQUESTED, {}},  // has its own re-request rule
        {LDS_CHKSUM_QUERIED, {"$PQNDQ,CHKSUM"}},
        {LDS_COMPLETE_SENT, {"$PQNDHV,LOAD_COMPLETE"}},
        {LDS_TERMINATE_SENT, {"$PQNDHV,TERMINATE_LOAD"}},
        {LDS_EXIT, {}},
        {LDS_STATE_COUNT, {}},
        {-1, {}},
    };
    // The last two cases lie outside the table, and ResendMsg must send nothing for them.
    for (const auto& c : cases) {
        Fresh();
        char data[] = "";
        ResendMsg(portID, c.state, data);
        RunFor(100 * pc::kMillisecond);
        EXPECT_EQ(Bodies(), c.sent) << "state " << c.state;
        // The repeated record comes from DownloadArr, so the file stays at its start and the next
        // record is not skipped.
        EXPECT_EQ(fp->Pos, 0u) << "state " << c.state;  // no line consumed
    }
}

}  // namespace
