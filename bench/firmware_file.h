#pragma once
// S-record files for the benchmarks, written straight to disk so that a
// 50 MB file never sits in memory. Without wrapping the output is byte for
// byte what scripts/make-firmware writes for the same size, base and seed.
#include <cstdint>
#include <string>

namespace kxbench {

struct FirmwareSpec {
    std::uint64_t size = 40 * 1024;  // data bytes
    std::uint32_t base = 0x010000;   // address of the first byte
    int line_bytes = 32;             // data bytes per S2 line
    std::uint32_t seed = 1998;
    // Non-zero: addresses run from base to base + wrap and then start at
    // base again with the same bytes, so a file larger than the 24-bit
    // address space stays valid and the receiver's image stays small.
    std::uint32_t wrap = 0;
};

// Data bytes that make a file of about `file_bytes` with full lines.
std::uint64_t data_size_for_file(std::uint64_t file_bytes, int line_bytes = 32);

// Writes the file; returns its size in bytes. Throws std::runtime_error.
std::uint64_t write_firmware(const std::string& path, const FirmwareSpec& spec);

}  // namespace kxbench
