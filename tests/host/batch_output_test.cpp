#include "host/screen/batch_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace {

// A tiny machine that writes as the loader does: messages into the message
// window (rows 21 to 24), the load's percentage at row 9 from column 49,
// fields elsewhere, and plain standard output.
class BatchOutputTest : public ::testing::Test {
  protected:
    BatchOutputTest() { pc::Machine::set_current(&machine); }
    ~BatchOutputTest() override { pc::Machine::set_current(nullptr); }

    // Row 4 is the last row of this four-row window, so the leading line feed scrolls the window
    // and the text lands on screen row 24. The window is widened again afterwards.
    static void message(const char* text) {
        pc::window(2, 21, 78, 24);
        pc::gotoxy(2, 4);
        pc::cputs("\r\n ");
        pc::cputs(text);
        pc::window(2, 1, 78, 25);
    }
    // Column 48 counts from the window's left edge at 2, which gives screen column 49. The fixed
    // width makes 1.5 and 100.0 both six characters, so each value fully overwrites the one
    // before.
    static void percent(double value) {
        char text[16];
        std::snprintf(text, sizeof text, "%5.1f%%", value);
        pc::window(2, 1, 78, 25);
        pc::gotoxy(48, 9);
        pc::cputs(text);
    }
    static void field(int column, int row, const char* text) {
        pc::window(1, 1, 80, 25);
        pc::gotoxy(column, row);
        pc::cputs(text);
    }

    // The callback appends to lines, so lines must be declared before batch and outlive it.
    pc::Machine machine;
    std::vector<std::string> lines;
    host::BatchOutput batch{machine, [this](const std::string& line) { lines.push_back(line); }};
};

TEST_F(BatchOutputTest, LinesInTheOrderShownWithProgressEveryTenth) {
    pc::dos_printf("Please wait for searching baudrate of the receiver...\n");
    field(26, 8, "LOADING MEMORY:");  // a screen field is no line
    message("LOADING....");
    message("Warning: Keep the Receiver on");
    // 1.5 and 9.9 are below the first tenth; 10.6 enters it and 15.0 adds nothing. 55.5 jumps over
    // two tenths yet gives a single line. The label comes from the field written on row 8.
    for (double p : {1.5, 9.9, 10.6, 15.0, 21.2, 29.0, 55.5, 100.0}) percent(p);
    message("Ask Boot to calculate application checksum...");
    pc::dos_printf("Done!\n");
    batch.flush();

    const std::vector<std::string> expected = {
        "Please wait for searching baudrate of the receiver...",
        "LOADING....",
        "Warning: Keep the Receiver on",
        "LOADING MEMORY: 10.6%",
        "LOADING MEMORY: 21.2%",
        "LOADING MEMORY: 55.5%",
        "LOADING MEMORY: 100.0%",
        "Ask Boot to calculate application checksum...",
        "Done!",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(BatchOutputTest, GlyphsAsUtf8AndNoControlCharacter) {
    message("Reply: \x1B[2J\x07ok \xAF\x7F");  // ESC and BEL from the line, CP437 glyphs
    pc::dos_printf("\n       -h :  display this text\n\n");
    batch.flush();
    const std::vector<std::string> expected = {
        "Reply: [2Jok \u00BB\u2302",
        "",
        "       -h :  display this text",
        "",
    };
    EXPECT_EQ(lines, expected);
    for (const std::string& line : lines)
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
}

// Lines, never the screen's cells: a run ended in the middle of a screen
// (a signal during the load, a time-out under the checksum menu's box)
// leaves its lines and nothing of the screen; the closing screen's lines
// come as the program gives them.
TEST_F(BatchOutputTest, TheClosingLinesAreWrittenNeverTheScreensCells) {
    message("Receiver is erasing the flash memory...");
    field(1, 1, "Quendar Halvo Program Loader");
    field(26, 4, "SETTING UP INTERFACE");
    field(20, 10, "\xC9\xCD\xCD\xCD\xBB");
    batch.finish({});
    EXPECT_EQ(lines, std::vector<std::string>{"Receiver is erasing the flash memory..."});

    lines.clear();
    message("Type any key to exit.");
    pc::window(1, 1, 80, 25);
    pc::clrscr();
    field(1, 1, "Load Terminated... Program aborted!");
    batch.finish({"Load Terminated... Program aborted!", "", "\xAF flash"});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Type any key to exit.",
                                        "Load Terminated... Program aborted!", "\u00BB flash"}));

    // A run that ends on standard output (the usage text) is not repeated.
    lines.clear();
    pc::dos_printf("USAGE: kxloader\n");
    batch.finish({});
    EXPECT_EQ(lines, std::vector<std::string>{"USAGE: kxloader"});
}

TEST_F(BatchOutputTest, KeyReadsDoNotWaitWhileItLives) {
    EXPECT_TRUE(machine.keyboard().answer_waits());
    const pc::Nanos before = machine.now();
    EXPECT_EQ(pc::getch(), 13);
    EXPECT_EQ(machine.now(), before);
    {
        // The inner braces destroy the batch object before the check, so this shows that its end
        // restores waiting for keys.
        pc::Machine other;
        { host::BatchOutput gone(other, nullptr); }
        EXPECT_FALSE(other.keyboard().answer_waits());
    }
}

}  // namespace
