// The trace file: written as it goes; a write that fails is told once.
#include "host/output/trace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

TEST(TraceFile, AFailedWriteIsToldOnceWithTheFileAndTheReason) {
    std::vector<std::string> told;
    host::TraceFile trace("/dev/full");  // the header cannot be written already
    trace.set_failure_handler([&](const std::string& message) { told.push_back(message); });
    for (int i = 0; i < 10'000; ++i) trace.stream() << "     0.000000 COM1 TX [9600 8N1] 24\n";
    trace.stream().flush();
    trace.close();
    EXPECT_TRUE(trace.failed());
    EXPECT_EQ(told, std::vector<std::string>{
                        "cannot write the trace /dev/full: No space left on device"});
}

TEST(TraceFile, WritesTheHeaderAndTheLinesOrRefusesToOpen) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kx_trace_test";
    {
        host::TraceFile trace(path.string());
        trace.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
        trace.stream() << "line\n";
        trace.close();
        EXPECT_FALSE(trace.failed());
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str().starts_with("# kxloader trace")) << text.str();
    EXPECT_TRUE(text.str().ends_with("\nline\n")) << text.str();
    std::filesystem::remove(path);

    try {
        host::TraceFile trace("/nonexistent/dir/trace.txt");
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "/nonexistent/dir/trace.txt: " + std::generic_category().message(ENOENT));
    }
}

}  // namespace
