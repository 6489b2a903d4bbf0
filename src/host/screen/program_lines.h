#pragma once
// Follows what the program shows as lines of text: the message window's
// lines (rows 21 to 24) and its standard output, each complete line once, in
// the order shown. Batch mode prints them; tests assert them. The text is as
// the program wrote it (code page 437 bytes, blanks at the ends trimmed, or
// only at the end: then a message line loses the one blank the message
// window's margin puts before it).
#include <functional>
#include <string>

#include "pc/console.h"
#include "pc/machine.h"

namespace host {

// The text without the blanks at its ends.
std::string trim_blanks(const std::string& text);

class ProgramLines {
  public:
    enum class Source { message_window, standard_output };
    using Sink = std::function<void(Source source, const std::string& line)>;

    enum class Blanks { trimmed, indent_kept };

    // Takes the console's write observer until destroyed.
    ProgramLines(pc::Machine& machine, Sink sink, Blanks blanks = Blanks::trimmed);
    ~ProgramLines();
    ProgramLines(const ProgramLines&) = delete;
    ProgramLines& operator=(const ProgramLines&) = delete;

    // Emits the lines still being written (at the program's end, or when
    // it waits).
    void flush();

    // Also hands every console write to `tap`, before it is taken into a
    // line (batch output follows the load's percentage field with it), so
    // the console's one write observer stays here.
    using WriteTap = std::function<void(const pc::ConsoleWrite& write)>;
    void set_write_tap(WriteTap tap) { tap_ = std::move(tap); }

    // Whether a console write is into the message window.
    static bool in_message_window(const pc::ConsoleWrite& write);

  private:
    void on_write(const pc::ConsoleWrite& write);
    void finish(Source source, std::string& line);

    pc::Machine& machine_;
    Sink sink_;
    Blanks blanks_;
    WriteTap tap_;
    std::string message_;
    std::string output_;
};

}  // namespace host
