#include "host/screen/last_message.h"

#include "host/screen/batch_output.h"
#include "host/screen/program_lines.h"

namespace host {

bool LastMessage::is_prompt(const std::string& text) {
    for (const char* prompt : {"Type any key", "Press any key", "Press ESC"})
        if (text.starts_with(prompt)) return true;
    return false;
}

void LastMessage::line(const std::string& text) {
    const std::string trimmed = trim_blanks(text);
    if (trimmed.starts_with("USAGE: ")) usage_ = true;
    if (usage_ || trimmed.empty() || is_prompt(trimmed)) return;
    if (trimmed.starts_with(BatchOutput::progress_line(""))) return;
    last_ = trimmed;
}

std::string LastMessage::message(const std::string& closing) const {
    const std::string trimmed = trim_blanks(closing);
    return trimmed.empty() ? last_ : trimmed;
}

}  // namespace host
