#include "host/screen/program_lines.h"

namespace host {

namespace {

// The message window as the loader sets it for its messages.
constexpr int kMessageTop = 21;
constexpr int kMessageBottom = 24;

}  // namespace

std::string trim_blanks(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

ProgramLines::ProgramLines(pc::Machine& machine, Sink sink, Blanks blanks)
    : machine_(machine), sink_(std::move(sink)), blanks_(blanks) {
    machine_.console().set_write_observer([this](const pc::ConsoleWrite& w) { on_write(w); });
}

ProgramLines::~ProgramLines() {
    flush();
    machine_.console().set_write_observer(nullptr);
}

void ProgramLines::flush() {
    finish(Source::message_window, message_);
    finish(Source::standard_output, output_);
}

void ProgramLines::finish(Source source, std::string& line) {
    std::string text;
    if (blanks_ == Blanks::trimmed || trim_blanks(line).empty()) {
        text = trim_blanks(line);
    } else {
        text = line.substr(0, line.find_last_not_of(' ') + 1);
        // The message window's margin is no indentation.
        if (source == Source::message_window && text.front() == ' ') text.erase(0, 1);
    }
    line.clear();
    if (!text.empty() && sink_) sink_(source, text);
}

bool ProgramLines::in_message_window(const pc::ConsoleWrite& w) {
    return !w.from_stdout && w.top == kMessageTop && w.bottom == kMessageBottom;
}

void ProgramLines::on_write(const pc::ConsoleWrite& w) {
    if (tap_) tap_(w);
    const bool message = in_message_window(w);
    if (!message && !w.from_stdout) return;  // positioned screen fields, not lines
    std::string& line = message ? message_ : output_;
    const Source source = message ? Source::message_window : Source::standard_output;
    if (w.ch == '\r' || w.ch == '\n') {
        finish(source, line);
    } else if (w.ch == 8) {
        if (!line.empty()) line.pop_back();
    } else if (w.ch >= 32) {
        line.push_back(static_cast<char>(w.ch));
    }
}

}  // namespace host
