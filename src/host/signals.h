#pragma once
// Signals as machine events.
//
// A signal handler may do almost nothing, so it only writes the signal's
// number into a pipe; the machine polls the pipe's read end with its other
// descriptors, and the callback runs on the program's own stack at the next
// wait, like any device. That is also why SignalGuard can end the program by
// throwing: the exception unwinds out of the loader's wait to the top of
// main(), and every RAII object on the way (terminal, serial device) restores
// what it changed.
#include <signal.h>

#include <functional>
#include <initializer_list>
#include <vector>

namespace pc {
class Machine;
}

namespace host {

class SignalPipe {
  public:
    using Handler = std::function<void(int signo)>;

    // Catches `signals` until destruction, then restores their previous
    // actions. A signal that is ignored now stays ignored. A signal may be
    // caught by one SignalPipe at a time.
    SignalPipe(pc::Machine& machine, std::initializer_list<int> signals, Handler handler);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

  private:
    void on_readable();
    void release();

    struct Saved {
        int signo;
        struct sigaction action;
    };
    pc::Machine& machine_;
    Handler handler_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::vector<Saved> saved_;
};

// SIGINT, SIGTERM and SIGHUP end the program through its orderly exit: at the
// next wait the machine throws pc::ProgramExit{128 + signal number}.
// Create it before a TerminalView, so that the terminal library sees these
// signals handled and leaves them alone.
class SignalGuard {
  public:
    explicit SignalGuard(pc::Machine& machine);

  private:
    SignalPipe pipe_;
};

}  // namespace host
