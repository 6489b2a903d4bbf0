#pragma once
// The message window (rows 21 to 24, columns 2 to 78, attribute 0x31) and the
// load progress on the loader screen.
#include <cstdint>

// A new line in the message window: "\r\n %s" from window column 2, row 4.
void _msg_window(const char* s);
// `format` (with one "%s") filled with p, written from window column 2 of the
// last row (screen column 3, row 24), without starting a new line first.
void _msg_window_s(const char* format, const char* p);

// The output window every message leaves: screen columns 2 to 78 of rows 1
// to 25. The load's status updates are drawn in it, so a column passed to
// dsp_char/dsp_line/dsp_data lands one column further right on the screen
// (pass 56 for screen column 57).
void _msg_output_window();

// Marks the step "LOADING MEMORY:" on the loader screen.
void _load_status_show();
// Draws the progress for `count` lines read: tape cells and percentage.
// Fills the tape up to the current cell and never past 100.0% or cell 20;
// draws nothing while TotalLines is 0.
void _update_tape(std::int32_t count);

// The tape and the percentage were drawn over (the loader screen anew): the
// next _update_tape draws them whole, not only what changed.
void _forget_tape();

// Last tape position drawn by _update_tape (0 to 20).
extern int current_pos;
void reset_disp_state();
