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

namespace pc {

// Replaces the contents of the file at `path` with `size` bytes of `data`.
// Returns 0 when written, else the errno value of the step that failed.
int replace_file(const char* path, const void* data, std::size_t size);

// Puts the file `from` in place of `to` (replacing `to` when it exists);
// returns 0, else an errno value.
using FileReplacer = int (*)(const char* from, const char* to);
// nullptr restores the default, std::rename.
void set_file_replacer(FileReplacer replacer);

}  // namespace pc
