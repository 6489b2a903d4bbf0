#include "host/screen/closing_report.h"

namespace host {

ClosingReport::ClosingReport(Writer writer) : writer_(std::move(writer)) {}

ClosingReport::~ClosingReport() {
    if (machine_ != nullptr) machine_->set_stderr_observer(nullptr);
    if (!partial_.empty()) add(partial_);
    release();
}

void ClosingReport::add(const std::string& line) {
    if (!told_.insert(line).second) return;
    if (released_ || !screen_up_ || !screen_up_()) {
        write(line);
    } else if (held_.size() < kMaxLines) {
        held_.push_back(line);
    } else {
        ++not_held_;
    }
}

void ClosingReport::release() {
    released_ = true;
    for (const std::string& line : held_) write(line);
    held_.clear();
    if (not_held_ > 0) {
        std::string line = "(";
        line += std::to_string(not_held_);
        line += " more lines like these not shown)";
        write(line);
    }
    not_held_ = 0;
}

void ClosingReport::write(const std::string& line) {
    if (writer_) writer_(line);
}

void ClosingReport::take_standard_error(pc::Machine& machine) {
    machine_ = &machine;
    // The program's standard error names files of this computer: its bytes
    // stay as they are, without the controls.
    machine.set_stderr_observer([this](const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            const auto ch = static_cast<std::uint8_t>(text[i]);
            if (ch == '\n') {
                add(partial_);
                partial_.clear();
            } else if (ch >= 32 && ch != 127 && partial_.size() < 512) {
                partial_.push_back(static_cast<char>(ch));
            }
        }
    });
}

}  // namespace host
