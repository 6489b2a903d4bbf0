#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/screen/terminal_view_impl.h"
#include "host/screen/terminal_view_posix.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/text_screen.h"
#include "support/pty_child.h"

// Last: the key codes; its macros must not reach the headers above.
#include <curses.h>

namespace {

TEST(TerminalView, AttributeColours) {
    // The low four bits of an attribute are the foreground, with bit 3 as bold; bits 4 to 6 are
    // the background and bit 7 is blinking. 0x9F is thus bold white on blue, blinking. The PC
    // counts blue as 1 and red as 4, curses the other way round, so the numbers cannot be passed
    // through.
    struct Case {
        std::uint8_t attr;
        host::CellStyle style;
    };
    const Case cases[] = {
        {0x1F, {COLOR_WHITE, COLOR_BLUE, true, false}},
        {0x4E, {COLOR_YELLOW, COLOR_RED, true, false}},
        {0x9F, {COLOR_WHITE, COLOR_BLUE, true, true}},
        {0x70, {COLOR_BLACK, COLOR_WHITE, false, false}},
        {0x07, {COLOR_WHITE, COLOR_BLACK, false, false}},
        {0x0F, {COLOR_WHITE, COLOR_BLACK, true, false}},
        {0x03, {COLOR_CYAN, COLOR_BLACK, false, false}},
        {0x3E, {COLOR_YELLOW, COLOR_CYAN, true, false}},
        {0x06, {COLOR_YELLOW, COLOR_BLACK, false, false}},  // brown
        {0x25, {COLOR_MAGENTA, COLOR_GREEN, false, false}},
        {0xCF, {COLOR_WHITE, COLOR_RED, true, true}},
        {0x08, {COLOR_BLACK, COLOR_BLACK, true, false}},  // dark grey
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::cell_style(c.attr), c.style) << std::hex << "attribute 0x" << int(c.attr);
    }
}

// Without colours: what the screens tell apart by colour stays apart where it
// matters, and the screen's own blue stays plain.
TEST(TerminalView, MonochromeKeepsTheSelectionVisible) {
    struct Case {
        std::uint8_t attr;
        host::MonoStyle style;
        const char* what;
    };
    const Case cases[] = {
        {0x3F, {true, true, false}, "a menu item, on cyan"},
        {0x1F, {false, true, false}, "the selected item, on blue"},
        {0x1E, {false, true, false}, "the screen, on blue"},
        {0x70, {true, false, false}, "the title bar, black on light grey"},
        {0x07, {false, false, false}, "the plain console"},
        {0x4F, {false, true, false}, "the tape and a closing message, on red"},
        {0x2F, {true, true, false}, "green"},
        {0x6E, {true, true, false}, "brown"},
        {0x5F, {false, true, false}, "magenta"},
        {0x9E, {false, true, true}, "blinking on blue"},
        {0x31, {true, false, false}, "the key note's keys, blue on cyan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::mono_style(c.attr), c.style) << c.what;
    }
    EXPECT_NE(host::mono_style(0x3F), host::mono_style(0x1F));
}

// The message of a surface too small for the screen, in the lines it holds:
// broken at blanks, a word longer than a line cut, no more lines than rows.
TEST(TerminalView, MessageBrokenIntoTheLinesASmallSurfaceHolds) {
    struct Case {
        const char* text;
        int columns;
        int rows;
        std::vector<std::string> lines;
    };
    const std::string message = host::too_small_message("kxloader", "console window", 30, 25);
    const Case cases[] = {
        {message.c_str(),
         30,
         25,
         {"kxloader needs a console", "window of at least 80x25 (this", "one is 30x25)"}},
        {message.c_str(), 80, 25, {message}},
        {"a bb  ccc", 4, 5, {"a bb", "ccc"}},
        {"abcdefgh ij", 3, 9, {"abc", "def", "gh", "ij"}},
        {"a b c d", 1, 2, {"a", "b"}},
        {"a b", 0, 5, {}},
        {"a b", 5, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::lines_within(c.text, c.columns, c.rows), c.lines)
            << c.text << " in " << c.columns << "x" << c.rows;
    }
}

TEST(TerminalView, KeysIntoTheKeyBuffer) {
    struct Case {
        int code;
        pc::Key key;
    };
    // A key is a character and a scan code. Arrows and function keys have character 0 and are told
    // apart by the scan code; printable characters come with scan code 0. CR, LF and KEY_ENTER
    // must all give the same Enter, and 127 the same Backspace as KEY_BACKSPACE.
    const Case cases[] = {
        {KEY_UP, {0, 72}},
        {KEY_DOWN, {0, 80}},
        {KEY_LEFT, {0, 75}},
        {KEY_RIGHT, {0, 77}},
        {KEY_F(1), {0, 59}},
        {KEY_F(10), {0, 68}},
        {'\r', {13, 0x1C}},
        {'\n', {13, 0x1C}},
        {KEY_ENTER, {13, 0x1C}},
        {27, {27, 0x01}},
        {KEY_BACKSPACE, {8, 0x0E}},
        {127, {8, 0x0E}},
        {'q', {'q', 0}},
        {'Q', {'Q', 0}},
        {'7', {'7', 0}},
        {' ', {' ', 0}},
        {'~', {'~', 0}},
    };
    for (const Case& c : cases) {
        const auto key = host::key_from_curses(c.code);
        ASSERT_TRUE(key.has_value()) << "code " << c.code;
        EXPECT_EQ(*key, c.key) << "code " << c.code;
    }
    // Events that are no keys, zero, and bytes from 0x80 up, such as the first byte of a UTF-8
    // character, must put nothing into the key buffer.
    for (int code : {KEY_RESIZE, KEY_MOUSE, 0, 0x80, 0xC3}) {
        EXPECT_FALSE(host::key_from_curses(code).has_value()) << "code " << code;
    }
}

TEST(TerminalView, FinalScreenTextTrimsBlanksAndEmptyRows) {
    pc::TextScreen screen;
    const char* message = "Program aborted!";
    for (int i = 0; message[i] != '\0'; ++i) {
        // Columns and rows count from 1. The text goes into row 2, so the untouched row 1 must
        // come out as an empty line.
        screen.set(1 + i, 2, pc::Cell{static_cast<std::uint8_t>(message[i]), 0x07});
    }
    // The codes 201 and 205 are box-drawing characters of the PC's character set and come out as
    // U+2554 and U+2550. The two unused columns before them stay as spaces, since blanks are
    // trimmed only at the end of a row.
    screen.set(3, 4, pc::Cell{201, 0x3F});
    screen.set(4, 4, pc::Cell{205, 0x3F});
    screen.set(5, 4, pc::Cell{0xFF, 0x3F});  // a blank at the row's end
    // A cell with character 0 counts as blank, so row 5 is empty and is dropped with the rows
    // below it.
    screen.set(1, 5, pc::Cell{0, 0x07});
    EXPECT_EQ(host::screen_text(screen), "\nProgram aborted!\n\n  \u2554\u2550\n");
    EXPECT_EQ(host::screen_text(pc::TextScreen{}), "");
}

TEST(TerminalView, WithoutATerminalTheViewStaysOut) {
    if (host::TerminalView::terminal_available()) GTEST_SKIP() << "running on a terminal";
    pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
    host::TerminalView view(machine);
    machine.screen().set(1, 1, pc::Cell{'X', 0x1F});
    // Lets the machine run for a moment after the change, so that an active view would have had
    // time to draw.
    machine.run_until(machine.now() + pc::kMillisecond);
    EXPECT_FALSE(view.active());
}

// What a view on a pseudo-terminal writes while `body` runs its machine.
std::string view_output(const std::function<void(pc::Machine&)>& body) {
    kxtest::PtyChild child([&] {
        pc::Machine machine(pc::Machine::Options{.clock = pc::ClockKind::real});
        pc::Machine::set_current(&machine);
        {
            host::TerminalView view(machine);
            body(machine);
            if (!view.active()) return 2;
        }
        pc::Machine::set_current(nullptr);
        return 0;
    });
    const int status = child.wait(std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return child.output();
}

// A receiver whose replies are full of BEL bytes: the terminal's bell rings
// once per BellLimit::kMinGap at most, and the exit beep rings all the same.
TEST(TerminalView, BellCharactersAreLimitedTheExitBeepIsNot) {
    const std::string out = view_output([](pc::Machine& machine) {
        pc::cputs("screen");
        // About 1000 BEL characters within less than one gap: one bell.
        const pc::Nanos end = machine.now() + host::BellLimit::kMinGap * 4 / 5;
        while (machine.now() < end) {
            pc::cputs("\a\a\a\a\a");
            pc::delay(1);
        }
        pc::sound(800);  // the exit beep, within the same gap
        pc::delay(10);
        pc::nosound();
    });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 2);
}

// A flood of resizes (SIGWINCH): a whole repaint at most once per
// kResizeGap, not one each (200 repaints of 80x25 would be near 400 KB).
TEST(TerminalView, ResizesAreRedrawnAtMostOncePerGap) {
    const std::string out = view_output([](pc::Machine& machine) {
        for (int row = 1; row <= 25; ++row) pc::cputs("a line of text all across the screen\r\n");
        const pc::Nanos end = machine.now() + host::TerminalView::kResizeGap * 2;
        while (machine.now() < end) {
            raise(SIGWINCH);
            pc::delay(1);
        }
    });
    EXPECT_LT(out.size(), 40'000u);
}

}  // namespace
