// The record files in a directory of their own: written and read there, a
// directory whose paths do not fit refused, the current directory again
// after a reset.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "loader/hvloader_records.h"
#include "loader/hvloader_reset.h"

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RecordDir, RecordFilesLiveInTheStateDirectory) {
    char pattern[] = "/tmp/kx_records.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    reset_hvloader_records_state();

    ASSERT_EQ(SetRecFileDir(dir.c_str()), 1);
    EXPECT_EQ(std::string(RecFilePath(kHvRecFileName)), (dir / "hvld.rec").string());
    ASSERT_EQ(SaveLdRecFile(kLdRecFileName, 3, 57600), 1);
    EXPECT_EQ(slurp(dir / "kxld.rec"), "3 57600 \xFF");
    CONFIG_PARAMS config{};
    GetLdRecFile(&config, 1, 1);
    EXPECT_EQ(config.CommPort, 3);
    EXPECT_EQ(config.BaudRate, 57600u);

    // A trailing slash is not doubled.
    ASSERT_EQ(SetRecFileDir((dir.string() + "/").c_str()), 1);
    EXPECT_EQ(std::string(RecFilePath(kLdRecFileName)), (dir / "kxld.rec").string());

    // Just fits: the directory, "/", "kxld.rec" and the NUL fill the buffer.
    const std::string fits(kRecPathSize - 10, 'd');
    EXPECT_EQ(SetRecFileDir(fits.c_str()), 1);
    EXPECT_EQ(std::string(RecFilePath(kLdRecFileName)).size(), kRecPathSize - 1);
    EXPECT_EQ(SetRecFileDir((fits + "d").c_str()), 0);
    EXPECT_EQ(std::string(RecFileDir), fits);  // left as it was

    ResetLoaderModules();
    EXPECT_STREQ(RecFilePath(kHvRecFileName), "hvld.rec");
    std::filesystem::remove_all(dir);
}

}  // namespace
