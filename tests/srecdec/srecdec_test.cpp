/*
 * Feeds single S-record lines to srdDecodeRec and checks the status it returns and the record it
 * fills in. Each line passes through decode, and the record is usually preset to a fill byte by
 * filled, so that untouched can tell afterwards which parts the decoder left alone. A table of
 * short literal lines covers the record types and the errors, while make_line and bytes build the
 * longest lines, which are then decoded as they are and with surplus characters appended.
 */
#include "global/srecdec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kFill = 0xA5;

// Decodes a copy of the line held in a buffer of exactly its size, so that a
// read past the terminator shows up under the address sanitizer.
SRD_STATUS_TYPE decode(const std::string& line, SRD_RET* ret) {
    auto text = std::make_unique<char[]>(line.size() + 1);
    // The extra byte takes the terminator along. The decoder is given no length, so the terminator
    // is its only mark of where the line ends.
    std::memcpy(text.get(), line.c_str(), line.size() + 1);
    return srdDecodeRec(text.get(), ret);
}

SRD_RET filled() {
    SRD_RET ret;
    // Presets every byte, because untouched compares the raw memory of the record and not its
    // fields.
    std::memset(&ret, kFill, sizeof ret);
    return ret;
}

bool untouched(const void* p, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != kFill) return false;
    return true;
}

// A well-formed line: count and checksum computed from the fields.
std::string make_line(char type, int addrDigits, std::uint32_t addr,
                      const std::vector<std::uint8_t>& data) {
    // The count covers the address bytes, the data and the checksum byte itself: 4 address digits
    // and 252 data bytes give 2 + 252 + 1 = 255. More data than that would no longer fit the two
    // count digits.
    const unsigned count = static_cast<unsigned>(addrDigits / 2 + data.size() + 1);
    unsigned sum = count;
    // Adds the address byte by byte, lowest first; the order does not matter to a sum. The address
    // must fit in addrDigits, since the width given to snprintf is only a minimum and further
    // digits would be in neither count nor sum.
    for (int shift = 0; shift < addrDigits * 4; shift += 8) sum += (addr >> shift) & 0xFF;
    char buf[16];
    std::snprintf(buf, sizeof buf, "S%c%02X%0*X", type, count, addrDigits, addr);
    std::string line = buf;
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // The checksum is the ones' complement of the sum's low byte. For S1060100A1B2C3 the sum is
    // 0x21D, its low byte 0x1D, and the checksum E2.
    std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
    return line + buf;
}

struct Case {
    const char* line;
    SRD_STATUS_TYPE result;
    srdRecType type = SRDR_IGN_OR_ERR;  // checked when result is 0
    std::uint32_t addr = 0;             // LoadAddr, JmpAddr or RecCount
    // Data bytes pair up high byte first; an odd last byte is the high half of a word whose low
    // half is the pad, so C3 becomes 0xC300 in an S1 line and 0xC3FF in an S2 line.
    std::vector<std::uint16_t> words = {};
};

const Case kCases[] = {
    {"S1060100A1B2C3E2", SRDS_OK, SRDR_DATA, 0x100, {0xA1B2, 0xC300}},
    {"S1060100a1b2c3e2", SRDS_OK, SRDR_DATA, 0x100, {0xA1B2, 0xC300}},
    {"S207000100A1B2C3E1", SRDS_OK, SRDR_DATA, 0x100, {0xA1B2, 0xC3FF}},
    {"S206123456A1B20A", SRDS_OK, SRDR_DATA, 0x123456, {0xA1B2}},
    {"S9031234B6", SRDS_OK, SRDR_TERM, 0x1234},
    // Termination with 24- and 32-bit start addresses, as S2 and S3 files end.
    {"S8041234565F", SRDS_OK, SRDR_TERM, 0x123456},
    {"S70512345678E6", SRDS_OK, SRDR_TERM, 0x12345678},
    // Counts of the data records before them.
    {"S5030003F9", SRDS_OK, SRDR_COUNT, 3},
    {"S60401234592", SRDS_OK, SRDR_COUNT, 0x12345},
    {"S5030003F8", SRDS_BAD_CHKSUM},
    {"S80412345660", SRDS_BAD_CHKSUM},
    {"S1030000FC", SRDS_OK, SRDR_DATA, 0, {}},
    // Shorter than its address: count and checksum agree, no data words.
    {"S101FE", SRDS_OK, SRDR_DATA, 0xFE, {}},
    {"S201FE", SRDS_OK, SRDR_DATA, 0xFE, {}},
    {"S00600004844521B", SRDS_IGNORED},
    {"S0FF", SRDS_IGNORED},
    {"S0", SRDS_IGNORED},
    {"S1060100A1B2C3E3", SRDS_BAD_CHKSUM},
    {"S1070100A1B2C3E2", SRDS_BAD_COUNT},
    {"S1070100A1B2C3E3", SRDS_BAD_COUNT},
    {"S1", SRDS_BAD_COUNT},
    {"S9", SRDS_BAD_COUNT},
    // "G0" would add up like "00": a non-hex character never passes.
    {"S10300G0FC", SRDS_BAD_CHKSUM},
    {"S103000GFC", SRDS_BAD_CHKSUM},
    {"S30500000000FA", SRDS_UNSUPPORTED_TYPE},
    {"S4030000FC", SRDS_BAD_TYPE},
    {"SX030000FC", SRDS_BAD_TYPE},
    {"S", SRDS_BAD_TYPE},
    {"s1060100A1B2C3E2", SRDS_NOT_SREC},
    {" S1060100A1B2C3E2", SRDS_NOT_SREC},
    {"", SRDS_NOT_SREC},
};

TEST(SrecDecode, LinesGiveResultAndRecord) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        SRD_RET ret = filled();
        // A wrong status ends the whole test here, so the rows after it are not tried.
        ASSERT_EQ(decode(c.line, &ret), c.result);
        // Relies on the numeric order of the status values: a result at or below SRDS_NOT_SREC
        // must leave the whole record as it was.
        if (c.result <= SRDS_NOT_SREC) {
            EXPECT_TRUE(untouched(&ret, sizeof ret));
        } else if (c.result == SRDS_IGNORED) {
            EXPECT_EQ(ret.RecType, SRDR_IGN_OR_ERR);
            // For an ignored line only RecType may be written; the fill must survive in all of
            // Record.
            EXPECT_TRUE(untouched(&ret.Record, sizeof ret.Record));
        } else if (c.result == SRDS_OK) {
            ASSERT_EQ(ret.RecType, c.type);
            if (c.type == SRDR_TERM) {
                EXPECT_EQ(ret.Record.Term.JmpAddr, c.addr);
            } else if (c.type == SRDR_COUNT) {
                EXPECT_EQ(ret.Record.Count.RecCount, c.addr);
            } else {
                const SRD_DATA_REC& d = ret.Record.Data;
                EXPECT_EQ(d.LoadAddr, c.addr);
                // Must hold before the next check, which uses WordCnt as the end of the range it
                // reads.
                ASSERT_EQ(d.WordCnt, static_cast<int16_t>(c.words.size()));
                EXPECT_EQ(std::vector<std::uint16_t>(d.DataArr, d.DataArr + d.WordCnt), c.words);
            }
        }
    }
}

// What joining lines into one record needs of a line: its data bytes
// without the pad, and the byte its type pads with, odd or not.
TEST(SrecDecode, DataLinesTellTheirByteCountAndPadByte) {
    const struct {
        const char* line;
        int bytes;
        std::uint8_t pad;
    } cases[] = {
        {"S1060100A1B2C3E2", 3, 0x00}, {"S207000100A1B2C3E1", 3, 0xFF},
        {"S206123456A1B20A", 2, 0xFF}, {"S1050100A1B2A6", 2, 0x00},
        {"S1030000FC", 0, 0x00},       {"S201FE", 0, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SRD_RET ret = filled();
        ASSERT_EQ(decode(c.line, &ret), SRDS_OK);
        EXPECT_EQ(ret.Record.Data.ByteCnt, c.bytes);
        EXPECT_EQ(ret.Record.Data.PadByte, c.pad);
    }
}

TEST(SrecDecode, AddressHalvesAsSent) {
    SRD_RET ret = filled();
    ASSERT_EQ(decode("S206123456A1B20A", &ret), SRDS_OK);
    // The 24-bit address 0x123456 splits into 0x0012 and 0x3456.
    EXPECT_EQ(srdAddrHighWord(ret.Record.Data.LoadAddr), 0x0012);
    EXPECT_EQ(srdAddrLowWord(ret.Record.Data.LoadAddr), 0x3456);
    ASSERT_EQ(decode("S9031234B6", &ret), SRDS_OK);
    EXPECT_EQ(srdAddrHighWord(ret.Record.Term.JmpAddr), 0);
    EXPECT_EQ(srdAddrLowWord(ret.Record.Term.JmpAddr), 0x1234);
}

std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    // Values wrap at 256, and as 7 is odd they do not repeat within 256 bytes, so a swapped,
    // skipped or doubled byte shows up in the comparison.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

// The longest valid lines, count 255 and 514 characters: S1 with 252 data
// bytes, S2 with 251 and its pad byte.
struct Longest {
    char type;
    int addrDigits;
    std::uint32_t addr;
    std::size_t dataBytes;
    std::uint16_t pad;

    std::string line() const { return make_line(type, addrDigits, addr, bytes(dataBytes)); }
};
const Longest kLongest[] = {{'1', 4, 0xBEEF, 252, 0x00}, {'2', 6, 0xABCDEF, 251, 0xFF}};

TEST(SrecDecode, LongestLinesFillAllWords) {
    for (const Longest& l : kLongest) {
        SCOPED_TRACE(std::string("type ") + l.type);
        const std::vector<std::uint8_t> data = bytes(l.dataBytes);
        const std::string line = l.line();
        // Two characters for the type, two for the count and 2 * 255 for the bytes counted.
        ASSERT_EQ(line.size(), 514u);
        SRD_RET ret = filled();
        ASSERT_EQ(decode(line, &ret), SRDS_OK);
        const SRD_DATA_REC& d = ret.Record.Data;
        EXPECT_EQ(d.LoadAddr, l.addr);
        EXPECT_EQ(d.ByteCnt, static_cast<int16_t>(l.dataBytes));
        EXPECT_EQ(d.PadByte, l.pad);
        ASSERT_EQ(d.WordCnt, SRD_MAX_WORDS);
        for (int i = 0; i < SRD_MAX_WORDS; ++i) {
            const std::size_t hi = 2 * static_cast<std::size_t>(i);
            // Only the S2 line needs the pad: its 251 bytes end at index 250, so in word 125 hi +
            // 1 is 251, past the data, and the word expected is 0xD9FF.
            const std::uint16_t lo = hi + 1 < data.size() ? data[hi + 1] : l.pad;
            EXPECT_EQ(d.DataArr[i], (data[hi] << 8) | lo) << "word " << i;
        }
    }
}

TEST(SrecDecode, OverlongLineNeverOverflowsDataArr) {
    // Members lie in declaration order, so a write running on past the end of ret lands in canary.
    struct Guarded {
        SRD_RET ret;
        std::uint16_t canary[64];
    };
    for (const Longest& l : kLongest) {
        // Odd extras leave half a byte at the end, even ones whole bytes.
        for (std::size_t extra : {1u, 2u, 3u, 4u, 9u, 400u, 5000u}) {
            SCOPED_TRACE(std::string("type ") + l.type + ", extra " + std::to_string(extra));
            Guarded g;
            std::memset(&g, kFill, sizeof g);
            // F is a valid hex digit, so the surplus can be told only by the count, which still
            // says 255.
            EXPECT_EQ(decode(l.line() + std::string(extra, 'F'), &g.ret), SRDS_BAD_COUNT);
            EXPECT_LE(g.ret.Record.Data.WordCnt, SRD_MAX_WORDS);
            EXPECT_LE(g.ret.Record.Data.ByteCnt, 2 * SRD_MAX_WORDS);
            EXPECT_TRUE(untouched(g.canary, sizeof g.canary));
        }
    }
}

}  // namespace
