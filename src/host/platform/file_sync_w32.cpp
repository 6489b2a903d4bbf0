#include <io.h>
#include <windows.h>

#include <cerrno>

#include "host/platform/file_sync.h"
#include "host/platform/win32_error.h"

namespace host {

int sync_file(std::FILE* file) {
    const intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) return EBADF;
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(handle))) return 0;
    return errno_of_win32(GetLastError());
}

// A directory cannot be flushed without administrator rights; the records
// are moved into place with MOVEFILE_WRITE_THROUGH, which returns once the
// move is on the disk, and NTFS logs the entries of new files.
int sync_parent_directory(const char*) {
    return 0;
}

}  // namespace host
