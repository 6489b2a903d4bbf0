#pragma once
// The message window (rows 21 to 24, columns 2 to 78, attribute 0x31) and the
// load progress on the loader screen.
#include <cstdint>

// A new line in the message window: "\r\n %s" from window column 2, row 4.
void _msg_window(const char* s);
// `format` (with one "%s") filled with p, written where the cursor is left
// on the last row, without starting a new line first.
void _msg_window_s(const char* format, const char* p);

// Marks the step "LOADING MEMORY:" on the loader screen.
void _load_status_show();
// Draws the progress for `count` lines read: tape cells and percentage.
void _update_tape(std::int32_t count);
