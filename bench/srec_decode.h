#pragma once
// The S-record file read and decoded the way the loader reads it: read whole
// into the machine's memory (pc::read_file), then line by line from that
// copy and decoded, for timing against objcopy.
#include <cstdint>
#include <string>

namespace kxbench {

// Reads and decodes every line of `path`; returns the number of lines.
// Throws std::runtime_error on a file that cannot be read or a bad line.
std::uint64_t decode_file(const std::string& path);

}  // namespace kxbench
