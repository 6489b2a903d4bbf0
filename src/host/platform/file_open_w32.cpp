// The data file's opener on Windows: a name Windows takes for a device (COM1,
// NUL, \\.\COM5) is refused unopened (opening a serial port raises its modem
// lines), and what is opened must be a file on a disk.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "host/platform/file_open.h"
#include "host/platform/win32_error.h"

namespace host {

pc::OpenedFile open_data_file(const char* path) {
    pc::OpenedFile opened;
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n > 0 && n < sizeof full && std::string(full).starts_with("\\\\.\\")) {
        opened.not_regular = "a device";
        return opened;
    }
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        opened.error_number = errno_of_win32(GetLastError());
        return opened;
    }
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        opened.not_regular = "not a file on a disk";
        return opened;
    }
    opened.size = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        opened.error_number = EMFILE;
        return opened;
    }
    opened.file = _fdopen(fd, "rb");
    if (opened.file == nullptr) {
        opened.error_number = errno;
        _close(fd);
    }
    return opened;
}

}  // namespace host
