#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/platform/file_open.h"
#include "host/platform/file_sync.h"
#include "host/platform/platform.h"
#include "host/platform/win32_error.h"
#include "pc/file_replace.h"

namespace host {

namespace {

// The link itself is replaced, never written through: MoveFileEx moves the
// new file onto the name.
int move_replacing(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return errno_of_win32(GetLastError());
}

// Created here or not at all, whatever is at that name (a link included).
std::FILE* create_new(const char* path) {
    const HANDLE h =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of_win32(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

UINT g_output_code_page = 0;

void restore_code_page() {
    if (g_output_code_page != 0) SetConsoleOutputCP(g_output_code_page);
}

}  // namespace

bool prepare_platform() {
    pc::set_file_replacer(move_replacing);
    pc::set_new_file_creator(create_new);
    pc::set_file_opener(open_data_file);
    pc::set_file_syncers(sync_file, sync_parent_directory);
    // The program writes UTF-8 (batch lines, messages); a console shows it so.
    g_output_code_page = GetConsoleOutputCP();
    if (g_output_code_page != 0 && g_output_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_code_page);
    else
        g_output_code_page = 0;
    return true;
}

bool standard_output_closed() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out == nullptr || out == INVALID_HANDLE_VALUE;
}

}  // namespace host
