/*
 * Computes the digest through a BCrypt algorithm handle and a hash object made from it, then
 * spells it as hex. Each hashing step runs only while ok holds, so the first failure skips the
 * rest.
 */
#include <windows.h>
// BCrypt's hash functions
#include <bcrypt.h>

#include "host/output/sha256.h"

namespace host {

std::string sha256_hex(const char* data, std::size_t size) {
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ok = ok && BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // In pieces: BCryptHashData takes a 32-bit length.
    for (std::size_t done = 0; ok && done < size;) {
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size - done, 1u << 30));
        ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data + done)), n, 0) ==
             0;
        done += n;
    }
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    // Reached on failure too, so whichever handles were created are released.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        // High half first: byte 0xA3 adds "a3", so 32 bytes give 64 digits.
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

}  // namespace host
