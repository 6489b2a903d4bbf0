#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/output/output_file.h"
#include "host/platform/platform.h"

namespace host {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Cuts off the `written` bytes a write to `fd` just appended, so that the
// lines of later runs do not continue a torn one. With O_APPEND the offset is
// now the end of what this write put there; only while that is still the end
// of the file is it cut: a line another run appended since stays whole.
void take_back(int fd, std::size_t written) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < 0 || ::fstat(fd, &st) != 0) return;
    const auto cut = torn_piece_start(static_cast<std::uint64_t>(end),
                                      static_cast<std::uint64_t>(st.st_size), written);
    if (!cut) return;
    if (::ftruncate(fd, static_cast<off_t>(*cut)) != 0) return;  // the torn line stays
}

}  // namespace

OutputFile::~OutputFile() {
    close();
}

std::string OutputFile::create(const std::string& path) {
    close();
    // O_NONBLOCK: a FIFO nobody reads must not hold the run up at open; and
    // it stays, so that a reader that stops reading fails a write, which is
    // told, rather than stopping the program (a regular file never blocks).
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENXIO ? "a FIFO nobody reads" : reason(errno);
    handle_ = fd;
    append_ = false;
    return {};
}

std::string OutputFile::open_append(const std::string& path) {
    close();
    // O_NONBLOCK: a FIFO in its place must not hold the run up at open.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ELOOP) return "a symbolic link (name the file it points to)";
        if (errno == ENXIO) return "not a regular file";  // a FIFO nobody reads
        return reason(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return reason(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    handle_ = fd;
    append_ = true;
    return {};
}

std::string OutputFile::open_standard_output() {
    close();
    if (standard_output_closed()) return "closed";
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno == EBADF ? "closed" : reason(errno);
    handle_ = fd;
    append_ = false;
    return {};
}

bool is_standard_output(const std::string& path) {
    struct stat named {};
    struct stat out {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

std::string OutputFile::write(const void* data, std::size_t size) {
    if (!is_open()) return reason(EBADF);
    const auto* at = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_of(handle_), at + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reason(errno);
        if (n == 0) return reason(EIO);
        done += static_cast<std::size_t>(n);
        // One write() of the whole line, or the line is not whole.
        if (append_ && done < size) {
            take_back(fd_of(handle_), done);
            return short_write(done, size) + "; the line was not kept";
        }
    }
    return {};
}

std::string OutputFile::sync() {
    if (!is_open()) return reason(EBADF);
    int result;
    do {
        result = ::fsync(fd_of(handle_));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? std::string() : reason(errno);
}

std::string OutputFile::close() {
    if (!is_open()) return {};
    const int fd = fd_of(handle_);
    handle_ = kClosed;
    return ::close(fd) == 0 ? std::string() : reason(errno);
}

}  // namespace host
