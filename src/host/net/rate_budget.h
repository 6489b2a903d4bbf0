#pragma once
// An allowance that refills at a steady rate up to a ceiling (a token
// bucket): a peer may spend `burst` at once and `per_second` for as long as
// it likes, but no more. Integer arithmetic in nano-units, so no rounding
// drifts over a long run; time is the caller's (nanoseconds, never going
// back), clock() the host's monotonic one.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "pc/time.h"

namespace host {

class RateBudget {
  public:
    RateBudget(std::int64_t per_second, std::int64_t burst)
        : per_second_(per_second), burst_(burst), level_(burst * kScale) {}

    // Spends `n` at time `now`; false when the allowance does not hold them
    // (it is then left empty).
    bool spend(pc::Nanos now, std::int64_t n) {
        refill(now);
        level_ -= n * kScale;
        if (level_ >= 0) return true;
        level_ = 0;
        return false;
    }
    // Adds `n` beyond the steady rate (up to the ceiling).
    void grant(std::int64_t n) { level_ = std::min(level_ + n * kScale, burst_ * kScale); }
    // From `now` on the allowance refills at `per_second`.
    void set_rate(pc::Nanos now, std::int64_t per_second) {
        refill(now);
        per_second_ = per_second;
    }
    std::int64_t per_second() const { return per_second_; }

    static pc::Nanos clock() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

  private:
    static constexpr std::int64_t kScale = pc::kSecond;  // one unit in nano-units

    void refill(pc::Nanos now) {
        if (!started_) {
            started_ = true;
            last_ = now;
        }
        // Capped first, so that a long quiet spell cannot overflow.
        const pc::Nanos elapsed = std::min<pc::Nanos>(now - last_, 3600 * pc::kSecond);
        last_ = now;
        if (elapsed <= 0) return;
        level_ = std::min(level_ + elapsed * per_second_, burst_ * kScale);
    }

    std::int64_t per_second_;
    std::int64_t burst_;
    std::int64_t level_;
    pc::Nanos last_ = 0;
    bool started_ = false;
};

}  // namespace host
