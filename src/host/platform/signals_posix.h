#pragma once
// Signals as machine events (POSIX systems).
//
// A signal handler may do almost nothing, so it only writes the signal's
// number into a pipe; the machine polls the pipe's read end with its other
// descriptors, and the callback runs on the program's own stack at the next
// wait, like any device. That is also why SignalGuard can end the program by
// throwing: the exception unwinds out of the loader's wait to the top of
// main(), and every RAII object on the way (terminal, serial device) restores
// what it changed.
#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/platform/signals.h"

namespace pc {
class Machine;
}

namespace host {

class SignalPipe {
  public:
    using Handler = std::function<void(int signo)>;

    // Catches `signals` until destruction, then restores their previous
    // actions. A signal that is ignored now stays ignored. A signal caught by
    // a SignalPipe already goes to this one meanwhile, and to the other
    // again after (the later must end first).
    SignalPipe(pc::Machine& machine, std::initializer_list<int> signals, Handler handler);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // The pipe's read end: readable while a caught signal waits to be handled.
    int read_fd() const { return read_fd_; }

  private:
    void on_readable();
    void release();

    struct Saved {
        int signo;
        struct sigaction action;
        int pipe;  // the write end the signal went to before, -1 for none
    };
    pc::Machine& machine_;
    Handler handler_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::vector<Saved> saved_;
};

// poll(), except that a signal caught by the SignalGuard ends it at once by
// throwing pc::ProgramExit{128 + signal number}. Without a guard it is
// poll(). Returns as poll() does (-1 and EINTR when a signal that does not end
// the program interrupted it).
int poll_or_exit(pollfd* fds, nfds_t count, int timeout_ms);

// The signal a SignalGuard has caught to end the program, 0 while none has:
// for a blocking call that a signal interrupts (EINTR) and that would
// otherwise be made again.
int exit_signal_caught();

// What the signal handler puts back before it ends the program: `bytes`
// written to `fd` (leaving the screen mode, cursor shown), then the terminal
// settings `settings` (bytes beyond 255 are cut). Set while a screen is shown.
void set_emergency_terminal_restore(int fd, const termios& settings, const std::string& bytes);
void clear_emergency_terminal_restore();

}  // namespace host
