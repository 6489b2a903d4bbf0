#pragma once
// Writing a file so that nothing is lost or followed on the way: the new
// contents go into a new file in the same directory, created exclusively (a
// link planted at that name is never followed), written, flushed to the disk
// and closed, and only then put in place of the old file, after which the
// directory is flushed to the disk too. A crash or a power loss leaves the
// old file or the new one, never half of either nor an empty one; a link at
// the target's name is replaced by the file, never written through. On any
// failure the new file is removed and the old one is left as it was.
//
// Some steps differ between systems, and a platform installs its own at
// start-up: creating the new file exclusively (fopen's "x" is C11, which not
// every C library honours: Windows' msvcrt ignores it), putting the new file
// in place (std::rename replaces an existing file on POSIX systems but fails
// on Windows, which has MoveFileEx with MOVEFILE_REPLACE_EXISTING), and
// flushing a file and a directory to the disk (standard C has no call for
// either).
#include <cstddef>
#include <cstdio>
#include <string>

namespace pc {

// Replaces the contents of the file at `path` with `size` bytes of `data`.
// Returns 0 when written, else the errno value of the step that failed
// (the last, the directory's flush, leaves the new file in place).
int replace_file(const char* path, const void* data, std::size_t size);

// replace_file in its two steps, for files that change together: every new
// file is written before any is put in place, so a write that fails (a full
// disk) leaves all the old files as they were.
// Writes the data to a new file beside `path` and names it in `temp`.
// Returns 0, else the errno value (and no new file is left).
int write_new_file(const char* path, const void* data, std::size_t size, std::string& temp);
// Puts the new file `temp` in place of `path`; removes it when that fails.
// Returns 0, else the errno value.
int put_new_file(const std::string& temp, const char* path);
// Flushes the directory entry of `path` to the disk, once the new files of
// that directory are in place. Returns 0, else the errno value (the files
// are in place, but a power loss may still take them back).
int sync_directory_of(const char* path);
// Removes a new file that is not to be put in place.
void discard_new_file(const std::string& temp);

// Puts the file `from` in place of `to` (replacing `to` when it exists);
// returns 0, else an errno value.
using FileReplacer = int (*)(const char* from, const char* to);
// nullptr restores the default, std::rename.
void set_file_replacer(FileReplacer replacer);

// Flushes what was written to `file` (its C buffer already flushed) to the
// disk; returns 0, else an errno value.
using FileSyncer = int (*)(std::FILE* file);
// Flushes the directory that holds `path` to the disk, so that a file just
// renamed into it stays there; returns 0, else an errno value.
using DirectorySyncer = int (*)(const char* path);
// nullptr restores the defaults, which flush nothing.
void set_file_syncers(FileSyncer file, DirectorySyncer directory);

// Creates the file `path` for writing only when nothing is at that name yet
// (not even a link); returns the open file, or nullptr with errno set
// (EEXIST: something is there).
using NewFileCreator = std::FILE* (*)(const char* path);
// nullptr restores the default, std::fopen(path, "wbx").
void set_new_file_creator(NewFileCreator creator);

}  // namespace pc
