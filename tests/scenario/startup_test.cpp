// Start-up and closing of the whole program: every way a run can end before,
// at and after the hand-over, with what is left on the screen, the record
// files written and the exit status.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/named_case.h"
#include "support/scenario.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;
namespace keys = pc::keys;

const std::string kRecord = std::string("1 9600 ") + '\xFF';

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The screen every end through the orderly exit leaves before its last
// message: cleared to light grey on black, with a normal cursor.
void ExpectRestoredScreen(kxtest::Scenario& s, int from_row) {
    const pc::TextScreen& screen = s.machine().screen();
    for (int row = from_row; row <= 25; ++row)
        EXPECT_EQ(s.row(row), std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(screen.at(40, 12).attr, 0x07);
    EXPECT_EQ(screen.cursor_shape(), pc::CursorShape::normal);
}

// A fatal start-up error: its lines on the console, a key, the orderly exit
// with status 1, and no "hvld.rec".
struct FatalCase {
    const char* name;
    std::optional<std::string> receiver;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::string kxld = kRecord;  // created at start-up, not touched since
};
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class FatalStartUp : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalStartUp, ShowsItsLinesThenEndsWithStatus1) {
    const FatalCase& c = GetParam();
    kxtest::Scenario s(c.receiver);
    s.write_file("hvcode.hex", kxtest::make_firmware(256).text);
    s.press_every(200 * kSecond, keys::ascii(' '), 200 * kSecond);

    EXPECT_EQ(s.run(c.args), 1);
    for (const std::string& line : c.lines)
        EXPECT_TRUE(s.has_line(line)) << line << "\n" << s.lines_text();
    EXPECT_EQ(Count(s.lines_text(), "Type any key"),
              Count(s.lines_text(), "Type any key to exit!"));
    ExpectRestoredScreen(s, 1);
    EXPECT_FALSE(s.read_file("hvld.rec"));
    EXPECT_EQ(s.read_file("kxld.rec"), c.kxld);
}

INSTANTIATE_TEST_SUITE_P(
    ExitPaths, FatalStartUp,
    ::testing::Values(
        // A port number the driver cannot open.
        FatalCase{"PortOpenFails",
                  std::string("port=A"),
                  {"-c5", "hvcode.hex"},
                  {"Error initializing COM: Port"},
                  std::string("5 9600 ") + '\xFF'},
        // No UART at the port (a device that could not be opened): the
        // open is refused.
        FatalCase{
            "NoUartAtThePort", std::nullopt, {"hvcode.hex"}, {"Error initializing COM: Port"}},
        FatalCase{"AdapterSilent",
                  std::string("port=A,silent=PRT,ir_answer=none"),
                  {"hvcode.hex"},
                  {"Have not initialized COM: Port", "Type any key to exit!"}},
        FatalCase{"IncorrectReply",
                  std::string("port=A,bad_crc=PRT"),
                  {"hvcode.hex"},
                  {"->>> Incorrect reply from receiver <<<-",
                   "Make sure there is no activity on that port", "Verify connection and try again",
                   "Type any key to exit!"}},
        FatalCase{
            "DataFileMissing", std::string("port=A"), {"nofile.hex"}, {"Can't open nofile.hex"}}),
    kxtest::CaseName{});

TEST(StartUp, MissingDataFileShowsTheUsageText) {
    kxtest::Scenario s("port=A");
    s.key_at(5 * kSecond, keys::ascii(' '));
    EXPECT_EQ(s.run({"-c1", "-r9600", "nofile.hex"}), 1);
    const std::string& out = s.stdout_text();
    const std::size_t cant = out.find("Can't open nofile.hex");
    ASSERT_NE(cant, std::string::npos) << out;
    EXPECT_NE(out.find("kxloader", cant), std::string::npos) << "usage text after the message";
    // Told before the port was opened: nothing went out.
    EXPECT_EQ(Count(s.receiver().transcript_text(), "PC> "), 0);
}

// A file that cannot be loaded is told before the port is opened: no search
// (150 s when nothing answers), nothing on the line, not even the port's
// rate set.
struct NoSearchCase {
    const char* name;
    std::optional<std::string> receiver;
    const char* file;  // written as fw.hex; null: no file
    std::string line;  // the line that tells why
};
void PrintTo(const NoSearchCase& c, std::ostream* os) {
    *os << c.name;
}

class FileBeforePort : public ::testing::TestWithParam<NoSearchCase> {};

TEST_P(FileBeforePort, AFileThatCannotLoadCostsNoSearch) {
    const NoSearchCase& c = GetParam();
    kxtest::Scenario s(c.receiver);
    if (c.file != nullptr) s.write_file("fw.hex", c.file);
    s.press_every(kSecond, keys::ascii(' '), kSecond);

    EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), 1);
    EXPECT_TRUE(s.has_line(c.line)) << s.lines_text();
    EXPECT_FALSE(s.has_line("Please wait for searching baudrate of the receiver..."))
        << s.lines_text();
    EXPECT_LT(s.machine().now(), 3 * kSecond);
    if (s.has_receiver()) {
        EXPECT_EQ(s.receiver().characters_from_pc(), 0u) << s.receiver().transcript_text();
        EXPECT_EQ(s.receiver().pc_settings().baud, 0u) << "the port was opened";
    }
    EXPECT_FALSE(s.read_file("hvld.rec"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileBeforePort,
    ::testing::Values(NoSearchCase{"MissingAndNothingAnswers", std::string("port=A,silent=PRT"),
                                   nullptr, "Can't open fw.hex"},
                      NoSearchCase{"NoDataAndNothingAnswers", std::string("port=A,silent=PRT"), "",
                                   "fw.hex: no data records"},
                      NoSearchCase{"BadLineAndAReceiver", std::string("port=A,mode=boot"),
                                   "hello\r\n",
                                   "fw.hex line 1: not an S-record (no leading \"S\")"},
                      // No UART at the port: the file's fault, not the port's, is told.
                      NoSearchCase{"MissingAndNoPort", std::nullopt, nullptr, "Can't open fw.hex"}),
    kxtest::CaseName{});

// Receiver silent at every rate: the warning, then ESC ends the run (2) or
// any other key goes on to the menu.
TEST(StartUp, NotConnectedThenEscAborts) {
    kxtest::Scenario s("port=A,silent=PRT");
    s.write_file("hvcode.hex", kxtest::make_firmware(256).text);
    s.key_at(200 * kSecond, keys::escape);

    EXPECT_EQ(s.run({"hvcode.hex"}), 2);
    EXPECT_TRUE(s.has_line("Warning : PC is not connected to Receiver"));
    EXPECT_TRUE(s.has_line("Select correct PC Serial Port"));
    EXPECT_TRUE(s.has_line("Press any key to continue or ESC to abort this program."));
    EXPECT_TRUE(s.row(1).starts_with("ESC pressed, program aborted!")) << s.row(1);
    EXPECT_EQ(s.machine().screen().at(1, 1).attr, 0x4F);
    ExpectRestoredScreen(s, 2);
    EXPECT_FALSE(s.read_file("hvld.rec"));
}

TEST(StartUp, NotConnectedThenAnExtendedKeyGoesOnToTheMenu) {
    kxtest::Scenario s("port=A,silent=PRT");
    s.write_file("hvcode.hex", kxtest::make_firmware(256).text);
    // An arrow is two reads (0, 72); both go with the answer to the
    // warning, so the menu's first key is the "Q".
    s.key_at(200 * kSecond, keys::up);
    std::optional<pc::TextScreen> menu;
    s.machine().schedule_at(201 * kSecond, [&] { menu = s.machine().screen(); });
    s.key_at(202 * kSecond, keys::ascii('Q'));

    EXPECT_EQ(s.run({"hvcode.hex"}), 0);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->text_at(27, 7, 26), " PROGRAM LOADER MAIN MENU ");
    EXPECT_EQ(menu->at(30, 11).attr, 0x1F);  // still on the first item
    EXPECT_EQ(menu->at(30, 13).attr, 0x3F);
    EXPECT_FALSE(s.read_file("hvld.rec"));
}

// A line the load would stop at is refused before the receiver is changed:
// its number and what is wrong with it, a key, status 1.
struct BadLineCase {
    const char* name;
    int line;          // 1-based line of make_firmware's text to replace
    const char* text;  // its replacement (without line end); null: the line with a wrong checksum
    const char* message;
};
void PrintTo(const BadLineCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kLongLine = "S2" + std::string(600, '0');

class BadDataFile : public ::testing::TestWithParam<BadLineCase> {};

std::string ReplaceLine(const std::string& text, int line, const std::string& with) {
    std::size_t begin = 0;
    for (int i = 1; i < line; ++i) begin = text.find('\n', begin) + 1;
    const std::size_t end = text.find("\r\n", begin);
    return text.substr(0, begin) + with + text.substr(end);
}

std::string BadChecksum(const std::string& text, int line) {
    std::size_t begin = 0;
    for (int i = 1; i < line; ++i) begin = text.find('\n', begin) + 1;
    std::string l = text.substr(begin, text.find("\r\n", begin) - begin);
    l.back() = l.back() == '0' ? '1' : '0';
    return l;
}

TEST_P(BadDataFile, RefusedAtStartUpWithTheLineNumber) {
    const BadLineCase& c = GetParam();
    const std::string good = kxtest::make_firmware(512).text;  // S0, 16 S2 lines, S9
    const std::string text = ReplaceLine(good, c.line, c.text ? c.text : BadChecksum(good, c.line));
    kxtest::Scenario s("port=A,mode=boot");
    s.write_file("hvcode.hex", text);
    s.key_at(5 * kSecond, keys::ascii(' '));

    EXPECT_EQ(s.run({"-c1", "-r9600", "hvcode.hex"}), 1);
    EXPECT_TRUE(
        s.has_line(std::string("hvcode.hex line ") + std::to_string(c.line) + ": " + c.message))
        << s.lines_text();
    EXPECT_TRUE(s.has_line("Type any key to exit!"));
    const std::string wire = s.receiver().transcript_text();
    EXPECT_EQ(Count(wire, "PC> "), 0) << wire;  // refused before the port was opened
    EXPECT_EQ(s.receiver().records_stored(), 0);
    EXPECT_FALSE(s.read_file("hvld.rec"));
    ExpectRestoredScreen(s, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadDataFile,
    ::testing::Values(
        BadLineCase{"Checksum", 12, nullptr, "bad checksum"},
        BadLineCase{"Count", 3, "S2FF0100000102", "byte count does not match the line"},
        BadLineCase{"NotSRecord", 2, "hello", "not an S-record (no leading \"S\")"},
        BadLineCase{"EmptyLine", 18, "", "not an S-record (no leading \"S\")"},
        BadLineCase{"S3", 5, "S30500000000FA",
                    "S3 record: its 32-bit address cannot be loaded, as load records carry 24 "
                    "bits (write the file with S1 or S2 records)"},
        BadLineCase{"UnknownType", 7, "S4030000FC", "unknown record type"},
        BadLineCase{"TooLong", 4, kLongLine.c_str(), "line too long for an S-record"}),
    kxtest::CaseName{});

// Line ends as the load reads them: LF alone, CR LF, and a last line
// without one are all accepted and the whole file is loaded.
TEST(StartUp, DirectLoadWithPortAndRateGiven) {
    const kxtest::Firmware fw = kxtest::make_firmware(1024);
    std::string text = fw.text;
    // Mixed line ends: the first half LF only, and no line end at the end.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos && at < text.size() / 2;
         at = text.find("\r\n", at))
        text.erase(at, 1);
    text.erase(text.size() - 2);

    kxtest::Scenario s("port=A,baud=9600,mode=app");
    s.write_file("hvcode.hex", text);
    std::optional<pc::TextScreen> loading;
    s.machine().schedule_at(3 * kSecond, [&] { loading = s.machine().screen(); });
    s.press_every(5 * kSecond, keys::ascii(' '), 60 * kSecond);

    EXPECT_EQ(s.run({"-c1", "-r9600", "hvcode.hex"}), 0);
    // No menu first: the load starts as soon as the loader screen is up.
    ASSERT_TRUE(loading);
    EXPECT_NE(loading->text_at(27, 7, 26), " PROGRAM LOADER MAIN MENU ");
    const std::string wire = s.receiver().transcript_text();
    const std::size_t start = wire.find("PC> $PQNDHV,START_LOAD");
    ASSERT_NE(start, std::string::npos);
    EXPECT_LT(std::stod(wire.substr(wire.rfind('\n', start) + 1)), 3.0) << wire;
    EXPECT_EQ(s.receiver().records_stored(), 32);
    for (const auto& [addr, byte] : fw.bytes) ASSERT_EQ(s.receiver().flash().read(addr), byte);
    EXPECT_TRUE(s.has_line("Type any key to exit."));
    EXPECT_TRUE(s.row(1).starts_with("Done! ")) << s.row(1);
    EXPECT_EQ(s.read_file("hvld.rec"), kRecord);
    ExpectRestoredScreen(s, 2);
}

// A load that fails still ends normally: "hvld.rec" written, its exit
// message, status 1.
TEST(StartUp, FailedLoadEndsNormallyWithStatus1) {
    kxtest::Scenario s("port=A,baud=9600,mode=boot,reject=3");
    s.write_file("hvcode.hex", kxtest::make_firmware(512).text);
    s.press_every(5 * kSecond, keys::ascii(' '), 60 * kSecond);

    EXPECT_EQ(s.run({"-c1", "-r9600", "hvcode.hex"}), 1);
    EXPECT_TRUE(s.row(1).starts_with("Load Terminated... Program aborted!")) << s.row(1);
    EXPECT_EQ(s.read_file("hvld.rec"), kRecord);
}

TEST(StartUp, LoadFromTheMainMenu) {
    kxtest::Scenario s("port=A,baud=9600,mode=boot");
    s.write_file("hvcode.hex", kxtest::make_firmware(512).text);
    s.key_at(2 * kSecond, keys::ascii('l'));
    s.press_every(5 * kSecond, keys::ascii(' '), 60 * kSecond);

    EXPECT_EQ(s.run({"hvcode.hex"}), 0);
    EXPECT_EQ(s.receiver().records_stored(), 16);
    EXPECT_TRUE(s.row(1).starts_with("Done! ")) << s.row(1);
    EXPECT_EQ(s.read_file("hvld.rec"), kRecord);
}

}  // namespace
