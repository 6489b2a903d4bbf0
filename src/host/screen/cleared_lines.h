#pragma once
// The lines a final clear takes off the screen. After a fatal error the
// program shows its reason as lines (on standard output or in the message
// window), waits for a key, clears the screen and ends: once the terminal is
// restored, only the exit status would be left. This follows the lines as
// they are shown and, at every clear of the whole screen, keeps those still
// on it, with their indentation; at the end they are the reasons, when
// nothing is left on the screen. Key prompts ("Type any key to exit!") are
// not kept: after the end no key is awaited.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/screen/program_lines.h"
#include "pc/machine.h"

namespace host {

class ClearedLines {
  public:
    static constexpr std::size_t kKept = 64;  // lines followed between two clears

    // Each line shown, as UTF-8 (the console has one write observer, so
    // whoever else follows the lines on a screen hears them from here).
    using LineObserver = std::function<void(const std::string& line)>;

    // Takes the console's write and clear observers until destroyed.
    explicit ClearedLines(pc::Machine& machine, LineObserver observer = {});
    ~ClearedLines();
    ClearedLines(const ClearedLines&) = delete;
    ClearedLines& operator=(const ClearedLines&) = delete;

    // When the screen is empty now: the lines that were on it when it was
    // last cleared whole, in the order shown, as UTF-8. Otherwise none (the
    // screen still shows the last message).
    std::vector<std::string> taken_away() const;

  private:
    void on_clear(int left, int top, int right, int bottom);

    pc::Machine& machine_;
    LineObserver observer_;
    std::deque<std::string> shown_;  // since the last whole clear, code page 437, indented
    std::vector<std::string> at_last_clear_;
    ProgramLines lines_;  // last: it may still hand a line over as it goes
};

}  // namespace host
