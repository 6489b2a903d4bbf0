#pragma once
// What the program sets up on its platform before anything else: the data
// file's opener (file_open.h) and the flushes of written files to the disk
// (file_sync.h). On POSIX systems also: SIGPIPE and SIGXFSZ
// ignored, and
// closed standard descriptors put on /dev/null. On Windows: the record files' replacement
// (MoveFileEx, as rename does not replace there) and their exclusive creation (CreateFile's
// CREATE_NEW, as the C library ignores fopen's "x"), and UTF-8 for text
// written to the console.
namespace host {

// false: the program cannot start, and has nowhere to tell why.
bool prepare_platform();

// Whether the program was started with standard output closed (on POSIX
// systems it is /dev/null since prepare_platform): what is meant for it
// alone, the report of --report=-, would be lost without a word.
bool standard_output_closed();

}  // namespace host
