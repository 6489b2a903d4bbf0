#pragma once
// The program without a screen: what it shows becomes plain lines of text.
//
// Principles of operation
// - Every message-window line and every standard-output line is written as
//   one line as soon as it is complete (or when the program waits), code
//   page 437 turned into UTF-8. Standard output keeps its blanks and empty
//   lines (a usage text stays as printed); message lines are trimmed. Only printable characters are
//   kept, so no byte from the receiver can reach the user's terminal as a control.
// - The load's progress is read from the percentage the loader writes on
//   its status screen (row 9 from column 49) and written as a line each
//   time it passes another tenth: "LOADING MEMORY: 10.0%" ... "100.0%".
// - No prompt waits: the keyboard answers every key read that would wait
//   (pc::Keyboard::set_answer_waits), and no key is ever pressed, so ESC
//   never is.
// - The closing message, which the program writes on its cleared screen,
//   is handed to finish() as lines. The screen's cells are never written:
//   a run that ends elsewhere (a signal in the middle of a screen, a time-
//   out under a menu's box) leaves its lines as shown, and nothing more.
// - Lines keep the order in which they were shown: a line being written in
//   one place is finished before a line from the other place goes out.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/screen/program_lines.h"
#include "pc/machine.h"

namespace host {

class BatchOutput {
  public:
    // Receives each line without its line end.
    using Writer = std::function<void(const std::string& line)>;

    // Takes the console's write observer and sets the keyboard to answer
    // waits, both until destroyed.
    BatchOutput(pc::Machine& machine, Writer writer);
    ~BatchOutput();
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // Writes the lines still being written.
    void flush();

    // At the program's end: the lines still being written, then the lines
    // of its closing screen (code page 437), none when it did not get there.
    void finish(const std::vector<std::string>& closing_lines);

    // The progress line for a percentage.
    static std::string progress_line(const std::string& percent);

  private:
    void on_line(const std::string& line);
    void on_write(const pc::ConsoleWrite& write);
    void percent_written();
    void on_output(std::uint8_t ch);
    void finish_output_line();

    pc::Machine& machine_;
    Writer writer_;
    ProgramLines lines_;
    bool last_from_stdout_ = false;
    std::string output_;  // the standard-output line being written
    bool after_cr_ = false;
    std::string percent_;  // the percentage field as it is being written
    int tenths_shown_ = 0;
    // The machine's idle hooks cannot be removed: the hook holds this weakly.
    std::shared_ptr<BatchOutput*> self_;
};

}  // namespace host
