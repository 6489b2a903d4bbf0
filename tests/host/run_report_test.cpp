// The run report: its JSON line, the outcome of a run, the report file that
// parallel runs append to, the data file's SHA-256 and the run's last message.
#include "host/output/run_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/output/sha256.h"
#include "host/screen/last_message.h"

namespace {

// A directory of its own for each test that asks for one, removed with everything in it when the
// object goes out of scope. A forked child holds a copy of the object, so it must leave without
// running destructors or it would delete the directory under the parent.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/kx_report_XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Binary mode keeps every byte as it is on disk. A file that cannot be opened reads as an empty
// string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunReport, LineHoldsEveryKeyInOrderWithItsValue) {
    host::RunReport r;
    r.time = 1714552200;  // 2024-05-01 08:30:00 UTC
    r.outcome = "complete";
    r.exit_status = 0;
    r.message = "Done!";
    r.warnings = {"first", "second"};
    r.detail = "Connection refused";  // as a port that could not be opened has it
    r.port = 2;
    r.device = "rfc2217://10.0.0.7:3001";
    r.baud = 115200;
    r.receiver_port = 'B';
    r.firmware_version = "0207";
    r.file = "fw.hex";
    r.file_sha256 = std::string(64, 'a');
    r.record_bytes = 252;
    r.records = 165;
    r.lines = 1282;
    r.bytes = 41024;
    // Checksums come out as four lower-case hex digits in a string, padded with zeros: 0x1A2B as
    // "1a2b" and 0x00AF as "00af".
    r.checksum = 0x1A2B;
    r.expected_checksum = 0x00AF;
    // More decimals than the report keeps: 31.2345 is expected back as 31.235.
    r.seconds = 31.2345;

    const std::string line = host::report_line(r);
    ASSERT_EQ(line.back(), '\n');
    // The first newline is also the last character, so the whole report is one line of the file.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // ordered_json keeps the keys as they stand in the text. Plain json would sort them by name
    // and the order could not be checked.
    const auto j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time",
                                              "outcome",
                                              "exit_status",
                                              "message",
                                              "detail",
                                              "warnings",
                                              "port",
                                              "device",
                                              "baud",
                                              "receiver_port",
                                              "firmware_version",
                                              "file",
                                              "file_sha256",
                                              "record_bytes",
                                              "records",
                                              "lines",
                                              "bytes",
                                              "checksum",
                                              "expected_checksum",
                                              "seconds"}));
    EXPECT_EQ(j["time"], "2024-05-01T08:30:00Z");
    EXPECT_EQ(j["outcome"], "complete");
    EXPECT_EQ(j["exit_status"], 0);
    EXPECT_EQ(j["message"], "Done!");
    EXPECT_EQ(j["warnings"], nlohmann::json::array({"first", "second"}));
    EXPECT_EQ(j["detail"], "Connection refused");
    EXPECT_EQ(j["port"], 2);
    EXPECT_EQ(j["device"], "rfc2217://10.0.0.7:3001");
    EXPECT_EQ(j["baud"], 115200);
    EXPECT_EQ(j["receiver_port"], "B");
    EXPECT_EQ(j["firmware_version"], "0207");
    EXPECT_EQ(j["file"], "fw.hex");
    EXPECT_EQ(j["record_bytes"], 252);
    EXPECT_EQ(j["records"], 165);
    EXPECT_EQ(j["lines"], 1282);
    EXPECT_EQ(j["bytes"], 41024);
    EXPECT_EQ(j["checksum"], "1a2b");
    EXPECT_EQ(j["expected_checksum"], "00af");
    EXPECT_DOUBLE_EQ(j["seconds"].get<double>(), 31.235);
}

TEST(RunReport, WhatWasNotLearntIsNull) {
    // Only the outcome and the exit status are set, so the rest shows what the defaults of the
    // report turn into.
    host::RunReport r;
    r.outcome = "refused";
    r.exit_status = 1;
    const auto j = nlohmann::json::parse(host::report_line(r));
    for (const char* key : {"detail", "port", "device", "baud", "receiver_port", "firmware_version",
                            "file", "file_sha256", "record_bytes", "checksum", "expected_checksum"})
        EXPECT_TRUE(j[key].is_null()) << key;
    // Lists and counters have a true value even when nothing happened, an empty array and 0, so
    // they are not null like the facts above.
    EXPECT_EQ(j["warnings"], nlohmann::json::array());
    EXPECT_EQ(j["records"], 0);
    EXPECT_EQ(j["lines"], 0);
}

// Texts from the receiver or the command line are data: quotes, controls
// and bytes that are not UTF-8 cannot break the line or the JSON.
TEST(RunReport, TextsAreEscapedAndBadUtf8Replaced) {
    host::RunReport r;
    // JSON allows no raw control characters inside a string. The newline and the escape character
    // must therefore be written as escapes, and parsing has to give the same message back.
    r.message = "a \"quoted\"\nline\x1b[2J";
    // Neither 0xFF nor 0xFE can occur in UTF-8. Each is replaced by its own U+FFFD, the bytes EF
    // BF BD, so two bad bytes give two replacements.
    r.file = std::string("fw\xff\xfe.hex");
    const std::string line = host::report_line(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    const auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["message"], r.message);
    EXPECT_EQ(j["file"], "fw\xEF\xBF\xBD\xEF\xBF\xBD.hex");
}

TEST(RunReport, OutcomeFollowsTheExitStatusWhetherTheReceiverChangedAndTheLoadCompleted) {
    struct Case {
        int status;
        bool changed;
        bool completed;
        const char* outcome;
    };
    // With status 0 the completed flag decides, whatever changed says. With status 1 the changed
    // flag separates "failed" from "refused". Status 3 is "failed" even after a completed load,
    // and 2, 130 and 143 are "aborted" whether or not the receiver was changed.
    for (const Case& c : {Case{0, true, true, "complete"}, Case{0, false, true, "complete"},
                          // Q in the main menu: status 0, nothing loaded.
                          Case{0, false, false, "aborted"}, Case{1, true, false, "failed"},
                          Case{1, false, false, "refused"}, Case{255, false, false, "refused"},
                          Case{3, true, true, "failed"}, Case{3, false, true, "failed"},
                          Case{2, true, false, "aborted"}, Case{2, false, false, "aborted"},
                          Case{130, false, false, "aborted"}, Case{143, true, false, "aborted"}})
        EXPECT_STREQ(host::run_outcome(c.status, c.changed, c.completed), c.outcome)
            << c.status << " " << c.changed << " " << c.completed;
}

TEST(ReportFile, AppendsAfterWhatIsThere) {
    TempDir dir;
    const std::string path = dir.file("r.jsonl");
    // The temporary stream closes at the end of this statement, so the earlier line is on disk
    // before the report file is opened.
    std::ofstream(path) << "{\"earlier\":1}\n";
    host::ReportFile file;
    ASSERT_EQ(file.open(path), "");
    EXPECT_EQ(file.append("{\"a\":1}\n"), "");
    EXPECT_EQ(file.append("{\"b\":2}\n"), "");
    EXPECT_EQ(read_all(path), "{\"earlier\":1}\n{\"a\":1}\n{\"b\":2}\n");
}

TEST(ReportFile, RefusesWhatIsNotARegularFileOfItsOwn) {
    TempDir dir;
    std::ofstream(dir.file("target")) << "keep\n";
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    // Nobody reads from this fifo, so an open that waited for a reader would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("dir").c_str(), 0700), 0);
    const std::map<std::string, std::string> refusals = {
        {"link", ": a symbolic link"},
        {"fifo", ": not a regular file"},
        {"dir", ": Is a directory"},
        {"none/r.jsonl", ": No such file or directory"}};
    for (const auto& [name, reason] : refusals) {
        host::ReportFile file;
        // rfind from position 0 can match only at the start, which makes this a prefix test: the
        // error begins with the path and the reason, and more text may follow.
        EXPECT_EQ(file.open(dir.file(name)).rfind(dir.file(name) + reason, 0), 0u) << name;
        // After a refused open, append must report an error too instead of dropping the line
        // silently.
        EXPECT_NE(file.append("x\n"), "");
    }
    // Neither the open nor the append may have reached the target through the link.
    EXPECT_EQ(read_all(dir.file("target")), "keep\n");
}

// Runs in parallel share one file: every line arrives whole.
TEST(ReportFile, LinesOfProcessesAppendingAtOnceNeverMix) {
    TempDir dir;
    const std::string path = dir.file("shared.jsonl");
    constexpr int kWriters = 8, kLines = 200;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Opened after the fork, so each child has its own open file and shares no file offset
            // with the others, just as separate runs would.
            host::ReportFile file;
            if (!file.open(path).empty()) ::_exit(1);
            for (int i = 0; i < kLines; ++i) {
                // Lines look like "3:12:ddd...", with a letter for each writer. The fill is 500 to
                // 799 characters and varies with i: 500 for i = 0, and 550 for i = 50, as 350 %
                // 300 is 50. A mixed line would show a wrong letter or length.
                const std::string line = std::to_string(w) + ":" + std::to_string(i) + ":" +
                                         std::string(500 + 7 * i % 300, char('a' + w)) + "\n";
                // A child reports through its exit status, since a failed expectation in it would
                // not reach the parent. _exit also skips the destructor of dir, which would remove
                // the shared directory.
                if (!file.append(line).empty()) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the file is read, or lines still to come would count as
    // lost.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(read_all(path));
    std::map<int, int> next;  // each writer's lines in its order, none lost
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const int w = std::stoi(line);
        // The writer is a single digit, so the first colon is at index 1 and a search from 2 finds
        // the second. With more than ten writers this would no longer hold.
        const std::size_t colon = line.find(':', 2);
        const int i = std::stoi(line.substr(line.find(':') + 1));
        // A new entry in the map starts at 0. Writers may alternate in any way, but the numbers of
        // each must run 0, 1, 2 without a gap.
        ASSERT_EQ(i, next[w]++) << "writer " << w;
        ASSERT_EQ(line.substr(colon + 1), std::string(500 + 7 * i % 300, char('a' + w)));
    }
    EXPECT_EQ(count, kWriters * kLines);
}

// A disk that fills up in the middle of a line: the part written is cut off
// again, so the next run's line does not continue a torn one. A file size
// limit stands in for the full disk (in a child, which it binds).
TEST(ReportFile, ALineWrittenInPartIsTakenBack) {
    TempDir dir;
    const std::string path = dir.file("full.jsonl");
    const std::string before = "{\"earlier\":1}\n";
    std::ofstream(path) << before;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // The file already holds 14 bytes, so the limit is 54 and just 40 bytes of the next line
        // fit. With SIGXFSZ ignored, reaching the limit shows up as a short write instead of
        // killing the child.
        limit.rlim_cur = before.size() + 40;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        host::ReportFile file;
        if (!file.open(path).empty()) ::_exit(3);
        const std::string line = "{\"line\":\"" + std::string(300, 'x') + "\"}\n";
        const std::string error = file.append(line);
        // The line is 312 bytes long, so the error has to contain ": only 40 of 312 bytes
        // written".
        const std::string told = ": only 40 of " + std::to_string(line.size()) + " bytes written";
        ::_exit(error.find(told) != std::string::npos ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The status names the step that went wrong: 2 for setting the limit, 3 for the open, 4 for an
    // append error without the expected text.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_all(path), before);
}

// Where a torn line is cut back, on every system: at its start, and only
// while it still ends the file.
TEST(ReportFile, ATornPieceIsCutBackOnlyWhileItEndsTheFile) {
    const struct {
        // The cut is end minus written, here 54 - 40 = 14, and holds only while size_now equals
        // end. In the last case 30 - 40 would wrap around in unsigned arithmetic, so it must be
        // ruled out before subtracting.
        std::uint64_t end, size_now, written;
        std::optional<std::uint64_t> cut;
    } cases[] = {
        {54, 54, 40, 14},            // the file ends with the torn piece
        {54, 80, 40, std::nullopt},  // another run appended a line after it
        {14, 14, 0, std::nullopt},   // nothing written
        {30, 30, 40, std::nullopt},  // cannot have been this write's
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::torn_piece_start(c.end, c.size_now, c.written), c.cut)
            << c.end << " " << c.size_now << " " << c.written;
    }
}

TEST(Sha256, KnownDigests) {
    // The length is passed separately, so the closing NUL of the literal is not hashed.
    EXPECT_EQ(host::sha256_hex("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(host::sha256_hex("", 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LastMessage, IsTheLastLineThatIsNotAPromptUnlessThereIsAClosingMessage) {
    host::LastMessage last;
    EXPECT_EQ(last.message(""), "");
    // Only the first of these is a message. The prompts, the blank line and the progress line
    // after it must not replace it.
    for (const char* line : {"PC is not connected to the Receiver.", "Type any key to exit!", "  ",
                             "LOADING MEMORY: 50.0%", "Press ESC to abort this program.",
                             "Press any key to continue or ESC to abort this program."})
        last.line(line);
    EXPECT_EQ(last.message(""), "PC is not connected to the Receiver.");
    // A closing message wins over any line seen before, and the blanks around it are trimmed.
    EXPECT_EQ(last.message("  Done!  "), "Done!");

    // The usage text ends a run; it and what follows are no message.
    last.line("Can't open fw.hex");
    // The second line does not look like a prompt; it is ignored because the usage text has begun
    // before it.
    for (const char* line :
         {"USAGE: kxloader [-h] -cn [-rn] data_file", "-h :  display this text and exit"})
        last.line(line);
    EXPECT_EQ(last.message(""), "Can't open fw.hex");
}

}  // namespace
