#include "sim/framer.h"

#include <cstring>

namespace sim {
namespace {

constexpr char kRecordHeader[] = "$PQNDLD,";
constexpr std::size_t kRecordHeaderLength = sizeof kRecordHeader - 1;

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool SentenceFramer::idle(pc::Nanos now) const {
    return state_ == State::idle || state_ == State::done || now - last_ > gap_;
}

void SentenceFramer::reset() {
    state_ = State::idle;
    frame_.bytes.clear();
}

void SentenceFramer::start(pc::Nanos now) {
    state_ = State::text;
    frame_.bytes.assign(1, '$');
    frame_.start = now;
}

void SentenceFramer::drop() {
    ++dropped_;
    reset();
}

bool SentenceFramer::feed_any(std::uint8_t byte, pc::Nanos now) {
    if (state_ == State::done) reset();
    if (state_ != State::idle && now - last_ > gap_) drop();
    last_ = now;
    frame_.end = now;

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
            frame_.bytes.push_back(byte);
            if (byte == '\n') {
                state_ = State::done;
                return true;
            }
            if (frame_.bytes.size() == kRecordHeaderLength &&
                std::memcmp(frame_.bytes.data(), kRecordHeader, kRecordHeaderLength) == 0) {
                state_ = State::count;
                count_ = 0;
                digits_ = 0;
            } else if (frame_.bytes.size() >= kMaxText) {
                drop();
            }
            return false;
        case State::count:
            frame_.bytes.push_back(byte);
            if (byte == ',' && digits_ > 0 && count_ <= kMaxRecord) {
                state_ = count_ > 0 ? State::data : State::trailer;
                remaining_ = count_ > 0 ? count_ : kTrailer;
                fill_ = frame_.bytes.size();
                frame_.bytes.resize(fill_ + count_);
            } else if (hex_value(byte) >= 0 && digits_ < kMaxCountDigits) {
                count_ = count_ * 16 + static_cast<std::size_t>(hex_value(byte));
                ++digits_;
            } else {
                drop();
                if (byte == '$') start(now);
            }
            return false;
        case State::data:
            frame_.bytes[fill_++] = byte;
            if (--remaining_ == 0) {
                state_ = State::trailer;
                remaining_ = kTrailer;
            }
            return false;
        case State::trailer:
            if (byte == '$') {
                drop();
                start(now);
                return false;
            }
            frame_.bytes.push_back(byte);
            // A trailer without its LF still goes to the parser, which
            // reports the broken framing.
            if (byte == '\n' || --remaining_ == 0) {
                state_ = State::done;
                return true;
            }
            return false;
    }
    return false;
}

}  // namespace sim
