#pragma once
// The PC speaker: tones are recorded with their start times (a frequency of 0
// marks the speaker switched off), and an observer may sound them on the host.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/time.h"

namespace pc {

struct Tone {
    Nanos start;
    unsigned hz;  // 0 = off
    bool operator==(const Tone&) const = default;
};

class Speaker {
  public:
    void sound(Nanos now, unsigned hz);
    void off(Nanos now);
    // The console's BEL: a short beep that is not a programmed tone.
    void bell(Nanos now);
    const std::vector<Tone>& tones() const { return tones_; }
    // The times of the first kBellsKept bells (BEL bytes come from the
    // receiver's replies, as many as it likes: the record stays bounded).
    static constexpr std::size_t kBellsKept = 1024;
    const std::vector<Nanos>& bells() const { return bells_; }
    std::uint64_t bell_count() const { return bell_count_; }
    unsigned current_hz() const { return current_; }

    // Called when a tone starts (hz > 0) and for every bell (hz == 0).
    using Observer = std::function<void(unsigned hz)>;
    void set_observer(Observer observer) { observer_ = std::move(observer); }

  private:
    std::vector<Tone> tones_;
    std::vector<Nanos> bells_;
    std::uint64_t bell_count_ = 0;
    unsigned current_ = 0;
    Observer observer_;
};

}  // namespace pc
