#pragma once
// Sentence CRC over byte runs, and the 16-bit byte exchange of load words.
#include <cstdint>

// CRC of `cnt` bytes starting from 0; no bytes (or a count below 1) give 0.
std::uint16_t ComputeChksum(const void* pArr, int cnt);
// CRC of the bytes before (`checksum`) followed by these `cnt` bytes. A count
// below 1 adds nothing and gives `checksum` back.
std::uint16_t ContinueComputeChksum(const void* pArr, int cnt, std::uint16_t checksum);
std::uint16_t ByteSwap(std::uint16_t Value);
