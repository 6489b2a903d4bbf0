/*
 * SHA256Data hashes the buffer in one call and leaves NUL-terminated hex text in digest.
 */
#include <sha2.h>

#include <cstdint>

#include "host/output/sha256.h"

namespace host {

std::string sha256_hex(const char* data, std::size_t size) {
    char digest[SHA256_DIGEST_STRING_LENGTH];
    SHA256Data(reinterpret_cast<const std::uint8_t*>(data), size, digest);
    return digest;
}

}  // namespace host
