// The data file at start-up, against the simulated receiver: a file that
// would not load, or would load wrongly, is refused before anything changes
// the receiver; a file that loads is loaded exactly as it was checked, in
// the forms common tools write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "loader/hvloader_facts.h"
#include "support/named_case.h"
#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using kxtest::srec_line;
using pc::kSecond;

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(first + 3 * i);
    return data;
}

std::string Lines(const std::vector<std::string>& lines, const char* eol = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

// Nothing reached the receiver: the file is refused before the port is
// opened.
void ExpectReceiverUntouched(Scenario& s) {
    EXPECT_EQ(s.receiver().characters_from_pc(), 0u) << s.receiver().transcript_text();
    EXPECT_FALSE(s.receiver().flash().written_count());
}

struct Refused {
    const char* name;
    // Makes "fw.hex" in the scenario's directory (a file, or anything else).
    std::function<void(Scenario&)> make;
    std::string line;  // the program's line that says why
};
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class RefusedFile : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFile, EndsWithItsReasonAndTheReceiverUntouched) {
    const Refused& r = GetParam();
    Scenario s("port=A,baud=9600,mode=boot");
    r.make(s);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), 1);
    EXPECT_TRUE(s.has_line(r.line)) << s.lines_text();
    EXPECT_TRUE(s.has_line("The file cannot be loaded; the receiver has not been changed."))
        << s.lines_text();
    ExpectReceiverUntouched(s);
    EXPECT_FALSE(s.read_file("hvld.rec"));
}

void Write(Scenario& s, const std::string& text) {
    s.write_file("fw.hex", text);
}

const std::string kData = srec_line(1, 0x0100, Bytes(4));
const std::string kEnd = srec_line(9, 0, {});

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        Refused{"Empty", [](Scenario& s) { Write(s, ""); }, "fw.hex: no data records"},
        Refused{"HeaderAndEndOnly",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(0, 0, {'H'}), kEnd}));
                },
                "fw.hex: no data records"},
        // Read as one S0 line, which passes whatever its count.
        Refused{"CrOnlyLineEnds",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(0, 0, {'H'}), kData, kEnd}, "\r"));
                },
                "fw.hex: no data records (its lines end in CR alone, so it reads as one line)"},
        // ... and when the one line is longer than a line can be.
        Refused{"CrOnlyLineEndsOfAWholeFile",
                [](Scenario& s) {
                    std::vector<std::string> lines{srec_line(0, 0, {'H'})};
                    for (std::uint32_t a = 0; a < 0x200; a += 32)
                        lines.push_back(srec_line(1, a, Bytes(32)));
                    lines.push_back(kEnd);
                    Write(s, Lines(lines, "\r"));
                },
                "fw.hex line 1: line too long for an S-record (its lines end in CR alone, so it "
                "reads as one line)"},
        Refused{"NulInALine",
                [](Scenario& s) {
                    std::string data = kData;
                    data[6] = '\0';
                    Write(s, Lines({srec_line(0, 0, {'H'}), kData, data, kEnd}));
                },
                "fw.hex line 3: NUL byte in the line"},
        Refused{"NulStartingALine",
                [](Scenario& s) {
                    Write(s, Lines({kData, std::string(1, '\0') + kData, kEnd}));
                },
                "fw.hex line 2: NUL byte in the line"},
        // Three data bytes at 0x0100: the pad 00 falls on 0x0103, which the
        // next line defines; the receiver would keep the 00.
        Refused{"PadByteOverData",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(1, 0x0100, Bytes(3)), srec_line(1, 0x0200, Bytes(2)),
                                    srec_line(1, 0x0103, Bytes(2)), kEnd}));
                },
                "fw.hex line 1: its pad byte 00 falls on address 0x0103, which line 3 defines"},
        // ... also when the data came first.
        Refused{"PadByteOverEarlierData",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(2, 0x000105, Bytes(2)),
                                    srec_line(1, 0x0100, Bytes(5)), kEnd}));
                },
                "fw.hex line 2: its pad byte 00 falls on address 0x0105, which line 1 defines"},
        // The pad FF of an odd S2 line after data an earlier line wrote: a
        // receiver that writes pages whole (as the simulated one does) keeps
        // the FF. Before the data it harms nothing (PadsThatHarmNothing).
        Refused{"S2PadByteOverEarlierData",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(2, 0x010011, Bytes(3)),
                                    srec_line(2, 0x010000, Bytes(17)), kEnd}));
                },
                "fw.hex line 2: its pad byte FF falls on address 0x010011, which line 1 defines "
                "before it"},
        // Two values for one address: the receiver would keep one of them.
        // Named by both lines, the later first; the bytes both give alike
        // (0x0102) are no fault, and an S1 and an S2 address are one address.
        Refused{"TwoValuesForOneAddress",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(1, 0x0100, Bytes(4)), srec_line(1, 0x0200, Bytes(4)),
                                    srec_line(2, 0x000102, {7, 99}), kEnd}));
                },
                "fw.hex line 3: gives address 0x000103 the value 63, but line 1 gives it 0A"},
        // Lines that straddle the point where the check's windows of
        // addresses meet (0x080000), alike up to it.
        Refused{"TwoValuesAcrossTheWindows",
                [](Scenario& s) {
                    const std::vector<std::uint8_t> first = Bytes(32);
                    std::vector<std::uint8_t> second(first.begin() + 8, first.begin() + 24);
                    second[10] = 0x49;  // 0x080002
                    Write(s, Lines({srec_line(2, 0x07FFF0, first), srec_line(1, 0x0100, Bytes(4)),
                                    srec_line(2, 0x07FFF8, second), kEnd}));
                },
                "fw.hex line 3: gives address 0x080002 the value 49, but line 1 gives it 37"},
        // The receiver would reject the record after its flash was erased.
        Refused{"DataPastTheTopOfTheAddresses",
                [](Scenario& s) {
                    Write(s, Lines({kData, srec_line(2, 0xFFFFF8, Bytes(8)),
                                    srec_line(2, 0xFFFFF8, Bytes(9)), kEnd}));
                },
                "fw.hex line 3: its data runs past address 0xFFFFFF, the last a load record "
                "reaches"},
        // Erased for nothing: the receiver would be left without a program.
        Refused{"OnlyEmptyDataRecords",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(1, 0x0100, {}), srec_line(2, 0x010000, {}), kEnd}));
                },
                "fw.hex: no data bytes (its data records are empty)"},
        Refused{
            "CountNotTheRecordsBeforeIt",
            [](Scenario& s) {
                Write(s, Lines({kData, srec_line(1, 0x0104, Bytes(4)), srec_line(5, 3, {}), kEnd}));
            },
            "fw.hex line 3: record count 3, but 2 data records come before it"},
        Refused{"S3Data",
                [](Scenario& s) {
                    Write(s, Lines({srec_line(3, 0x00010000, Bytes(4)), srec_line(7, 0, {})}));
                },
                "fw.hex line 1: S3 record: its 32-bit address cannot be loaded, as load records "
                "carry 24 bits (write the file with S1 or S2 records)"},
        // A Ctrl-Z ends the file as DOS reads it: a record after it would
        // never be sent.
        Refused{
            "TextAfterCtrlZ",
            [](Scenario& s) {
                Write(s, Lines({kData, kEnd}) + '\x1A' + Lines({srec_line(1, 0x0200, Bytes(4))}));
            },
            "fw.hex line 3: a Ctrl-Z (0x1A) ends the file in this line, and the text after it "
            "would not be loaded"},
        // ... and a Ctrl-Z inside a line is named as such, not as the line
        // it leaves too short.
        Refused{"CtrlZInsideALine",
                [](Scenario& s) {
                    std::string data = srec_line(1, 0x0200, Bytes(4));
                    data.insert(10, 1, '\x1A');
                    Write(s, Lines({kData, data, kEnd}));
                },
                "fw.hex line 2: a Ctrl-Z (0x1A) ends the file in this line, and the text after it "
                "would not be loaded"},
        Refused{"Directory",
                [](Scenario& s) { std::filesystem::create_directory(s.dir() + "/fw.hex"); },
                "fw.hex: not a regular file (a directory)"},
        // A FIFO without a writer would block its open.
        Refused{"Fifo",
                [](Scenario& s) { ASSERT_EQ(mkfifo((s.dir() + "/fw.hex").c_str(), 0600), 0); },
                "fw.hex: not a regular file (a FIFO)"},
        // A device is read for ever; a pty slave is never opened (no
        // controlling terminal, no blocking read).
        Refused{
            "NullDevice",
            [](Scenario& s) { std::filesystem::create_symlink("/dev/null", s.dir() + "/fw.hex"); },
            "fw.hex: not a regular file (a character device)"},
        Refused{"PtySlave",
                [](Scenario& s) {
                    const int master = posix_openpt(O_RDWR | O_NOCTTY);
                    ASSERT_GE(master, 0);
                    ASSERT_EQ(grantpt(master), 0);
                    ASSERT_EQ(unlockpt(master), 0);
                    std::filesystem::create_symlink(ptsname(master), s.dir() + "/fw.hex");
                    // The master stays open for the test's lifetime.
                },
                "fw.hex: not a regular file (a character device)"},
        // A sparse file: nothing is read of it.
        Refused{"TooLarge",
                [](Scenario& s) {
                    Write(s, kData);
                    std::filesystem::resize_file(s.dir() + "/fw.hex", 64ull * 1024 * 1024 + 1);
                },
                "fw.hex: too large for a firmware file (67108865 bytes; at most 67108864)"}),
    kxtest::CaseName{});

TEST(DataFile, AFileThatCannotBeOpenedIsToldWithItsReason) {
    Scenario s("port=A,baud=9600,mode=boot");
    s.answer_prompts();
    EXPECT_EQ(s.run({"-c1", "-r9600", "missing.hex"}), 1);
    EXPECT_TRUE(s.has_line("Can't open missing.hex")) << s.lines_text();
    EXPECT_TRUE(s.has_line("missing.hex: No such file or directory")) << s.lines_text();
    ExpectReceiverUntouched(s);
}

// A name holding controls is shown escaped, each line whole: a newline in
// it cannot split the line the run ends on.
TEST(DataFile, ANameIsShownOnOneLineWhateverItHolds) {
    Scenario s("port=A,baud=9600,mode=boot");
    s.write_file("a\tb\x1b.hex", "");
    s.answer_prompts();
    EXPECT_EQ(s.run({"-c1", "-r9600", "fw\n.hex"}), 1);
    EXPECT_TRUE(s.has_line("Can't open fw\\n.hex")) << s.lines_text();
    EXPECT_TRUE(s.has_line("fw\\n.hex: No such file or directory")) << s.lines_text();
    EXPECT_EQ(s.run({"-c1", "-r9600", "a\tb\x1b.hex"}), 1);
    EXPECT_TRUE(s.has_line("a\\tb\\x1B.hex: no data records")) << s.lines_text();
}

struct Accepted {
    const char* name;
    std::string text;
};
void PrintTo(const Accepted& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedFile : public ::testing::TestWithParam<Accepted> {};

// Each loads completely: every data byte lands where its line says.
TEST_P(AcceptedFile, LoadsEveryDataByte) {
    const Accepted& a = GetParam();
    Scenario s("port=A,baud=115200,mode=boot");
    s.write_file("fw.hex", a.text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0) << s.lines_text();
    const sim::Flash& flash = s.receiver().flash();
    int records = 0;
    for (std::size_t at = 0; at < a.text.size();) {
        std::size_t end = a.text.find('\n', at);
        if (end == std::string::npos) end = a.text.size();
        std::string line = a.text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 4 || (line[1] != '1' && line[1] != '2')) continue;
        ++records;
        const int addr_digits = line[1] == '1' ? 4 : 6;
        const std::uint32_t addr = std::stoul(line.substr(4, addr_digits), nullptr, 16);
        const std::size_t first = 4 + addr_digits;
        for (std::size_t i = 0; first + 2 * i + 2 < line.size(); ++i) {
            const auto byte =
                static_cast<std::uint8_t>(std::stoul(line.substr(first + 2 * i, 2), nullptr, 16));
            ASSERT_TRUE(flash.written(addr + static_cast<std::uint32_t>(i))) << line;
            ASSERT_EQ(flash.read(addr + static_cast<std::uint32_t>(i)), byte) << line;
        }
    }
    EXPECT_EQ(s.receiver().records_stored(), records);
    // Each ends with a termination or a count record: no warning.
    EXPECT_EQ(Facts.NoTermRecord, 0);
    EXPECT_FALSE(s.lines_text().find("Warning: no termination") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AcceptedFile,
    ::testing::Values(
        // The longest S-record line (count FF, 514 characters) with CR LF,
        // as DOS text mode handed it over: 514 characters and the LF.
        Accepted{"LongestLineCrLf",
                 Lines({srec_line(1, 0x1000, Bytes(252)), srec_line(2, 0x020000, Bytes(251)), kEnd},
                       "\r\n")},
        Accepted{"LongestLineLf", Lines({srec_line(1, 0x1000, Bytes(252)),
                                         srec_line(2, 0x020000, Bytes(251)), kEnd})},
        // Lines that overlap, giving the bytes they share the same values; a
        // file concatenated with itself.
        Accepted{"SameValueTwice",
                 Lines({srec_line(1, 0x0100, Bytes(4)), srec_line(1, 0x0102, {7, 10}), kEnd}) +
                     Lines({srec_line(1, 0x0100, Bytes(4)), srec_line(1, 0x0102, {7, 10}), kEnd})},
        // A Ctrl-Z at the end, as DOS editors write it; or many, to fill a block.
        Accepted{"CtrlZAtTheEnd",
                 Lines({srec_line(1, 0x1000, Bytes(16)), srec_line(1, 0x1010, Bytes(16)), kEnd},
                       "\r\n") +
                     '\x1A'},
        Accepted{"CtrlZPadding", Lines({srec_line(2, 0x020000, Bytes(16)), kEnd}, "\r\n") +
                                     std::string(100, '\x1A')},
        // A count record and a 24-bit termination, as srec_cat ends an S2 file.
        Accepted{"S5AndS8", Lines({srec_line(0, 0, {'H'}), srec_line(2, 0x010000, Bytes(16)),
                                   srec_line(2, 0x010010, Bytes(16)), srec_line(5, 2, {}),
                                   srec_line(8, 0x010000, {})})},
        // A count record alone at the end, as srec_cat ends a file made
        // from a binary image, which has no start address.
        Accepted{"S5AtTheEnd", Lines({srec_line(0, 0, {'H'}), srec_line(1, 0x1000, Bytes(16)),
                                      srec_line(1, 0x1010, Bytes(16)), srec_line(5, 2, {})})},
        Accepted{"S6AndS7", Lines({srec_line(2, 0x010000, Bytes(16)), srec_line(6, 1, {}),
                                   srec_line(7, 0x00010000, {})})},
        // An odd S1 line whose pad falls where the file defines nothing,
        // and an S2 pad (FF leaves erased flash as it is) before data.
        Accepted{
            "PadsThatHarmNothing",
            Lines({srec_line(1, 0x0100, Bytes(3)), srec_line(1, 0x0200, Bytes(4)),
                   srec_line(2, 0x000300, Bytes(3)), srec_line(2, 0x000303, Bytes(2)), kEnd})}),
    kxtest::CaseName{});

// A file without a termination record after its last data line, as one cut
// at a line end is, loads to its end as any file does, but the run warns of
// it before the load: one without any, and two files joined whose second
// was cut (the first one's S9 tells nothing of the end), even right after
// the second one's header.
TEST(DataFile, AFileWithoutATerminationRecordAtItsEndLoadsWithAWarning) {
    const kxtest::Firmware fw = kxtest::make_firmware(1024);
    const std::string end = srec_line(9, fw.bytes.front().first & 0xFFFF, {}) + "\r\n";
    ASSERT_TRUE(fw.text.ends_with(end));
    const std::string cut = fw.text.substr(0, fw.text.size() - end.size());
    const std::string header = srec_line(0, 0, {'a', 'p', 'p'}) + "\r\n";
    const std::string second = srec_line(2, 0x080000, Bytes(16)) + "\r\n";
    const struct {
        const char* name;
        std::string text;
        int records;
    } cases[] = {{"none", cut, 32},
                 {"joined", fw.text + header + second, 33},
                 {"joined, cut after the header", fw.text + header, 32}};
    for (const auto& c : cases) {
        Scenario s("port=A,baud=9600,mode=boot");
        s.write_file("fw.hex", c.text);
        s.answer_prompts();
        EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), 0) << c.name << s.lines_text();
        EXPECT_EQ(s.receiver().records_stored(), c.records) << c.name;
        const std::string lines = s.lines_text();
        const std::size_t warning = lines.find(
            "Warning: no termination record (S7, S8 or S9) at its end: the file may be cut "
            "short\n");
        ASSERT_NE(warning, std::string::npos) << c.name << lines;
        EXPECT_LT(warning, lines.find("START_LOAD")) << c.name << lines;
        EXPECT_EQ(Facts.NoTermRecord, 1) << c.name;
    }
}

// The load sends the copy checked at start-up: cutting the file short
// while the records go out changes nothing of what the receiver gets.
TEST(DataFile, AFileCutShortDuringTheLoadIsLoadedAsChecked) {
    Scenario s("port=A,baud=9600,mode=boot");
    const kxtest::Firmware fw = kxtest::make_firmware(8 * 1024);
    s.write_file("fw.hex", fw.text);
    s.machine().schedule_at(10 * kSecond,
                            [&s] { std::filesystem::resize_file(s.dir() + "/fw.hex", 100); });
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), 0) << s.lines_text();
    EXPECT_EQ(s.receiver().records_stored(), 256);
    for (const auto& [address, byte] : fw.bytes)
        ASSERT_EQ(s.receiver().flash().read(address), byte);
    EXPECT_EQ(std::filesystem::file_size(s.dir() + "/fw.hex"), 100u);  // it was cut meanwhile
}

}  // namespace
