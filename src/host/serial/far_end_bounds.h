#pragma once
// The bounds of a serial line that kxsim holds a far end to, when what it
// is attached to does not pace the far end as a UART would (a pty, or a pty
// or USB gadget standing in for a device): a byte written beyond what the
// line carries (its characters a second, after a burst) is dropped, as a
// receiver's UART loses what comes faster than it is read; a byte for a far
// end that does not read is dropped once the output waiting for it is at
// its bound, as a UART that is not read loses what it is sent. Each kind of
// drop is told once a flood (drop_tally.h).
#include <cstdint>
#include <string>

#include "host/net/rate_budget.h"
#include "host/serial/drop_tally.h"
#include "pc/machine.h"

namespace host {

class FarEndBounds {
  public:
    // who: what the log's lines start with ("pty", "device").
    FarEndBounds(pc::Machine& machine, const std::string& who, std::int64_t burst);

    // From now on the line carries this many characters a second.
    void set_rate(std::int64_t characters_per_second);
    std::int64_t rate() const { return budget_.per_second(); }
    // A byte from the far end: true when the line carries it, else dropped.
    bool admit();
    // A byte for the far end, dropped as it has not read those before it.
    void drop_unread();

    std::uint64_t too_fast() const { return too_fast_.total(); }
    std::uint64_t unread() const { return unread_.total(); }
    void set_log(const DropTally::Log& log);

  private:
    RateBudget budget_;
    DropTally too_fast_;
    DropTally unread_;
};

}  // namespace host
