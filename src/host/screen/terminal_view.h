#pragma once
// The machine's text screen in the user's terminal: through the terminal
// library (curses) on POSIX systems, through the console API on Windows
// (terminal_view_w32.cpp: the same cells and attribute bytes in CHAR_INFO,
// keys from ReadConsoleInput).
//
// Principles of operation
// - The emulated text screen is the model; this view only renders it. At
//   each of the machine's waits (an idle hook) it compares the screen's
//   version with the one it drew and, when it changed, redraws only the cells
//   that differ from its copy of what the terminal shows.
// - It starts lazily: until the program changes the screen, the terminal is
//   left alone and the program's standard output is passed through as plain
//   text (so a usage text stays an ordinary printout). From the first change
//   on, the screen is in the terminal and standard output is only shown
//   there, as on the PC.
// - Keys come from standard input, watched by the machine's wait; the
//   terminal library reads them without blocking (nodelay). Standard input is
//   not switched to O_NONBLOCK, because on a terminal it shares one open file
//   with standard output, whose writes must not fail with EAGAIN.
// - A resize (SIGWINCH, through a signal pipe) redraws everything, at most
//   once per kResizeGap however many come (a whole repaint each: a flood
//   of them took a core); a terminal smaller than the screen shows a
//   message instead.
// - The program's BEL characters ring the terminal's bell at most once per
//   BellLimit::kMinGap; the speaker's tones (the exit beep) always do.
// - While the screen is shown, the way back to the normal terminal is
//   registered for an exit from a signal handler (SignalGuard's watchdog).
// - On destruction the terminal is restored and the final screen's text is
//   printed, so the last message stays readable in the normal terminal.
//
// The header does not include curses: its macros (getch, clear, move...)
// would collide with the DOS-like surface in files that include both.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pc/keyboard.h"
#include "pc/text_screen.h"
#include "pc/time.h"

namespace pc {
class Machine;
}

namespace host {

// The screen as UTF-8 text: one line per row, trailing blanks trimmed,
// trailing empty rows dropped, every line ending in "\n".
std::string screen_text(const pc::TextScreen& screen);

// Lets an event through when the last one let through is at least `gap` ago.
class MinGap {
  public:
    explicit MinGap(pc::Nanos gap) : gap_(gap) {}
    bool allow(pc::Nanos now) {
        if (passed_ && now - last_ < gap_) return false;
        passed_ = true;
        last_ = now;
        return true;
    }

  private:
    pc::Nanos gap_;
    bool passed_ = false;
    pc::Nanos last_ = 0;
};

// A receiver whose replies hold BEL bytes would ring the bell for each one.
struct BellLimit : MinGap {
    static constexpr pc::Nanos kMinGap = 250 * pc::kMillisecond;
    BellLimit() : MinGap(kMinGap) {}
};

class TerminalView {
  public:
    static constexpr pc::Nanos kResizeGap = 100 * pc::kMillisecond;

    struct Options {
        // Named in the message shown when the terminal is too small.
        std::string program_name = "kxloader";
    };

    // Whether standard input and output are both a terminal; without one the
    // view does nothing at all (not even take the machine's stdout observer).
    static bool terminal_available();

    // Binds to `machine` (real clock): its idle hook, speaker observer and
    // stdout observer. The terminal itself is taken at the first change of
    // the screen after this.
    explicit TerminalView(pc::Machine& machine);
    TerminalView(pc::Machine& machine, Options options);
    ~TerminalView();
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // The screen is shown in the terminal now (and standard output with it).
    bool active() const;

    struct Impl;  // the working part (terminal_view_impl.h)

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace host
