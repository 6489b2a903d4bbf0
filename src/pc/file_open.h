#pragma once
// Opening the program's data file for reading, which differs between
// systems: a platform installs its own opener at start-up. Whatever it is,
// read_file (dos.h) has already seen a regular file at the path; the opener
// refuses anything else put there meanwhile without blocking on it (a FIFO,
// a device), as far as its system lets it tell.
#include <cstdint>
#include <cstdio>

namespace pc {

struct OpenedFile {
    std::FILE* file = nullptr;          // open for reading; nullptr: see below
    int error_number = 0;               // could not be opened: why (errno)
    const char* not_regular = nullptr;  // opened, but not a regular file: what it is
    std::uint64_t size = 0;             // the size seen when it was opened
};

using FileOpener = OpenedFile (*)(const char* path);
// nullptr restores the default: std::fopen(path, "rb").
void set_file_opener(FileOpener opener);

}  // namespace pc
