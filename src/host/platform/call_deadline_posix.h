#pragma once
// A time limit for a blocking system call that only a signal ends, such as
// tcdrain() on a device that sends nothing (an adapter that has stalled
// waits for ever).
//
// While a CallDeadline lives, a timer of this thread sends it a signal of
// its own (SIGRTMIN) once the limit is reached, and again every 100 ms
// after: a call entered just after one signal is ended by the next. It is
// for calls that a caught signal ends with EINTR even under SA_RESTART
// (tcdrain(), a tty's close(), poll()); the caller repeats the call after
// EINTR until passed() says the time is up. Without a timer (timer_create()
// failed) nothing interrupts the call.
#include <time.h>

#include "pc/time.h"

namespace host {

class CallDeadline {
  public:
    explicit CallDeadline(pc::Nanos limit);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    bool passed() const;

  private:
    pc::Nanos end_;
    timer_t timer_{};
    bool armed_ = false;
};

// The monotonic clock.
pc::Nanos monotonic_now();

}  // namespace host
