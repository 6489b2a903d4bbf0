/*
 * Folds bytes one by one through updcrc, carrying the checksum along, so a run split over several
 * calls gives the same CRC as one call.
 */
#include "loader/hvloader_crc.h"

#include "loader/crctab.h"

std::uint16_t ComputeChksum(const void* pArr, int cnt) {
    return ContinueComputeChksum(pArr, cnt, 0);
}

std::uint16_t ContinueComputeChksum(const void* pArr, int cnt, std::uint16_t checksum) {
    const auto* p = static_cast<const std::uint8_t*>(pArr);
    for (int i = 0; i < cnt; ++i) checksum = updcrc(p[i], checksum);
    return checksum;
}

// The cast drops the bits the left shift moves above bit 15: 0x1234 gives 0x3412.
std::uint16_t ByteSwap(std::uint16_t Value) {
    return static_cast<std::uint16_t>((Value << 8) | (Value >> 8));
}
