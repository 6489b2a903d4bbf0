#pragma once
// Time on the emulated PC: a 64-bit count of nanoseconds since power-on.
// Never floating point: every duration is an exact integer.
#include <cstdint>

namespace pc {

using Nanos = std::int64_t;

constexpr Nanos kMicrosecond = 1'000;
constexpr Nanos kMillisecond = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;

// The 8253 runs at 1 193 182 Hz and the BIOS programs it to divide by 65536.
constexpr std::int64_t kPitHz = 1'193'182;
constexpr std::int64_t kTickDivisor = 65'536;

// Start of timer tick n (n >= 0), exact to the nanosecond, without drift.
constexpr Nanos tick_time(std::int64_t n) {
    return static_cast<Nanos>((static_cast<__int128>(n) * kTickDivisor * kSecond) / kPitHz);
}

constexpr Nanos kTickPeriodApprox = tick_time(1);  // about 54.925 ms

}  // namespace pc
