// The benchmarks' in-process load (kxbench --load and the speed figures).
#include "load_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scenario.h"

namespace {

kxbench::LoadOptions LoadOf(const std::string& file) {
    kxbench::LoadOptions options;
    options.args = {"-c1", "-r115200", file};
    options.verify_file = file;
    return options;
}

// A load longer than the simulated clock's limit (a large file of short
// records takes hours) ends with the limit's exception, with the receiver
// let go before it is freed; the next load then runs as on a fresh start.
TEST(BenchLoad, ALoadPastTheTimeLimitThrowsAndTheNextOneRuns) {
    const kxtest::TempDir dir;
    std::ofstream(dir.path() + "/fw.hex") << kxtest::make_firmware(2048).text;
    kxbench::LoadOptions past_limit = LoadOf(dir.path() + "/fw.hex");
    past_limit.record_bytes = 2;
    past_limit.time_limit = 3 * pc::kSecond;  // within the erase and the first records
    EXPECT_THROW(kxbench::run_load(past_limit), pc::SimulatedTimeLimit);

    const kxbench::LoadResult next = kxbench::run_load(LoadOf(dir.path() + "/fw.hex"));
    EXPECT_EQ(next.status, 0) << next.last_lines;
    EXPECT_TRUE(next.image_ok) << next.last_lines;
    EXPECT_EQ(next.records, 64);
}

}  // namespace
