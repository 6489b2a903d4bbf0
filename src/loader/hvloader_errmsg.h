#pragma once
// Shows the run's last message: grey-on-black cleared window, the text in
// white on red at its top-left corner, the cursor left at column 2, row 10.
void _error_msg(const char* s);
