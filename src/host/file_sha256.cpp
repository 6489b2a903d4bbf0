/*
 * Lets libmd write the digest as text into a local buffer, with room for the terminating NUL.
 */
#include "host/file_sha256.h"

#include <sha2.h>

namespace host {

std::optional<std::string> file_sha256(const std::string& path) {
    char digest[SHA256_DIGEST_STRING_LENGTH];
    if (SHA256File(path.c_str(), digest) == nullptr) return std::nullopt;
    return std::string(digest);
}

}  // namespace host
