// parse_rcvr_resp on an arbitrary reply line, as the line readers leave it
// (at most 100 characters and a NUL), in both display modes. The line lives
// in a block of exactly its size, so any access past its NUL is reported.
// The code is a known one and the data text lies within the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_machine.h"
#include "loader/ld_codes.h"
#include "loader/parser.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool KnownCode(int code) {
    switch (code) {
        case RCVR_ERR:
        case RCVR_ACK:
        case RCVR_NAK:
        case RCVR_LDR:
        case RCVR_READY:
        case RCVR_CHKSUM:
        case RCVR_REC_REJECT:
        case RCVR_PRT:
        case RCVR_RID:
        case RCVR_SID:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::MessageMachine();
    const std::size_t cap = static_cast<std::size_t>(kReplyLineSize) - 1;
    const std::size_t n = size < cap ? size : cap;
    for (int mode = 0; mode <= 1; ++mode) {
        char* line = static_cast<char*>(std::malloc(n + 1));
        std::memcpy(line, data, n);
        line[n] = '\0';
        const std::size_t len = std::strlen(line);
        char* supp = nullptr;
        const int code = parse_rcvr_resp(line, &supp, mode);
        Check(KnownCode(code));
        Check(supp != nullptr && supp >= line && supp <= line + len);
        Check(std::strlen(supp) <= len - static_cast<std::size_t>(supp - line));
        std::free(line);
    }
    return 0;
}
