#include "loader/crctab.h"

static_assert(crctab[0] == 0x0000 && crctab[1] == 0x1021 && crctab[3] == 0x3063);
static_assert(crctab[252] == 0x2E93 && crctab[255] == 0x1EF0);

std::uint16_t updcrc(std::uint8_t cp, std::uint16_t crc) {
    return static_cast<std::uint16_t>(crctab[crc >> 8] ^ static_cast<std::uint16_t>(crc << 8) ^ cp);
}
