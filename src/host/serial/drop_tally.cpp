#include "host/serial/drop_tally.h"

#include "host/net/rate_budget.h"

namespace host {

DropTally::DropTally(pc::Machine& machine, std::string who, std::string start, std::string counted)
    : machine_(machine),
      who_(std::move(who)),
      start_(std::move(start)),
      counted_(std::move(counted)),
      self_(std::make_shared<DropTally*>(this)) {}

DropTally::~DropTally() {
    tell();
}

void DropTally::drop(pc::Nanos now) {
    ++total_;
    last_drop_ = now;
    if (flood_++ > 0) return;
    if (log_) log_(who_ + ": " + start_);
    check(now);
}

// Looks again every kQuiet (on the machine's clock, which a real-clock
// machine keeps with the host's) until the flood has stopped.
void DropTally::check(pc::Nanos now) {
    if (now - last_drop_ >= kQuiet) {
        tell();
        return;
    }
    machine_.schedule_at(machine_.now() + kQuiet, [weak = std::weak_ptr<DropTally*>(self_)] {
        if (auto self = weak.lock()) (*self)->check(RateBudget::clock());
    });
}

void DropTally::tell() {
    if (flood_ > 0 && log_) log_(who_ + ": " + std::to_string(flood_) + " " + counted_);
    flood_ = 0;
}

}  // namespace host
