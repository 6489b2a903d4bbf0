/*
 * Checks how host::SignalGuard turns a termination signal into a pc::ProgramExit, whether the
 * program is waiting on the machine or in host::poll_or_exit. Each test builds a real-clock
 * machine, puts a guard over it, and sends a signal to itself or to a child on a pty. The expected
 * status is 128 plus the signal number, so SIGTERM (15) gives 143. Signal dispositions belong to
 * the whole process, so the tests that change them in this process set the default back at their
 * end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/platform/signals_posix.h"
#include "pc/machine.h"
#include "support/pty_child.h"

namespace {

// Does nothing; its address is what the first test looks for once the guard is gone.
void previous_handler(int) {}

TEST(SignalGuard, SignalEndsTheWaitWithProgramExitAndHandlersAreRestored) {
    struct Case {
        int signo;
        int status;
    };
    for (const Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
        struct sigaction before {};
        before.sa_handler = previous_handler;
        sigemptyset(&before.sa_mask);
        ASSERT_EQ(sigaction(c.signo, &before, nullptr), 0);
        {
            // Declared before the guard, so the guard is destroyed first, while its machine still
            // exists.
            pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
            host::SignalGuard guard(machine);
            raise(c.signo);
            int status = -1;
            try {
                // A wait may return without the exit, hence the repeats; if none throws, status
                // stays -1 and the check below fails.
                for (int i = 0; i < 100; ++i) machine.wait_for_interrupt();
            } catch (const pc::ProgramExit& e) {
                status = e.status;
            }
            EXPECT_EQ(status, c.status) << "signal " << c.signo;
        }
        // Read only after the inner scope has closed, since the guard's destructor is what puts
        // the handler back.
        struct sigaction after {};
        ASSERT_EQ(sigaction(c.signo, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, &previous_handler) << "signal " << c.signo;
        signal(c.signo, SIG_DFL);
    }
}

TEST(SignalGuard, AnIgnoredSignalStaysIgnored) {
    signal(SIGHUP, SIG_IGN);
    {
        pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
        host::SignalGuard guard(machine);
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        raise(SIGHUP);
        // With the signal ignored, the machine must run its full 100 ms without a ProgramExit.
        EXPECT_NO_THROW(machine.run_until(machine.now() + 100 * pc::kMillisecond));
    }
    signal(SIGHUP, SIG_DFL);
}

TEST(SignalGuard, ABlockingPollEndsAtOnce) {
    pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The write end stays open and nothing is written, so this descriptor never becomes readable
    // or hangs up.
    pollfd never{fds[0], POLLIN, 0};
    EXPECT_EQ(host::poll_or_exit(&never, 1, 0), 0);  // without a signal: poll()
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    {
        host::SignalGuard guard(machine);
        // Raised before the poll begins: a signal that is already pending must end it too, not
        // only one that arrives during the wait.
        raise(SIGTERM);
        try {
            host::poll_or_exit(&never, 1, 5000);
        } catch (const pc::ProgramExit& e) {
            status = e.status;
        }
    }
    EXPECT_EQ(status, 143);
    // Well below the 5000 ms timeout, so a poll that merely ran out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    close(fds[0]);
    close(fds[1]);
    signal(SIGTERM, SIG_DFL);
}

// Blocked where no signal reaches the program (an open() of a FIFO that no
// one writes): the watchdog ends it within a second, the terminal back as
// it was, the status that of the signal.
// A guard over a stretch of a program that catches the same signals as
// events of its own (kxsim around its lookup): meanwhile the guard ends the
// wait; after it, the program's pipe hears them again, and one the guard
// caught but left unhandled is handed on.
TEST(SignalGuard, InsideASignalPipeOfTheSameSignalsTheOuterPipeHearsThemAfter) {
    pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
    std::vector<int> heard;
    {
        host::SignalPipe outer(machine, {SIGTERM}, [&heard](int signo) { heard.push_back(signo); });
        int status = -1;
        try {
            host::SignalGuard guard(machine);
            raise(SIGTERM);
            host::poll_or_exit(nullptr, 0, 5000);
        } catch (const pc::ProgramExit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 143);
        {
            host::SignalGuard guard(machine);
            raise(SIGTERM);  // not waited for while the guard stands
        }
        machine.run_until(machine.now() + 10 * pc::kMillisecond);
        raise(SIGTERM);
        machine.run_until(machine.now() + 10 * pc::kMillisecond);
        // The first entry is the signal the second guard left unhandled, the second the one raised
        // after it. The SIGTERM that became a ProgramExit is not heard again.
        EXPECT_EQ(heard, (std::vector<int>{SIGTERM, SIGTERM}));
    }
    signal(SIGTERM, SIG_DFL);
}

TEST(SignalGuard, BlockedOutsideTheWaitTheWatchdogEndsItWithTheTerminalRestored) {
    const std::string fifo =
        (std::filesystem::temp_directory_path() / ("kx_fifo_" + std::to_string(getpid()))).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kxtest::PtyChild child([&] {
        termios shell{};
        tcgetattr(STDOUT_FILENO, &shell);
        pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
        host::SignalGuard guard(machine);
        // Given the settings saved before raw mode, and registered before the switch, so the
        // terminal can be put back from any later point.
        host::set_emergency_terminal_restore(STDOUT_FILENO, shell, "<restored>");
        termios raw = shell;
        cfmakeraw(&raw);
        tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
        write(STDOUT_FILENO, "blocked\n", 8);
        open(fifo.c_str(), O_RDONLY);  // blocks: no writer
        // Reached only if open() returns; 3 cannot be mistaken for the 143 expected below.
        return 3;
    });
    // Waits up to about 2 s (200 times 10 ms) for the child's marker, which it writes after its
    // guard and raw mode are in place.
    for (int i = 0; i < 200 && child.output().find("blocked") == std::string::npos; ++i)
        usleep(10'000);
    ASSERT_NE(child.output().find("blocked"), std::string::npos);
    usleep(50'000);  // into the open()
    const auto start = std::chrono::steady_clock::now();
    kill(child.pid(), SIGTERM);
    const int status = child.wait(std::chrono::seconds(3));
    const auto took = std::chrono::steady_clock::now() - start;
    unlink(fifo.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_NE(child.output().find("<restored>"), std::string::npos) << child.output();
    termios now{};
    ASSERT_EQ(tcgetattr(child.master(), &now), 0);
    // cfmakeraw() clears both flags, so finding them set shows that the saved settings came back.
    EXPECT_TRUE((now.c_lflag & ICANON) && (now.c_lflag & ECHO));
}

}  // namespace
