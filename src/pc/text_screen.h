#pragma once
// The 80x25 colour text screen: cells of a code page 437 character and an
// attribute byte (bits 0-3 foreground, 4-6 background, 7 blink). Positions
// are (column, row) from 1 at the top left.
#include <cstdint>
#include <string>

namespace pc {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

enum class CursorShape { hidden, normal, solid };

class TextScreen {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    static constexpr bool in_range(int column, int row) {
        return column >= 1 && column <= kColumns && row >= 1 && row <= kRows;
    }

    // Out-of-range positions read as a blank and are ignored when written.
    Cell at(int column, int row) const;
    void set(int column, int row, Cell cell);
    // Rectangles are inclusive; the part outside the screen is ignored.
    void fill(int left, int top, int right, int bottom, Cell cell);
    // Scrolls the rectangle up one row; the new bottom row is blank in attr.
    void scroll_up(int left, int top, int right, int bottom, std::uint8_t attr);

    void set_cursor(int column, int row);
    int cursor_column() const { return cursor_col_; }
    int cursor_row() const { return cursor_row_; }
    void set_cursor_shape(CursorShape shape);
    CursorShape cursor_shape() const { return cursor_shape_; }

    // Bumped on every change (cells, cursor position or shape), so a view
    // redraws only when needed.
    std::uint64_t version() const { return version_; }

    // Characters of one row as bytes (code page 437), 80 of them; an
    // out-of-range row gives an empty string.
    std::string row_bytes(int row) const;
    // Up to `length` characters from (column, row) rightwards, within the row.
    std::string text_at(int column, int row, int length) const;
    // For test failure messages: the screen as text (bytes outside 32..126
    // as '.'), and the attributes as hex, one row a line.
    std::string dump_text() const;
    std::string dump_attributes() const;

  private:
    Cell cells_[kRows][kColumns];
    int cursor_col_ = 1;
    int cursor_row_ = 1;
    CursorShape cursor_shape_ = CursorShape::normal;
    std::uint64_t version_ = 0;
};

}  // namespace pc
