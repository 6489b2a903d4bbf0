#include "host/signals.h"

#include <gtest/gtest.h>

#include "pc/machine.h"

namespace {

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
            pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
            host::SignalGuard guard(machine);
            raise(c.signo);
            int status = -1;
            try {
                for (int i = 0; i < 100; ++i) machine.wait_for_interrupt();
            } catch (const pc::ProgramExit& e) {
                status = e.status;
            }
            EXPECT_EQ(status, c.status) << "signal " << c.signo;
        }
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
        EXPECT_NO_THROW(machine.run_until(machine.now() + 100 * pc::kMillisecond));
    }
    signal(SIGHUP, SIG_DFL);
}

}  // namespace
