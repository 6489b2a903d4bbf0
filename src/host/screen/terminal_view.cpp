// What the terminal views of both platforms share.
#include "host/screen/terminal_view.h"

#include <algorithm>

#include "host/screen/cp437.h"
#include "host/screen/terminal_view_impl.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/speaker.h"

namespace host {

namespace {

// Code 0 and 255 are blanks on the PC's screen like the space.
bool is_blank(std::uint8_t ch) {
    return ch == ' ' || ch == 0 || ch == 0xFF;
}

}  // namespace

std::string screen_text(const pc::TextScreen& screen) {
    std::string out;
    std::size_t kept = 0;  // length of out up to the last row with text
    for (int row = 1; row <= pc::TextScreen::kRows; ++row) {
        const std::string bytes = screen.row_bytes(row);
        std::size_t end = bytes.size();
        while (end > 0 && is_blank(static_cast<std::uint8_t>(bytes[end - 1]))) --end;
        for (std::size_t i = 0; i < end; ++i) {
            const auto ch = static_cast<std::uint8_t>(bytes[i]);
            // Codes 0 and 255 between other characters become spaces too, so the columns after
            // them keep their place.
            append_utf8(out, is_blank(ch) ? U' ' : cp437_to_unicode(ch));
        }
        out += '\n';
        // Set after the newline, so empty rows between rows with text survive and only those below
        // the last one are cut; a wholly blank screen gives an empty string.
        if (end > 0) kept = out.size();
    }
    out.resize(kept);
    return out;
}

int visibility_of(pc::CursorShape shape) {
    switch (shape) {
        case pc::CursorShape::hidden:
            return 0;
        case pc::CursorShape::normal:
            return 1;
        case pc::CursorShape::solid:
            return 2;
    }
    return 0;
}

std::string too_small_message(const std::string& program, const char* surface, int columns,
                              int rows) {
    return program + " needs a " + surface + " of at least " +
           std::to_string(pc::TextScreen::kColumns) + "x" + std::to_string(pc::TextScreen::kRows) +
           " (this one is " + std::to_string(columns) + "x" + std::to_string(rows) + ")";
}

std::vector<std::string> lines_within(const std::string& text, int columns, int rows) {
    std::vector<std::string> lines;
    if (columns <= 0) return lines;
    const auto width = static_cast<std::size_t>(columns);
    std::size_t at = 0;
    // A negative row count is taken as 0; cast directly to an unsigned type it would be a huge
    // limit.
    while (at < text.size() && lines.size() < static_cast<std::size_t>(std::max(rows, 0))) {
        std::size_t end = std::min(text.size(), at + width);
        if (end < text.size()) {
            // The search includes the position just past the line, so a word that fills the width
            // exactly stays whole: "hello world" at width 5 finds the blank at 5 and gives
            // "hello", then "world". Requiring the blank to lie beyond the line's start keeps
            // every line non-empty and the loop moving; without one the word is cut at the width.
            const std::size_t blank = text.rfind(' ', end);
            if (blank != std::string::npos && blank > at) end = blank;
        }
        lines.push_back(text.substr(at, end - at));
        at = end;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    return lines;
}

void TerminalView::Impl::on_idle() {
    // A start that failed is not tried again at later idles.
    if (failed) return;
    if (!started) {
        const std::uint64_t version = machine.screen().version();
        // Both counters must have moved since construction: a screen change without a console
        // drawing, or a drawing that left the version alone, does not take the terminal.
        if (version == start_version || machine.console().drawing_count() == start_drawing) return;
        start();
        if (started) redraw_all();
        return;
    }
    update();
}

void TerminalView::Impl::bell(unsigned hz) {
    // The limiter is asked only for 0 Hz, so a tone neither waits for the gap nor uses it up. BEL
    // characters at 0, 100 and 250 ms ring at 0 and 250.
    if (hz == 0 && !bells.allow(machine.now())) return;  // a BEL character, not a tone
    ring();
}

void TerminalView::Impl::pass_stdout(const char* text, std::size_t length) {
    // Once the program draws, its screen shows the text.
    if (started || machine.console().drawing_count() != start_drawing) return;
    // Line ends and other controls act as usual; the upper half as glyphs.
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            // Byte 0x82, é in code page 437, goes out as the UTF-8 bytes C3 A9.
            append_utf8(out, cp437_to_unicode(byte));
        }
    }
    write_text(out);
}

// --- the RAII shell -------------------------------------------------------

TerminalView::TerminalView(pc::Machine& machine) : TerminalView(machine, Options{}) {}

TerminalView::TerminalView(pc::Machine& machine, Options options) {
    // Leaves impl_ null, which the destructor and active() test for.
    if (!terminal_available()) return;
    impl_ = make_terminal_view(machine, std::move(options));
    // The baselines on_idle() and pass_stdout() compare with: what was drawn before the view
    // existed does not count as the program's first drawing.
    impl_->start_version = machine.screen().version();
    impl_->start_drawing = machine.console().drawing_count();
    // The machine keeps its hooks: they hold only a weak reference.
    std::weak_ptr<Impl> weak = impl_;
    machine.add_idle_hook([weak] {
        if (auto impl = weak.lock()) impl->on_idle();
    });
    machine.speaker().set_observer([weak](unsigned hz) {
        if (auto impl = weak.lock()) impl->bell(hz);
    });
    machine.set_stdout_observer([weak](const char* text, std::size_t length) {
        if (auto impl = weak.lock()) impl->pass_stdout(text, length);
    });
}

TerminalView::~TerminalView() {
    if (!impl_) return;
    // Comes first, while the machine's screen can still be read for the final printout. The idle
    // hook is not removed: once impl_ is gone its weak reference no longer locks and it does
    // nothing. The machine must outlive the view, since it is used here through a reference.
    impl_->stop();
    impl_->machine.speaker().set_observer(nullptr);
    impl_->machine.set_stdout_observer(nullptr);
}

bool TerminalView::active() const {
    return impl_ && impl_->started;
}

}  // namespace host
