#include "host/serial/standard_rates.h"

#include <iterator>

namespace host {

std::uint32_t standard_rate(std::uint32_t baud) {
    if (baud == 0) return 0;
    if (baud <= kStandardRates[0]) return kStandardRates[0];
    for (std::size_t i = 0; i + 1 < std::size(kStandardRates); ++i) {
        const std::uint64_t lo = kStandardRates[i];
        const std::uint64_t hi = kStandardRates[i + 1];
        if (baud > hi) continue;
        // Nearest by ratio: below the geometric mean of the two neighbours.
        return static_cast<std::uint64_t>(baud) * baud < lo * hi ? kStandardRates[i]
                                                                 : kStandardRates[i + 1];
    }
    return kStandardRates[std::size(kStandardRates) - 1];
}

}  // namespace host
