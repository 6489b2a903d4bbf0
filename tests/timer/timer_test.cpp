/*
 * Checks the loader's tick counters and its hook on interrupt 0x08 against a simulated machine.
 * Each test gets a new machine, made current by the fixture, installs the hook through
 * InitializeCommTimeout() and then advances the clock by whole ticks. The counters and the saved
 * vector are globals that outlive a test, so they are reset both before and after it.
 */
#include "loader/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pc/pic.h"

namespace {

// Stands in front of the BIOS timer handler to see the order of events.
pc::InterruptHandler g_bios_timer = nullptr;
std::vector<std::uint32_t> g_timer_cnt_seen_by_previous;

void previous_handler_spy() {
    // The counter is read before passing the tick on, and the BIOS handler must still be called so
    // that its tick count and end-of-interrupt go on.
    g_timer_cnt_seen_by_previous.push_back(TimerCnt);
    pc::call_handler(g_bios_timer);
}

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::Machine::set_current(&machine);
        reset_timer_state();
        g_timer_cnt_seen_by_previous.clear();
    }
    void TearDown() override {
        // Reset while the machine is still current, mirroring the order in SetUp().
        reset_timer_state();
        pc::Machine::set_current(nullptr);
    }
    // Lets exactly n more ticks of the machine's clock happen.
    void run_ticks(std::int64_t n) {
        // The target is an absolute tick time, so starting between ticks adds no drift: from tick
        // 4.5, n = 1 stops at tick 5.
        machine.run_until(pc::tick_time(static_cast<std::int64_t>(machine.ticks_elapsed()) + n));
        ASSERT_GT(machine.ticks_elapsed(), 0u);
    }

    pc::Machine machine;
};

TEST_F(TimerTest, CommTimeoutsTurnTrueAtTheirThresholds) {
    InitializeCommTimeout();
    run_ticks(3);
    // Discards the three ticks already counted; otherwise both limits would be reached three ticks
    // early.
    ResetCommTimeout();
    for (std::uint32_t tick = 1; tick <= 1091; ++tick) {
        run_ticks(1);
        ASSERT_EQ(IsChkSumCommTimedOut(), tick >= 273 ? 1 : 0) << "tick " << tick;
        ASSERT_EQ(IsCommTimedOut(), tick >= 1091 ? 1 : 0) << "tick " << tick;
    }
    ResetCommTimeout();
    EXPECT_EQ(IsCommTimedOut(), 0);
    EXPECT_EQ(IsChkSumCommTimedOut(), 0);
}

TEST_F(TimerTest, GetCharTimeoutCountsFromItsOwnReset) {
    InitializeCommTimeout();
    EXPECT_EQ(IsGetCharTimeout(0), 1);
    run_ticks(10);
    ResetGetCharTimeout();
    EXPECT_EQ(IsGetCharTimeout(0), 1);
    EXPECT_EQ(IsGetCharTimeout(1), 0);
    run_ticks(181);
    // The limit is inclusive: 181 ticks satisfy 181 but not 182. TimerCnt also holds the 10 ticks
    // before the reset, giving 191.
    EXPECT_EQ(IsGetCharTimeout(181), 1);
    EXPECT_EQ(IsGetCharTimeout(182), 0);
    EXPECT_EQ(TimerCnt, 191u);  // the other counter was not reset
}

TEST_F(TimerTest, IrCountDownEndsAndStaysAtZero) {
    InitializeCommTimeout();
    ResetIRTimeOut(0);
    EXPECT_EQ(IsIRTimedOut(), 1);

    ResetIRTimeOut(3);
    run_ticks(2);
    EXPECT_EQ(IsIRTimedOut(), 0);
    run_ticks(1);
    EXPECT_EQ(IsIRTimedOut(), 1);
    // Five ticks beyond the end would show a counter that steps below zero.
    run_ticks(5);
    EXPECT_EQ(IRTimeOut, 0u);
}

TEST_F(TimerTest, WaitingOnTheIrCountDownTakesBetweenNMinusOneAndNTicks) {
    InitializeCommTimeout();
    // Starting at tick 4.5, a count of 3 ends at tick 7, a wait of 2.5 ticks.
    machine.run_until(pc::tick_time(4) + pc::tick_time(1) / 2);  // mid-tick
    const pc::Nanos start = machine.now();
    ResetIRTimeOut(3);
    while (!IsIRTimedOut()) pc::wait_for_interrupt();
    const pc::Nanos waited = machine.now() - start;
    EXPECT_GT(waited, pc::tick_time(2));
    EXPECT_LE(waited, pc::tick_time(3));
}

TEST_F(TimerTest, TictacSaturatesAt32767) {
    InitializeCommTimeout();
    tictac = 0;
    // The 100 extra ticks would turn a wrapping signed 16-bit counter negative.
    run_ticks(32767 + 100);
    EXPECT_EQ(tictac, 32767);
}

TEST_F(TimerTest, EveryTickReachesThePreviousHandlerFirst) {
    g_bios_timer = pc::getvect(0x08);
    // The spy goes in before the loader's hook, so the hook saves it as the previous handler.
    pc::setvect(0x08, previous_handler_spy);
    const std::uint64_t eois_before = machine.pic().eoi_count();

    InitializeCommTimeout();
    EXPECT_EQ(OldTicHandler, previous_handler_spy);
    EXPECT_EQ(pc::getvect(0x08), TicHandler);
    run_ticks(5);

    // Each call saw the counter before this tick's increment.
    EXPECT_EQ(g_timer_cnt_seen_by_previous, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(TimerCnt, 5u);
    EXPECT_EQ(machine.bios_tick_count(), machine.ticks_elapsed());
    // A second end-of-interrupt per tick would make this 10.
    EXPECT_EQ(machine.pic().eoi_count() - eois_before, 5u);  // the BIOS's EOIs, none of ours
}

TEST_F(TimerTest, SecondInstallKeepsTheSavedVectorAndRecoverRestoresIt) {
    const pc::InterruptHandler bios = pc::getvect(0x08);
    InitializeCommTimeout();
    // Saving the vector again here would store TicHandler as its own predecessor, and each tick
    // would then call itself without end.
    InstallTicInt();
    EXPECT_EQ(OldTicHandler, bios);
    run_ticks(3);
    EXPECT_EQ(TimerCnt, 3u);  // one count per tick, not a handler calling itself

    RecoverSystemTime();
    EXPECT_EQ(pc::getvect(0x08), bios);
    RecoverSystemTime();  // not installed: nothing happens
    EXPECT_EQ(pc::getvect(0x08), bios);
    run_ticks(3);
    // The loader's counter stands still once unhooked, while the BIOS count covers the ticks
    // before and after.
    EXPECT_EQ(TimerCnt, 3u);
    EXPECT_EQ(machine.bios_tick_count(), machine.ticks_elapsed());
}

}  // namespace
