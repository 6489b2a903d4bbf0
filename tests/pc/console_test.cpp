/*
 * Checks text output through a console window against the cells of the screen beneath it.
 * Functions such as window, gotoxy and cputs take no machine and act on the current one, so the
 * fixture makes its machine current before calling them. Tests write through those functions in
 * window coordinates and read back from TextScreen in screen coordinates, which exposes errors in
 * wrapping, scrolling, colours and cursor position. Later tests cover standard output, which
 * handles newlines differently, and the window pattern used for scrolling messages.
 */
#include "pc/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/speaker.h"

namespace pc {
namespace {

// A 5x3 window at screen columns 3-7, rows 2-4, on a screen filled with '#'
// so that any write outside the window shows.
class ConsoleTest : public ::testing::Test {
  protected:
    static constexpr int kLeft = 3, kTop = 2, kRight = 7, kBottom = 4;

    // The order matters: the fill covers the whole screen before the window is narrowed, and the
    // attribute is set before clrscr because clearing paints with the current one. Tests start
    // with blank 0x1E cells inside and the cursor at 1,1.
    ConsoleTest() {
        Machine::set_current(&machine);
        screen.fill(1, 1, TextScreen::kColumns, TextScreen::kRows, Cell{'#', 0x07});
        window(kLeft, kTop, kRight, kBottom);
        textattr(0x1E);
        clrscr();
    }
    // Clears the pointer before the machine, a member, is destroyed.
    ~ConsoleTest() override { Machine::set_current(nullptr); }

    // Window row y (from 1) as text.
    std::string row(int y) const { return screen.text_at(kLeft, kTop + y - 1, kRight - kLeft + 1); }
    // ASSERT_EQ returns from this helper at the first wrong cell, which avoids a flood of
    // failures; the calling test goes on.
    void expect_outside_untouched() const {
        for (int r = 1; r <= TextScreen::kRows; ++r) {
            for (int c = 1; c <= TextScreen::kColumns; ++c) {
                if (c >= kLeft && c <= kRight && r >= kTop && r <= kBottom) continue;
                ASSERT_EQ(screen.at(c, r), (Cell{'#', 0x07})) << "at " << c << "," << r << "\n"
                                                              << screen.dump_text();
            }
        }
    }
    // Compares the position as the console reports it and as the screen holds it. Window 1,1 is
    // screen 3,2, so both conversions subtract 1.
    void expect_cursor(int x, int y) const {
        EXPECT_EQ(wherex(), x);
        EXPECT_EQ(wherey(), y);
        EXPECT_EQ(screen.cursor_column(), kLeft + x - 1);
        EXPECT_EQ(screen.cursor_row(), kTop + y - 1);
    }

    Machine machine;
    // The references are bound to parts of the machine, so they must stay declared after it:
    // members are initialised in the order of declaration.
    TextScreen& screen = machine.screen();
    Console& console = machine.console();
};

TEST_F(ConsoleTest, WindowPutsCursorTopLeftAndInvalidWindowsAreIgnored) {
    // Moves the cursor off the top left, since a rejected window must not send it home as an
    // accepted one does.
    gotoxy(4, 3);
    const struct {
        int left, top, right, bottom;
    } invalid[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                   {1, 1, 80, 26}, {5, 1, 4, 25},  {1, 5, 80, 4}};
    // The cases are an edge of 0, an edge past column 80 or row 25, and a right or bottom edge
    // that lies before its opposite.
    for (const auto& w : invalid) {
        window(w.left, w.top, w.right, w.bottom);
        EXPECT_EQ(console.left(), kLeft);
        EXPECT_EQ(console.bottom(), kBottom);
        expect_cursor(4, 3);
    }
    window(10, 20, 10, 20);  // a single cell is a valid window
    EXPECT_EQ(screen.cursor_column(), 10);
    EXPECT_EQ(screen.cursor_row(), 20);
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 1);
}

TEST_F(ConsoleTest, CharactersCarriageReturnAndBackspace) {
    cputs("abc");
    expect_cursor(4, 1);
    // Carriage return moves without erasing, so X replaces the a and "bc" stays.
    cputs("\rX");
    EXPECT_EQ(row(1), "Xbc  ");
    // The cursor is in column 2, so the first backspace reaches column 1 and the other two do
    // nothing. Backspace only moves; the old character stays until Y overwrites it.
    cputs("\b\b\bY");  // backspace stops at the left edge
    EXPECT_EQ(row(1), "Ybc  ");
    cputs("\bZ");
    EXPECT_EQ(row(1), "Zbc  ");
    EXPECT_EQ(screen.at(kLeft, kTop).attr, 0x1E);
    expect_outside_untouched();
}

TEST_F(ConsoleTest, LineFeedKeepsTheColumnAndScrollsTheWindowOnItsLastRow) {
    select_no_wrap();
    // "ab" leaves the cursor in column 3 and the line feed keeps it there, so "cd" fills columns 3
    // and 4. After the next line feed e stands in column 5, the right edge, and f goes back to
    // column 1 of the same row.
    cputs("ab\ncd\nef");
    EXPECT_EQ(row(1), "ab   ");
    EXPECT_EQ(row(2), "  cd ");
    EXPECT_EQ(row(3), "f   e");  // 'f' went past the right edge: back to the left
    // The colour is changed before the scroll to show which cells it reaches: the new bottom row
    // is painted 0x31, while the rows moved up keep their 0x1E.
    textattr(0x31);
    gotoxy(3, 3);
    cputs("\n");
    EXPECT_EQ(row(1), "  cd ");
    EXPECT_EQ(row(2), "f   e");
    EXPECT_EQ(row(3), "     ");
    for (int c = kLeft; c <= kRight; ++c) {
        EXPECT_EQ(screen.at(c, kBottom).attr, 0x31) << screen.dump_attributes();
        EXPECT_EQ(screen.at(c, kTop).attr, 0x1E) << screen.dump_attributes();
    }
    expect_cursor(3, 3);
    expect_outside_untouched();
}

TEST_F(ConsoleTest, BellBeepsAndWritesNothing) {
    // Starts the clock away from zero, so a bell recorded without its time would not match.
    machine.run_until(5 * kMillisecond);
    cputs("a\aB\a");
    EXPECT_EQ(row(1), "aB   ");
    expect_cursor(3, 1);
    // Both bells carry the same time: sounding one does not move the simulated clock.
    EXPECT_EQ(machine.speaker().bells(), (std::vector<Nanos>{machine.now(), machine.now()}));
    EXPECT_GE(machine.now(), 5 * kMillisecond);

    // A flood of them is counted; the record of their times stays bounded.
    for (std::size_t i = 0; i < Speaker::kBellsKept; ++i) cputs("\a");
    // The 2 are the bells from the first string. The count goes on rising while the list of times
    // stops at kBellsKept.
    EXPECT_EQ(machine.speaker().bell_count(), Speaker::kBellsKept + 2);
    EXPECT_EQ(machine.speaker().bells().size(), Speaker::kBellsKept);
}

TEST_F(ConsoleTest, NoWrapGoesBackToTheLeftEdgeOfTheSameRow) {
    select_no_wrap();
    gotoxy(1, 3);
    // Seven letters for five columns: a to e fill the row, then f and g replace a and b, leaving
    // the cursor in column 3. No row is scrolled, even though this is the last one.
    cputs("abcdefg");
    EXPECT_EQ(row(3), "fgcde");
    EXPECT_EQ(row(1), "     ");
    EXPECT_EQ(row(2), "     ");
    expect_cursor(3, 3);
    expect_outside_untouched();
}

TEST_F(ConsoleTest, DefaultWrapGoesToTheNextRowAndScrollsOnTheLastRow) {
    gotoxy(1, 2);
    // Eleven letters from row 2 fill rows 2 and 3, and k needs a fourth row. The window scrolls up
    // by one, which moves the two full rows to 1 and 2 and puts k at the start of row 3.
    cputs("abcdefghijk");
    EXPECT_EQ(row(1), "abcde");
    EXPECT_EQ(row(2), "fghij");
    EXPECT_EQ(row(3), "k    ");
    expect_cursor(2, 3);
    expect_outside_untouched();
}

TEST_F(ConsoleTest, GotoxyIsWindowRelativeAndIgnoredOutsideTheWindow) {
    gotoxy(2, 3);
    expect_cursor(2, 3);
    // The window is 5 by 3, so column 6 and row 4 are the first positions outside. One bad
    // coordinate is enough to ignore the whole call; the good one is not applied alone.
    const struct { int x, y; } outside[] = {{0, 1}, {1, 0}, {6, 1}, {1, 4}, {-1, -1}, {6, 4}};
    for (const auto& p : outside) {
        gotoxy(p.x, p.y);
        expect_cursor(2, 3);
    }
    // The text then goes wherever the cursor stands.
    cputs("Q");
    EXPECT_EQ(screen.at(kLeft + 1, kTop + 2).ch, 'Q');
    gotoxy(5, 1);
    EXPECT_EQ(screen.cursor_column(), kRight);
    EXPECT_EQ(screen.cursor_row(), kTop);
}

TEST_F(ConsoleTest, ClearWindowAndClearToEndOfLine) {
    cputs("abcde");
    gotoxy(1, 2);
    cputs("fghij");
    textattr(0x4F);
    gotoxy(3, 1);
    // Clears from the cursor's own cell to the window's right edge in the current colour and
    // leaves the cursor where it is. Column 2 therefore keeps 0x1E and column 3 turns 0x4F.
    clreol();
    EXPECT_EQ(row(1), "ab   ");
    EXPECT_EQ(row(2), "fghij");
    EXPECT_EQ(screen.at(kLeft + 1, kTop).attr, 0x1E);
    EXPECT_EQ(screen.at(kLeft + 2, kTop).attr, 0x4F);
    EXPECT_EQ(screen.at(kRight, kTop).attr, 0x4F);
    expect_cursor(3, 1);

    textattr(0x70);
    gotoxy(4, 3);
    // Starts from 4,3 to show that clearing covers the rows above the cursor too and then sends it
    // home.
    clrscr();
    for (int y = 1; y <= 3; ++y) EXPECT_EQ(row(y), "     ");
    for (int c = kLeft; c <= kRight; ++c) EXPECT_EQ(screen.at(c, kBottom).attr, 0x70);
    expect_cursor(1, 1);
    expect_outside_untouched();
}

// A background call replaces bits 4 to 6: 0xCE with 1 gives 0x8E + 0x10 = 0x9E, and 9 is cut to 1.
// A foreground call keeps those bits and replaces the rest, including blink in bit 7: 0x10 with
// 143 gives 0x9F.
TEST_F(ConsoleTest, TextColorAndBackgroundSetTheirOwnBits) {
    const struct {
        int start;
        bool background;
        int color;
        int expected;
    } cases[] = {
        {0xCE, true, 1, 0x9E},         // blink and foreground kept
        {0x07, true, 9, 0x17},         // only three background bits
        {0x1F, false, 14, 0x1E},       //
        {0x9F, false, 14, 0x1E},       // colour without blink clears it
        {0x10, false, 128 + 15, 0x9F}  // blink with a colour
    };
    for (const auto& t : cases) {
        textattr(t.start);
        if (t.background) {
            textbackground(t.color);
        } else {
            textcolor(t.color);
        }
        EXPECT_EQ(console.attribute(), t.expected) << std::hex << t.start << " " << t.color;
    }
    textattr(0x07);
    textbackground(1);
    putch('x');
    EXPECT_EQ(screen.at(kLeft, kTop), (Cell{'x', 0x17}));
}

TEST_F(ConsoleTest, CursorShapeIsKeptOnTheScreen) {
    EXPECT_EQ(screen.cursor_shape(), CursorShape::normal);
    // A change of cursor shape alone must raise the version, although no cell changes; code that
    // redraws when the version rises would otherwise miss it.
    const auto v = screen.version();
    set_cursor_shape(CursorShape::hidden);
    EXPECT_EQ(screen.cursor_shape(), CursorShape::hidden);
    EXPECT_GT(screen.version(), v);
    set_cursor_shape(CursorShape::normal);
    EXPECT_EQ(screen.cursor_shape(), CursorShape::normal);
}

TEST_F(ConsoleTest, StandardOutputTurnsNewlineIntoCrLfAndReachesTheObserver) {
    std::string seen;
    machine.set_stdout_observer([&](const char* text, std::size_t n) { seen.append(text, n); });
    // The line feed keeps the column, so "cd" starts in column 3, and the observer hears nothing
    // because conio output is not standard output.
    cprintf("ab\ncd");  // conio output: LF only
    EXPECT_EQ(row(2), "  cd ");
    EXPECT_TRUE(seen.empty());

    clrscr();
    // The result counts the caller's characters, "ab\n42\n", which is 6; the carriage returns
    // added for the screen are not included, and the observer does not see them either.
    EXPECT_EQ(dos_printf("ab\n%d\n", 42), 6);
    dos_puts_raw("x");
    EXPECT_EQ(row(1), "ab   ");
    EXPECT_EQ(row(2), "42   ");
    EXPECT_EQ(row(3), "x    ");
    EXPECT_EQ(seen, "ab\n42\nx");
}

TEST_F(ConsoleTest, FormattedOutputIsBounded) {
    select_no_wrap();
    const std::string long_text(2000, 'w');
    // The formatted text is cut to a limit below 2000 characters, and the result is the shortened
    // count. With wrapping off, the remaining characters keep overwriting the same row.
    const int n = cprintf("%s", long_text.c_str());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 2000);
    EXPECT_EQ(row(1), "wwwww");
    // A "%c" of 0 is a character like any other.
    clrscr();
    // The output has to go by the formatted length: stopping at the first zero byte would lose the
    // k.
    EXPECT_EQ(cprintf("%c%c", 0, 'k'), 2);
    EXPECT_EQ(screen.at(kLeft, kTop).ch, 0);
    EXPECT_EQ(screen.at(kLeft + 1, kTop).ch, 'k');
}

// The message window: a four-row window written with "\r\n %s" from its
// last row keeps the last four lines, oldest at the top; a line longer than
// the window writes its rest over its beginning.
TEST_F(ConsoleTest, MessageWindowPattern) {
    select_no_wrap();
    const char* lines[] = {"one", "two", "three", "four", "five"};
    for (const char* line : lines) {
        // Setting the window sends the cursor home, so the move to row 4 must follow it; only from
        // the last row does the line feed scroll. The window opened afterwards spans the full
        // height for whatever is drawn next.
        window(2, 21, 78, 24);
        textattr(0x31);
        gotoxy(2, 4);
        cprintf("\r\n %s", line);
        window(2, 1, 78, 25);
    }
    EXPECT_EQ(screen.text_at(2, 21, 6), " two  ") << screen.dump_text();
    EXPECT_EQ(screen.text_at(2, 22, 6), " three");
    EXPECT_EQ(screen.text_at(2, 23, 6), " four ");
    EXPECT_EQ(screen.text_at(2, 24, 6), " five ");
    EXPECT_EQ(screen.at(2, 24).attr, 0x31);
    EXPECT_EQ(screen.at(1, 24), (Cell{'#', 0x07}));
    EXPECT_EQ(screen.at(79, 24), (Cell{'#', 0x07}));

    window(2, 21, 78, 24);
    gotoxy(2, 4);
    // The 76 letters a fill columns 3 to 78. B then lands on the leading blank in column 2 and C
    // on the first a, and "five" has moved up only one row.
    cprintf("\r\n %s", std::string(76, 'a').append("BC").c_str());
    EXPECT_EQ(screen.text_at(2, 24, 3), "BCa");
    EXPECT_EQ(screen.at(78, 24).ch, 'a');
    EXPECT_EQ(screen.text_at(2, 23, 6), " five ");
}

}  // namespace
}  // namespace pc
