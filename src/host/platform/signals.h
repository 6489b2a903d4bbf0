#pragma once
// The program's end by a signal, through its orderly exit.
//
// On POSIX systems the signals are SIGINT, SIGTERM and SIGHUP
// (signals_posix.h has the machinery). On Windows the console's events stand
// for them: Ctrl+C and Ctrl+Break for SIGINT, closing the console for SIGHUP
// (its terminal is gone), logging off and shutting down for SIGTERM
// (signals_w32.h). Either way the exit status is 128 + the signal's number,
// as the POSIX shell reports it.
#include <memory>
#include <string>

namespace pc {
class Machine;
}

namespace host {

// These signals end the program through its orderly exit: at the next wait
// the machine throws pc::ProgramExit{128 + signal number}. Create it before
// a TerminalView, so that the terminal library sees these signals handled
// and leaves them alone.
//
// Calls that block outside the machine's wait end at once too when they wait
// through poll_or_exit() (POSIX) or wait_or_exit() (Windows), or when a
// signal interrupts them and they ask exit_signal_caught() (a serial
// device's tcdrain()). For any other blocking call (an open() that waits
// for its device or FIFO, a Windows serial device's flush) a watchdog set
// off by the first of these signals ends the program kExitWithinMs later if
// it has not ended by then, the terminal put back as registered for the
// emergency (set_emergency_terminal_restore(),
// set_emergency_console_restore()), exit status 128 + signal number.
class SignalGuard {
  public:
    static constexpr int kExitWithinMs = 900;

    explicit SignalGuard(pc::Machine& machine);
    ~SignalGuard();  // the watchdog is disarmed: the orderly exit has ended
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "SIGINT" for the number of SIGINT; "signal N" for a number without a name.
std::string signal_name(int signo);

}  // namespace host
