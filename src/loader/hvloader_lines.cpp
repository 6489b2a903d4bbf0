#include "loader/hvloader_lines.h"

#include <cstring>

int ReadSRecLine(std::FILE* file, char* line, int size) {
    if (size < 2) return SREC_LINE_END;
    line[0] = '\0';
    if (file == nullptr || std::fgets(line, size, file) == nullptr) {
        line[0] = '\0';
        return SREC_LINE_END;
    }
    std::size_t cnt = std::strlen(line);
    const bool has_lf = cnt > 0 && line[cnt - 1] == '\n';
    const bool whole = has_lf || std::feof(file);
    if (has_lf) line[--cnt] = '\0';
    // The CR of a CR LF line end, as text mode on the PC takes it away.
    if (cnt > 0 && line[cnt - 1] == '\r') line[--cnt] = '\0';
    return whole ? SREC_LINE_OK : SREC_LINE_LONG;
}
