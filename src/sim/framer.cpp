/*
 * Turns single bytes into whole frames with a small state machine. store() has already taken the
 * bytes below raw_end_ or plain_end_, so feed_any() sees only those that may change the state, and
 * each transition must also leave those two bounds right. A frame starts as text and becomes a
 * load record once its first eight bytes match the header.
 */
#include "sim/framer.h"

#include <algorithm>

namespace sim {
namespace {

constexpr char kRecordHeader[] = "$PQNDLD,";

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

static_assert(sizeof kRecordHeader - 1 == 8, "the header's length is kHeader");

bool SentenceFramer::idle(pc::Nanos now) const {
    return state_ == State::idle || state_ == State::done || now - last_ > gap_;
}

void SentenceFramer::reset() {
    state_ = State::idle;
    len_ = 0;
    raw_end_ = 0;
    plain_end_ = 0;
    frame_.bytes.clear();
}

void SentenceFramer::start(pc::Nanos now) {
    state_ = State::text;
    buf_[0] = '$';
    len_ = 1;
    raw_end_ = 0;
    plain_end_ = kHeader - 1;  // the header is checked as its last byte comes
    frame_.start = now;
}

void SentenceFramer::drop() {
    ++dropped_;
    reset();
}

bool SentenceFramer::complete(pc::Nanos now) {
    state_ = State::done;
    // len_ keeps its value here, so both bounds must go to 0, or store() would append the next
    // byte to a finished frame.
    raw_end_ = 0;
    plain_end_ = 0;
    frame_.bytes.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
    frame_.end = now;
    return true;
}

bool SentenceFramer::feed_any(std::uint8_t byte, pc::Nanos now) {
    if (state_ == State::done) reset();
    // Dropping leaves the state idle, so the late byte is still looked at below and can start a
    // frame of its own.
    if (state_ != State::idle && now - last_ > gap_) drop();
    last_ = now;

    switch (state_) {
        case State::idle:
        case State::done:
            if (byte == '$') start(now);
            return false;
        case State::text:
            if (byte == '$') {
                drop();
                start(now);
                return false;
            }
            buf_[len_++] = byte;
            // Tested before the length, so a text of exactly 128 bytes with its LF last still
            // completes.
            if (byte == '\n') return complete(now);
            if (len_ == kHeader &&
                std::equal(buf_.begin(), buf_.begin() + kHeader, kRecordHeader)) {
                state_ = State::count;
                plain_end_ = 0;
                count_ = 0;
                digits_ = 0;
            } else if (len_ >= kMaxText) {
                drop();
            } else {
                plain_end_ = kMaxText - 1;  // the byte that would reach kMaxText drops it
            }
            return false;
        case State::count:
            buf_[len_++] = byte;
            // The count is checked before it sets raw_end_, since store() does not check buf_'s
            // size. "5DC," gives 1500, so raw_end_ is 12 + 1500 = 1512 and the frame ends by 1519;
            // after "5DD" (1501) the comma ends in drop().
            if (byte == ',' && digits_ > 0 && count_ <= kMaxRecord) {
                state_ = State::data;
                raw_end_ = len_ + count_;
                plain_end_ = raw_end_ + kTrailer - 1;  // the last trailer byte completes
            } else if (hex_value(byte) >= 0 && digits_ < kMaxCountDigits) {
                count_ = count_ * 16 + static_cast<std::size_t>(hex_value(byte));
                ++digits_;
            } else {
                drop();
                if (byte == '$') start(now);
            }
            return false;
        case State::data:
            // Past the data (feed stores them): a "$", the LF or the last
            // byte of the trailer.
            if (byte == '$') {
                drop();
                start(now);
                return false;
            }
            buf_[len_++] = byte;
            // A trailer without its LF still goes to the parser, which
            // reports the broken framing.
            if (byte == '\n' || len_ == raw_end_ + kTrailer) return complete(now);
            return false;
    }
    return false;
}

}  // namespace sim
