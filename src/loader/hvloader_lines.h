#pragma once
// Reading the S-record file line by line, as DOS text mode hands it over:
// the line end ("\n", or "\r\n") is not part of the line. The load and the
// start-up check read the file through this one rule, so a file the check
// accepts is read by the load exactly as it was checked.
#include <cstdio>

// The longest valid S-record line has 514 characters; one more, the line
// end and the NUL fit.
constexpr int kSRecLineSize = 516;

enum {
    SREC_LINE_END = 0,    // end of file (a read error counts as the end)
    SREC_LINE_OK = 1,     // a whole line, without its line end
    SREC_LINE_LONG = -1,  // a piece that is not a whole line: longer than the buffer holds
};

// Reads the next line of `file` into `line` (`size` bytes, at least 2).
// Returns one of the SREC_LINE_ results; `line` is always NUL-terminated.
int ReadSRecLine(std::FILE* file, char* line, int size);
