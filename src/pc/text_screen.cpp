/*
 * Keeps a grid of character cells that callers address from 1 and the array stores from 0, so the
 * public coordinates lose one on each access. Single positions are range-checked and rectangles
 * are clipped. Writers raise the version counter that a view can poll, while the const readers and
 * dumps leave it alone.
 */
#include "pc/text_screen.h"

#include <algorithm>

namespace pc {

Cell TextScreen::at(int column, int row) const {
    if (!in_range(column, row)) return Cell{};
    return cells_[row - 1][column - 1];
}

void TextScreen::set(int column, int row, Cell cell) {
    if (!in_range(column, row)) return;
    Cell& target = cells_[row - 1][column - 1];
    if (target == cell) return;
    target = cell;
    ++version_;
}

void TextScreen::fill(int left, int top, int right, int bottom, Cell cell) {
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, kColumns);
    bottom = std::min(bottom, kRows);
    // One flag for the whole rectangle: a fill raises the version once at most, and not at all if
    // each cell already matched.
    bool changed = false;
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            Cell& target = cells_[row - 1][column - 1];
            changed = changed || target != cell;
            target = cell;
        }
    }
    if (changed) ++version_;
}

void TextScreen::scroll_up(int left, int top, int right, int bottom, std::uint8_t attr) {
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, kColumns);
    bottom = std::min(bottom, kRows);
    // An empty rectangle must stop here, since the copy and fill below would get a reversed range
    // or a wrong row.
    if (left > right || top > bottom) return;
    for (int row = top; row < bottom; ++row) {
        // With row counted from 1, cells_[row] is the row below it: row 1 takes index 1 into index
        // 0. Going downwards reads each row before it is overwritten.
        std::copy(&cells_[row][left - 1], &cells_[row][right], &cells_[row - 1][left - 1]);
    }
    std::fill(&cells_[bottom - 1][left - 1], &cells_[bottom - 1][right], Cell{' ', attr});
    ++version_;
}

// The position is stored unchecked, so it may lie off the screen.
void TextScreen::set_cursor(int column, int row) {
    if (column == cursor_col_ && row == cursor_row_) return;
    cursor_col_ = column;
    cursor_row_ = row;
    ++version_;
}

void TextScreen::set_cursor_shape(CursorShape shape) {
    if (shape == cursor_shape_) return;
    cursor_shape_ = shape;
    ++version_;
}

std::string TextScreen::row_bytes(int row) const {
    if (row < 1 || row > kRows) return {};
    return text_at(1, row, kColumns);
}

std::string TextScreen::text_at(int column, int row, int length) const {
    std::string text;
    if (!in_range(column, row)) return text;
    // Column 78 with length 10 ends at 80, giving three characters; a length of zero or less ends
    // before column and gives none.
    const int end = std::min(kColumns, column + std::max(length, 0) - 1);
    for (int c = column; c <= end; ++c)
        text.push_back(static_cast<char>(cells_[row - 1][c - 1].ch));
    return text;
}

std::string TextScreen::dump_text() const {
    std::string out;
    out.reserve(kRows * (kColumns + 1));
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const std::uint8_t ch = cells_[row][column].ch;
            out.push_back(ch >= 32 && ch < 127 ? static_cast<char>(ch) : '.');
        }
        out.push_back('\n');
    }
    return out;
}

std::string TextScreen::dump_attributes() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Each cell takes two digits plus a space or the newline, so 240 bytes a row.
    out.reserve(kRows * kColumns * 3);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const std::uint8_t attr = cells_[row][column].attr;
            if (column > 0) out.push_back(' ');
            out.push_back(kHex[attr >> 4]);
            out.push_back(kHex[attr & 0x0F]);
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace pc
