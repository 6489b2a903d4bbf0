#pragma once
// Writing a file so that nothing is lost or followed on the way: the new
// contents go into a new file in the same directory, created exclusively (a
// link planted at that name is never followed), written and closed, and only
// then put in place of the old file. A crash leaves the old file or the new
// one, never half of either; a link at the target's name is replaced by the
// file, never written through. On any failure the new file is removed and
// the old one is left as it was.
//
// Putting the new file in place is the one step that differs between
// systems: std::rename replaces an existing file on POSIX systems but fails
// on Windows. A platform whose rename does not replace installs its own
// replacer at start-up (Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING).
#include <cstddef>
#include <string>

namespace pc {

// Replaces the contents of the file at `path` with `size` bytes of `data`.
// Returns 0 when written, else the errno value of the step that failed.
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
// Removes a new file that is not to be put in place.
void discard_new_file(const std::string& temp);

// Puts the file `from` in place of `to` (replacing `to` when it exists);
// returns 0, else an errno value.
using FileReplacer = int (*)(const char* from, const char* to);
// nullptr restores the default, std::rename.
void set_file_replacer(FileReplacer replacer);

}  // namespace pc
