#pragma once
// The real clock's wait on Windows: WaitForMultipleObjects over the handles
// that the host's devices watch (a serial port's overlapped events, the
// console input, a socket's event, the console control event) and a
// waitable timer set to the machine's next event, so a wait uses no CPU and
// ends at the event's time to the timer's resolution. The machine owns it;
// handle_wait() installs it on first use.
#include <functional>
#include <vector>

#include "pc/host_wait.h"

namespace pc {
class Machine;
}

namespace host {

class HandleWait : public pc::HostWait {
  public:
    // Runs when the handle is signalled.
    using Callback = std::function<void()>;
    // At most this many handles at once (WaitForMultipleObjects' limit, less
    // the timer).
    static constexpr std::size_t kMaxHandles = 63;

    HandleWait();
    ~HandleWait() override;
    HandleWait(const HandleWait&) = delete;
    HandleWait& operator=(const HandleWait&) = delete;

    // Watches `handle` (a HANDLE), replacing an earlier watch of it.
    void watch(void* handle, Callback callback);
    void unwatch(void* handle);

    bool watching() const override { return !handles_.empty(); }
    void wait(pc::Nanos timeout) override;

  private:
    struct Watched {
        void* handle;
        Callback callback;
    };
    // Sets the timer to `timeout` from now, unless it is set within
    // kTimerSlack of that already; false when it cannot be set.
    bool set_timer(pc::Nanos timeout);
    // A timer the machine wakes from a little early or late by this much
    // anyway (its lead): setting it again for so little costs more.
    static constexpr pc::Nanos kTimerSlack = 100 * pc::kMicrosecond;

    std::vector<Watched> handles_;
    std::vector<void*> list_;  // what one wait waits for: the timer, then the handles
    std::size_t first_ = 0;    // the handle put first in the next wait
    void* timer_ = nullptr;
    pc::Nanos timer_due_ = -1;  // steady clock; -1: not set, or fired
    bool fine_period_ = false;  // timeBeginPeriod(1) for a timer of the old kind
};

// The machine's HandleWait, installed on first use.
HandleWait& handle_wait(pc::Machine& machine);

}  // namespace host
