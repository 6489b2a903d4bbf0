// The conio and standard-output part of the DOS-like surface: all of it acts
// on the current machine's console.
#include <cstdio>
#include <cstring>

#include "pc/console.h"
#include "pc/dos.h"

namespace pc {
namespace {

Console& con() {
    return Machine::current().console();
}

// One formatted write is at most this long; the rest is cut off (a screen
// line is 80 cells; only a long name, escaped, comes near it).
constexpr std::size_t kFormatBuffer = 512;

// Formats into `buffer` and returns the number of bytes it holds (a "%c" of
// 0 counts, so the result is not strlen), or -1 on a format error. A line
// that is cut still ends as a line, when its format ends one.
int format_bounded(char (&buffer)[kFormatBuffer], const char* format, va_list args) {
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return -1;
    if (n < static_cast<int>(sizeof buffer)) return n;
    const std::size_t length = std::strlen(format);
    if (length > 0 && format[length - 1] == '\n') buffer[sizeof buffer - 2] = '\n';
    return static_cast<int>(sizeof buffer) - 1;
}

}  // namespace

void window(int left, int top, int right, int bottom) {
    con().window(left, top, right, bottom);
}
void clrscr() {
    con().clrscr();
}
void clreol() {
    con().clreol();
}
void gotoxy(int x, int y) {
    con().gotoxy(x, y);
}
int wherex() {
    return con().wherex();
}
int wherey() {
    return con().wherey();
}
void textattr(int attribute) {
    con().textattr(static_cast<std::uint8_t>(attribute));
}
void textcolor(int color) {
    con().textcolor(color);
}
void textbackground(int color) {
    con().textbackground(color);
}
void set_cursor_shape(CursorShape shape) {
    con().set_cursor_shape(shape);
}
void select_no_wrap() {
    con().set_wrap(false);
}
void select_direct_video() {
    con().set_direct_video(true);
}

int putch(int c) {
    con().put(static_cast<std::uint8_t>(c));
    return c & 0xFF;
}

int cputs(const char* text) {
    const std::size_t length = std::strlen(text);
    con().write(text, length);
    return length == 0 ? 0 : static_cast<unsigned char>(text[length - 1]);
}

int vcprintf(const char* format, va_list args) {
    char buffer[kFormatBuffer];
    const int n = format_bounded(buffer, format, args);
    if (n > 0) con().write(buffer, static_cast<std::size_t>(n));
    return n;
}

int cprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vcprintf(format, args);
    va_end(args);
    return n;
}

int dos_printf(const char* format, ...) {
    char buffer[kFormatBuffer];
    va_list args;
    va_start(args, format);
    const int n = format_bounded(buffer, format, args);
    va_end(args);
    if (n > 0) con().write_stdout(buffer, static_cast<std::size_t>(n));
    return n;
}

int dos_eprintf(const char* format, ...) {
    char buffer[kFormatBuffer];
    va_list args;
    va_start(args, format);
    const int n = format_bounded(buffer, format, args);
    va_end(args);
    if (n > 0) Machine::current().notify_stderr(buffer, static_cast<std::size_t>(n));
    return n;
}

int dos_puts_raw(const char* text) {
    const std::size_t length = std::strlen(text);
    con().write_stdout(text, length);
    return static_cast<int>(length);
}

}  // namespace pc
