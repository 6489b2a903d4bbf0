#pragma once
// Cuts the byte stream from the PC into frames, "$" through LF. A text
// sentence ends at its LF; a load record's raw bytes are taken by its count,
// whatever they are, and then its trailer up to LF. Noise before a "$" is
// skipped, a "$" inside a text sentence starts over, an overlong or garbled
// header is dropped, and a partial frame is dropped after a gap of silence.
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
    // which frame() then holds until the next feed. Inline for a load
    // record's data bytes, most of what a load sends.
    bool feed(std::uint8_t byte, pc::Nanos now) {
        if (state_ == State::data && now - last_ <= gap_ && remaining_ > 1) {
            last_ = now;
            frame_.end = now;
            frame_.bytes[fill_++] = byte;
            --remaining_;
            return false;
        }
        return feed_any(byte, now);
    }
    const Frame& frame() const { return frame_; }

    // No partial frame is pending at `now`.
    bool idle(pc::Nanos now) const;
    void reset();
    // Partial frames dropped so far.
    std::uint64_t dropped() const { return dropped_; }

  private:
    enum class State { idle, text, count, data, trailer, done };

    bool feed_any(std::uint8_t byte, pc::Nanos now);
    void start(pc::Nanos now);
    void drop();

    static constexpr std::size_t kMaxText = 128;
    static constexpr std::size_t kMaxCountDigits = 4;
    static constexpr std::size_t kMaxRecord = 1500;
    static constexpr std::size_t kTrailer = 7;  // "*" four digits CR LF

    pc::Nanos gap_;
    State state_ = State::idle;
    Frame frame_;
    pc::Nanos last_ = 0;
    std::size_t count_ = 0;  // load record: data bytes announced
    std::size_t digits_ = 0;
    std::size_t remaining_ = 0;  // data bytes or trailer bytes still to come
    // Load record: where its next data byte goes (the frame has room made for
    // all of them as the count is read, so that a data byte only is stored).
    std::size_t fill_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace sim
