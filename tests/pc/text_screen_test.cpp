/*
 * Pins down the rules of an 80 by 25 text screen addressed from 1, column before row. Each test
 * starts from a fresh screen, writes cells through single sets, fills or scrolls, then reads them
 * back as cells, text or dumps. A version number ties these together: it must move when contents
 * or cursor change and hold still otherwise.
 */
#include "pc/text_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pc {
namespace {

TEST(TextScreenTest, OutOfRangePositionsReadBlankAndAreIgnored) {
    TextScreen screen;
    const std::uint64_t before = screen.version();
    const struct { int column, row; } outside[] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}};
    for (const auto& p : outside) {
        screen.set(p.column, p.row, Cell{'X', 0x4F});
        EXPECT_EQ(screen.at(p.column, p.row), Cell{}) << p.column << "," << p.row;
    }
    EXPECT_EQ(screen.version(), before);
    // Searching the whole dump catches a write that wrapped, such as column 81 of row 1 landing in
    // column 1 of row 2.
    EXPECT_EQ(screen.dump_text().find('X'), std::string::npos) << screen.dump_text();

    // The corners are in range.
    screen.set(1, 1, Cell{'a', 0x1E});
    screen.set(80, 25, Cell{'z', 0x9F});
    EXPECT_EQ(screen.at(1, 1), (Cell{'a', 0x1E}));
    EXPECT_EQ(screen.at(80, 25), (Cell{'z', 0x9F}));
}

TEST(TextScreenTest, VersionBumpsOnlyOnChange) {
    TextScreen screen;
    std::uint64_t v = screen.version();
    // A fresh screen already has its cursor at 1,1 in the normal shape, so these calls change
    // nothing.
    screen.set(3, 3, Cell{});  // already blank
    screen.set_cursor(1, 1);
    screen.set_cursor_shape(CursorShape::normal);
    EXPECT_EQ(screen.version(), v);

    screen.set(3, 3, Cell{'q', 0x07});
    EXPECT_GT(screen.version(), v);
    v = screen.version();
    screen.set_cursor(2, 1);
    EXPECT_GT(screen.version(), v);
    v = screen.version();
    screen.set_cursor_shape(CursorShape::hidden);
    EXPECT_GT(screen.version(), v);
    v = screen.version();
    screen.fill(1, 1, 2, 2, Cell{'#', 0x10});
    EXPECT_GT(screen.version(), v);
    v = screen.version();
    screen.scroll_up(1, 1, 2, 2, 0x10);
    EXPECT_GT(screen.version(), v);
}

TEST(TextScreenTest, FillAndScrollStayInsideTheirRectangle) {
    TextScreen screen;
    screen.fill(1, 1, 80, 25, Cell{'.', 0x07});
    screen.set(3, 2, Cell{'a', 0x11});
    screen.set(3, 3, Cell{'b', 0x22});
    // Columns 3 to 4, rows 2 to 3: 'b' moves up over 'a', and row 3 is blanked with attribute
    // 0x31.
    screen.scroll_up(3, 2, 4, 3, 0x31);
    EXPECT_EQ(screen.at(3, 2), (Cell{'b', 0x22}));
    EXPECT_EQ(screen.at(3, 3), (Cell{' ', 0x31}));
    EXPECT_EQ(screen.at(4, 3), (Cell{' ', 0x31}));
    EXPECT_EQ(screen.at(5, 3), (Cell{'.', 0x07}));
    EXPECT_EQ(screen.at(3, 4), (Cell{'.', 0x07}));
    EXPECT_EQ(screen.at(3, 1), (Cell{'.', 0x07}));

    // A rectangle reaching past the screen is clipped to it.
    screen.fill(79, 24, 200, 200, Cell{'#', 0x4F});
    // Ten characters are asked for, but only columns 77 to 80 exist, so four come back.
    EXPECT_EQ(screen.text_at(77, 25, 10), "..##");
    EXPECT_EQ(screen.at(78, 24).ch, '.');
}

TEST(TextScreenTest, RowBytesAndDumps) {
    TextScreen screen;
    screen.set(1, 2, Cell{'H', 0x1F});
    screen.set(2, 2, Cell{175, 0x9F});
    screen.set(3, 2, Cell{0, 0x07});
    const std::string row = screen.row_bytes(2);
    ASSERT_EQ(row.size(), 80u);
    // Plain char may be signed, which would make 175 compare as negative.
    EXPECT_EQ(static_cast<unsigned char>(row[1]), 175);
    EXPECT_EQ(row[2], '\0');
    EXPECT_TRUE(screen.row_bytes(26).empty());

    const std::string text = screen.dump_text();
    // A dumped row is 80 characters plus a newline, so row 2 starts at offset 81; bytes 175 and 0
    // show as dots.
    const std::string line2 = text.substr(81, 80);
    EXPECT_EQ(line2.substr(0, 4), "H.. ");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    const std::string attrs = screen.dump_attributes();
    EXPECT_EQ(attrs.substr(attrs.find('\n') + 1, 11), "1F 9F 07 07");
}

}  // namespace
}  // namespace pc
