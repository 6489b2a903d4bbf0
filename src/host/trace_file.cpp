/*
 * Writes the trace through an output stream whose buffer sits directly on a file descriptor.
 * Characters gather in a fixed array and go out when it fills, on a stream flush or at close. The
 * first error is kept in the buffer and passed to the handler once, either as it happens or when a
 * handler is set later; from then on gathered bytes are dropped.
 */
#include "host/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <system_error>

#include "host/trace_line.h"

namespace host {

// A stream buffer over a descriptor that keeps the reason of the first
// failed write, which a file stream would lose.
class TraceFile::Buffer : public std::streambuf {
  public:
    Buffer(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
        setp(data_, data_ + sizeof data_);
    }
    ~Buffer() override { close(); }

    void close() {
        if (fd_ < 0) return;
        write_out();
        // An earlier write error is kept over one from closing, so the reason told is the first.
        if (::close(fd_) != 0 && error_ == 0) failed(errno);
        fd_ = -1;
    }
    bool failed() const { return error_ != 0; }
    void set_handler(FailureHandler handler) {
        handler_ = std::move(handler);
        if (error_ != 0) tell();
    }

  protected:
    int_type overflow(int_type ch) override {
        if (!write_out()) return traits_type::eof();
        // The array has just been emptied, so the character that found it full now fits.
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return write_out() ? 0 : -1; }

  private:
    bool write_out() {
        const char* at = pbase();
        const char* end = pptr();
        // Reset before the checks, so bytes that cannot be written are dropped and the array has
        // room again; at and end still point at the old contents.
        setp(data_, data_ + sizeof data_);
        if (error_ != 0 || fd_ < 0) return false;
        while (at < end) {
            const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(end - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed(n < 0 ? errno : EIO);
                return false;
            }
            at += n;
        }
        return true;
    }
    void failed(int error) {
        error_ = error;
        tell();
    }
    void tell() {
        if (told_ || !handler_) return;
        told_ = true;
        handler_("cannot write the trace " + path_ + ": " + std::strerror(error_));
    }

    std::string path_;
    int fd_;
    int error_ = 0;
    bool told_ = false;
    FailureHandler handler_;
    char data_[8192];
};

TraceFile::TraceFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    buffer_ = std::make_unique<Buffer>(path, fd);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    // The header is flushed to the descriptor here, before a handler can be set; a failure waits
    // in the buffer for set_failure_handler.
    TraceLine::write_header(*stream_);
}

TraceFile::~TraceFile() {
    // The last write may still fail below, and by then the handler must not be called.
    buffer_->set_handler(nullptr);
    stream_.reset();
    buffer_.reset();
}

std::ostream& TraceFile::stream() {
    return *stream_;
}

void TraceFile::set_failure_handler(FailureHandler handler) {
    buffer_->set_handler(std::move(handler));
}

void TraceFile::close() {
    buffer_->close();
}

bool TraceFile::failed() const {
    return buffer_->failed();
}

}  // namespace host
