#pragma once
// Shows the run's last message: grey-on-black cleared window, the text in
// white on red at its top-left corner, the cursor left at column 2, row 10.
// When the load left the receiver's flash with part of a program, a line
// below the message says so.
void _error_msg(const char* s);

// That line, when the receiver's flash holds part of a program (a START_LOAD
// went out and the load did not complete), else null.
const char* FlashStateMsg();
// Writes it at the start of `row` of the output window, if there is one.
void _flash_state_msg(int row);
