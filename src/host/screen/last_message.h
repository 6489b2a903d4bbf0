#pragma once
// The run's last message, for its report: what the program shows last that
// is neither a key prompt ("Type any key to exit.", "Press ESC to abort this
// program.") nor a progress line; the usage text, which only ever ends a
// run, and what follows it are not messages either. A closing message,
// which the program shows on its cleared screen, is given separately and
// wins.
#include <string>

namespace host {

class LastMessage {
  public:
    // A line the program showed (UTF-8).
    void line(const std::string& text);

    // The closing message when there is one, else the last line taken.
    std::string message(const std::string& closing) const;

    static bool is_prompt(const std::string& text);

  private:
    std::string last_;
    bool usage_ = false;  // the usage text has begun
};

}  // namespace host
