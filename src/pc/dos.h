#pragma once
// The DOS-like surface that the loader's code calls. Every function acts on
// Machine::current(). Port accesses and the waits are delivery points:
// pending interrupts run there.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pc/file_replace.h"  // files: replace_file
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/text_screen.h"

namespace pc {

// --- CPU, ports, vectors ---------------------------------------------------
// Inline: the serial driver's interrupt handler makes several a character.
inline std::uint8_t inportb(std::uint16_t port) {
    return Machine::current_in(port);
}
inline void outportb(std::uint16_t port, std::uint8_t value) {
    Machine::current_out(port, value);
}
InterruptHandler getvect(int interrupt_number);
void setvect(int interrupt_number, InterruptHandler handler);
// Calls a saved handler as the INT instruction would (flags pushed first).
void call_handler(InterruptHandler handler);
// The stand-in for HLT: returns after the next interrupt has been delivered.
// Inline: the loader's waiting loops come here for every character.
inline void wait_for_interrupt() {
    Machine::current().wait_for_interrupt();
}

// --- BIOS --------------------------------------------------------------------
// Interrupt 14h, function 0: initialise serial port `port_index` (0 = COM1)
// with the BIOS parameter byte (rate in bits 7-5, parity 4-3, stop bits 2,
// word length 1-0). Returns the BIOS status word (line status << 8 | modem status).
std::uint16_t bios_serial_init(int port_index, std::uint8_t params);
// Interrupt 16h: key waiting / read key (ASCII in the low byte, scan code high).
bool bios_key_waiting();
std::uint16_t bios_read_key();

// --- time, sound, program end -------------------------------------------
void delay(unsigned milliseconds);
void sound(unsigned hz);
void nosound();
[[noreturn]] void exit_program(int status);

// --- keyboard (conio) ---------------------------------------------------
// Inline: the loader's waiting loops look at the keyboard each time round.
inline int kbhit() {
    Machine& m = Machine::current();
    if (m.keyboard().has_pending_scan()) return 1;
    m.delivery_point();
    return m.keyboard().key_waiting() ? 1 : 0;
}
// Waits for a key. A key without an ASCII code reads as 0, then its scan code.
int getch();

// --- text console (conio) -----------------------------------------------
void window(int left, int top, int right, int bottom);
void clrscr();
void clreol();
void gotoxy(int x, int y);
int wherex();
int wherey();
void textattr(int attribute);
void textcolor(int color);
void textbackground(int color);
void set_cursor_shape(CursorShape shape);
// Text past the window's right edge goes back to its left edge, same row.
void select_no_wrap();
void select_direct_video();
int putch(int c);
int cputs(const char* text);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vcprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// --- standard output (plain console lines) --------------------------------
// As DOS writes handle 1 to the screen: at the cursor, "\n" becomes CR LF.
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dos_puts_raw(const char* text);  // no newline added

// --- standard error ----------------------------------------------------------
// DOS handle 2: not drawn on the screen; the host shows it once the screen
// has closed (see Machine::set_stderr_observer).
int dos_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- files -------------------------------------------------------------------
// A regular file read whole into memory the machine holds, so that what the
// program checks and what it later uses are the same bytes, whatever happens
// to the file meanwhile (the machine's file-read observer sees them).
// Anything but a regular file is refused unread and without blocking (a FIFO
// without a writer, a terminal, a directory).
enum {
    READ_FILE_OK = 0,
    READ_FILE_CANNOT_OPEN,  // error_number says why
    READ_FILE_NOT_REGULAR,  // kind says what it is
    READ_FILE_TOO_LARGE,    // more than the caller's bound; size is what was seen
    READ_FILE_READ_ERROR,   // error_number says why
};
struct FileRead {
    int result = READ_FILE_CANNOT_OPEN;
    int error_number = 0;
    const char* kind = "";  // "a directory", "a FIFO", "a character device", ...
    std::uint64_t size = 0;
    // READ_FILE_OK: the file's bytes, valid until the next read_file or
    // release_file on this machine. Not NUL-terminated.
    const char* data = nullptr;
};
FileRead read_file(const char* path, std::size_t max_size);
// A regular file opened for reading as a stream, with read_file's checks
// (so nothing else is ever opened, nor waited for); nullptr otherwise, with
// `why` saying why (its result, error_number and kind).
std::FILE* open_regular_file(const char* path, FileRead& why);
// Gives the memory of the file read back.
void release_file();

}  // namespace pc
