#pragma once
// The standard rates (standard_rates.h) with their termios speed codes.
#include <termios.h>

#include <cstdint>

namespace host {

struct TermiosRate {
    std::uint32_t baud;
    speed_t speed;
};

inline constexpr TermiosRate kTermiosRates[] = {{300, B300},     {600, B600},      {1200, B1200},
                                                {1800, B1800},   {2400, B2400},    {4800, B4800},
                                                {9600, B9600},   {19200, B19200},  {38400, B38400},
                                                {57600, B57600}, {115200, B115200}};

// The rate of a speed code; 0 for a code outside the table.
inline std::uint32_t termios_baud(speed_t speed) {
    for (const TermiosRate& r : kTermiosRates) {
        if (r.speed == speed) return r.baud;
    }
    return 0;
}

}  // namespace host
