#pragma once
// The S-record file read and decoded the way the loader reads it during a
// load, for timing against objcopy.
#include <cstdint>
#include <string>

namespace kxbench {

// Reads and decodes every line of `path`; returns the number of lines.
// Throws std::runtime_error on a file that cannot be read or a bad line.
std::uint64_t decode_file(const std::string& path);

}  // namespace kxbench
