#include "loader/hvloader_lines.h"

#include <cstring>

int ReadSRecLine(SREC_FILE* file, char* line, int size) {
    if (size < 2) return SREC_LINE_END;
    line[0] = '\0';
    if (file == nullptr || file->Text == nullptr || file->Pos >= file->Size) return SREC_LINE_END;

    const char* start = file->Text + file->Pos;
    const std::size_t rest = file->Size - file->Pos;
    const void* lf = std::memchr(start, '\n', rest);
    std::size_t len =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : rest;
    file->Pos += lf != nullptr ? len + 1 : len;
    if (const void* z = std::memchr(start, kTextEndChar, len)) {
        len = static_cast<std::size_t>(static_cast<const char*>(z) - start);
        file->Pos = file->Size;
        if (len == 0) return SREC_LINE_END;
    }
    // The CR of a CR LF line end, as text mode takes it away; a CR that ends
    // the file without an LF is dropped as well.
    if (len > 0 && start[len - 1] == '\r') --len;

    const std::size_t room = static_cast<std::size_t>(size) - 2;
    const std::size_t kept = len < room ? len : room;
    std::memcpy(line, start, kept);
    line[kept] = '\0';
    if (std::memchr(start, '\0', len) != nullptr) return SREC_LINE_NUL;
    return len > room ? SREC_LINE_LONG : SREC_LINE_OK;
}

std::size_t SRecTextEnd(const SREC_FILE* file) {
    if (file == nullptr || file->Text == nullptr) return 0;
    const void* z = std::memchr(file->Text, kTextEndChar, file->Size);
    return z != nullptr ? static_cast<std::size_t>(static_cast<const char*>(z) - file->Text)
                        : file->Size;
}

long CountSRecLines(const SREC_FILE* file) {
    if (file == nullptr || file->Text == nullptr) return 0;
    long lines = 0;
    const char* p = file->Text;
    const char* end = file->Text + SRecTextEnd(file);
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        ++lines;
        if (lf == nullptr) break;
        p = static_cast<const char*>(lf) + 1;
    }
    return lines;
}
