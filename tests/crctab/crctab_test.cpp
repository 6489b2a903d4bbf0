/*
 * Feeds short texts to updcrc byte by byte, starting from 0 and passing each result into the next
 * call, and compares the final CRCs.
 */
#include "loader/crctab.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

std::uint16_t crc_of(std::string_view text) {
    std::uint16_t crc = 0;
    for (char c : text) crc = updcrc(static_cast<std::uint8_t>(c), crc);
    return crc;
}

TEST(Crc, CheckValues) {
    EXPECT_EQ(crc_of("abc"), 0x1EE4);
    EXPECT_EQ(crc_of("123456789"), 0xBEEF);
    // From 0, a single byte comes back unchanged.
    EXPECT_EQ(crc_of("A"), 0x41);
    EXPECT_EQ(crc_of(""), 0);
    // Carried over two trailing zero bytes it equals CRC-16/XMODEM.
    EXPECT_EQ(crc_of(std::string_view("abc\0\0", 5)), 0x9DD6);
}

}  // namespace
