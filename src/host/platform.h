#pragma once
// What the program sets up on its platform before anything else: on
// Windows, the record files' replacement (MoveFileEx, as rename does not
// replace there) and their exclusive creation (CreateFile's CREATE_NEW, as
// the C library ignores fopen's "x"), and UTF-8 for text written to the
// console. Nothing on POSIX systems.
namespace host {

void prepare_platform();

}  // namespace host
