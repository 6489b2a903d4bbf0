// The checksum the user expects, checked after the load and by the checksum
// query run on its own; and what a run leaves for its report (records and
// bytes acknowledged, whether the receiver was changed, its version).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "host/output/run_report.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_verify.h"
#include "support/named_case.h"
#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using pc::kSecond;
using sim::SentenceKind;

std::string hex04(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// What the simulated boot loader reports for a flash holding `fw`: the sum
// of (byte - 0xFF) over the written bytes.
std::uint16_t checksum_of(const kxtest::Firmware& fw) {
    unsigned sum = 0;
    for (const auto& [address, byte] : fw.bytes) sum += byte - 0xFFu;
    return static_cast<std::uint16_t>(sum);
}

// The kinds of sentence the PC sent from `from` on.
std::set<SentenceKind> kinds_sent(Scenario& s, std::size_t from = 0) {
    std::set<SentenceKind> kinds;
    const auto& t = s.receiver().transcript();
    for (std::size_t i = from; i < t.size(); ++i)
        if (t[i].direction == sim::Direction::to_receiver) kinds.insert(t[i].kind);
    return kinds;
}

// --- after a load -------------------------------------------------------------------

struct Expectation {
    const char* name;
    const char* receiver;
    int delta;  // the checksum expected: the flash's plus this
    int status;
    const char* verdict;  // "": none; else its start, the values follow
};
void PrintTo(const Expectation& c, std::ostream* os) {
    *os << c.name;
}

class ExpectedAfterLoad : public ::testing::TestWithParam<Expectation> {};

TEST_P(ExpectedAfterLoad, IsComparedOnceTheLoadIsClosed) {
    const Expectation& e = GetParam();
    Scenario s(e.receiver);
    const auto fw = kxtest::make_firmware(2048);
    s.write_file("fw.hex", fw.text);
    const unsigned expected = (checksum_of(fw) + e.delta) & 0xFFFF;
    s.before_run([expected] { ExpectedChkSum = static_cast<std::int32_t>(expected); });
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), e.status) << s.lines_text();

    // Closed as always: LOAD_COMPLETE went out and was acknowledged.
    EXPECT_TRUE(kinds_sent(s).contains(SentenceKind::load_complete));
    EXPECT_TRUE(s.has_line("Load Complete... Sending Cleanup Sequence.")) << s.lines_text();
    const std::string verdict =
        std::string(e.verdict) == "Checksum mismatch: receiver "
            ? e.verdict + hex04(checksum_of(fw)) + ", expected " + hex04(expected)
            : e.verdict + hex04(expected);
    if (*e.verdict == '\0') {
        EXPECT_EQ(s.row(1).substr(0, 5), "Done!") << s.screen_text();
    } else {
        // Told in the message window and left as the closing message.
        EXPECT_TRUE(s.has_line(verdict)) << s.lines_text();
        EXPECT_EQ(s.row(1).substr(0, verdict.size()), verdict) << s.screen_text();
        EXPECT_EQ(ClosingMsg, verdict);
    }
}

INSTANTIATE_TEST_SUITE_P(Checksums, ExpectedAfterLoad,
                         ::testing::Values(Expectation{"Equal", "mode=boot,baud=115200", 0, 0, ""},
                                           Expectation{"Different", "mode=boot,baud=115200", 1, 3,
                                                       "Checksum mismatch: receiver "},
                                           Expectation{"NoneReported",
                                                       "mode=boot,baud=115200,reject_chksum=query",
                                                       0, 3, "No checksum reported, expected "}),
                         kxtest::CaseName{});

// A load that fails is a failure whatever the checksum: no verdict.
TEST(ExpectedChecksum, ALoadThatFailsKeepsItsOwnEnd) {
    Scenario s("mode=boot,reject=3");
    s.write_file("fw.hex", kxtest::make_firmware(1024).text);
    s.before_run([] { ExpectedChkSum = 0x1234; });
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), 1);
    EXPECT_STREQ(ClosingMsg, "Load Terminated... Program aborted!");
}

// --- the query on its own ---------------------------------------------------------------

class ChecksumQuery : public ::testing::Test {
  protected:
    // Loads `fw` into a boot loader at 115200, then deletes the file: the
    // query needs none.
    void LoadFirst() {
        s.write_file("fw.hex", fw.text);
        s.answer_prompts();
        ASSERT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0) << s.lines_text();
        std::remove((s.dir() + "/fw.hex").c_str());
        std::remove((s.dir() + "/hvld.rec").c_str());
        from = s.receiver().transcript().size();
    }
    int Query(int expected = -1) {
        s.before_run([expected] {
            ChkSumQueryOnly = 1;
            ExpectedChkSum = expected;
        });
        return s.run({"-c1", "-r115200"});
    }

    Scenario s{"mode=boot,baud=115200,chksum_ms=300"};
    kxtest::Firmware fw = kxtest::make_firmware(2048);
    std::size_t from = 0;
};

TEST_F(ChecksumQuery, ShowsTheBoxAndEndsWithTheValueSendingNothingThatChangesTheReceiver) {
    LoadFirst();
    std::optional<pc::TextScreen> during;
    const pc::Nanos now = s.machine().now();
    s.machine().schedule_at(now + 3 * kSecond, [&] { during = s.machine().screen(); });

    EXPECT_EQ(Query(), 0) << s.lines_text();

    ASSERT_TRUE(during);
    EXPECT_EQ(during->text_at(23, 7, 32), "QUERY APPLICATION CHECKSUM MENU ")
        << during->dump_text();
    EXPECT_EQ(during->text_at(27, 11, 22), "Application Checksum: ");
    const std::string asking = "Ask Boot to calculate application checksum.";
    EXPECT_EQ(during->text_at(19, 13, static_cast<int>(asking.size())), asking);
    EXPECT_EQ(kinds_sent(s, from),
              (std::set<SentenceKind>{SentenceKind::prt_query, SentenceKind::chksum_calc,
                                      SentenceKind::chksum_query}));
    const std::string value = "Application Checksum: " + hex04(checksum_of(fw));
    EXPECT_EQ(s.row(1).substr(0, value.size()), value) << s.screen_text();
    EXPECT_EQ(s.row(2).find_first_not_of(' '), std::string::npos) << s.screen_text();
    EXPECT_TRUE(Facts.ChkSumKnown);
    EXPECT_EQ(Facts.RcvrChanged, 0);
    EXPECT_EQ(Facts.Completed, 1);
    EXPECT_EQ(s.read_file("hvld.rec"), std::string("1 115200 \xFF"));
}

TEST_F(ChecksumQuery, ComparesWithTheExpectedChecksum) {
    LoadFirst();
    EXPECT_EQ(Query(checksum_of(fw)), 0) << s.lines_text();

    const unsigned other = (checksum_of(fw) + 0x100u) & 0xFFFF;
    EXPECT_EQ(Query(static_cast<int>(other)), 3) << s.lines_text();
    const std::string verdict =
        "Checksum mismatch: receiver " + hex04(checksum_of(fw)) + ", expected " + hex04(other);
    EXPECT_TRUE(s.has_line(verdict)) << s.lines_text();
    // The value first, the verdict under it.
    EXPECT_EQ(s.row(1).substr(0, 26), "Application Checksum: " + hex04(checksum_of(fw)));
    EXPECT_EQ(s.row(2).substr(0, verdict.size()), verdict) << s.screen_text();
    EXPECT_EQ(ClosingMsg, verdict);
}

// An application does not answer the boot loader's exchange: the
// communication time-out ends the run (no key awaited) with status 1.
TEST(ChecksumQueryRun, AnApplicationThatNeverAnswersEndsInTheTimeOut) {
    Scenario s("mode=app,baud=9600");
    s.before_run([] { ChkSumQueryOnly = 1; });

    EXPECT_EQ(s.run({"-c1", "-r9600"}), 1) << s.lines_text();
    EXPECT_STREQ(ClosingMsg, "Can't communicate with the receiver... Program aborted!");
    EXPECT_EQ(Facts.RcvrChanged, 0);
    EXPECT_FALSE(kinds_sent(s).contains(SentenceKind::rec_stop));
    EXPECT_FALSE(kinds_sent(s).contains(SentenceKind::fsh));
}

// A boot loader that cannot compute the checksum (LOAD_RECORD_REJECT to the
// calculation or to the query) ends the query run as it ends a load: no
// value, "NO CHKSUM", the warning, and with a checksum expected the same
// verdict, exit status and report outcome as the load's; at once, where the
// query used to be asked again until twenty unusable replies (201 s).
struct Refusal {
    const char* name;
    const char* which;  // reject_chksum=
    int expected;       // -1: none
};
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class ChecksumQueryRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(ChecksumQueryRefused, EndsAsTheLoadDoes) {
    const Refusal& r = GetParam();
    const std::string receiver = std::string("mode=boot,baud=115200,reject_chksum=") + r.which;
    const int expected = r.expected;

    Scenario load(receiver);
    load.write_file("fw.hex", kxtest::make_firmware(512).text);
    load.before_run([expected] { ExpectedChkSum = expected; });
    load.answer_prompts();
    const int load_status = load.run({"-c1", "-r115200", "fw.hex"});
    const std::string load_closing = ClosingMsg;
    const std::string load_outcome =
        host::run_outcome(load_status, Facts.RcvrChanged != 0, Facts.Completed != 0);

    Scenario s(receiver);
    s.before_run([expected] {
        ChkSumQueryOnly = 1;
        ExpectedChkSum = expected;
    });
    const int status = s.run({"-c1", "-r115200"});

    EXPECT_EQ(status, r.expected < 0 ? 0 : 3) << s.lines_text();
    EXPECT_EQ(status, load_status);
    EXPECT_EQ(host::run_outcome(status, Facts.RcvrChanged != 0, Facts.Completed != 0),
              load_outcome);
    EXPECT_EQ(Facts.ChkSumKnown, 0);
    EXPECT_TRUE(s.has_line("WARNING: Boot can not process application checksum request"))
        << s.lines_text();
    EXPECT_EQ(s.row(1).substr(0, 31), "Application Checksum: NO CHKSUM") << s.screen_text();
    if (r.expected >= 0) {
        const std::string verdict = "No checksum reported, expected " + hex04(r.expected);
        EXPECT_EQ(ClosingMsg, verdict);
        EXPECT_EQ(load_closing, verdict);
        EXPECT_EQ(s.row(2).substr(0, verdict.size()), verdict) << s.screen_text();
    }
    // One request, and the query only where the request was taken.
    int requests = 0;
    int queries = 0;
    pc::Nanos asked = 0;
    for (const sim::TranscriptEntry& e : s.receiver().transcript()) {
        if (e.direction != sim::Direction::to_receiver) continue;
        if (e.kind == SentenceKind::chksum_calc && requests++ == 0) asked = e.start;
        if (e.kind == SentenceKind::chksum_query) ++queries;
    }
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(queries, std::string(r.which) == "query" ? 1 : 0);
    EXPECT_LT(s.machine().now() - asked, 15 * kSecond) << s.receiver().transcript_text();
}

INSTANTIATE_TEST_SUITE_P(Refusals, ChecksumQueryRefused,
                         ::testing::Values(Refusal{"QueryExpected", "query", 0x1234},
                                           Refusal{"QueryNoneExpected", "query", -1},
                                           Refusal{"CalculationExpected", "calc", 0x1234},
                                           Refusal{"CalculationNoneExpected", "calc", -1}),
                         kxtest::CaseName{});

// --- what a run leaves for its report -------------------------------------------------------

struct RunEnd {
    const char* name;
    std::optional<std::string> receiver;  // std::nullopt: nothing on the port
    const char* file;                     // "fw.hex", or a file with a bad line
    int status;
    int changed;
    long records;  // -1: all of the file
    bool checksum;
    const char* version;
};
void PrintTo(const RunEnd& c, std::ostream* os) {
    *os << c.name;
}

class FactsOfARun : public ::testing::TestWithParam<RunEnd> {};

TEST_P(FactsOfARun, AreKeptForTheReport) {
    const RunEnd& e = GetParam();
    Scenario s(e.receiver);
    const auto fw = kxtest::make_firmware(2048);  // 64 records of 32 bytes
    s.write_file("fw.hex", fw.text);
    s.write_file("bad.hex", kxtest::srec_line(2, 0x10000, {1, 2, 3}) + "\r\nS2FF\r\n");
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", e.file}), e.status) << s.lines_text();
    EXPECT_EQ(Facts.RcvrChanged, e.changed);
    EXPECT_EQ(Facts.Completed, e.status == 0 ? 1 : 0);
    const long records = e.records < 0 ? 64 : e.records;
    EXPECT_EQ(Facts.AckedRecords, records);
    EXPECT_EQ(Facts.AckedBytes, records * 32);
    EXPECT_EQ(Facts.AckedLines, records);  // one record per line
    EXPECT_EQ(Facts.ChkSumKnown, e.checksum ? 1 : 0);
    if (e.checksum) {
        EXPECT_EQ(Facts.ChkSum, s.receiver().flash().checksum());
    }
    EXPECT_STREQ(Facts.FWVer, e.version);
    EXPECT_STREQ(RunConfig.DataFileName, e.file);
    EXPECT_EQ(RunConfig.CommPort, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FactsOfARun,
    ::testing::Values(
        RunEnd{"CompleteFromTheApplication", "port=C,baud=9600,mode=app,version=V1.2", "fw.hex", 0,
               1, -1, true, "V1.2"},
        RunEnd{"ARecordSentTwiceCountsOnce", "mode=boot,baud=115200,nak=3", "fw.hex", 0, 1, -1,
               true, ""},
        RunEnd{"RejectedRecord", "mode=boot,baud=115200,reject=3", "fw.hex", 1, 1, 2, false, ""},
        // A START_LOAD refused still counts: it is sent to erase.
        RunEnd{"RefusedStart", "mode=boot,baud=115200,refuse_start=1", "fw.hex", 1, 1, 0, false,
               ""},
        RunEnd{"NothingOnThePort", std::nullopt, "fw.hex", 1, 0, 0, false, ""},
        RunEnd{"ASilentReceiver", "silent=PRT", "fw.hex", 1, 0, 0, false, ""},
        RunEnd{"AFileThatWouldNotLoad", "mode=app,baud=115200", "bad.hex", 1, 0, 0, false, ""}),
    kxtest::CaseName{});

TEST(FactsOfARun, TheReceiverPortIsTheOneFound) {
    Scenario s("port=C,baud=9600,mode=app");
    s.write_file("fw.hex", kxtest::make_firmware(256).text);
    s.answer_prompts();
    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0);
    EXPECT_EQ(RunConfig.RcvrPort, 2);
}

}  // namespace
