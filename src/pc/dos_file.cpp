// Reading a whole file into the machine's memory for the program. The type
// of the file is checked before it is opened, so that naming a device opens
// nothing (opening a serial port raises its modem lines), and again by the
// platform's opener (file_open.h) on what it opened, without blocking, so
// that a FIFO or a device swapped in meanwhile cannot hold the program.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pc/dos.h"
#include "pc/file_open.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

const char* kind_of(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::character:
            return "a character device";
        case fs::file_type::block:
            return "a block device";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

OpenedFile open_plainly(const char* path) {
    OpenedFile opened;
    errno = 0;
    opened.file = std::fopen(path, "rb");
    if (opened.file == nullptr) {
        opened.error_number = errno != 0 ? errno : EIO;
        return opened;
    }
    std::error_code ec;
    opened.size = fs::file_size(path, ec);
    return opened;
}

FileOpener g_opener = open_plainly;

FileRead refused(int result, int error_number) {
    FileRead r;
    r.result = result;
    r.error_number = error_number;
    return r;
}

class ClosedAtEnd {
  public:
    explicit ClosedAtEnd(std::FILE* file) : file_(file) {}
    ~ClosedAtEnd() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ClosedAtEnd(const ClosedAtEnd&) = delete;
    ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;

  private:
    std::FILE* file_;
};

// A regular file at `path` opened for reading, or no file with `r` saying
// why. Its type is checked before the open, and by the platform's opener on
// what it opened.
OpenedFile open_regular(const char* path, FileRead& r) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
        r = refused(READ_FILE_CANNOT_OPEN, ec.default_error_condition().value());
        return {};
    }
    if (status.type() != fs::file_type::regular) {
        r.result = READ_FILE_NOT_REGULAR;
        r.kind = kind_of(status.type());
        return {};
    }
    OpenedFile opened = g_opener(path);
    if (opened.not_regular != nullptr) {
        if (opened.file != nullptr) std::fclose(opened.file);
        opened.file = nullptr;
        r.result = READ_FILE_NOT_REGULAR;
        r.kind = opened.not_regular;
    } else if (opened.file == nullptr) {
        r = refused(READ_FILE_CANNOT_OPEN, opened.error_number);
    }
    return opened;
}

}  // namespace

FileRead read_file(const char* path, std::size_t max_size) {
    release_file();
    std::vector<char>& image = Machine::current().file_image();

    FileRead r;
    const OpenedFile opened = open_regular(path, r);
    if (opened.file == nullptr) return r;
    const ClosedAtEnd closed(opened.file);
    if (opened.size > max_size) {
        r.result = READ_FILE_TOO_LARGE;
        r.size = opened.size;
        return r;
    }

    // The size is only a hint: the file may grow or shrink while it is read,
    // and what was read is what counts. One byte past the bound is enough to
    // know it is too large.
    image.resize(static_cast<std::size_t>(opened.size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == image.size()) {
            if (image.size() > max_size) break;
            image.resize(std::min(max_size + 1, image.size() * 2 + 4096));
        }
        errno = 0;
        const std::size_t n = std::fread(image.data() + got, 1, image.size() - got, opened.file);
        got += n;
        if (n > 0) continue;
        if (std::ferror(opened.file)) {
            const int error = errno != 0 ? errno : EIO;
            release_file();
            return refused(READ_FILE_READ_ERROR, error);
        }
        break;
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

std::FILE* open_regular_file(const char* path, FileRead& why) {
    return open_regular(path, why).file;
}

void set_file_opener(FileOpener opener) {
    g_opener = opener != nullptr ? opener : open_plainly;
}

void release_file() {
    Machine* machine = Machine::current_or_null();
    if (machine == nullptr) return;  // gone with its machine
    machine->file_image().clear();
    machine->file_image().shrink_to_fit();
}

}  // namespace pc
