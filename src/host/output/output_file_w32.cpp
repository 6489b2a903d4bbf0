#include <windows.h>

#include "host/output/output_file.h"
#include "host/platform/platform.h"
#include "host/platform/win32_error.h"

namespace host {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::uint64_t size_of(HANDLE h) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// Cuts off the `written` bytes a write just appended to the file that was
// `before` bytes long, while they are still its end: a line another run
// appended meanwhile stays whole. The handle may only append, so the cut
// goes through a second handle on the same file.
void take_back(HANDLE h, std::uint64_t before, std::size_t written) {
    const auto cut = torn_piece_start(before + written, size_of(h), written);
    if (!cut) return;
    const HANDLE writer = ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (writer == INVALID_HANDLE_VALUE) return;  // the torn line stays
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(*cut);
    if (SetFilePointerEx(writer, at, nullptr, FILE_BEGIN)) SetEndOfFile(writer);
    CloseHandle(writer);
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
    const HANDLE h = handle_of(handle_);
    const auto* at = static_cast<const char*>(data);
    // Where this line starts, when nothing else is appended meanwhile.
    const std::uint64_t before = append_ ? size_of(h) : 0;
    std::size_t done = 0;
    while (done < size) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!WriteFile(h, at + done, chunk, &n, nullptr)) {
            const std::string reason = last_win32_reason();
            // A full disk may have taken part of the line first.
            if (append_) take_back(h, before, done + n);
            return reason;
        }
        if (n == 0) return win32_reason(ERROR_WRITE_FAULT);
        done += n;
        // One write of the whole line, or the line is not whole.
        if (append_ && done < size) {
            take_back(h, before, done);
            return short_write(done, size) + "; the line was not kept";
        }
    }
    return {};
}

std::string OutputFile::sync() {
    if (!is_open()) return win32_reason(ERROR_INVALID_HANDLE);
    const HANDLE h = handle_of(handle_);
    if (!append_) return FlushFileBuffers(h) ? std::string() : last_win32_reason();
    // FlushFileBuffers wants GENERIC_WRITE, which an append-only handle lacks;
    // the file's buffers are the same through a second handle on it.
    const HANDLE writer = ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (writer == INVALID_HANDLE_VALUE) return last_win32_reason();
    const std::string reason = FlushFileBuffers(writer) ? std::string() : last_win32_reason();
    CloseHandle(writer);
    return reason;
}

std::string OutputFile::close() {
    if (!is_open()) return {};
    const HANDLE h = handle_of(handle_);
    handle_ = kClosed;
    return CloseHandle(h) ? std::string() : last_win32_reason();
}

}  // namespace host
