#pragma once
// A file written through the system's own calls (a descriptor on POSIX
// systems, a handle on Windows), so that a failed write keeps the system's
// reason, which a C++ stream would lose. Used by the trace and the run
// report.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();  // closes, ignoring a failure
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or empties `path` for writing, never waiting: "" when open,
    // else the system's reason, or "a FIFO nobody reads". Where a write
    // would wait (a FIFO whose reader lags), it fails instead.
    std::string create(const std::string& path);
    // Opens `path` for appending, creating it: every write goes to the end
    // of the file whole, so processes sharing the file never mix their
    // writes. Never through a symbolic link, and only a regular file (a FIFO
    // in its place does not hold the open up). "" when open, else the
    // system's reason, or "a symbolic link (name the file it points to)",
    // or "not a regular file".
    std::string open_append(const std::string& path);

    // Writes to a duplicate of this process's standard output, as it is: no
    // check of what it is, nothing ever cut off again (the file is not
    // ours). "" when open, else "closed" or the system's reason.
    std::string open_standard_output();

    bool is_open() const { return handle_ != kClosed; }
    // Writes all of `size` bytes: "" when written, else the system's reason.
    // An appending file takes them in one call; when it takes fewer ("only
    // N of M bytes written (is the disk full?); the line was not kept"), or
    // fails having taken some, the torn piece is cut off again (so later
    // lines do not continue it) while nothing was appended after it.
    std::string write(const void* data, std::size_t size);
    // Flushes what was written to the disk: "" when done, else the
    // system's reason.
    std::string sync();
    // "" when closed cleanly, else the system's reason.
    std::string close();

  private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;  // the descriptor or the HANDLE
    bool append_ = false;
};

// Whether `path`, followed through its links, is this process's standard
// output (/dev/stdout, /dev/fd/1, a name of the file it is redirected to).
bool is_standard_output(const std::string& path);

// "only N of M bytes written (is the disk full?)".
std::string short_write(std::size_t written, std::size_t size);

// Where to cut an appended file back after a write that put only `written`
// bytes of its line at its end, and left it `end` bytes long: at the start
// of the torn piece, so that the next line does not continue it. None when
// the file no longer ends there (`size_now`: something was appended since,
// whole, and stays) or nothing was written.
std::optional<std::uint64_t> torn_piece_start(std::uint64_t end, std::uint64_t size_now,
                                              std::uint64_t written);

}  // namespace host
