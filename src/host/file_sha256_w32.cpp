/*
 * Computes a file's SHA-256 with the system's BCrypt library, reading the file in blocks so that
 * its size does not matter. A failure at any stage leaves the result empty, and the handles are
 * released in the reverse order of their opening.
 */
#include <windows.h>
// BCrypt's hash functions
#include <bcrypt.h>

#include <cstdio>
#include <memory>

#include "host/file_sha256.h"

namespace host {

std::optional<std::string> file_sha256(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                            std::fclose);
    if (!file) return std::nullopt;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return std::nullopt;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::optional<std::string> result;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        unsigned char buffer[65536];
        bool ok = true;
        for (;;) {
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
            if (n > 0 && BCryptHashData(hash, buffer, static_cast<ULONG>(n), 0) != 0) ok = false;
            // A short read means end of file or a read error; ferror() below tells them apart. A
            // file of exactly 65536 bytes takes a second read, which returns 0.
            if (n < sizeof buffer) break;
        }
        unsigned char digest[32];
        if (ok && !std::ferror(file.get()) &&
            BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
            static const char kHex[] = "0123456789abcdef";
            std::string text;
            for (const unsigned char byte : digest) {
                // High half first: 0xA7 becomes "a7".
                text += kHex[byte >> 4];
                text += kHex[byte & 0x0F];
            }
            result = text;
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return result;
}

}  // namespace host
