#pragma once
// CRC-16 step over the polynomial x^16 + x^12 + x^5 + 1, most significant bit
// first, no reflection, no final XOR. The byte enters the low end of the
// register after the table lookup, so the register holds the remainder of the
// message itself ("abc" gives 0x1EE4, "123456789" gives 0xBEEF).
#include <array>
#include <cstdint>

namespace crc_detail {
// Entry i: the remainder of i * x^16 divided by the polynomial.
constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}
}  // namespace crc_detail

inline constexpr std::array<std::uint16_t, 256> crctab = crc_detail::make_table();

// Inline: it runs for every byte of every sentence.
inline std::uint16_t updcrc(std::uint8_t cp, std::uint16_t crc) {
    return static_cast<std::uint16_t>(crctab[crc >> 8] ^ static_cast<std::uint16_t>(crc << 8) ^ cp);
}
