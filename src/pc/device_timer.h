#pragma once
// A device's deadline on the emulated PC's clock.
#include <cstdint>

#include "pc/time.h"

namespace pc {

class Machine;

// A device's own deadline: one time at which the machine calls the device
// back (a UART's character leaving its shift register, the simulator's next
// byte on the wire). It is kept beside the event queue, not in it: arming it
// stores a time, nothing is allocated and nothing is pushed on a heap. Among
// events and other deadlines at the same time it takes its turn by the same
// sequence numbers that events take at scheduling, so a run is the one it
// would be with an event in its place.
class DeviceTimer {
  public:
    using Callback = void (*)(void* context);
    DeviceTimer(Machine& machine, Callback callback, void* context);
    ~DeviceTimer();
    DeviceTimer(const DeviceTimer&) = delete;
    DeviceTimer& operator=(const DeviceTimer&) = delete;

    // Calls back at time t (not before the machine's now), in the place of
    // an event scheduled now; or with a sequence number reserved earlier
    // (Machine::reserve_sequence), in the place of an event scheduled then.
    // Inline, in machine.h.
    void arm(Nanos t);
    void arm(Nanos t, std::uint64_t sequence);
    // The same as arm(now + delay) for a deadline that has just fired and is
    // armed again from its own callback: not armed, delay not negative.
    void rearm_after(Nanos delay);
    void disarm();
    bool armed() const { return armed_; }
    Nanos time() const { return time_; }

  private:
    friend class Machine;
    bool before(const DeviceTimer& other) const {
        return time_ != other.time_ ? time_ < other.time_ : sequence_ < other.sequence_;
    }
    // Before an event at `time` scheduled as number `id`.
    template <class Event>
    bool before(const Event& event) const {
        return time_ != event.time ? time_ < event.time : sequence_ < event.id;
    }

    Machine* machine_;
    Callback callback_;
    void* context_;
    Nanos time_ = 0;
    std::uint64_t sequence_ = 0;
    bool armed_ = false;
};

}  // namespace pc
