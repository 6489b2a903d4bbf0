#pragma once
// The run's closing message on its cleared screen.

constexpr int kClosingMsgSize = 81;

// The last line of the closing message shown, for whoever reports on the
// run; empty until one is shown.
extern char ClosingMsg[kClosingMsgSize];

// Shows the run's last message: grey-on-black cleared window, the text in
// white on red at its top-left corner, the cursor left at column 2, row 10.
// When the load left the receiver's flash with part of a program, a line
// below the message says so.
void _error_msg(const char* s);

// One more line of the closing message, under the lines shown before.
void _error_msg_line(const char* s);

// The line that says the receiver's flash holds part of a program (a
// START_LOAD went out and the load did not complete), else null.
const char* FlashStateMsg();
// Writes it at the start of `row` of the output window, if there is one.
void _flash_state_msg(int row);

// The lines of the closing screen, by row, for a host that shows no screen:
// the closing message, the lines under it, the word of the receiver's
// flash. None before the closing screen (a run ended by a signal).
int ClosingLineCount();
const char* ClosingLine(int i);  // i from 0; "" for a row left empty

void reset_hvloader_errmsg_state();
