#pragma once
// What kxsim drops of a peer that breaks the bounds of a serial line (a far
// end writing faster than the line carries, or not reading what it is
// sent), told once a flood: a line when dropping starts, and the count once
// nothing was dropped for kQuiet (or when the tally ends), not a line for
// every byte.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/machine.h"

namespace host {

class DropTally {
  public:
    using Log = std::function<void(const std::string& line)>;

    // who: what the lines start with ("pty"); start: the line told when
    // dropping starts; counted: what follows the count in the line told once
    // it is over ("bytes dropped, ...").
    DropTally(pc::Machine& machine, std::string who, std::string start, std::string counted);
    ~DropTally();  // tells a flood still going on
    DropTally(const DropTally&) = delete;
    DropTally& operator=(const DropTally&) = delete;

    void set_log(Log log) { log_ = std::move(log); }
    // The first line may name what changes with the line (its rate).
    void set_start(std::string start) { start_ = std::move(start); }
    // One byte dropped at `now` (the host's clock, as RateBudget::clock()).
    void drop(pc::Nanos now);
    std::uint64_t total() const { return total_; }

    static constexpr pc::Nanos kQuiet = pc::kSecond;  // a flood is over after this

  private:
    void check(pc::Nanos now);
    void tell();

    pc::Machine& machine_;
    std::string who_;
    std::string start_;
    std::string counted_;
    std::shared_ptr<DropTally*> self_;  // the machine's events hold it weakly
    Log log_;
    std::uint64_t total_ = 0;
    std::uint64_t flood_ = 0;  // dropped in the flood going on
    pc::Nanos last_drop_ = 0;
};

}  // namespace host
