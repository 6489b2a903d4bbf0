#pragma once
// Time-outs of the blocking steps outside the machine's wait (connect,
// negotiation, the last bytes at close), on the host's monotonic clock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "pc/time.h"

namespace host {

// "5 s", or "500 ms" for a time that is no whole second.
inline std::string seconds_text(pc::Nanos t) {
    const pc::Nanos ms = t / pc::kMillisecond;
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Milliseconds left until `deadline` (0 when past, at most a minute), for a
// system call's time-out.
inline int ms_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace host
