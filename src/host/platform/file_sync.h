#pragma once
// Flushing what the program wrote to the disk, so that a power loss cannot
// take it back: a file's data, and the directory entry that names it (after
// a rename, or a file created). Installed for the record files and kxsim's
// images by prepare_platform() (pc/file_replace.h); the run report uses them
// too.
#include <cstdio>

namespace host {

// What `file` holds, its C buffer flushed first by the caller. 0, else an
// errno value.
int sync_file(std::FILE* file);

// The directory that holds `path`. 0, else an errno value; 0 too where the
// file system has no way to flush a directory (it refuses the call).
int sync_parent_directory(const char* path);

}  // namespace host
