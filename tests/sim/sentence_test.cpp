// The sentence parser and framer: kinds, CRC verdicts, load records cut by
// their count whatever their bytes, and the framer's recovery from noise.
#include "sim/sentence.h"

#include <gtest/gtest.h>

#include "sim/framer.h"

namespace sim {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Sentence, KindsOfTheSentencesThePcSends) {
    struct Case {
        const char* body;
        SentenceKind kind;
    };
    const Case cases[] = {
        {"$PQNDQ,PRT", SentenceKind::prt_query},
        {"$PQNDQ,RID", SentenceKind::rid_query},
        {"$PQNDQ,SID", SentenceKind::sid_query},
        {"$PQNDQ,CHKSUM", SentenceKind::chksum_query},
        {"$PQNDS,REC,S", SentenceKind::rec_stop},
        {"$PQNDS,FSH,1,9", SentenceKind::fsh},
        {"$PQNDS,SPD,B,9", SentenceKind::spd},
        {"$PQNDS,CHKSUM", SentenceKind::chksum_calc},
        {"$PQNDHV,START_LOAD", SentenceKind::start_load},
        {"$PQNDHV,LOAD_COMPLETE", SentenceKind::load_complete},
        {"$PQNDHV,TERMINATE_LOAD", SentenceKind::terminate_load},
        {"$PQNDR,CHKSUM,1A2B", SentenceKind::reply},
        {"$PQNDS,REC,X", SentenceKind::unknown},
        {"$PQNDQ,PRT,", SentenceKind::unknown},
        {"$PQNDQ", SentenceKind::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Sentence s = parse_sentence(frame_sentence(c.body));
        EXPECT_EQ(s.status, FrameStatus::ok);
        EXPECT_EQ(s.kind, c.kind);
    }
    const Sentence fsh = parse_sentence(frame_sentence("$PQNDS,FSH,1,9"));
    EXPECT_EQ(fsh.type, "S");
    EXPECT_EQ(fsh.fields, (std::vector<std::string>{"FSH", "1", "9"}));
}

// The receiver's own CRC on whole frames, against values worked out apart
// from either side's code: a text sentence, and a load record whose raw
// bytes include NUL, LF and 0xFF.
TEST(Sentence, CrcOfWholeFrames) {
    EXPECT_EQ(frame_sentence("$PQNDQ,PRT"), "$PQNDQ,PRT*F3DF\r\n");
    EXPECT_EQ(frame_sentence("$PQNDR,ACK"), "$PQNDR,ACK*B980\r\n");
    const Sentence ld = parse_sentence(std::string_view("$PQNDLD,003,\0\n\xFF*B38C\r\n", 22));
    EXPECT_EQ(ld.status, FrameStatus::ok);
    EXPECT_EQ(ld.crc_computed, 0xB38C);
    EXPECT_EQ(sentence_crc("123456789"), 0xBEEF);
}

TEST(Sentence, FramingVerdicts) {
    struct Case {
        std::string frame;
        FrameStatus status;
    };
    const std::string good = frame_sentence("$PQNDQ,PRT");  // "$PQNDQ,PRT*XXXX\r\n"
    std::string lower = good;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower.replace(0, 10, "$PQNDQ,PRT");
    const Case cases[] = {
        {good, FrameStatus::ok},
        {good.substr(0, good.size() - 2) + "\n", FrameStatus::ok},  // LF alone
        {lower, FrameStatus::ok},                                   // lowercase CRC digits
        {"$PQNDQ,PRT*0000\r\n", FrameStatus::bad_crc},
        {"$PQNDQ,PRT\r\n", FrameStatus::malformed},       // no "*"
        {"$PQNDQ,PRT*12\r\n", FrameStatus::malformed},    // short CRC
        {"$PQNDQ,PRT*12G4\r\n", FrameStatus::malformed},  // not hexadecimal
        {good + "x", FrameStatus::malformed},             // bytes after LF
        {"$GPGGA,1*00\r\n", FrameStatus::not_ours},
        {"", FrameStatus::not_ours},
        {"$PQNDLD,00A,abc*0000\r\n", FrameStatus::malformed},  // fewer bytes than counted
        {"$PQNDLD,,*0000\r\n", FrameStatus::malformed},        // no count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe_frame(bytes_of(c.frame)));
        EXPECT_EQ(parse_sentence(c.frame).status, c.status);
    }
}

TEST(Sentence, LoadRecordIsCutByItsCountWhateverItsBytes) {
    const std::string raw("\x01\x00\x45\x23*\r\n$\x00$PQNDQ,PRT*1234\r\n", 26);
    const std::string frame = frame_sentence("$PQNDLD,01A," + raw);
    const Sentence s = parse_sentence(frame);
    EXPECT_EQ(s.status, FrameStatus::ok);
    EXPECT_EQ(s.kind, SentenceKind::load_record);
    EXPECT_EQ(s.data, bytes_of(raw));
    EXPECT_EQ(describe_frame(bytes_of(frame)).substr(0, 28), "$PQNDLD,01A,[01 00 45 23 2A ");

    // The same frame through the framer arrives as one frame.
    SentenceFramer framer(pc::kSecond);
    int frames = 0;
    for (char c : "noise" + frame) {
        if (framer.feed(static_cast<std::uint8_t>(c), 0)) {
            ++frames;
            EXPECT_EQ(framer.frame().bytes, bytes_of(frame));
        }
    }
    EXPECT_EQ(frames, 1);
}

TEST(Framer, RecoversFromBrokenAndPartialFrames) {
    SentenceFramer framer(100 * pc::kMillisecond);
    auto feed = [&](std::string_view bytes, pc::Nanos t) {
        std::vector<std::string> out;
        for (char c : bytes) {
            if (framer.feed(static_cast<std::uint8_t>(c), t)) {
                out.emplace_back(framer.frame().bytes.begin(), framer.frame().bytes.end());
            }
        }
        return out;
    };
    const std::string prt = frame_sentence("$PQNDQ,PRT");
    // A "$" inside a text sentence starts over.
    EXPECT_EQ(feed("$PQNDQ,R" + prt, 0), std::vector<std::string>{prt});
    // A garbled record count is dropped, the next sentence is heard.
    EXPECT_EQ(feed("$PQNDLD,0Z" + prt, 0), std::vector<std::string>{prt});
    // A record short of bytes is dropped after the gap.
    EXPECT_TRUE(feed("$PQNDLD,008,abc", 0).empty());
    EXPECT_FALSE(framer.idle(50 * pc::kMillisecond));
    EXPECT_TRUE(framer.idle(200 * pc::kMillisecond));
    EXPECT_EQ(feed(prt, 200 * pc::kMillisecond), std::vector<std::string>{prt});
    // An endless line is dropped.
    EXPECT_TRUE(feed("$" + std::string(300, 'A') + "\n", 300 * pc::kMillisecond).empty());
}

}  // namespace
}  // namespace sim
