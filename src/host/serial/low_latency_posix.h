#pragma once
// The lowest latency of a USB serial adapter while the program has it open.
//
// Principles of operation
// - Adapters with a latency timer (FTDI's chips, ftdi_sio) hold a short
//   read until the timer runs out, 16 ms as the chips start, before they
//   send it to the computer. In a protocol that waits for every reply, each
//   reply waits that long. Such a driver shows the timer in sysfs, as the
//   attribute latency_timer of the tty's device
//   (<sys>/dev/char/MAJOR:MINOR/device/latency_timer); a port without that
//   attribute is left as it is.
// - The driver is asked first through the serial flag ASYNC_LOW_LATENCY
//   (TIOCSSERIAL), which ftdi_sio maps to a 1 ms timer and which any user
//   may set. Where the timer still reads more than 1 ms after that (the
//   flag refused, or not honoured), 1 is written to the attribute itself,
//   which needs the right to write it.
// - restore() puts back what was there, the attribute first, then the
//   flags. Whatever cannot be done (no permission, a driver that refuses,
//   a device gone) is left undone without a word: the load only goes slower.
#include <filesystem>
#include <optional>
#include <string>

namespace host {

class LowLatency {
  public:
    // Sets the lowest latency on the open tty `fd`, if it has a timer.
    LowLatency(int fd, const std::filesystem::path& sys_root);
    ~LowLatency() { restore(); }
    LowLatency(const LowLatency&) = delete;
    LowLatency& operator=(const LowLatency&) = delete;

    // The timer before and while open (ms), when the port has one that was read.
    std::optional<int> timer_before() const { return before_; }
    std::optional<int> timer_now() const;

    void restore() noexcept;

  private:
    int fd_;
    std::filesystem::path timer_;   // the sysfs attribute; empty: no timer
    std::optional<int> before_;     // its value before
    std::optional<int> old_flags_;  // the serial flags before, when we changed them
    bool wrote_timer_ = false;
};

}  // namespace host
