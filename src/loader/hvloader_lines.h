#pragma once
// Reading the S-record file line by line, as DOS text mode hands it over,
// from the copy of the file read whole into memory at start-up: the line end
// (LF, or CR LF; at the end of the file also a lone CR) is not part of the
// line, and a Ctrl-Z (0x1A) ends the file, as DOS editors and tools end text
// files with one. The start-up check and the load read the same bytes
// through this one rule, so the load sends exactly what the check accepted.
#include <cstddef>

// The longest valid S-record line has 514 characters; it, the LF and the NUL
// fit, as text mode reads a CR LF line end as a single LF.
constexpr int kSRecLineSize = 516;

// The data file: its text (not NUL-terminated) and where the next line starts.
typedef struct srecFile {
    const char* Text;
    std::size_t Size;
    std::size_t Pos;
} SREC_FILE;

enum {
    SREC_LINE_END = 0,    // end of the file
    SREC_LINE_OK = 1,     // a whole line, without its line end
    SREC_LINE_LONG = -1,  // longer than `size` - 2 characters: cut
    SREC_LINE_NUL = -2,   // holds a NUL byte, which would cut it short
};

// Where text mode ends the file: at its first Ctrl-Z, else at its end.
constexpr char kTextEndChar = 0x1A;
std::size_t SRecTextEnd(const SREC_FILE* file);

// Reads the next line of `file` into `line` (`size` bytes, at least 2) and
// moves past its line end (to the end of the file after a Ctrl-Z). Returns one of the SREC_LINE_
// results; `line` is always NUL-terminated and holds at most `size` - 2 characters of the line.
int ReadSRecLine(SREC_FILE* file, char* line, int size);

// Lines of the file up to its text end: every line end, and a last line
// without one.
long CountSRecLines(const SREC_FILE* file);
