#pragma once
// The terminal view's working part, as both platforms have it: the shared
// half (terminal_view.cpp) takes the terminal at the program's first drawing,
// limits the bell and passes standard output on until then; the platform's
// half (terminal_view_posix.cpp, terminal_view_w32.cpp) draws, reads keys
// and gives the terminal back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/screen/terminal_view.h"
#include "pc/text_screen.h"

namespace host {

struct TerminalView::Impl {
    Impl(pc::Machine& m, Options o) : machine(m), options(std::move(o)) {}
    virtual ~Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // At the machine's idle: the terminal is taken once the program draws
    // (standard output alone, the usage text or warnings, stays plain text
    // in it), then kept up to date.
    void on_idle();
    // The speaker: a tone rings the bell; BEL characters (0 Hz) at most so often.
    void bell(unsigned hz);
    // The program's standard output, until it draws: as text, the upper half
    // of the character set as its glyphs.
    void pass_stdout(const char* text, std::size_t length);

    // The platform's half.
    virtual void start() = 0;       // takes the terminal: `started`, or `failed`
    virtual void stop() = 0;        // gives it back, the last screen's text left in it
    virtual void redraw_all() = 0;  // draws every cell, after start()
    virtual void update() = 0;      // at the idle once started: what changed
    virtual void ring() = 0;
    virtual void write_text(const std::string& utf8) = 0;  // before start()

    pc::Machine& machine;
    Options options;
    std::uint64_t start_version = 0;
    std::uint64_t start_drawing = 0;  // the console's drawing count at construction
    bool started = false;             // the terminal is ours
    bool failed = false;              // the terminal cannot be used
    BellLimit bells;
};

// How visible the cursor of `shape` is: 0 hidden, 1 normal, 2 solid (a block).
int visibility_of(pc::CursorShape shape);

// "<program> needs a <surface> of at least 80x25 (this one is CxR)".
std::string too_small_message(const std::string& program, const char* surface, int columns,
                              int rows);

// `text` broken at blanks into at most `rows` lines of at most `columns`
// characters each (a word longer than a line is cut), for a surface too
// small for the screen: the sizes at the message's end must show.
std::vector<std::string> lines_within(const std::string& text, int columns, int rows);

// The platform's view.
std::shared_ptr<TerminalView::Impl> make_terminal_view(pc::Machine& machine,
                                                       TerminalView::Options options);

}  // namespace host
