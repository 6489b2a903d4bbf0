#pragma once
// The SHA-256 of a file's contents, from libmd (a small Debian library of
// message digests), so no digest code of our own needs its own proof.
#include <optional>
#include <string>

namespace host {

// 64 lowercase hex digits; std::nullopt when the file cannot be read.
std::optional<std::string> file_sha256(const std::string& path);

}  // namespace host
