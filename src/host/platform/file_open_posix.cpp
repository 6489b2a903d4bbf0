// The data file's opener on POSIX systems: non-blocking, so that a FIFO or a
// device put at the path after it was checked cannot hold the program, and
// checked again on the open descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/platform/file_open.h"

namespace host {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

pc::OpenedFile open_data_file(const char* path) {
    pc::OpenedFile opened;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.error_number = errno;
        return opened;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        opened.error_number = errno;
        opened.not_regular = opened.error_number == 0 ? kind_of(st.st_mode) : nullptr;
        ::close(fd);
        return opened;
    }
    // Reads of a regular file never block: the flag need not stay.
    opened.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    opened.file = ::fdopen(fd, "rb");
    if (opened.file == nullptr) {
        opened.error_number = errno;
        ::close(fd);
    }
    return opened;
}

}  // namespace host
