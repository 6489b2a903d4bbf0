// sim::parse_sentence on an arbitrary frame, and on frames built from the
// input the way the PC builds them. Beyond memory safety: the verdict agrees
// with the CRC fields; a text body framed with its CRC parses as ok, with a
// wrong CRC as bad_crc; a load record framed around any bytes gives back
// exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "sim/sentence.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::size_t kMaxRecord = 1500;

void CheckVerdict(const sim::Sentence& s, std::string_view frame) {
    const bool ours = frame.substr(0, 5) == "$PQND";
    Check(ours == (s.status != sim::FrameStatus::not_ours));
    if (s.status == sim::FrameStatus::ok) Check(s.crc_received == s.crc_computed);
    if (s.status == sim::FrameStatus::bad_crc) Check(s.crc_received != s.crc_computed);
    if (s.kind == sim::SentenceKind::load_record) Check(s.data.size() <= 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // As a frame.
    const sim::Sentence s = sim::parse_sentence(bytes);
    CheckVerdict(s, text);
    (void)sim::describe_frame(bytes);

    // As a text body: "$PQND" + the input, cut at the first byte a text
    // sentence cannot hold.
    std::string body = "$PQND";
    for (char c : text) {
        if (c == '*' || c == '\r' || c == '\n') break;
        body.push_back(c);
    }
    if (body.rfind("$PQNDLD,", 0) != 0) {
        const std::string framed = sim::frame_sentence(body);
        const sim::Sentence t = sim::parse_sentence(framed);
        Check(t.status == sim::FrameStatus::ok);
        Check(t.crc_computed == sim::sentence_crc(body));
        const sim::Sentence u = sim::parse_sentence(sim::frame_sentence(body, 0x0101));
        Check(u.status == sim::FrameStatus::bad_crc && u.kind == t.kind);
        (void)sim::describe_frame(
            std::span(reinterpret_cast<const std::uint8_t*>(framed.data()), framed.size()));
    }

    // As the raw bytes of a load record.
    const std::size_t n = size < kMaxRecord ? size : kMaxRecord;
    char header[16];
    std::snprintf(header, sizeof header, "$PQNDLD,%03zX,", n);
    const std::string record =
        sim::frame_sentence(std::string(header) + std::string(text.substr(0, n)));
    const sim::Sentence r = sim::parse_sentence(record);
    Check(r.status == sim::FrameStatus::ok && r.kind == sim::SentenceKind::load_record);
    Check(r.data.size() == n && std::equal(r.data.begin(), r.data.end(), data));
    (void)sim::describe_frame(
        std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    return 0;
}
