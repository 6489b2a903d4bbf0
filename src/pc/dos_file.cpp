// Reading a whole file into the machine's memory for the program. The type
// of the file is checked before it is opened, so that naming a device opens
// nothing (opening a serial port raises its modem lines), and again on the
// open descriptor, which is opened non-blocking so that a FIFO or a device
// swapped in meanwhile cannot hold the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pc/dos.h"

namespace pc {
namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

FileRead refused(int result, int error_number) {
    FileRead r;
    r.result = result;
    r.error_number = error_number;
    return r;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

FileRead read_file(const char* path, std::size_t max_size) {
    release_file();
    std::vector<char>& image = Machine::current().file_image();

    struct stat st {};
    if (::stat(path, &st) != 0) return refused(READ_FILE_CANNOT_OPEN, errno);
    FileRead r;
    if (!S_ISREG(st.st_mode)) {
        r.result = READ_FILE_NOT_REGULAR;
        r.kind = kind_of(st.st_mode);
        return r;
    }
    const Descriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return refused(READ_FILE_CANNOT_OPEN, errno);
    if (::fstat(fd.get(), &st) != 0) return refused(READ_FILE_READ_ERROR, errno);
    if (!S_ISREG(st.st_mode)) {
        r.result = READ_FILE_NOT_REGULAR;
        r.kind = kind_of(st.st_mode);
        return r;
    }
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_size) {
        r.result = READ_FILE_TOO_LARGE;
        r.size = static_cast<std::uint64_t>(st.st_size);
        return r;
    }

    // The size is only a hint: the file may grow or shrink while it is read,
    // and what was read is what counts. One byte past the bound is enough to
    // know it is too large.
    image.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == image.size()) {
            if (image.size() > max_size) break;
            image.resize(std::min(max_size + 1, image.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd.get(), image.data() + got, image.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            release_file();
            return refused(READ_FILE_READ_ERROR, error);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_size) {
        release_file();
        r.result = READ_FILE_TOO_LARGE;
        r.size = got;
        return r;
    }
    image.resize(got);
    r.result = READ_FILE_OK;
    r.size = got;
    r.data = got != 0 ? image.data() : "";
    Machine::current().notify_file_read(r.data, got);
    return r;
}

void release_file() {
    Machine* machine = Machine::current_or_null();
    if (machine == nullptr) return;  // gone with its machine
    machine->file_image().clear();
    machine->file_image().shrink_to_fit();
}

}  // namespace pc
