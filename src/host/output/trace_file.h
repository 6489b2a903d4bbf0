#pragma once
// The file that --trace writes: created or emptied at start, with the
// trace's header, and written through stream() (a TraceLine per port). The
// first write that fails (a full disk, /dev/full) is told once, naming the
// file and the system's reason; what follows is dropped and the run goes on.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace host {

class TraceFile {
  public:
    // Told of the first failure: "cannot write the trace FILE: reason".
    using FailureHandler = std::function<void(const std::string& message)>;

    // Throws std::runtime_error ("PATH: reason") when the file cannot be opened.
    explicit TraceFile(const std::string& path);
    ~TraceFile();  // closes; a failure still unreported then goes nowhere
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    std::ostream& stream();
    // A failure that came before the handler was set is told at once.
    void set_failure_handler(FailureHandler handler);
    // Writes out what is buffered and closes the file (a failure is told).
    void close();
    bool failed() const;

  private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace host
