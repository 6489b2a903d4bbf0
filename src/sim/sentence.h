#pragma once
// Sentences on the receiver's serial link: the kinds the receiver knows, a
// pure parser for one complete frame, and reply framing.
//
// A frame runs from "$" to LF: "$PQND", a type, comma-separated fields, "*",
// the CRC in four hexadecimal digits, CR LF. The CRC covers every byte from
// "$" up to the last byte before "*". The load record ("$PQNDLD," count ","
// raw bytes) carries any byte values; its count is the only delimiter.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class SentenceKind : std::uint8_t {
    prt_query,       // Q,PRT
    rid_query,       // Q,RID
    sid_query,       // Q,SID
    chksum_query,    // Q,CHKSUM
    rec_stop,        // S,REC,S
    fsh,             // S,FSH,p,b
    spd,             // S,SPD,L,b
    chksum_calc,     // S,CHKSUM
    start_load,      // HV,START_LOAD
    load_complete,   // HV,LOAD_COMPLETE
    terminate_load,  // HV,TERMINATE_LOAD
    load_record,     // LD
    reply,           // R,... (what the receiver sends)
    unknown,
};
inline constexpr int kSentenceKindCount = 14;

// Short names used in the settings text and transcripts: PRT, RID, SID,
// QCHKSUM, REC, FSH, SPD, CHKSUM, START_LOAD, LOAD_COMPLETE, TERMINATE_LOAD,
// LD, REPLY, UNKNOWN.
std::string_view kind_name(SentenceKind kind);
// False when the name is none of the above.
bool kind_from_name(std::string_view name, SentenceKind& kind);

enum class FrameStatus : std::uint8_t {
    ok,
    bad_crc,    // well formed, but the CRC digits do not match
    malformed,  // starts with "$PQND" but the framing is broken
    not_ours,   // does not start with "$PQND"
};
std::string_view status_name(FrameStatus status);

struct Sentence {
    FrameStatus status = FrameStatus::not_ours;
    SentenceKind kind = SentenceKind::unknown;  // also classified for bad_crc
    std::string type;                           // between "$PQND" and the first ","
    std::vector<std::string> fields;            // text fields after the type (LD: its count text)
    std::vector<std::uint8_t> data;             // LD: the raw bytes
    std::uint16_t crc_received = 0;
    std::uint16_t crc_computed = 0;
};

// Parses one complete frame, "$" through LF (a CR before the LF is optional).
// Total on any input: never throws, never reads outside the span.
Sentence parse_sentence(std::span<const std::uint8_t> frame);
Sentence parse_sentence(std::string_view frame);
// The same into `out`, whose storage is reused: parsing a frame after the
// first allocates nothing.
void parse_sentence(std::span<const std::uint8_t> frame, Sentence& out);

// The link's CRC over bytes, starting from 0.
std::uint16_t sentence_crc(std::span<const std::uint8_t> bytes);
std::uint16_t sentence_crc(std::string_view bytes);

// Frames a body ("$PQNDR,ACK") as body + "*" + "%04X" + CR LF. crc_xor != 0
// writes a wrong CRC (a fault of the link, on purpose).
std::string frame_sentence(std::string_view body, std::uint16_t crc_xor = 0);
// The same, appended to `out` (whose storage a caller may reuse).
void append_frame(std::string& out, std::string_view body, std::uint16_t crc_xor = 0);

// Readable one-line form of a frame for transcripts: the raw bytes of a load
// record in hexadecimal between brackets, other non-printable bytes as \xHH,
// the final CR LF left off.
std::string describe_frame(std::span<const std::uint8_t> frame);

}  // namespace sim
