#include "host/screen/batch_output.h"

#include <cstdlib>

#include "host/screen/cp437.h"
#include "pc/keyboard.h"

namespace host {

namespace {

// Where the loader writes the load's percentage ("%5.1f%%").
constexpr int kPercentRow = 9;
constexpr int kPercentColumn = 49;
constexpr int kPercentWidth = 6;

}  // namespace

BatchOutput::BatchOutput(pc::Machine& machine, Writer writer)
    : machine_(machine),
      writer_(std::move(writer)),
      lines_(machine,
             [this](ProgramLines::Source source, const std::string& line) {
                 // Standard output is taken whole by on_write, blanks and all.
                 if (source == ProgramLines::Source::message_window) on_line(line);
             }),
      self_(std::make_shared<BatchOutput*>(this)) {
    lines_.set_write_tap([this](const pc::ConsoleWrite& w) { on_write(w); });
    machine_.keyboard().set_answer_waits(true);
    std::weak_ptr<BatchOutput*> weak = self_;
    machine_.add_idle_hook([weak] {
        if (auto self = weak.lock()) (*self)->flush();
    });
}

BatchOutput::~BatchOutput() {
    flush();
    lines_.set_write_tap(nullptr);
    machine_.keyboard().set_answer_waits(false);
}

void BatchOutput::flush() {
    lines_.flush();
    if (!output_.empty()) finish_output_line();
}

void BatchOutput::finish_output_line() {
    const auto end = output_.find_last_not_of(' ');
    output_.erase(end == std::string::npos ? 0 : end + 1);
    on_line(output_);
    output_.clear();
}

void BatchOutput::on_output(std::uint8_t ch) {
    const bool after_cr = after_cr_;
    after_cr_ = ch == '\r';
    if (ch == '\r' || (ch == '\n' && !after_cr)) {
        finish_output_line();
    } else if (ch == 8) {
        if (!output_.empty()) output_.pop_back();
    } else if (ch >= 32) {
        output_.push_back(static_cast<char>(ch));
    }
}

void BatchOutput::finish(const std::vector<std::string>& closing_lines) {
    flush();
    for (const std::string& line : closing_lines) {
        const std::string text = trim_blanks(line);
        if (!text.empty()) on_line(text);
    }
}

std::string BatchOutput::progress_line(const std::string& percent) {
    return "LOADING MEMORY: " + percent;
}

void BatchOutput::on_line(const std::string& line) {
    if (writer_) writer_(cp437_to_utf8(line));
}

void BatchOutput::on_write(const pc::ConsoleWrite& w) {
    if (w.from_stdout != last_from_stdout_) {
        // The other place starts writing: what the first one wrote is shown
        // complete, and comes first.
        flush();
        last_from_stdout_ = w.from_stdout;
    }
    if (w.from_stdout) {
        on_output(w.ch);
        return;
    }
    if (w.row != kPercentRow || w.column < kPercentColumn ||
        w.column >= kPercentColumn + kPercentWidth) {
        return;
    }
    if (w.column == kPercentColumn) percent_.clear();
    percent_.push_back(static_cast<char>(w.ch));
    if (w.ch == '%') percent_written();
}

void BatchOutput::percent_written() {
    const std::string text = trim_blanks(percent_);
    percent_.clear();
    const double value = std::strtod(text.c_str(), nullptr);
    const int tenths = static_cast<int>(value / 10.0);
    if (tenths < tenths_shown_) tenths_shown_ = 0;  // a new load starts from the beginning
    if (tenths <= tenths_shown_) return;
    tenths_shown_ = tenths;
    flush();  // the messages shown before this point come first
    if (writer_) writer_(progress_line(text));
}

}  // namespace host
