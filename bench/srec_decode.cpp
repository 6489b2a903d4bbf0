#include "srec_decode.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "global/srecdec.h"
#include "loader/hvloader_lines.h"

namespace kxbench {

std::uint64_t decode_file(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) throw std::runtime_error("cannot open " + path);
    char line[kSRecLineSize];
    SRD_RET ret;
    std::uint64_t lines = 0;
    for (;;) {
        const int got = ReadSRecLine(in.get(), line, sizeof line);
        if (got == SREC_LINE_END) break;
        if (got != SREC_LINE_OK || srdDecodeRec(line, &ret) < 0) {
            throw std::runtime_error("srdDecodeRec refused line " + std::to_string(lines + 1));
        }
        ++lines;
    }
    return lines;
}

}  // namespace kxbench
