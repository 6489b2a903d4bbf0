#include "sim/sentence.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace sim {
namespace {

constexpr std::string_view kStart = "$PQND";
constexpr std::string_view kRecordHeader = "$PQNDLD,";
// Large enough for any count the PC sends (at most 1500 = 5DC).
constexpr std::size_t kMaxCountDigits = 4;

constexpr std::array<std::string_view, kSentenceKindCount> kKindNames = {
    "PRT",    "RID",        "SID",           "QCHKSUM",        "REC", "FSH",   "SPD",
    "CHKSUM", "START_LOAD", "LOAD_COMPLETE", "TERMINATE_LOAD", "LD",  "REPLY", "UNKNOWN"};

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Position of the "*" that ends a text sentence's body, or nothing when
// there is none.
std::optional<std::size_t> text_body_end(std::span<const std::uint8_t> frame) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] == '*') return i;
    }
    return std::nullopt;
}

// The same for a frame that starts with kRecordHeader, the "*" after its
// data; fills the record's count text and data.
std::optional<std::size_t> record_body_end(std::span<const std::uint8_t> frame, Sentence& s) {
    const std::size_t digits_at = kRecordHeader.size();
    std::size_t pos = digits_at;
    std::size_t count = 0;
    while (pos < frame.size() && pos - digits_at < kMaxCountDigits) {
        const int v = hex_value(frame[pos]);
        if (v < 0) break;
        count = count * 16 + static_cast<std::size_t>(v);
        ++pos;
    }
    const std::size_t digits = pos - digits_at;
    if (digits == 0 || pos >= frame.size() || frame[pos] != ',') return std::nullopt;
    ++pos;
    if (frame.size() - pos < count + 1) return std::nullopt;
    s.fields.emplace_back(reinterpret_cast<const char*>(frame.data()) + digits_at, digits);
    s.data.assign(frame.begin() + static_cast<std::ptrdiff_t>(pos),
                  frame.begin() + static_cast<std::ptrdiff_t>(pos + count));
    pos += count;
    if (frame[pos] != '*') return std::nullopt;
    return pos;
}

// The trailer after "*": four hexadecimal digits, an optional CR, LF.
std::optional<std::uint16_t> parse_trailer(std::span<const std::uint8_t> t) {
    if (t.size() < 5) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int v = hex_value(t[i]);
        if (v < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(v);
    }
    const auto rest = t.subspan(4);
    const bool crlf = rest.size() == 2 && rest[0] == '\r' && rest[1] == '\n';
    const bool lf = rest.size() == 1 && rest[0] == '\n';
    if (!crlf && !lf) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The type and the fields of a text sentence's body.
void parse_fields(std::span<const std::uint8_t> body, Sentence& s) {
    const auto text = [&body](std::size_t from, std::size_t to) {
        return std::string_view(reinterpret_cast<const char*>(body.data()) + from, to - from);
    };
    const auto field_end = [&body](std::size_t from) {
        while (from < body.size() && body[from] != ',') ++from;
        return from;
    };
    std::size_t pos = kStart.size();
    std::size_t end = field_end(pos);
    s.type.assign(text(pos, end));
    pos = end;
    if (s.type == "LD") return;  // "$PQNDLD" without its count: no fields
    while (pos < body.size()) {
        ++pos;  // the ","
        end = field_end(pos);
        s.fields.emplace_back(text(pos, end));
        pos = end;
    }
}

SentenceKind classify(const Sentence& s) {
    const auto& f = s.fields;
    auto is = [&](std::initializer_list<std::string_view> want) {
        if (f.size() != want.size()) return false;
        std::size_t i = 0;
        for (auto w : want) {
            if (f[i++] != w) return false;
        }
        return true;
    };
    if (s.type == "Q") {
        if (is({"PRT"})) return SentenceKind::prt_query;
        if (is({"RID"})) return SentenceKind::rid_query;
        if (is({"SID"})) return SentenceKind::sid_query;
        if (is({"CHKSUM"})) return SentenceKind::chksum_query;
    } else if (s.type == "S") {
        if (is({"REC", "S"})) return SentenceKind::rec_stop;
        if (is({"CHKSUM"})) return SentenceKind::chksum_calc;
        if (f.size() == 3 && f[0] == "FSH") return SentenceKind::fsh;
        if (f.size() == 3 && f[0] == "SPD") return SentenceKind::spd;
    } else if (s.type == "HV") {
        if (is({"START_LOAD"})) return SentenceKind::start_load;
        if (is({"LOAD_COMPLETE"})) return SentenceKind::load_complete;
        if (is({"TERMINATE_LOAD"})) return SentenceKind::terminate_load;
    } else if (s.type == "LD") {
        return SentenceKind::load_record;
    } else if (s.type == "R") {
        return SentenceKind::reply;
    }
    return SentenceKind::unknown;
}

}  // namespace

std::string_view kind_name(SentenceKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : "UNKNOWN";
}

bool kind_from_name(std::string_view name, SentenceKind& kind) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name) {
            kind = static_cast<SentenceKind>(i);
            return true;
        }
    }
    return false;
}

std::string_view status_name(FrameStatus status) {
    switch (status) {
        case FrameStatus::ok:
            return "ok";
        case FrameStatus::bad_crc:
            return "bad CRC";
        case FrameStatus::malformed:
            return "malformed";
        case FrameStatus::not_ours:
            return "not a sentence";
    }
    return "?";
}

Sentence parse_sentence(std::span<const std::uint8_t> frame) {
    Sentence s;
    parse_sentence(frame, s);
    return s;
}

void parse_sentence(std::span<const std::uint8_t> frame, Sentence& s) {
    s.status = FrameStatus::not_ours;
    s.kind = SentenceKind::unknown;
    s.type.clear();
    s.fields.clear();
    s.data.clear();
    s.crc_received = s.crc_computed = 0;
    if (!starts_with(frame, kStart)) return;
    s.status = FrameStatus::malformed;
    const bool record = starts_with(frame, kRecordHeader);
    const auto star = record ? record_body_end(frame, s) : text_body_end(frame);
    if (!star) return;
    const auto body = frame.first(*star);
    const auto crc = parse_trailer(frame.subspan(*star + 1));
    if (!crc) return;

    if (record) {  // its count and data were filled by record_body_end
        s.type.assign("LD");
        s.kind = SentenceKind::load_record;
    } else {
        parse_fields(body, s);
        s.kind = classify(s);
    }
    s.crc_received = *crc;
    s.crc_computed = sentence_crc(body);
    s.status = s.crc_received == s.crc_computed ? FrameStatus::ok : FrameStatus::bad_crc;
}

Sentence parse_sentence(std::string_view frame) {
    return parse_sentence(
        std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()));
}

namespace {

// Bit by bit, written apart from the loader's table so that the receiver
// checks the loader's framing instead of sharing its faults: the register is
// the remainder of the bytes so far, each bit shifted in at the low end,
// x^16 reduced by x^12 + x^5 + 1.
constexpr std::uint16_t crc_bits(std::uint16_t crc, std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
        const bool carry = (crc & 0x8000) != 0;
        crc = static_cast<std::uint16_t>((crc << 1) | ((byte >> bit) & 1));
        if (carry) crc ^= 0x1021;
    }
    return crc;
}

// By tables made by crc_bits itself. The step is linear: shifting in n
// bytes multiplies the register by x^(8n) modulo the polynomial, and the
// bytes shifted in add to it. kShifted[n][v] is the byte v multiplied by
// x^(8n): crc_bits(crc, b) == kShifted[2][crc >> 8] ^ (crc << 8 | b), and
// eight bytes b0..b7 at once (none reaching the top before the others are in):
//   kShifted[9][crc >> 8] ^ kShifted[8][crc & 0xFF] ^
//   kShifted[7][b0] ^ ... ^ kShifted[2][b5] ^ (b6 << 8 | b7).
constexpr std::uint16_t crc_shifted(std::uint16_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) value = crc_bits(value, 0);
    return value;
}
constexpr std::array<std::array<std::uint16_t, 256>, 10> kShifted = [] {
    std::array<std::array<std::uint16_t, 256>, 10> table{};
    for (int n = 2; n < 10; ++n) {
        for (unsigned v = 0; v < 256; ++v)
            table[static_cast<std::size_t>(n)][v] = crc_shifted(static_cast<std::uint16_t>(v), n);
    }
    return table;
}();

constexpr std::uint16_t crc_byte(std::uint16_t crc, std::uint8_t b) {
    return static_cast<std::uint16_t>(kShifted[2][crc >> 8] ^ (crc << 8 | b));
}
constexpr std::uint16_t crc_eight(std::uint16_t crc, const std::uint8_t* b) {
    return static_cast<std::uint16_t>(kShifted[9][crc >> 8] ^ kShifted[8][crc & 0xFF] ^
                                      kShifted[7][b[0]] ^ kShifted[6][b[1]] ^ kShifted[5][b[2]] ^
                                      kShifted[4][b[3]] ^ kShifted[3][b[4]] ^ kShifted[2][b[5]] ^
                                      (b[6] << 8 | b[7]));
}
constexpr std::uint8_t kSample[8] = {0x56, 0xF0, 0x0D, 0xA7, 0x00, 0xFF, 0x24, 0x81};
constexpr std::uint16_t crc_bits_of_sample(std::uint16_t crc) {
    for (std::uint8_t b : kSample) crc = crc_bits(crc, b);
    return crc;
}
static_assert(crc_bits(0x1234, 0x56) == crc_byte(0x1234, 0x56));
static_assert(crc_bits_of_sample(0xC3A5) == crc_eight(0xC3A5, kSample));
static_assert(crc_bits_of_sample(0xFFFF) == crc_eight(0xFFFF, kSample));

}  // namespace

std::uint16_t sentence_crc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) crc = crc_eight(crc, bytes.data() + i);
    for (; i < bytes.size(); ++i) crc = crc_byte(crc, bytes[i]);
    return crc;
}

std::uint16_t sentence_crc(std::string_view bytes) {
    return sentence_crc(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string frame_sentence(std::string_view body, std::uint16_t crc_xor) {
    std::string out;
    out.reserve(body.size() + 7);
    append_frame(out, body, crc_xor);
    return out;
}

void append_frame(std::string& out, std::string_view body, std::uint16_t crc_xor) {
    // "*%04X\r\n", by table: every reply of a load is framed here.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const unsigned crc = static_cast<unsigned>(sentence_crc(body) ^ crc_xor);
    const char trailer[7] = {'*',
                             kDigits[(crc >> 12) & 0xF],
                             kDigits[(crc >> 8) & 0xF],
                             kDigits[(crc >> 4) & 0xF],
                             kDigits[crc & 0xF],
                             '\r',
                             '\n'};
    out.append(body);
    out.append(trailer, sizeof trailer);
}

std::string describe_frame(std::span<const std::uint8_t> frame) {
    std::size_t end = frame.size();
    if (end > 0 && frame[end - 1] == '\n') --end;
    if (end > 0 && frame[end - 1] == '\r') --end;
    // Every sentence of a load goes through here for the transcript: hex by
    // table, not by snprintf.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(frame.size() * 3);
    auto hex = [&](std::uint8_t c) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xF]);
    };
    auto printable = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const std::uint8_t c = frame[i];
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out.push_back(static_cast<char>(c));
            } else {
                out += "\\x";
                hex(c);
            }
        }
    };
    Sentence s;
    const auto star = starts_with(frame, kRecordHeader) ? record_body_end(frame, s) : std::nullopt;
    if (!star) {
        printable(0, end);
        return out;
    }
    const std::size_t data_start = *star - s.data.size();
    printable(0, data_start);
    out.push_back('[');
    for (std::size_t i = 0; i < s.data.size(); ++i) {
        if (i != 0) out.push_back(' ');
        hex(s.data[i]);
    }
    out.push_back(']');
    printable(*star, std::max(end, *star));
    return out;
}

}  // namespace sim
