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

// "x": created here or not at all, whatever is at that name.
std::FILE* open_exclusive(const char* path) {
    return std::fopen(path, "wbx");
}

NewFileCreator g_creator = open_exclusive;

// Standard C cannot reach the disk: the platform installs what can.
int sync_nothing(std::FILE*) {
    return 0;
}
int sync_no_directory(const char*) {
    return 0;
}

FileSyncer g_file_syncer = sync_nothing;
DirectorySyncer g_directory_syncer = sync_no_directory;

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

int write_new_file(const char* path, const void* data, std::size_t size, std::string& temp) {
    const std::string target = path;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < kAttempts && file == nullptr; ++attempt) {
        temp = candidate(target, attempt);
        errno = 0;
        file = g_creator(temp.c_str());
        if (file == nullptr && errno != EEXIST) return last_error();
    }
    if (file == nullptr) return EEXIST;

    int error = 0;
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) error = last_error();
    if (std::fflush(file) != 0 && error == 0) error = last_error();
    // On the disk before it takes the old file's place: else a power loss
    // could leave the name on an empty file.
    if (error == 0) error = g_file_syncer(file);
    if (std::fclose(file) != 0 && error == 0) error = last_error();
    if (error != 0) discard_new_file(temp);
    return error;
}

int put_new_file(const std::string& temp, const char* path) {
    const int error = g_replacer(temp.c_str(), path);
    if (error != 0) discard_new_file(temp);
    return error;
}

void discard_new_file(const std::string& temp) {
    std::remove(temp.c_str());
}

int sync_directory_of(const char* path) {
    return g_directory_syncer(path);
}

int replace_file(const char* path, const void* data, std::size_t size) {
    std::string temp;
    int error = write_new_file(path, data, size, temp);
    if (error == 0) error = put_new_file(temp, path);
    return error != 0 ? error : sync_directory_of(path);
}

void set_file_replacer(FileReplacer replacer) {
    g_replacer = replacer != nullptr ? replacer : rename_replacing;
}

void set_file_syncers(FileSyncer file, DirectorySyncer directory) {
    g_file_syncer = file != nullptr ? file : sync_nothing;
    g_directory_syncer = directory != nullptr ? directory : sync_no_directory;
}

void set_new_file_creator(NewFileCreator creator) {
    g_creator = creator != nullptr ? creator : open_exclusive;
}

}  // namespace pc
