// Joined load records (RecordBytes) against the simulated receiver, on the
// simulated clock: the records on the wire (addresses, lengths, byte order,
// pads) where lines follow on, break off or change type; resends of a
// joined record, whole; the bound on refusals; the flash the same as one
// record per line leaves it; and what the run counts for its report.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loader/hvloader_build.h"
#include "loader/hvloader_facts.h"
#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using kxtest::srec_line;
using pc::kSecond;

struct Record {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
    bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* os) {
    char head[24];
    std::snprintf(head, sizeof head, "0x%06X:", static_cast<unsigned>(r.address));
    *os << head;
    for (std::uint8_t b : r.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        *os << hex;
    }
}

// Every load record the receiver heard, in order: its address words and
// data as they crossed the wire ("$PQNDLD,ccc," and ByteCnt raw bytes).
std::vector<Record> RecordsHeard(Scenario& s) {
    std::vector<Record> records;
    for (const sim::TranscriptEntry& e : s.receiver().transcript()) {
        if (e.direction != sim::Direction::to_receiver || e.kind != sim::SentenceKind::load_record)
            continue;
        const std::string head(e.bytes.begin(), e.bytes.begin() + 12);
        const auto count = static_cast<std::size_t>(std::stoul(head.substr(8, 3), nullptr, 16));
        const std::uint8_t* b = e.bytes.data() + 12;
        EXPECT_GE(count, 4u);
        EXPECT_EQ(e.bytes.size(), 12 + count + 7);  // "*CRC\r\n" after the bytes
        const std::uint32_t address = static_cast<std::uint32_t>(b[0] | b[1] << 8) << 16 |
                                      static_cast<std::uint32_t>(b[2] | b[3] << 8);
        records.push_back({address, {b + 4, b + count}});
    }
    return records;
}

std::vector<std::uint8_t> Bytes(std::uint8_t first, std::uint8_t last) {
    std::vector<std::uint8_t> data;
    for (unsigned b = first; b <= last; ++b) data.push_back(static_cast<std::uint8_t>(b));
    return data;
}

int Load(Scenario& s, int record_bytes, const std::string& file) {
    s.write_file("fw.hex", file);
    s.answer_prompts();
    s.before_run([record_bytes] { RecordBytes = record_bytes; });
    return s.run({"-c1", "-r115200", "fw.hex"});
}

constexpr const char* kBoot = "mode=boot,baud=115200";

// Every way a record ends, in a file of short lines joined into records of
// at most 8 bytes.
const std::string kMixedFile =
    srec_line(0, 0, {'H', 'D', 'R'}) + "\r\n" +           // line 1: header
    srec_line(1, 0x0100, Bytes(0x01, 0x06)) + "\r\n" +    // 2
    srec_line(1, 0x0106, Bytes(0x07, 0x0C)) + "\r\n" +    // 3: follows on, cut by the 8 bytes
    srec_line(1, 0x010C, Bytes(0x0D, 0x0F)) + "\r\n" +    // 4: odd, its pad 00 ends the record
    srec_line(5, 3, {}) + "\r\n" +                        // 5: the count, passed over
    srec_line(1, 0x0200, Bytes(0x10, 0x11)) + "\r\n" +    // 6: after a gap
    srec_line(1, 0xFFFE, Bytes(0x12, 0x13)) + "\r\n" +    // 7: a gap again
    srec_line(2, 0x010000, Bytes(0x14, 0x17)) + "\r\n" +  // 8: follows on, but pads with FF
    srec_line(9, 0, {}) + "\r\n" +                        // 9: termination, passed over
    srec_line(2, 0x010004, Bytes(0x18, 0x1C)) + "\r\n" +  // 10: joins 8, odd: its pad FF
    srec_line(2, 0x010009, Bytes(0x1D, 0x1E)) + "\r\n";   // 11: on the pad, as the file has it

const std::vector<Record> kMixedRecords = {
    {0x000100, Bytes(0x01, 0x08)}, {0x000108, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x00}},
    {0x000200, Bytes(0x10, 0x11)}, {0x00FFFE, Bytes(0x12, 0x13)},
    {0x010000, Bytes(0x14, 0x1B)}, {0x010008, {0x1C, 0xFF}},
    {0x010009, Bytes(0x1D, 0x1E)},
};

TEST(JoinedRecords, EndAtGapsTypeChangesOddLinesAndTheirSize) {
    Scenario s(kBoot);
    ASSERT_EQ(Load(s, 8, kMixedFile), 0) << s.lines_text();
    EXPECT_EQ(RecordsHeard(s), kMixedRecords);
    EXPECT_EQ(Facts.AckedRecords, 7);
    EXPECT_EQ(Facts.AckedLines, 8);
    EXPECT_EQ(Facts.AckedBytes, 8 + 8 + 2 + 2 + 8 + 2 + 2);
}

// The address words go low byte first, high word first: 00 00 FE FF for
// 0x00FFFE, 01 00 00 00 for 0x010000.
TEST(JoinedRecords, AddressWordsGoLowByteFirst) {
    Scenario s(kBoot);
    ASSERT_EQ(Load(s, 8, kMixedFile), 0) << s.lines_text();
    std::vector<std::vector<std::uint8_t>> heads;
    for (const sim::TranscriptEntry& e : s.receiver().transcript()) {
        if (e.direction == sim::Direction::to_receiver && e.kind == sim::SentenceKind::load_record)
            heads.emplace_back(e.bytes.begin() + 12, e.bytes.begin() + 16);
    }
    ASSERT_EQ(heads.size(), 7u);
    EXPECT_EQ(heads[3], (std::vector<std::uint8_t>{0x00, 0x00, 0xFE, 0xFF}));
    EXPECT_EQ(heads[4], (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00}));
}

// The receiver ends up holding what one record per line leaves in it, byte
// for byte and written or not, pads included, whatever the record size.
TEST(JoinedRecords, LeaveTheFlashAsOneRecordPerLineDoes) {
    const kxtest::Firmware fw = kxtest::make_firmware(3000, 0x012345, 31);
    for (const std::string& file : {kMixedFile, fw.text}) {
        Scenario per_line(kBoot);
        ASSERT_EQ(Load(per_line, 0, file), 0) << per_line.lines_text();
        const auto image = per_line.receiver().flash().segments();
        for (int record_bytes : {2, 8, 30, 100, 252}) {
            SCOPED_TRACE(record_bytes);
            Scenario joined(kBoot);
            ASSERT_EQ(Load(joined, record_bytes, file), 0) << joined.lines_text();
            EXPECT_EQ(joined.receiver().flash().segments(), image);
            EXPECT_EQ(joined.receiver().flash().checksum(), per_line.receiver().flash().checksum());
            for (const Record& r : RecordsHeard(joined))
                EXPECT_LE(r.data.size(), static_cast<std::size_t>(record_bytes));
        }
    }
}

// A file of 32-byte lines: records of 252 bytes cut lines in two, the last
// one has the rest; every data line is counted once, with the record that
// carries its end.
TEST(JoinedRecords, LongRecordsOfShortLines) {
    Scenario s(kBoot);
    const kxtest::Firmware fw = kxtest::make_firmware(40 * 32);
    ASSERT_EQ(Load(s, 252, fw.text), 0) << s.lines_text();
    const std::vector<Record> records = RecordsHeard(s);
    ASSERT_EQ(records.size(), 6u);  // 1280 bytes: five of 252 and 20
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].address, 0x010000 + 252 * i);
        EXPECT_EQ(records[i].data.size(), i < 5 ? 252u : 20u);
    }
    for (const auto& [address, byte] : fw.bytes) {
        ASSERT_TRUE(s.receiver().flash().written(address)) << std::hex << address;
        ASSERT_EQ(s.receiver().flash().read(address), byte) << std::hex << address;
    }
    EXPECT_EQ(Facts.AckedRecords, 6);
    EXPECT_EQ(Facts.AckedLines, 40);
    EXPECT_EQ(Facts.AckedBytes, 1280);
}

// A NAK asks for the whole joined record again: the same address and bytes.
TEST(JoinedRecords, ANakedRecordGoesAgainWhole) {
    Scenario s(std::string(kBoot) + ",nak=2");
    ASSERT_EQ(Load(s, 8, kMixedFile), 0) << s.lines_text();
    std::vector<Record> expected = kMixedRecords;
    expected.insert(expected.begin() + 2, kMixedRecords[1]);
    EXPECT_EQ(RecordsHeard(s), expected);
    EXPECT_TRUE(s.has_line("Re-send Upload Data...")) << s.lines_text();
    EXPECT_EQ(Facts.AckedRecords, 7);  // the copy counts once
    EXPECT_EQ(Facts.AckedLines, 8);
}

// Refused every time: the record goes 20 times, whole, and the load ends
// as after a rejected record.
TEST(JoinedRecords, ARecordRefusedEveryTimeEndsTheLoadAfterTwentyCopies) {
    Scenario s(std::string(kBoot) + ",nak_always=3");
    const kxtest::Firmware fw = kxtest::make_firmware(1024);
    EXPECT_EQ(Load(s, 252, fw.text), 1) << s.lines_text();
    EXPECT_TRUE(s.has_line("Record refused 20 times")) << s.lines_text();
    EXPECT_TRUE(s.row(1).starts_with("Load Terminated... Program aborted!")) << s.screen_text();
    const std::vector<Record> records = RecordsHeard(s);
    ASSERT_EQ(records.size(), 2u + 20u);
    for (std::size_t i = 3; i < records.size(); ++i) EXPECT_EQ(records[i], records[2]);
    EXPECT_EQ(records[2].address, 0x010000u + 2 * 252);
    EXPECT_EQ(records[2].data.size(), 252u);
    EXPECT_EQ(Facts.AckedRecords, 2);
    EXPECT_EQ(Facts.AckedLines, 15);  // 504 bytes: 15 lines whole, the 16th cut
}

// Without the setting, records are one per line as they always were.
TEST(JoinedRecords, WithoutTheSettingEachLineIsARecord) {
    Scenario s(kBoot);
    ASSERT_EQ(Load(s, 0, kMixedFile), 0) << s.lines_text();
    const std::vector<Record> expected = {
        {0x000100, Bytes(0x01, 0x06)},
        {0x000106, Bytes(0x07, 0x0C)},
        {0x00010C, {0x0D, 0x0E, 0x0F, 0x00}},
        {0x000200, Bytes(0x10, 0x11)},
        {0x00FFFE, Bytes(0x12, 0x13)},
        {0x010000, Bytes(0x14, 0x17)},
        {0x010004, {0x18, 0x19, 0x1A, 0x1B, 0x1C, 0xFF}},
        {0x010009, Bytes(0x1D, 0x1E)},
    };
    EXPECT_EQ(RecordsHeard(s), expected);
    EXPECT_EQ(Facts.AckedRecords, 8);
    EXPECT_EQ(Facts.AckedLines, 8);
}

}  // namespace
