// The reasons a final clear takes off the screen, kept for after the end.
#include "host/screen/cleared_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace {

using Lines = std::vector<std::string>;

class ClearedLinesTest : public ::testing::Test {
  protected:
    ClearedLinesTest() { pc::Machine::set_current(&machine); }
    ~ClearedLinesTest() override { pc::Machine::set_current(nullptr); }
    // What the program does at its orderly exit.
    static void closing_clear() {
        pc::window(1, 1, 80, 25);
        pc::clrscr();
    }
    // A line in the message window (rows 21 to 24), as the loader writes it.
    static void message(const char* text) {
        pc::window(1, 21, 80, 24);
        pc::gotoxy(2, 4);
        pc::cputs("\r\n ");
        pc::cputs(text);
        pc::window(1, 1, 80, 25);
    }

    pc::Machine machine;
    host::ClearedLines cleared{machine};
};

TEST_F(ClearedLinesTest, LinesOnACleanedScreenOutliveTheClosingClear) {
    pc::dos_printf("Please wait for searching baudrate of the receiver...\n");
    pc::clrscr();  // an earlier clear: what it took is not a reason
    pc::dos_printf("->>> Incorrect reply from receiver <<<-\n");
    pc::dos_printf(" Make sure there is no activity on that port\n");
    pc::dos_printf("Type any key to exit!");  // not ended: the clear ends it
    closing_clear();
    // With their indentation; the prompt no longer applies once it has ended.
    EXPECT_EQ(cleared.taken_away(), (Lines{"->>> Incorrect reply from receiver <<<-",
                                           " Make sure there is no activity on that port"}));
}

TEST_F(ClearedLinesTest, OnlyTheMessagesStillInTheWindowAndOnlyOnAnEmptyScreen) {
    pc::gotoxy(20, 3);
    pc::cputs("LOADER MAIN MENU");  // a field of the screen, not a line
    for (const char* text :
         {"Searching the baudrate of the Receiver...", "PRT 115200", "Cannot get into boot!",
          " Recover the Interface Block \xAF", "Type any key to exit."})
        message(text);
    closing_clear();
    // Four rows: the first message scrolled away; the message window's
    // margin is no indentation, the line's own is. Code page 437 as UTF-8.
    EXPECT_EQ(cleared.taken_away(),
              (Lines{"PRT 115200", "Cannot get into boot!", " Recover the Interface Block »"}));

    // A closing message on the cleared screen says it all.
    pc::cputs("Done!");
    EXPECT_TRUE(cleared.taken_away().empty());
}

}  // namespace
