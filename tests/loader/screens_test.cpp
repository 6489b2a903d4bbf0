// The loader's screens, cell by cell: title bar, menu box, the drawing
// primitives, the loader status screen and its step updates, the message
// window, the progress tape, and the orderly exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "global/cparser.h"
#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader_direct.h"
#include "loader/hvloader_globals.h"
#include "loader/ld_codes.h"
#include "loader/timer.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/text_screen.h"
#include "support/test_line.h"

namespace {

using pc::Cell;

// Gives each test its own simulated machine and freshly reset loader state. The loader draws
// through the current machine and keeps its state in globals, so the constructor installs the
// machine and then runs the resets; otherwise one test's ports, counts or windows would carry into
// the next.
class ScreensTest : public ::testing::Test {
  protected:
    ScreensTest() {
        pc::Machine::set_current(&machine);
        reset_hvld_men_state();
        reset_hvloader_globals_state();
        reset_serial_state();
        reset_timer_state();
    }
    ~ScreensTest() override {
        // Runs for ports 1 to 4 whether or not the test opened them, and while the machine is
        // still current. The driver's port table is global and outlives the fixture's machine.
        for (std::int16_t port = 1; port <= 4; ++port) restore_serial(port);
        pc::Machine::set_current(nullptr);
    }

    // Columns and rows count from 1, column first. The loader's dsp_ functions take the row first:
    // dsp_char(175, 4, 24, ...) is read back with at(24, 4).
    Cell at(int col, int row) const { return machine.screen().at(col, row); }
    std::string text(int col, int row, int length) const {
        return machine.screen().text_at(col, row, length);
    }
    // Streamed into failure messages; the leading newline starts the screen picture on a line of
    // its own.
    std::string dump() const {
        return std::string("\n")
            .append(machine.screen().dump_text())
            .append(machine.screen().dump_attributes());
    }
    // Tests fill with '#' before drawing, so a cell that still holds '#' proves that nothing was
    // written there.
    void fill_screen(Cell cell) { machine.screen().fill(1, 1, 80, 25, cell); }

    // What the loader screen shows once LoaderMenu has drawn it.
    void draw_loader_screen(CONFIG_PARAMS* config) {
        // TotalLines and LdBaudRate have to be set before this call, since the line count and the
        // baud rate on the screen come from those globals and not from config.
        InitLoaderMenu(config);
        InitMsgWindow();
        dsp_char(175, 4, 24, 0x9F);
        dsp_data(static_cast<std::uint32_t>(config->CommPort), 13, 41, 0x1F, "%d");
        dsp_data(LdBaudRate, 14, 41, 0x1F, "%ld");
    }

    pc::Machine machine;
};

// Fields not named here are zero. The screen shows the receiver port as a letter counted from 'A',
// so 0 stands for 'A', 1 for 'B', and -1 comes out as '@'.
CONFIG_PARAMS Config(std::int16_t comm_port, std::int16_t rcvr_port) {
    CONFIG_PARAMS config{};
    config.CommPort = comm_port;
    config.RcvrPort = rcvr_port;
    return config;
}

// The version text is 15 characters from column 66, so its last one lands exactly in column 80.
// Writing there through a window can wrap or scroll, which would push the title off row 1.
TEST_F(ScreensTest, TitleBarEndsInColumn80WithoutScrolling) {
    _msg_window("left over from before");  // narrows the output window
    PrepareMenuBox();
    EXPECT_EQ(text(1, 1, 29), " Quendar Halvo Program Loader") << dump();
    EXPECT_EQ(text(66, 1, 15), "V0.07  10/08/98") << dump();
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(at(col, 1).attr, 0x70) << col << dump();
    // The title takes columns 1 to 29, so column 30 is the first cell of the gap and must still
    // carry the bar's attribute.
    EXPECT_EQ(at(30, 1), (Cell{' ', 0x70}));
    // Nothing scrolled, and the whole screen was cleared to blue.
    for (int row = 2; row <= 25; ++row)
        for (int col = 1; col <= 80; col += 79)
            ASSERT_EQ(at(col, row).ch, ' ') << col << "," << row << dump();
    // The mask keeps only the background bits, here blue; the foreground of a blank cell is left
    // open.
    EXPECT_EQ(at(1, 24).attr & 0x70, 0x10);
    EXPECT_EQ(at(80, 24).attr & 0x70, 0x10);
    EXPECT_EQ(machine.screen().cursor_shape(), pc::CursorShape::hidden);
}

// The face covers columns 13 to 66 and rows 5 to 18. Its shadow lies two columns right and one row
// down, reaching column 68 and row 19. The double-line frame runs from 15,6 to 64,17, and the
// single-line separators on rows 9 and 15 stay inside it, at columns 16 to 63.
TEST_F(ScreensTest, MenuBoxFaceShadowFrameAndSeparators) {
    PrepareMenuBox();
    build_menu_box(2);
    const struct {
        int col, row;
        Cell cell;
    } cases[] = {
        {13, 5, {0xDB, 0x03}},  {66, 5, {0xDB, 0x03}},  {13, 18, {0xDB, 0x03}},
        {66, 18, {0xDB, 0x03}}, {14, 9, {0xDB, 0x03}},  {40, 7, {0xDB, 0x03}},
        {67, 6, {0xDB, 0x10}},  {68, 19, {0xDB, 0x10}}, {15, 19, {0xDB, 0x10}},
        {66, 19, {0xDB, 0x10}}, {15, 6, {201, 0x3F}},   {64, 6, {187, 0x3F}},
        {15, 17, {200, 0x3F}},  {64, 17, {188, 0x3F}},  {16, 6, {205, 0x3F}},
        {63, 17, {205, 0x3F}},  {15, 7, {186, 0x3F}},   {64, 16, {186, 0x3F}},
        {15, 9, {186, 0x3F}},   {16, 9, {196, 0x3F}},   {63, 9, {196, 0x3F}},
        {16, 15, {196, 0x3F}},  {63, 15, {196, 0x3F}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(c.col, c.row), c.cell) << c.col << "," << c.row << dump();
    // Outside the box and its shadow: the blue background.
    const std::pair<int, int> outside[] = {{12, 5}, {67, 5}, {14, 19}, {69, 6}, {13, 20}};
    // 67,5 and 14,19 are the cells just before the shadow begins on the right and at the bottom,
    // so they fix its offset.
    for (const auto& [col, row] : outside)
        EXPECT_EQ(at(col, row).ch, ' ') << col << "," << row << dump();
}

TEST_F(ScreensTest, DspLineEmptyLongAndControlCharacters) {
    fill_screen({'#', 0x07});
    dsp_line("", 3, 5, 0x1F);
    EXPECT_EQ(text(1, 3, 80), std::string(80, '#'));

    // 85 characters from column 1 are five too many for the row; the surplus is dropped.
    dsp_line(std::string(85, 'x').c_str(), 4, 1, 0x1F);
    EXPECT_EQ(text(1, 4, 80), std::string(80, 'x')) << dump();
    EXPECT_EQ(text(1, 5, 5), "#####") << "no wrap to the next row";

    // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
    // and 'e' is one.
    dsp_line(
        "ab\ncd\x07"
        "e\xAF",
        6, 10, 0x4E);
    // Control characters draw nothing but still use up their column. From column 10 the newline
    // falls on column 12 and the bell on column 15, and both keep their '#'.
    EXPECT_EQ(text(10, 6, 8), "ab#cd#e\xAF") << dump();
    EXPECT_EQ(at(12, 6), (Cell{'#', 0x07}));
    EXPECT_EQ(at(17, 6), (Cell{0xAF, 0x4E}));
    EXPECT_TRUE(machine.speaker().bells().empty());
}

// "%d" and "%4x" use only the low 16 bits, as a 16-bit int would: 0x00012345 becomes 0x2345, shown
// as 9029, and 0xFFFF shows as -1. "%ld" takes all 32 bits as signed.
TEST_F(ScreensTest, DspDataFormats) {
    const struct {
        std::uint32_t data;
        const char* format;
        std::string shown;
    } cases[] = {
        {115200, "%ld", "115200"},
        {0xFFFFFFFFu, "%ld", "-1"},
        {0x00012345u, "%d", "9029"},
        {0xFFFFu, "%d", "-1"},
        {0, "%4x", "   0"},
        {0x00011A2Bu, "%4x", "1a2b"},
        {0xAB, "%4x", "  ab"},
        {'A' - 1, "%c", "@"},
        {1234, " %6ld lines", "   1234 lines"},
    };
    int row = 2;
    for (const auto& c : cases) {
        fill_screen({'#', 0x07});
        dsp_data(c.data, static_cast<std::uint16_t>(row), 5, 0x1F, c.format);
        // Reads one cell more than expected; the '#' there shows that nothing was written past the
        // value.
        EXPECT_EQ(text(5, row, static_cast<int>(c.shown.size()) + 1), c.shown + "#")
            << c.format << dump();
        EXPECT_EQ(at(5, row).attr, 0x1F);
    }

    // Receiver text is data, never a format; formats no screen uses show nothing.
    fill_screen({'#', 0x07});
    dsp_data("%n%s%x", 3, 5, 0x1F, "%s");
    EXPECT_EQ(text(5, 3, 7), "%n%s%x#");
    // These four calls pair a value with a format that is unknown, has two conversions or does not
    // fit the argument's type. Row 4 must keep its fill.
    dsp_data(7, 4, 5, 0x1F, "%f");
    dsp_data(7, 4, 5, 0x1F, "%d%d");
    dsp_data(7, 4, 5, 0x1F, "%s");
    dsp_data("x", 4, 5, 0x1F, "%d");
    EXPECT_EQ(text(1, 4, 80), std::string(80, '#'));
}

// Scan code 72 is the up arrow and 80 the down arrow. The result is the new index, wrapped at both
// ends: up from 0 of 5 gives 4, down from 4 gives 0, and a single item always gives 0.
TEST_F(ScreensTest, MenuUpDownWrapsAndRedrawsTheOldItem) {
    const char* const items[] = {"zero", "one", "two", "three", "four"};
    const struct {
        int cur, direction, count, expected;
    } cases[] = {
        {0, 72, 5, 4}, {4, 80, 5, 0}, {2, 72, 5, 1}, {2, 80, 5, 3},
        {0, 72, 1, 0}, {0, 80, 1, 0}, {3, 75, 5, 4},  // any other scan code moves down
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuUpDown(c.cur, c.direction, c.count, items, 10, 20), c.expected)
            << c.cur << " " << c.direction << " " << c.count;

    fill_screen({'#', 0x1F});
    MenuUpDown(3, 80, 5, items, 10, 20);
    // Item 3 of a list that starts on row 10 is on row 13. It is the item being left, so it is
    // redrawn in color_11.
    EXPECT_EQ(text(20, 13, 6), "three#") << dump();
    EXPECT_EQ(at(20, 13).attr, color_11);
}

TEST_F(ScreensTest, LoaderStatusScreen) {
    TotalLines = 1234;
    LdBaudRate = 115200;
    CONFIG_PARAMS config = Config(2, -1);
    draw_loader_screen(&config);

    const struct {
        int col, row, attr;
        std::string text;
    } cases[] = {
        {1, 1, 0x70, " Quendar Halvo Program Loader"},
        {66, 1, 0x70, "V0.07  10/08/98"},
        {24, 4, 0x9F, "\xAF"},
        {26, 4, 0x4E, "SETTING UP INTERFACE"},
        {26, 6, 0x1E, "PREPARING TO SEND PROGRAM"},
        {26, 8, 0x1E, "LOADING MEMORY:"},
        {43, 8, 0x1F, "   1234 lines"},
        {26, 9, 0x17, std::string(20, '\xB0')},
        {26, 11, 0x1E, "CLEANING UP"},
        {26, 13, 0x1F, "PC COM port:"},
        {41, 13, 0x1F, "2"},
        {26, 14, 0x1F, "Baud rate:"},
        {41, 14, 0x1F, "115200"},
        {26, 15, 0x1F, "Receiver port:"},
        {41, 15, 0x1F, "@"},
        {26, 17, 0x1F, "Receiver Serial ID #: "},
        {26, 18, 0x1F, "Current Firmware Version in Receiver: "},
        {26, 20, 0x1F, "Current Application Checksum:"},
        {56, 20, 0x1F, "   0"},
        {1, 21, 0x31, std::string(80, ' ')},
        {1, 24, 0x31, std::string(80, ' ')},
        {1, 25, 0x17, std::string(62, ' ') + "Press ESC to exit" + " "},
    };
    for (const auto& c : cases) {
        const int length = static_cast<int>(c.text.size());
        EXPECT_EQ(text(c.col, c.row, length), c.text) << c.col << "," << c.row << dump();
        // Attributes are compared cell by cell, blanks included, so a gap in a coloured row is
        // found too.
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(at(c.col + i, c.row).attr, c.attr) << c.col + i << "," << c.row << dump();
    }
    // The tape takes columns 26 to 45; the cells on both sides must be blank.
    EXPECT_EQ(at(46, 9).ch, ' ') << "the tape is 20 cells";
    EXPECT_EQ(at(25, 9).ch, ' ');
}

// A message leaves the output window starting at column 2, which would shift later drawing one
// column to the right. The step updates must still hit the columns they were first drawn on.
TEST_F(ScreensTest, StepUpdatesAfterAMessageLandOnTheirScreenColumns) {
    TotalLines = 10;
    CONFIG_PARAMS config = Config(1, -1);
    draw_loader_screen(&config);
    _msg_window("PC: Send RID");

    DispSendInfo();
    // The old marker is blanked but its cell keeps the attribute 0x9F.
    EXPECT_EQ(at(24, 4), (Cell{' ', 0x9F})) << dump();
    EXPECT_EQ(at(24, 6), (Cell{175, 0x9F}));
    EXPECT_EQ(text(26, 6, 25), "PREPARING TO SEND PROGRAM");
    EXPECT_EQ(at(26, 6).attr, 0x4E);
    EXPECT_EQ(at(50, 6).attr, 0x4E);
    EXPECT_EQ(at(25, 6).ch, ' ');

    config.RcvrPort = 1;
    UpdateLoaderMenu(&config);
    EXPECT_EQ(at(41, 15), (Cell{'B', 0x1F})) << dump();
    EXPECT_EQ(at(42, 15), (Cell{' ', 0x1F}));

    _msg_window("LOADING....");
    _load_status_show();
    EXPECT_EQ(at(24, 6), (Cell{' ', 0x9F})) << dump();
    EXPECT_EQ(at(24, 8), (Cell{175, 0x9F}));
    EXPECT_EQ(text(26, 8, 15), "LOADING MEMORY:");
    EXPECT_EQ(at(26, 8).attr, 0x4E);
    // The step's label ends in column 40 and the count starts at 43, so highlighting the label
    // must leave the count alone.
    EXPECT_EQ(text(43, 8, 13), "     10 lines") << "the count is not overwritten";

    DispCleanupInfo();
    EXPECT_EQ(at(24, 8), (Cell{' ', 0x9F})) << dump();
    EXPECT_EQ(at(24, 11), (Cell{175, 0x9F}));
    EXPECT_EQ(text(26, 11, 11), "CLEANING UP");
    EXPECT_EQ(at(36, 11).attr, 0x4E);
    // Every step highlighted, one marker.
    for (int row : {4, 6, 8, 11}) EXPECT_EQ(at(26, row).attr, 0x4E) << row;
    for (int row : {4, 6, 8}) EXPECT_EQ(at(24, row).ch, ' ') << row;
}

// DispCleanupInfo takes the marker off row 8 only, counting on _load_status_show to have moved it
// there from row 6. When the load ends before that call, row 6 keeps its marker beside the new one
// on row 11.
TEST_F(ScreensTest, LoadEndedEarlyLeavesTwoMarkers) {
    CONFIG_PARAMS config = Config(1, 0);
    draw_loader_screen(&config);
    _msg_window("START_LOAD refused");
    DispSendInfo();
    DispCleanupInfo();
    EXPECT_EQ(at(24, 6), (Cell{175, 0x9F})) << dump();
    EXPECT_EQ(at(24, 11), (Cell{175, 0x9F}));
    EXPECT_EQ(at(24, 8).ch, ' ');
    EXPECT_EQ(at(26, 8).attr, 0x1E) << "LOADING MEMORY: was never reached";
}

TEST_F(ScreensTest, MessageWindowScrollsAndNeverWraps) {
    CONFIG_PARAMS config = Config(1, 0);
    draw_loader_screen(&config);
    for (const char* line : {"one", "two", "three", "four", "five"}) _msg_window(line);
    const char* expected[] = {"two", "three", "four", "five"};
    // Each message scrolls rows 21 to 24 up and is written on row 24 from column 3. After five
    // messages "one" is gone and row 21 holds "two".
    for (int row = 21; row <= 24; ++row) {
        const std::string shown = expected[row - 21];
        EXPECT_EQ(text(2, row, 77), " " + shown + std::string(76 - shown.size(), ' '))
            << row << dump();
        EXPECT_EQ(at(2, row).attr, 0x31);
        EXPECT_EQ(at(1, row), (Cell{' ', 0x31})) << "column 1 stays outside";
        EXPECT_EQ(at(79, row), (Cell{' ', 0x31}));
    }
    EXPECT_EQ(text(26, 20, 29), "Current Application Checksum:") << "row 20 untouched";

    // 80 characters: 76 from column 3, the rest from column 2 over the start.
    std::string long_line;
    for (int i = 0; i < 80; ++i) long_line += static_cast<char>('A' + i % 26);
    _msg_window(long_line.c_str());
    // Column 6 holds the character with index 3, because index 0 went to column 3; indexes 3 to 75
    // fill the row up to column 78.
    EXPECT_EQ(text(6, 24, 73), long_line.substr(3, 73)) << dump();
    // Characters 77 to 80 land on columns 2 to 5, over the leading blank
    // and the first three.
    EXPECT_EQ(text(2, 24, 4), long_line.substr(76, 4));
    EXPECT_EQ(text(2, 23, 5), " five") << "only one scroll";
    EXPECT_EQ(at(80, 24).ch, ' ');

    // The line break at the end scrolls the text from row 24 up to row 23. With the scroll before
    // the text, "five" moves from row 23 to row 21.
    _msg_window_s("\nPC: Send Cmd:  %s\r\n", "CHKSUM");
    EXPECT_EQ(text(3, 23, 21), "PC: Send Cmd:  CHKSUM") << dump();
    EXPECT_EQ(text(2, 24, 77), std::string(77, ' ')) << "bottom row left empty";
    EXPECT_EQ(at(2, 24).attr, 0x31);
    EXPECT_EQ(text(2, 21, 5), " five") << "scrolled twice";
    // The next message scrolls once more, so a blank row stands between.
    _msg_window("next");
    EXPECT_EQ(text(2, 24, 5), " next");
    EXPECT_EQ(text(2, 23, 77), std::string(77, ' '));
    EXPECT_EQ(text(3, 22, 21), "PC: Send Cmd:  CHKSUM");

    // The window they leave is columns 2 to 78 of the whole height.
    dsp_char('*', 3, 1, 0x1F);
    EXPECT_EQ(at(2, 3).ch, '*');
}

TEST_F(ScreensTest, TapeFillsEveryCellUpToTheCurrentOne) {
    CONFIG_PARAMS config = Config(1, 0);
    TotalLines = 10;  // a header line, 8 data lines, a termination line
    draw_loader_screen(&config);
    _msg_window("LOADING....");
    for (int line = 2; line <= 9; ++line) {
        _update_tape(line);
        const int n = 2 * (line + 1);
        EXPECT_EQ(current_pos, n);
        for (int cell = 1; cell <= 20; ++cell) {
            const Cell expected{0xB0, static_cast<std::uint8_t>(cell <= n ? 0x4F : 0x17)};
            ASSERT_EQ(at(25 + cell, 9), expected) << "line " << line << " cell " << cell << dump();
        }
        char percent[16];
        std::snprintf(percent, sizeof percent, "%5.1f%%", 10.0 * (line + 1));
        EXPECT_EQ(text(49, 9, 6), percent) << dump();
        EXPECT_EQ(at(49, 9).attr, 0x17);
        EXPECT_EQ(at(54, 9).attr, 0x17);
    }
}

TEST_F(ScreensTest, TapeClampsAtTheEndAndDrawsNothingWithoutLines) {
    CONFIG_PARAMS config = Config(1, 0);
    TotalLines = 10;  // a header line and 9 data lines: the last record is line 10
    draw_loader_screen(&config);
    _msg_window("LOADING....");
    _update_tape(10);
    EXPECT_EQ(current_pos, 20);
    EXPECT_EQ(at(45, 9), (Cell{0xB0, 0x4F})) << dump();
    EXPECT_EQ(at(46, 9), (Cell{' ', 0x17})) << "nothing right of the tape";
    EXPECT_EQ(at(47, 9), (Cell{' ', 0x17}));
    EXPECT_EQ(text(49, 9, 6), "100.0%");

    TotalLines = 0;
    draw_loader_screen(&config);
    _msg_window("LOADING....");
    // With TotalLines at 0 there is no quotient to show, so the calls must leave every character
    // and attribute as they were.
    const std::string before = machine.screen().dump_text() + machine.screen().dump_attributes();
    _update_tape(0);
    _update_tape(5);
    EXPECT_EQ(machine.screen().dump_text() + machine.screen().dump_attributes(), before);
}

// The progress is drawn only when what it shows changes, yet after every
// record it shows what "%5.1f%%" prints of the quotient, with the tape red up
// to its cell; ties of the tenths included, where the double lies on the tie
// (1 of 16 lines is 6.25%), just under it (3 of 2000 is 0.15%) or just over
// it (9 of 2000 is 0.45%). A loader screen drawn anew gets the whole
// progress again.
TEST_F(ScreensTest, ProgressShowsWhatPrintfPrintsAfterEveryRecord) {
    CONFIG_PARAMS config = Config(1, 0);
    // 32767 is the largest count that fits the 16-bit TotalLines.
    for (int total : {16, 333, 2000, 32767}) {
        TotalLines = static_cast<std::int16_t>(total);
        draw_loader_screen(&config);
        _msg_window("LOADING....");
        for (int line = 0; line < total; ++line) {
            _update_tape(line);
            char percent[16];
            std::snprintf(percent, sizeof percent, "%5.1f%%", (line + 1) * 100.0 / total);
            ASSERT_EQ(text(49, 9, 6), percent) << line << " of " << total;
            const int n = current_pos;
            // The integer division rounds down, so a cell turns red only once its whole share is
            // loaded: with 333 lines the first 16 records fill none, and the 17th gives 340 / 333
            // = 1.
            ASSERT_EQ(n, (line + 1) * 20 / total);
            // With no cell filled, 25 + n would be the blank column left of the tape; with all 20
            // filled, 26 + n would be the one right of it.
            if (n > 0) {
                ASSERT_EQ(at(25 + n, 9), (Cell{0xB0, 0x4F})) << line << " of " << total;
            }
            if (n < 20) {
                ASSERT_EQ(at(26 + n, 9), (Cell{0xB0, 0x17})) << line << " of " << total;
            }
        }
    }
    draw_loader_screen(&config);
    _msg_window("LOADING....");
    // The last update already showed this same full progress. The redraw wiped it, so a single
    // call for the last line has to paint all 20 cells and the percentage again.
    _update_tape(32766);
    for (int cell = 1; cell <= 20; ++cell) ASSERT_EQ(at(25 + cell, 9), (Cell{0xB0, 0x4F})) << cell;
    EXPECT_EQ(text(49, 9, 6), "100.0%");
}

TEST_F(ScreensTest, CleanExitRestoresTheConsoleAndBeeps) {
    CONFIG_PARAMS config = Config(1, 0);
    draw_loader_screen(&config);
    _msg_window("Done");
    // Makes a data file look open, so that the check for a null fp below means something.
    fp = &DataFile;
    const pc::Nanos start = machine.now();

    CleanExit(0);  // returns

    EXPECT_EQ(fp, nullptr);
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(at(col, row), (Cell{' ', 0x07})) << col << "," << row << dump();
    EXPECT_EQ(machine.screen().cursor_shape(), pc::CursorShape::normal);
    // One beep is two entries: 800 Hz at the moment of the call and 0, tone off, 300 ms later.
    const std::vector<pc::Tone> beep = {{start, 800}, {start + 300 * pc::kMillisecond, 0}};
    EXPECT_EQ(machine.speaker().tones(), beep);
    // The whole screen is the window again.
    pc::gotoxy(1, 1);
    pc::cputs("x");
    EXPECT_EQ(at(1, 1).ch, 'x');

    // A non-zero argument ends the program, which the simulated machine turns into a ProgramExit
    // exception carrying ExitStatus.
    ExitStatus = EXIT_ESC;
    try {
        CleanExit(1);
        ADD_FAILURE() << "CleanExit(1) returned";
    } catch (const pc::ProgramExit& exit) {
        EXPECT_EQ(exit.status, EXIT_ESC);
    }
    // The second exit beeped as well, adding its own on and off entries to the first two.
    EXPECT_EQ(machine.speaker().tones().size(), 4u);

    // Without a user (batch) the end has no tone to wait out.
    DirectLoad = 1;
    const pc::Nanos batch_end = machine.now();
    CleanExit(0);
    EXPECT_EQ(machine.now(), batch_end);
    EXPECT_EQ(machine.speaker().tones().size(), 4u);
    // DirectLoad is a global and outlives this test, so it is set back by hand.
    DirectLoad = 0;
}

// Moving the driver closes the old port, then opens the new one with the same buffers and 8N1 at
// the given rate. The result is the new port number, or negative on failure.
TEST_F(ScreensTest, ChangeComPortMovesTheDriver) {
    pc::TestLine line1(machine);
    pc::TestLine line2(machine);
    machine.attach_serial_line(1, line1);
    machine.attach_serial_line(2, line2);
    ASSERT_EQ(do_serial_hw_initialization(1, 9600, 8, 1, 0, SerialInBuf, kSerialInBufSize,
                                          SerialOutBuf, kSerialOutBufSize),
              1);

    EXPECT_EQ(change_com_port(1, 2, 19200), 2);
    EXPECT_EQ(DCBArr[1].uart_base, 0) << "COM1 closed";
    EXPECT_NE(DCBArr[2].uart_base, 0);
    EXPECT_EQ(DCBArr[2].serial_incoming_bufferp, SerialInBuf);
    EXPECT_EQ(DCBArr[2].serial_outgoing_bufferp, SerialOutBuf);
    EXPECT_EQ(line2.settings().baud, 19200u);
    EXPECT_EQ(line2.settings().data_bits, 8);
    EXPECT_EQ(line2.settings().stop_bits, 1);
    EXPECT_EQ(line2.settings().parity, pc::Parity::none);

    EXPECT_LT(change_com_port(2, 5, 19200), 0) << "no COM5";
    // The old port is closed even when the new one cannot be opened, so after a failed change
    // neither is open.
    EXPECT_EQ(DCBArr[2].uart_base, 0);
}

}  // namespace
