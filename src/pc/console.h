#pragma once
// The conio-style console on the text screen: an output window, a cursor
// inside it, the current attribute. Output rules: CR to the window's left
// edge; LF one row down in the same column, scrolling the window on its last
// row; BS one column left unless at the left edge; BEL beeps and writes
// nothing; any other byte is written and the cursor moves right. Past the
// right edge the cursor goes back to the left edge of the same row in no-wrap
// mode (what the loader selects); in the default wrap mode it goes to the
// left edge of the next row, scrolling the window on its last row, as a
// teletype does. Cursor positions are relative to the window; a position
// outside it is ignored. The screen's cursor follows the console's.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "pc/text_screen.h"

namespace pc {

class Machine;

// One byte of console output as it is about to be written: the cursor and
// the window in screen coordinates. Lets the host follow the program's
// lines without a screen (batch output) and tests collect them.
struct ConsoleWrite {
    std::uint8_t ch;
    int column, row;
    int left, top, right, bottom;
    bool from_stdout;  // DOS standard output (also seen by the stdout observer)
};

class Console {
  public:
    using WriteObserver = std::function<void(const ConsoleWrite&)>;

    Console(Machine& machine, TextScreen& screen);

    // Screen coordinates; an empty or off-screen rectangle is ignored.
    // The cursor goes to the window's top-left corner.
    void window(int left, int top, int right, int bottom);
    // Clears the window in the current attribute; cursor to its top-left.
    void clrscr();
    // Clears from the cursor to the window's right edge; the cursor stays.
    void clreol();
    // Window-relative, from 1; a position outside the window is ignored.
    void gotoxy(int x, int y);
    int wherex() const;
    int wherey() const;
    void textattr(std::uint8_t attribute) { attr_ = attribute; }
    // Foreground 0-15, plus 128 for blink: sets bits 0-3 and 7.
    void textcolor(int color);
    // Background 0-7: sets bits 4-6 only.
    void textbackground(int color);
    std::uint8_t attribute() const { return attr_; }
    void set_cursor_shape(CursorShape shape);
    void set_wrap(bool wrap) { wrap_ = wrap; }
    bool wrap() const { return wrap_; }
    // The emulated screen is always written directly; kept for the record.
    void set_direct_video(bool direct) { direct_video_ = direct; }
    bool direct_video() const { return direct_video_; }

    // Output with the rules above.
    void put(std::uint8_t c);
    void write(const char* text, std::size_t length);
    // DOS standard output: "\n" is written as CR LF; the text as given is
    // also passed to the machine's stdout observer.
    void write_stdout(const char* text, std::size_t length);

    // Counts the program's own drawing (clears and output other than DOS
    // standard output): a host can tell a screen the program drew from one
    // that holds nothing but standard output text.
    std::uint64_t drawing_count() const { return drawing_count_; }

    // Sees every byte written, control bytes included. One observer.
    void set_write_observer(WriteObserver observer) { observer_ = std::move(observer); }
    // Told of every clrscr, with the window in screen coordinates, before
    // the window is cleared (what it held can still be read). One observer.
    using ClearObserver = std::function<void(int left, int top, int right, int bottom)>;
    void set_clear_observer(ClearObserver observer) { clear_observer_ = std::move(observer); }

    int left() const { return left_; }
    int top() const { return top_; }
    int right() const { return right_; }
    int bottom() const { return bottom_; }

  private:
    void line_feed();
    void move_to(int column, int row);  // screen coordinates

    Machine& machine_;
    TextScreen& screen_;
    int left_ = 1, top_ = 1, right_ = TextScreen::kColumns, bottom_ = TextScreen::kRows;
    int column_ = 1, row_ = 1;  // the cursor, screen coordinates
    std::uint8_t attr_ = 0x07;
    bool wrap_ = true;
    bool direct_video_ = false;
    bool in_stdout_ = false;
    std::uint64_t drawing_count_ = 0;
    WriteObserver observer_;
    ClearObserver clear_observer_;
};

}  // namespace pc
