#pragma once
// Lines the user must be able to read after the program has ended, on
// standard error: a device that could not be opened, a network port's
// notices, a record file or trace that could not be written, the program's
// own standard error (DOS handle 2), and the reasons its closing clear took
// off the screen (ClearedLines).
//
// While the screen is in the terminal, anything written to standard error
// would land in the middle of it and vanish with it; so lines are held while
// `screen_up()` says so, and written, in the order they came, by release()
// once the terminal is restored. Without a screen each line goes out at
// once. A line told once is not told again, and at most kMaxLines are held
// (the rest are counted in a last line).
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

class ClosingReport {
  public:
    static constexpr std::size_t kMaxLines = 100;
    // Receives each line without its end.
    using Writer = std::function<void(const std::string& line)>;

    explicit ClosingReport(Writer writer);
    ~ClosingReport();  // releases what is still held
    ClosingReport(const ClosingReport&) = delete;
    ClosingReport& operator=(const ClosingReport&) = delete;

    // Lines are held while this returns true (until release()).
    void hold_while(std::function<bool()> screen_up) { screen_up_ = std::move(screen_up); }
    void add(const std::string& line);
    // Writes the held lines; from now on every line goes out at once.
    void release();

    // Takes the machine's standard error until destroyed: each line of it
    // (up to its "\n") is added.
    void take_standard_error(pc::Machine& machine);

  private:
    void write(const std::string& line);

    Writer writer_;
    std::function<bool()> screen_up_;
    bool released_ = false;
    std::vector<std::string> held_;
    std::size_t not_held_ = 0;
    std::set<std::string> told_;
    pc::Machine* machine_ = nullptr;
    std::string partial_;  // standard error up to its next line end
};

}  // namespace host
