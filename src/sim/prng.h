#pragma once
// The simulator's one source of chance: splitmix64 from a seed, so a run is
// repeated exactly by its seed.
#include <cstdint>

namespace sim {

class Prng {
  public:
    explicit Prng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // True with probability ppm / 1 000 000.
    bool chance_ppm(std::uint32_t ppm) { return ppm != 0 && next() % 1'000'000 < ppm; }

  private:
    std::uint64_t state_;
};

}  // namespace sim
