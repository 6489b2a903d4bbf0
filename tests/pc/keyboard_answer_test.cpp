// The keyboard's "answer waits" mode of runs without a user.
#include <gtest/gtest.h>

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc {
namespace {

TEST(KeyboardAnswerWaits, ReadsGoOnAtOnceAndKbhitSeesNoKey) {
    Machine machine;
    Machine::set_current(&machine);
    machine.keyboard().set_answer_waits(true);

    EXPECT_EQ(kbhit(), 0);
    const Nanos before = machine.now();
    EXPECT_EQ(getch(), 13);
    EXPECT_EQ(bios_read_key(), 0x1C0D);
    EXPECT_EQ(machine.now(), before);  // nothing waited

    // A key that is there is read first, an extended one in its two halves.
    machine.keyboard().press(keys::up);
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), 72);
    EXPECT_EQ(getch(), 13);

    // Off again: a read waits for the key pressed later.
    machine.keyboard().set_answer_waits(false);
    machine.keyboard().press_at(machine.now() + 50 * kMillisecond, keys::ascii('x'));
    EXPECT_EQ(getch(), 'x');
    EXPECT_GE(machine.now(), before + 50 * kMillisecond);
    Machine::set_current(nullptr);
}

}  // namespace
}  // namespace pc
