#pragma once
// The SHA-256 of bytes in memory, from libmd (a small Debian library of
// message digests) on POSIX systems and from BCrypt on Windows, so no digest
// code of our own needs its own proof.
#include <cstddef>
#include <string>

namespace host {

// 64 lowercase hex digits.
std::string sha256_hex(const char* data, std::size_t size);

}  // namespace host
