#pragma once
// The standard rates a host serial device is set to, on either platform.
#include <cstdint>

namespace host {

inline constexpr std::uint32_t kStandardRates[] = {300,  600,   1200,  1800,  2400,  4800,
                                                   9600, 19200, 38400, 57600, 115200};

// The standard rate a UART rate is set to: the nearest by ratio (so a rate
// off by a few percent at either end maps as a user would expect); 0 stays
// 0.
std::uint32_t standard_rate(std::uint32_t baud);

}  // namespace host
