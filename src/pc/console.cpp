/*
 * Turns bytes into character cells and cursor moves inside a window of the text screen. Both write
 * calls feed put one byte at a time, and put either acts on a control code or stores a cell in the
 * current attribute. The cursor is held in screen coordinates; gotoxy, wherex and wherey convert
 * from or to window-relative ones.
 */
#include "pc/console.h"

#include "pc/machine.h"
#include "pc/speaker.h"

namespace pc {

Console::Console(Machine& machine, TextScreen& screen) : machine_(machine), screen_(screen) {
    screen_.set_cursor(column_, row_);
}

void Console::window(int left, int top, int right, int bottom) {
    // A rejected rectangle leaves the old window and cursor in force.
    if (left < 1 || top < 1 || right > TextScreen::kColumns || bottom > TextScreen::kRows ||
        left > right || top > bottom) {
        return;
    }
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    move_to(left_, top_);
}

void Console::clrscr() {
    ++drawing_count_;
    if (clear_observer_) clear_observer_(left_, top_, right_, bottom_);
    screen_.fill(left_, top_, right_, bottom_, Cell{' ', attr_});
    move_to(left_, top_);
}

void Console::clreol() {
    ++drawing_count_;
    screen_.fill(column_, row_, right_, row_, Cell{' ', attr_});
}

void Console::gotoxy(int x, int y) {
    // With left_ at 10, x = 1 gives column 10, hence the minus one.
    const int column = left_ + x - 1;
    const int row = top_ + y - 1;
    if (x < 1 || y < 1 || column > right_ || row > bottom_) return;
    move_to(column, row);
}

int Console::wherex() const {
    return column_ - left_ + 1;
}
int Console::wherey() const {
    return row_ - top_ + 1;
}

void Console::textcolor(int color) {
    // Keeps the background bits: attribute 0x17 with color 14 becomes 0x1E. Blink is replaced too,
    // so a color below 128 turns it off.
    attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (color & 0x8F));
}

void Console::textbackground(int color) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((color << 4) & 0x70));
}

void Console::set_cursor_shape(CursorShape shape) {
    screen_.set_cursor_shape(shape);
}

void Console::put(std::uint8_t c) {
    if (!in_stdout_) ++drawing_count_;
    // Runs before the switch, so the observer gets the position the byte is about to act on.
    if (observer_)
        observer_(ConsoleWrite{c, column_, row_, left_, top_, right_, bottom_, in_stdout_});
    switch (c) {
        case 7:
            machine_.speaker().bell(machine_.now());
            return;
        case 8:
            if (column_ > left_) move_to(column_ - 1, row_);
            return;
        case 10:
            line_feed();
            return;
        case 13:
            move_to(left_, row_);
            return;
        default:
            break;
    }
    screen_.set(column_, row_, Cell{c, attr_});
    if (column_ < right_) {
        move_to(column_ + 1, row_);
    } else {
        // Without wrap, further text overwrites this row from its left edge.
        move_to(left_, row_);
        if (wrap_) line_feed();
    }
}

void Console::write(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) put(static_cast<std::uint8_t>(text[i]));
}

void Console::write_stdout(const char* text, std::size_t length) {
    in_stdout_ = true;
    for (std::size_t i = 0; i < length; ++i) {
        // line_feed keeps the column, so the CR must come first.
        if (text[i] == '\n') put('\r');
        put(static_cast<std::uint8_t>(text[i]));
    }
    in_stdout_ = false;
    machine_.notify_stdout(text, length);
}

void Console::line_feed() {
    if (row_ < bottom_) {
        move_to(column_, row_ + 1);
    } else {
        screen_.scroll_up(left_, top_, right_, bottom_, attr_);
    }
}

// Does no range check; callers pass a position inside the window.
void Console::move_to(int column, int row) {
    column_ = column;
    row_ = row;
    screen_.set_cursor(column_, row_);
}

}  // namespace pc
