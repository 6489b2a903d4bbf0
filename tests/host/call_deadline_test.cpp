// A blocking call with a time limit: a wait for an empty pipe, which only a
// signal ends, ends at the limit, and again when it is made after it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "host/platform/call_deadline_posix.h"

namespace host {
namespace {

// poll() without a time-out: only input or a caught signal ends it.
int wait_for(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, -1);
}

TEST(CallDeadline, EndsACallThatOnlyASignalEnds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char byte = 0;
    const pc::Nanos start = monotonic_now();
    {
        const CallDeadline deadline(200 * pc::kMillisecond);
        int interrupted = 0;
        while (wait_for(fds[0]) < 0 && errno == EINTR && !deadline.passed()) ++interrupted;
        const pc::Nanos took = monotonic_now() - start;
        EXPECT_TRUE(deadline.passed());
        EXPECT_EQ(interrupted, 0);  // no signal before the limit
        EXPECT_GE(took, 200 * pc::kMillisecond);
        EXPECT_LT(took, 2 * pc::kSecond);
        // Made again after the limit, it is ended again.
        EXPECT_EQ(wait_for(fds[0]), -1);
        EXPECT_EQ(errno, EINTR);
    }
    // Gone with its deadline: the timer no longer fires.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A signal mask passes from a program to the programs it starts: one that
// blocks the deadline's signal must not make the deadline wait for ever.
TEST(CallDeadline, EndsTheCallWhenTheSignalCameBlocked) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // the failure this test is about: a call that never ends
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGRTMIN);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        const CallDeadline deadline(100 * pc::kMillisecond);
        while (wait_for(fds[0]) < 0 && errno == EINTR && !deadline.passed()) {
        }
        _exit(deadline.passed() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the call did not end (status " << status << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace host
