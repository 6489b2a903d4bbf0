// Firmware files as common tools write them (objcopy and srec_cat, real
// programs we did not write), loaded into the simulated receiver on the
// simulated clock; the flash image is compared with what objcopy itself
// reads from the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/output/image_writer.h"
#include "loader/hvloader_build.h"
#include "support/named_case.h"
#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using pc::kSecond;

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The firmware: bytes that make every line differ, of `size`.
void WriteFirmwareBinary(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 37 + i / 251) & 0xFF));
}

struct ToolFile {
    const char* name;
    std::size_t size;      // bytes of firmware
    const char* command;   // writes fw.hex from fw.bin
    const char* holds;     // a record type the file must hold, e.g. "S8"
    int record_bytes = 0;  // loaded as with --record-bytes (0: one record per line)
};
void PrintTo(const ToolFile& c, std::ostream* os) {
    *os << c.name;
}

class ToolFiles : public ::testing::TestWithParam<ToolFile> {};

TEST_P(ToolFiles, LoadIntoTheImageObjcopyReads) {
    const ToolFile& t = GetParam();
    Scenario s("port=A,baud=115200,mode=boot");
    WriteFirmwareBinary(s.dir() + "/fw.bin", t.size);
    ASSERT_TRUE(Shell(t.command)) << t.command
                                  << " (scripts/install-deps installs binutils, srecord)";
    const std::vector<char> file = ReadAll(s.dir() + "/fw.hex");
    ASSERT_NE(std::string(file.begin(), file.end()).find(std::string("\n") + t.holds),
              std::string::npos)
        << t.holds;
    ASSERT_TRUE(Shell("objcopy -I srec -O binary --gap-fill 0xff fw.hex expected.bin"));
    s.answer_prompts();
    if (t.record_bytes != 0) s.before_run([&t] { RecordBytes = t.record_bytes; });

    ASSERT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0) << s.lines_text();

    const std::vector<sim::Flash::Segment> segments = s.receiver().flash().segments();
    const std::vector<std::uint8_t> image = host::binary_image(segments);
    const std::vector<char> expected = ReadAll(s.dir() + "/expected.bin");
    ASSERT_FALSE(expected.empty());
    // At most the pad byte of an odd last record beyond the file's data.
    ASSERT_GE(image.size(), expected.size());
    ASSERT_LE(image.size(), expected.size() + 1);
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), image.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolFiles,
    ::testing::Values(
        ToolFile{"ObjcopyS1S9", 3001, "objcopy -I binary -O srec fw.bin fw.hex", "S9"},
        ToolFile{"ObjcopyS2S8", 3001,
                 "objcopy -I binary -O srec --change-addresses 0x10000 fw.bin fw.hex", "S8"},
        ToolFile{"SrecCatS2S5", 3001, "srec_cat fw.bin -binary -offset 0x10000 -o fw.hex -motorola",
                 "S5"},
        ToolFile{"SrecCatS2S8", 2000,
                 "srec_cat fw.bin -binary -offset 0x20000 -execution-start-address 0x20000 "
                 "-o fw.hex -motorola",
                 "S8"},
        // More than 65535 data records: the count goes in an S6 record. Lines
        // of 2 bytes, loaded joined: the check counts the file's lines, and
        // the load takes 521 records, not 65600 (a minute in a Debug tree).
        ToolFile{"SrecCatS6", 131200,
                 "srec_cat fw.bin -binary -offset 0x10000 -o fw.hex -motorola -line-length=18",
                 "S6", 252}),
    kxtest::CaseName{});

// What these tools write that cannot be loaded is refused at start-up with
// the reason: 32-bit addresses, and odd S1 lines whose pad byte would
// overwrite the next line's first byte.
TEST(ToolFiles, FilesThatCannotLoadAreRefusedWithTheReason) {
    const struct {
        const char* command;
        const char* line;
    } cases[] = {
        {"objcopy -I binary -O srec --srec-forceS3 fw.bin fw.hex",
         "fw.hex line 2: S3 record: its 32-bit address cannot be loaded, as load records carry 24 "
         "bits (write the file with S1 or S2 records)"},
        {"srec_cat fw.bin -binary -o fw.hex -motorola -line-length=16",
         "fw.hex line 2: its pad byte 00 falls on address 0x0001, which line 3 defines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Scenario s("port=A,baud=115200,mode=boot");
        WriteFirmwareBinary(s.dir() + "/fw.bin", 100);
        ASSERT_TRUE(Shell(c.command));
        s.answer_prompts();
        EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 1);
        EXPECT_TRUE(s.has_line(c.line)) << s.lines_text();
        EXPECT_EQ(s.receiver().flash().written_count(), 0u);
    }
}

}  // namespace
