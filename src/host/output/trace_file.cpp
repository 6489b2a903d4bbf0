/*
 * Text put into the stream gathers in an 8192-byte buffer and reaches the file when that fills, on
 * a flush or at close. The first failed write or close leaves its reason in error_, after which
 * nothing more is written; the handler hears of it at once, or when it is set later.
 */
#include "host/output/trace_file.h"

#include <stdexcept>
#include <streambuf>

#include "host/output/output_file.h"
#include "host/serial/trace_line.h"

namespace host {

// A stream buffer over the file that keeps the reason of the first failed
// write, which a file stream would lose.
class TraceFile::Buffer : public std::streambuf {
  public:
    explicit Buffer(std::string path) : path_(std::move(path)) {
        setp(data_, data_ + sizeof data_);
    }
    ~Buffer() override { close(); }

    std::string open() { return file_.create(path_); }
    void close() {
        if (!file_.is_open()) return;
        // Must come before file_.close(): once the file is closed, write_out() drops the text.
        write_out();
        const std::string error = file_.close();
        if (!error.empty() && error_.empty()) failed(error);
    }
    bool failed() const { return !error_.empty(); }
    void set_handler(FailureHandler handler) {
        handler_ = std::move(handler);
        if (!error_.empty()) tell();
    }

  protected:
    int_type overflow(int_type ch) override {
        // A successful write_out() has emptied the buffer, so ch fits; eof on failure makes the
        // ostream set badbit.
        if (!write_out()) return traits_type::eof();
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
        // Emptied before the write is tried, so text that cannot be written is dropped and not
        // tried again.
        setp(data_, data_ + sizeof data_);
        if (!error_.empty() || !file_.is_open()) return false;
        const std::string error = file_.write(at, static_cast<std::size_t>(end - at));
        if (error.empty()) return true;
        failed(error);
        return false;
    }
    void failed(const std::string& reason) {
        error_ = reason;
        tell();
    }
    void tell() {
        if (told_ || !handler_) return;
        told_ = true;
        handler_("cannot write the trace " + path_ + ": " + error_);
    }

    std::string path_;
    OutputFile file_;
    std::string error_;  // the reason of the first failure
    bool told_ = false;
    FailureHandler handler_;
    char data_[8192];
};

TraceFile::TraceFile(const std::string& path) : buffer_(std::make_unique<Buffer>(path)) {
    const std::string error = buffer_->open();
    if (!error.empty()) throw std::runtime_error(path + ": " + error);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    TraceLine::write_header(*stream_);
}

TraceFile::~TraceFile() {
    // Destroying the buffer closes the file, which may still fail; without a handler nobody is
    // called during destruction.
    buffer_->set_handler(nullptr);
    // The stream holds a bare pointer to the buffer, so it goes first.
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
