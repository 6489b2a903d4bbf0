// The trace file: written as it goes; a write that fails is told once.
#include "host/output/trace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The handler is set after the constructor has run, so a failure that the header already met
    // must still reach it later.
    trace.set_failure_handler([&](const std::string& message) { told.push_back(message); });
    // About 360,000 bytes, far more than a stream usually buffers, so the write to /dev/full fails
    // during the loop and not just at the flush.
    for (int i = 0; i < 10'000; ++i) trace.stream() << "     0.000000 COM1 TX [9600 8N1] 24\n";
    trace.stream().flush();
    trace.close();
    EXPECT_TRUE(trace.failed());
    // One message in spite of the loop, the flush and the close.
    EXPECT_EQ(told, std::vector<std::string>{
                        "cannot write the trace /dev/full: No space left on device"});
}

// A FIFO is taken when someone reads it, refused at once when no one does
// (the open would wait for a reader for ever).
TEST(TraceFile, AFifoIsWrittenWhenReadAndRefusedWhenNot) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kx_trace_fifo";
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // In a child, which an open that waits does not hold past its alarm.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        try {
            host::TraceFile trace(path.string());
        } catch (const std::runtime_error& e) {
            ::_exit(std::string(e.what()) == path.string() + ": a FIFO nobody reads" ? 0 : 2);
        }
        ::_exit(3);  // opened
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        host::TraceFile trace(path.string());
        trace.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
        trace.close();
    }
    char head[16] = {};
    EXPECT_EQ(::read(reader, head, sizeof head - 1), 15);
    EXPECT_STREQ(head, "# kxloader trac");
    ::close(reader);
    std::filesystem::remove(path);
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
