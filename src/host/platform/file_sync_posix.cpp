#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/platform/file_sync.h"

namespace host {

namespace {

int sync_descriptor(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace

int sync_file(std::FILE* file) {
    return sync_descriptor(::fileno(file));
}

int sync_parent_directory(const char* path) {
    const std::string whole = path;
    const std::size_t slash = whole.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : whole.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = sync_descriptor(fd);
    ::close(fd);
    // Some file systems cannot flush a directory on its own: what they
    // hold is as safe as they make it.
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) error = 0;
    return error;
}

}  // namespace host
