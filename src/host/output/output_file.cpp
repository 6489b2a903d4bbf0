/*
 * Words the message for a short write and computes where a torn append began, without touching a
 * file.
 */
#include "host/output/output_file.h"

namespace host {

std::string short_write(std::size_t written, std::size_t size) {
    return "only " + std::to_string(written) + " of " + std::to_string(size) +
           " bytes written (is the disk full?)";
}

std::optional<std::uint64_t> torn_piece_start(std::uint64_t end, std::uint64_t size_now,
                                              std::uint64_t written) {
    // Without end < written the subtraction could wrap; end 120, written 20 gives 100.
    if (written == 0 || end < written || size_now != end) return std::nullopt;
    return end - written;
}

}  // namespace host
