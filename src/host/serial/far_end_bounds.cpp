/*
 * Meters what a far end writes against one budget, and counts the two kinds of loss in separate
 * tallies, so a flood of one is told apart from the other.
 */
#include "host/serial/far_end_bounds.h"

namespace host {

// The start text of too_fast_ names the rate, so it comes from set_rate(), which belongs before
// the first admit().
FarEndBounds::FarEndBounds(pc::Machine& machine, const std::string& who, std::int64_t burst)
    : budget_(0, burst),
      too_fast_(machine, who, "", "bytes dropped, more than the line carries"),
      unread_(machine, who, "the far end does not read what the line sends: dropping it",
              "bytes dropped, not read by the far end") {}

void FarEndBounds::set_rate(std::int64_t characters_per_second) {
    // Repeating the same rate leaves budget and text untouched.
    if (characters_per_second == budget_.per_second()) return;
    budget_.set_rate(RateBudget::clock(), characters_per_second);
    too_fast_.set_start("the far end writes faster than the line carries (" +
                        std::to_string(characters_per_second) +
                        " characters a second): dropping what is too much");
}

bool FarEndBounds::admit() {
    const pc::Nanos now = RateBudget::clock();
    if (budget_.spend(now, 1)) return true;
    too_fast_.drop(now);
    return false;
}

void FarEndBounds::drop_unread() {
    unread_.drop(RateBudget::clock());
}

void FarEndBounds::set_log(const DropTally::Log& log) {
    too_fast_.set_log(log);
    unread_.set_log(log);
}

}  // namespace host
