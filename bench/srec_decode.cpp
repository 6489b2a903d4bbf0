/*
 * Counts the lines of an S-record file by decoding each one with the loader's own reader and
 * decoder, inside a machine that exists only for the call.
 */
#include "srec_decode.h"

#include <stdexcept>

#include "global/srecdec.h"
#include "loader/hvloader_check.h"
#include "loader/hvloader_lines.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace kxbench {

std::uint64_t decode_file(const std::string& path) {
    pc::Machine machine;
    pc::Machine::set_current(&machine);
    struct Current {
        // Declared after machine, so it is destroyed first: the pointer is cleared while the
        // machine still exists, also when an exception is thrown.
        ~Current() { pc::Machine::set_current(nullptr); }
    } current;
    const pc::FileRead read = pc::read_file(path.c_str(), kMaxDataFileSize);
    if (read.result != pc::READ_FILE_OK) throw std::runtime_error("cannot read " + path);
    SREC_FILE file = {read.data, static_cast<std::size_t>(read.size), 0};
    char line[kSRecLineSize];
    SRD_RET ret;
    std::uint64_t lines = 0;
    for (;;) {
        const int got = ReadSRecLine(&file, line, sizeof line);
        if (got == SREC_LINE_END) break;
        if (got != SREC_LINE_OK || srdDecodeRec(line, &ret) < 0) {
            throw std::runtime_error("srdDecodeRec refused line " + std::to_string(lines + 1));
        }
        ++lines;
    }
    return lines;
}

}  // namespace kxbench
