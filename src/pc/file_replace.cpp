#include "pc/file_replace.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

namespace {

int rename_replacing(const char* from, const char* to) {
    return std::rename(from, to) == 0 ? 0 : errno;
}

FileReplacer g_replacer = rename_replacing;

// The candidates for the new file: "<path>.new" first, so that a test (or a
// user) can see the rule, then names no one can guess, should a stale or
// planted "<path>.new" be in the way.
std::string candidate(const std::string& path, int attempt) {
    if (attempt == 0) return path + ".new";
    static std::uint64_t counter = 0;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t mixed = (now ^ (++counter * 0x9E3779B97F4A7C15ull)) & 0xFFFFFFFFull;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".new-%08llx", static_cast<unsigned long long>(mixed));
    return path + suffix;
}

constexpr int kAttempts = 8;

// errno of the call that just failed; a C library that set none still failed.
int last_error() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

int replace_file(const char* path, const void* data, std::size_t size) {
    const std::string target = path;
    std::string temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < kAttempts && file == nullptr; ++attempt) {
        temp = candidate(target, attempt);
        // "x": created here or not at all, whatever is at that name.
        file = std::fopen(temp.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) return last_error();
    }
    if (file == nullptr) return EEXIST;

    int error = 0;
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) error = last_error();
    if (std::fflush(file) != 0 && error == 0) error = last_error();
    if (std::fclose(file) != 0 && error == 0) error = last_error();
    if (error == 0) error = g_replacer(temp.c_str(), target.c_str());
    if (error != 0) std::remove(temp.c_str());
    return error;
}

void set_file_replacer(FileReplacer replacer) {
    g_replacer = replacer != nullptr ? replacer : rename_replacing;
}

}  // namespace pc
