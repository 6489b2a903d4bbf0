#include "host/screen/cleared_lines.h"

#include <algorithm>

#include "host/screen/cp437.h"
#include "host/screen/last_message.h"
#include "host/screen/terminal_view.h"
#include "pc/console.h"
#include "pc/text_screen.h"

namespace host {

namespace {

// A row's text as a line of it would read: blanks of every kind (0 and 255
// show as blanks too) trimmed.
std::string row_text(const pc::TextScreen& screen, int row) {
    std::string bytes = screen.row_bytes(row);
    std::replace_if(
        bytes.begin(), bytes.end(),
        [](char c) { return c == '\0' || static_cast<unsigned char>(c) == 0xFF; }, ' ');
    return trim_blanks(bytes);
}

}  // namespace

ClearedLines::ClearedLines(pc::Machine& machine, LineObserver observer)
    : machine_(machine),
      observer_(std::move(observer)),
      lines_(
          machine,
          [this](ProgramLines::Source, const std::string& line) {
              shown_.push_back(line);
              if (shown_.size() > kKept) shown_.pop_front();
              if (observer_) observer_(cp437_to_utf8(line));
          },
          ProgramLines::Blanks::indent_kept) {
    machine_.console().set_clear_observer(
        [this](int left, int top, int right, int bottom) { on_clear(left, top, right, bottom); });
}

ClearedLines::~ClearedLines() {
    machine_.console().set_clear_observer(nullptr);
}

void ClearedLines::on_clear(int left, int top, int right, int bottom) {
    using pc::TextScreen;
    if (left != 1 || top != 1 || right != TextScreen::kColumns || bottom != TextScreen::kRows)
        return;
    lines_.flush();  // a line being written ends with the clear
    std::vector<std::string> rows;
    for (int row = 1; row <= TextScreen::kRows; ++row)
        rows.push_back(row_text(machine_.screen(), row));
    at_last_clear_.clear();
    for (const std::string& line : shown_) {
        const std::string text = trim_blanks(line);
        if (LastMessage::is_prompt(text)) continue;
        if (std::find(rows.begin(), rows.end(), text) != rows.end())
            at_last_clear_.push_back(cp437_to_utf8(line));
    }
    shown_.clear();
}

std::vector<std::string> ClearedLines::taken_away() const {
    if (!screen_text(machine_.screen()).empty()) return {};
    return at_last_clear_;
}

}  // namespace host
