#pragma once
// Cuts the byte stream from the PC into frames, "$" through LF. A text
// sentence ends at its LF; a load record's raw bytes are taken by its count,
// whatever they are, and then its trailer up to LF. Noise before a "$" is
// skipped, a "$" inside a text sentence starts over, an overlong or garbled
// header is dropped, and a partial frame is dropped after a gap of silence.
#include <array>
#include <cstdint>
#include <vector>

#include "pc/time.h"

namespace sim {

class SentenceFramer {
  public:
    struct Frame {
        std::vector<std::uint8_t> bytes;
        pc::Nanos start = 0;  // arrival of the "$"
        pc::Nanos end = 0;    // arrival of the LF
    };

    explicit SentenceFramer(pc::Nanos gap) : gap_(gap) {}

    // Takes one byte that arrived at `now`; true when it completed a frame,
    // which frame() then holds until the next feed.
    bool feed(std::uint8_t byte, pc::Nanos now) { return !store(byte, now) && feed_any(byte, now); }
    // feed() in two steps, so that a caller may keep the second out of its
    // inline path. store() takes the bytes that are only stored, nearly all
    // of what a load sends: a record's data bytes whatever they are, and the
    // middle of a sentence or a trailer unless the byte is a "$" or LF. It
    // answers false for any other byte, which feed_any() then takes.
    bool store(std::uint8_t byte, pc::Nanos now) {
        if (now - last_ <= gap_ &&
            (len_ < raw_end_ || (len_ < plain_end_ && byte != '$' && byte != '\n'))) {
            last_ = now;
            buf_[len_++] = byte;
            return true;
        }
        return false;
    }
    bool feed_any(std::uint8_t byte, pc::Nanos now);
    const Frame& frame() const { return frame_; }

    // No partial frame is pending at `now`.
    bool idle(pc::Nanos now) const;
    void reset();
    // Partial frames dropped so far.
    std::uint64_t dropped() const { return dropped_; }

  private:
    // A record's data bytes have state data up to raw_end_ and its trailer
    // after them, told apart by len_ as the next byte comes.
    enum class State { idle, text, count, data, done };

    [[gnu::noinline]] bool complete(pc::Nanos now);
    void start(pc::Nanos now);
    void drop();

    static constexpr std::size_t kMaxText = 128;
    static constexpr std::size_t kMaxCountDigits = 4;
    static constexpr std::size_t kMaxRecord = 1500;
    static constexpr std::size_t kTrailer = 7;  // "*" four digits CR LF
    static constexpr std::size_t kHeader = 8;   // "$PQNDLD,"
    static constexpr std::size_t kMaxFrame = kHeader + kMaxCountDigits + 1 + kMaxRecord + kTrailer;

    pc::Nanos gap_;
    State state_ = State::idle;
    Frame frame_;
    pc::Nanos last_ = 0;
    std::size_t count_ = 0;  // load record: data bytes announced
    std::size_t digits_ = 0;
    // The frame so far; never longer than kMaxFrame, since a text sentence
    // is dropped at kMaxText and a record's parts are bounded one by one.
    std::array<std::uint8_t, kMaxFrame> buf_{};
    std::size_t len_ = 0;
    // Bytes are only stored while len_ < raw_end_ (a record's data), or
    // while len_ < plain_end_ unless they are "$" or LF (the rest of a text
    // sentence before its header is checked or its length runs out, the
    // record's trailer before its last byte). Both 0 outside a frame.
    std::size_t raw_end_ = 0;
    std::size_t plain_end_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace sim
