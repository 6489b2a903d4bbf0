// Flash image files: the binary with its gaps, the S-records read back by the
// loader's own decoder.
#include "host/output/image_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "global/srecdec.h"

namespace {

using Segment = sim::Flash::Segment;
using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

TEST(ImageWriter, BinaryRunsFromLowestToHighestWrittenAddressGapsErased) {
    const std::vector<Segment> segments = {
        {0x010000, {0x01, 0x02}}, {0x010005, {0x03}}, {0x010007, {0x00, 0xFF}}};
    EXPECT_EQ(host::binary_image(segments),
              (Bytes{0x01, 0x02, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0x00, 0xFF}));
    EXPECT_TRUE(host::binary_image({}).empty());
}

// Every line decodes with a good checksum; the data lines give back every
// written byte at its address, header first and end record last.
TEST(ImageWriter, SrecordsDecodeBackToTheSegments) {
    // Odd lengths, a run across a 64 KiB boundary, and the top of the space.
    const std::vector<Segment> segments = {
        {0x00FFF0, counting(71, 0x10)}, {0x020000, {0xAA}}, {0xFFFFE0, counting(32, 0x80)}};
    const std::string text = host::srecord_image(segments, "kxsim");

    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().substr(0, 2), "S0");
    EXPECT_EQ(all.back(), "S9030000FC");

    std::vector<Segment> decoded;
    for (const std::string& l : all) {
        SRD_RET r{};
        const SRD_STATUS_TYPE status = srdDecodeRec(l.c_str(), &r);
        ASSERT_GE(status, 0) << l;
        if (l[1] != '2') continue;
        ASSERT_EQ(r.RecType, SRDR_DATA);
        const std::size_t count = std::stoul(l.substr(2, 2), nullptr, 16) - 4;
        EXPECT_LE(count, host::kSrecordLineBytes);
        Bytes bytes;
        for (int w = 0; w < r.Record.Data.WordCnt; ++w) {
            bytes.push_back(static_cast<std::uint8_t>(r.Record.Data.DataArr[w] >> 8));
            bytes.push_back(static_cast<std::uint8_t>(r.Record.Data.DataArr[w]));
        }
        bytes.resize(count);  // drop the decoder's pad
        const std::uint32_t address = r.Record.Data.LoadAddr;
        if (!decoded.empty() && decoded.back().address + decoded.back().bytes.size() == address) {
            decoded.back().bytes.insert(decoded.back().bytes.end(), bytes.begin(), bytes.end());
        } else {
            decoded.push_back({address, bytes});
        }
    }
    EXPECT_EQ(decoded, segments);
}

TEST(ImageWriter, WritesBothFilesOrNamesTheOneItCannot) {
    char dir[] = "/tmp/kx_image_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = std::string(dir) + "/img";

    sim::Flash flash;
    const Bytes data = {0x12, 0x34, 0x56};
    ASSERT_TRUE(flash.write(0x000100, data));
    ASSERT_TRUE(flash.write(0x000104, data));
    EXPECT_EQ(host::write_image_files(base, flash), "");

    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(slurp(base + ".bin"), std::string("\x12\x34\x56\xFF\x12\x34\x56", 7));
    EXPECT_EQ(slurp(base + ".s19"), host::srecord_image(flash.segments(), "kxsim"));

    const std::string error = host::write_image_files(base + "/no/such/dir", flash);
    EXPECT_EQ(error.rfind(base + "/no/such/dir.bin: ", 0), 0u) << error;

    std::remove((base + ".bin").c_str());
    std::remove((base + ".s19").c_str());
    rmdir(dir);
}

// The two files change together: a write that fails for the second (a file
// size limit the .bin fits under, in a child the limit binds alone) leaves
// both old files and no new one; a .s19 that cannot be replaced is told with
// what each file holds.
TEST(ImageWriter, AFailedWriteLeavesBothOldFiles) {
    namespace fs = std::filesystem;
    char dir[] = "/tmp/kx_image_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = std::string(dir) + "/img";
    auto put = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    put(base + ".bin", "old");
    put(base + ".s19", "old");
    sim::Flash flash;
    ASSERT_TRUE(flash.write(0x000100, counting(8, 1)));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};  // the .bin's 8 bytes fit, the .s19 does not
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string error = host::write_image_files(base, flash);
        const bool told = error == base + ".s19: File too large; " + base + ".bin and " + base +
                                       ".s19 left as they were";
        _exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure was not told";
    EXPECT_EQ(slurp(base + ".bin"), "old");
    EXPECT_EQ(slurp(base + ".s19"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);

    fs::remove(base + ".s19");
    fs::create_directory(base + ".s19");
    EXPECT_EQ(host::write_image_files(base, flash), base + ".s19: Is a directory; " + base +
                                                        ".bin holds the new image, " + base +
                                                        ".s19 is as it was");
    EXPECT_EQ(slurp(base + ".bin"),
              std::string(reinterpret_cast<const char*>(counting(8, 1).data()), 8));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);
    fs::remove_all(dir);
}

}  // namespace
