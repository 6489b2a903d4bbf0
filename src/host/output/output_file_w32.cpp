#include <windows.h>

#include "host/output/output_file.h"
#include "host/platform/platform.h"
#include "host/platform/win32_error.h"

namespace host {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::wstring wide(const std::string& path) {
    // Paths come as the program's arguments do: in the ANSI code page.
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

OutputFile::~OutputFile() {
    close();
}

std::string OutputFile::create(const std::string& path) {
    close();
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_win32_reason();
    handle_ = reinterpret_cast<std::intptr_t>(h);
    append_ = false;
    return {};
}

std::string OutputFile::open_append(const std::string& path) {
    close();
    // FILE_APPEND_DATA alone: every write goes to the end of the file whole.
    // The link itself, not what it names: a link is refused below.
    const HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_win32_reason();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    if (!disk || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return "not a regular file";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(h);
        return "a symbolic link (name the file it points to)";
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    append_ = true;
    return {};
}

std::string OutputFile::open_standard_output() {
    close();
    if (standard_output_closed()) return "closed";
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE h = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return last_win32_reason();
    handle_ = reinterpret_cast<std::intptr_t>(h);
    append_ = false;
    return {};
}

// Windows has no name that leads to a process's standard output through links.
bool is_standard_output(const std::string&) {
    return false;
}

std::string OutputFile::write(const void* data, std::size_t size) {
    if (!is_open()) return win32_reason(ERROR_INVALID_HANDLE);
    const auto* at = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!WriteFile(handle_of(handle_), at + done, chunk, &n, nullptr))
            return last_win32_reason();
        if (n == 0) return win32_reason(ERROR_WRITE_FAULT);
        done += n;
        // One write of the whole line, or the line is not whole.
        if (append_ && done < size) return short_write(done, size);
    }
    return {};
}

std::string OutputFile::close() {
    if (!is_open()) return {};
    const HANDLE h = handle_of(handle_);
    handle_ = kClosed;
    return CloseHandle(h) ? std::string() : last_win32_reason();
}

}  // namespace host
