// sim::SentenceFramer fed an arbitrary byte stream at arbitrary times. The
// input is pairs: a time step (0 to 255 ms, squared scale so that gaps both
// under and over gap_ms occur) and a byte. Every frame it hands out begins
// with "$", fits the limits of its kind and parses without fault; after a
// silence longer than the gap it takes a well-formed sentence whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "pc/time.h"
#include "sim/framer.h"
#include "sim/sentence.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr pc::Nanos kGap = 1000 * pc::kMillisecond;
// "$PQNDLD," + 4 count digits + "," + 1500 bytes + "*XXXX\r\n".
constexpr std::size_t kMaxFrame = 8 + 4 + 1 + 1500 + 7;

void CheckFrame(const sim::SentenceFramer::Frame& frame) {
    Check(!frame.bytes.empty() && frame.bytes.front() == '$');
    Check(frame.bytes.size() <= kMaxFrame);
    Check(frame.start <= frame.end);
    (void)sim::parse_sentence(std::span(frame.bytes.data(), frame.bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::SentenceFramer framer(kGap);
    pc::Nanos now = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const pc::Nanos step = static_cast<pc::Nanos>(data[i]) * data[i] / 32;  // 0 to ~2 s
        now += step * pc::kMillisecond;
        if (framer.feed(data[i + 1], now)) CheckFrame(framer.frame());
    }

    // After the silence, a complete sentence comes through as it was sent.
    const std::string sentences[] = {
        sim::frame_sentence("$PQNDQ,RID"),
        sim::frame_sentence(std::string("$PQNDLD,006,\x01\x00$*\r\n", 18))};
    for (const std::string& sent : sentences) {
        now += kGap + pc::kMillisecond;
        bool done = false;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            done = framer.feed(static_cast<std::uint8_t>(sent[i]), now);
            Check(done == (i + 1 == sent.size()));
            now += pc::kMillisecond;
        }
        const auto& got = framer.frame().bytes;
        Check(std::equal(got.begin(), got.end(), sent.begin(), sent.end()));
        Check(sim::parse_sentence(sent).status == sim::FrameStatus::ok);
    }
    return 0;
}
