// The machine's clock, interrupt controller, tick, keyboard and waits.
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/speaker.h"

namespace pc {
namespace {

class MachineTest : public ::testing::Test {
  protected:
    MachineTest() { Machine::set_current(&m); }
    ~MachineTest() override { Machine::set_current(nullptr); }
    Machine m;
};

// Handlers are plain functions, as on the PC: they record into globals.
std::vector<std::string> g_log;
InterruptHandler g_saved_tick = nullptr;

void chained_tick_handler() {
    const std::uint32_t before = Machine::current().bios_tick_count();
    call_handler(g_saved_tick);
    g_log.push_back(Machine::current().bios_tick_count() == before + 1 ? "after-bios"
                                                                       : "before-bios");
}

TEST_F(MachineTest, TicksArriveAtTheTimerRateAndReachTheBiosHandler) {
    m.run_until(tick_time(100));
    EXPECT_EQ(m.bios_tick_count(), 100u);
    EXPECT_EQ(tick_time(1), 54'925'401);  // 65536 / 1193182 s
    // Exact over a day of ticks: no drift from rounding each period.
    EXPECT_EQ(tick_time(1'573'040), 86'399'853'031'641);
}

TEST_F(MachineTest, AChainedTickHandlerSeesTheBiosHandlerRunFirst) {
    g_log.clear();
    g_saved_tick = getvect(0x08);
    setvect(0x08, chained_tick_handler);
    m.run_until(tick_time(5));
    setvect(0x08, g_saved_tick);
    EXPECT_EQ(g_log, std::vector<std::string>(5, "after-bios"));
    EXPECT_EQ(m.pic().isr(), 0);  // the BIOS handler sent the end-of-interrupt
}

int g_irq3_calls = 0;
int g_irq4_calls = 0;
bool g_nested = false;
bool g_in_handler = false;

void irq3_handler() {
    ++g_irq3_calls;
    outportb(0x20, 0x63);  // specific EOI for line 3
}

void irq4_handler() {
    if (g_in_handler) g_nested = true;
    g_in_handler = true;
    ++g_irq4_calls;
    // A request on a higher-priority line while this handler runs must wait:
    // the CPU's interrupt flag is clear.
    Machine::current().pic().pulse(3);
    (void)inportb(0x21);
    g_in_handler = false;
    outportb(0x20, 0x64);
}

TEST_F(MachineTest, PicMaskPriorityAndSpecificEndOfInterrupt) {
    g_irq3_calls = g_irq4_calls = 0;
    g_nested = false;
    setvect(0x0B, irq3_handler);
    setvect(0x0C, irq4_handler);

    // Masked at power-on: the request stays pending.
    m.pic().pulse(4);
    m.delivery_point();
    EXPECT_EQ(g_irq4_calls, 0);
    EXPECT_EQ(m.pic().irr() & 0x10, 0x10);

    // Unmasking delivers it at the next port access; the IRQ 3 request raised
    // inside runs only after the handler has returned.
    outportb(0x21, inportb(0x21) & ~0x18);
    EXPECT_EQ(g_irq4_calls, 1);
    EXPECT_EQ(g_irq3_calls, 1);
    EXPECT_FALSE(g_nested);
    EXPECT_EQ(m.pic().isr(), 0);

    // A specific EOI clears only its own line.
    m.pic().acknowledge(3);
    m.pic().acknowledge(4);
    outportb(0x20, 0x64);
    EXPECT_EQ(m.pic().isr(), 0x08);
    outportb(0x20, 0x63);
    EXPECT_EQ(m.pic().isr(), 0);
}

int g_unacknowledged_irq4_calls = 0;

void irq4_handler_without_eoi() {
    ++g_unacknowledged_irq4_calls;
}

// In the wait as at a port: a line in service blocks itself, not the lines
// above it, and its end of interrupt lets its latched request through.
TEST_F(MachineTest, AWaitDeliversAroundALineInService) {
    g_irq3_calls = g_unacknowledged_irq4_calls = 0;
    setvect(0x0B, irq3_handler);
    setvect(0x0C, irq4_handler_without_eoi);
    outportb(0x21, inportb(0x21) & ~0x18);
    const Nanos start = m.now();

    m.schedule_after(kMillisecond, [&] { m.pic().pulse(4); });
    wait_for_interrupt();
    EXPECT_EQ(g_unacknowledged_irq4_calls, 1);
    EXPECT_EQ(m.pic().isr(), 0x10);

    // Line 4 again, behind itself: the wait goes on to line 3's request.
    m.schedule_after(kMillisecond, [&] { m.pic().pulse(4); });
    m.schedule_after(2 * kMillisecond, [&] { m.pic().pulse(3); });
    wait_for_interrupt();
    EXPECT_EQ(g_irq3_calls, 1);
    EXPECT_EQ(g_unacknowledged_irq4_calls, 1);
    EXPECT_EQ(m.now(), start + 3 * kMillisecond);
    EXPECT_EQ(m.pic().irr() & 0x10, 0x10);

    outportb(0x20, 0x64);
    EXPECT_EQ(g_unacknowledged_irq4_calls, 2);
    EXPECT_EQ(m.pic().irr() & 0x10, 0);
}

TEST_F(MachineTest, WaitingAdvancesSimulatedTimeAndDelayIsExact) {
    const Nanos start = m.now();
    wait_for_interrupt();  // the next tick
    EXPECT_EQ(m.now(), tick_time(1));
    EXPECT_GT(m.now(), start);
    delay(500);
    EXPECT_EQ(m.now(), tick_time(1) + 500 * kMillisecond);
}

TEST_F(MachineTest, EventsAtEqualTimesRunInScheduleOrderAndCanBeCancelled) {
    std::string order;
    m.schedule_at(10 * kMillisecond, [&] { order += 'a'; });
    const auto b = m.schedule_at(10 * kMillisecond, [&] { order += 'b'; });
    m.schedule_at(10 * kMillisecond, [&] { order += 'c'; });
    m.cancel(b);
    m.run_until(20 * kMillisecond);
    EXPECT_EQ(order, "ac");
}

// A device's deadline runs where the event it stands for would: after the
// events scheduled before it was armed (or before the sequence number it
// was armed with was reserved), before those scheduled after. Arming it
// again moves it; a machine gone first leaves it inert.
TEST_F(MachineTest, DeadlinesTakeTheirTurnAmongEventsAtEqualTimes) {
    struct Named {
        std::string* order;
        char name;
        static void fire(void* self) {
            auto* n = static_cast<Named*>(self);
            *n->order += n->name;
        }
    };
    std::string order;
    Named one{&order, '1'}, two{&order, '2'};
    DeviceTimer first(m, &Named::fire, &one);
    DeviceTimer second(m, &Named::fire, &two);
    const Nanos t = 10 * kMillisecond;
    m.schedule_at(t, [&] { order += 'a'; });
    const std::uint64_t reserved = m.reserve_sequence(1);
    m.schedule_at(t, [&] { order += 'b'; });
    first.arm(t);
    m.schedule_at(t, [&] { order += 'c'; });
    second.arm(t, reserved);
    m.run_until(t + 1);
    EXPECT_EQ(order, "a2b1c");
    EXPECT_FALSE(first.armed());

    order.clear();
    first.arm(t + 5);
    first.arm(t + 9);
    m.run_until(t + 8);
    EXPECT_EQ(order, "");
    m.run_until(t + 9);
    EXPECT_EQ(order, "1");

    auto gone = std::make_unique<Machine>();
    DeviceTimer left(*gone, &Named::fire, &one);
    left.arm(5);
    gone.reset();
    EXPECT_FALSE(left.armed());
    left.arm(7);  // nothing to arm on
    EXPECT_FALSE(left.armed());
}

// The waits of every character fire deadlines without the event queue's
// look: the same turns and the same limit hold there.
struct Recorder {
    std::string* order;
    char name;
    static void fire(void* self) {
        auto* r = static_cast<Recorder*>(self);
        *r->order += r->name;
    }
};

TEST_F(MachineTest, AWaitTakesDeadlinesInTheirTurnAmongEvents) {
    std::string order;
    Recorder one{&order, '1'}, two{&order, '2'};
    DeviceTimer first(m, &Recorder::fire, &one);
    DeviceTimer second(m, &Recorder::fire, &two);
    const Nanos t = 10 * kMillisecond;
    second.arm(t - 1);
    m.schedule_at(t, [&] { order += 'a'; });
    first.arm(t);
    m.schedule_at(t, [&] { order += 'c'; });
    wait_for_interrupt();  // the first tick, after them all
    EXPECT_EQ(order, "2a1c");
    EXPECT_EQ(m.now(), tick_time(1));
}

TEST(MachineLimits, ADeadlinePastTheTimeLimitFailsTheWait) {
    Machine::Options options;
    options.time_limit = kSecond;
    Machine m(options);
    Machine::set_current(&m);
    std::string order;
    Recorder at{&order, 'L'}, past{&order, 'P'};
    DeviceTimer at_limit(m, &Recorder::fire, &at);
    DeviceTimer past_limit(m, &Recorder::fire, &past);
    at_limit.arm(kSecond);  // both before the next tick
    past_limit.arm(kSecond + 1);
    EXPECT_THROW(
        {
            for (;;) wait_for_interrupt();
        },
        SimulatedTimeLimit);
    EXPECT_EQ(order, "L");
    EXPECT_EQ(m.now(), kSecond);
    Machine::set_current(nullptr);
}

TEST(MachineLimits, PassingTheSimulatedTimeLimitFailsLoudly) {
    Machine::Options options;
    options.time_limit = 2 * kSecond;
    Machine m(options);
    Machine::set_current(&m);
    try {
        for (;;) m.wait_for_interrupt();
    } catch (const SimulatedTimeLimit& e) {
        EXPECT_NE(std::string(e.what()).find("limit of 2 s"), std::string::npos) << e.what();
    }
    Machine::set_current(nullptr);
}

TEST(MachineLimits, ALoopThatNeverWaitsIsCaught) {
    Machine m;
    Machine::set_current(&m);
    EXPECT_THROW(
        {
            for (;;) (void)inportb(0x21);
        },
        SimulatedTimeLimit);
    Machine::set_current(nullptr);
}

// Only a wait that lets time pass ends a spin: port accesses beyond the limit
// with such a wait between them are a program at work, with a delay of no
// time between them still a loop that never waits.
TEST(MachineLimits, OnlyAWaitThatLetsTimePassEndsASpin) {
    struct Case {
        const char* name;
        void (*wait)();
        bool caught;
    };
    const Case cases[] = {
        {"wait for an interrupt", [] { wait_for_interrupt(); }, false},
        {"delay of 1 ms", [] { delay(1); }, false},
        {"delay of 0 ms", [] { delay(0); }, true},
    };
    for (const Case& c : cases) {
        Machine m;
        Machine::set_current(&m);
        bool caught = false;
        try {
            for (int round = 0; round < 120; ++round) {
                for (int i = 0; i < 100'000; ++i) (void)inportb(0x21);
                c.wait();
            }
        } catch (const SimulatedTimeLimit&) {
            caught = true;
        }
        EXPECT_EQ(caught, c.caught) << c.name;
        Machine::set_current(nullptr);
    }
}

TEST_F(MachineTest, ExtendedKeysReadAsZeroThenScanCode) {
    m.keyboard().press_at(100 * kMillisecond, keys::up);
    m.keyboard().press_at(200 * kMillisecond, keys::escape);
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(getch(), 0);  // waits for the key
    EXPECT_GE(m.now(), 100 * kMillisecond);
    EXPECT_EQ(kbhit(), 1);  // the scan code is still to come
    EXPECT_EQ(getch(), 72);
    EXPECT_EQ(getch(), 27);
    EXPECT_GE(m.now(), 200 * kMillisecond);
}

TEST_F(MachineTest, SpeakerRecordsTonesWithTheirTimes) {
    m.run_until(kSecond);
    sound(800);
    delay(300);
    nosound();
    const std::vector<Tone> expected{{kSecond, 800}, {kSecond + 300 * kMillisecond, 0}};
    EXPECT_EQ(m.speaker().tones(), expected);
}

TEST_F(MachineTest, ExitProgramCarriesTheStatus) {
    try {
        exit_program(3);
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 3);
    }
}

TEST_F(MachineTest, AbsentPortsReadAsAllOnes) {
    EXPECT_EQ(inportb(0x3FD), 0xFF);
}

}  // namespace
}  // namespace pc
