// The small devices of the PC: keyboard, speaker.
#include <algorithm>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/speaker.h"

namespace pc {

// --- keyboard ------------------------------------------------------------------

void Keyboard::press(Key key) {
    controller_.push_back(key);
    machine_.pic().pulse(kIrq);
}

void Keyboard::press_at(Nanos t, Key key) {
    machine_.schedule_at(t, [this, key] { press(key); });
}

void Keyboard::bios_service() {
    while (!controller_.empty()) {
        if (buffer_.size() < kBufferSize - 1) {
            buffer_.push_back(controller_.front());
        } else {
            ++dropped_;  // the BIOS beeps and drops the key
        }
        controller_.pop_front();
    }
}

Key Keyboard::take_key() {
    if (buffer_.empty()) return Key{};
    Key key = buffer_.front();
    buffer_.pop_front();
    return key;
}

std::uint8_t Keyboard::take_pending_scan() {
    const std::uint8_t scan = pending_scan_;
    pending_scan_ = 0;
    return scan;
}

// --- speaker -------------------------------------------------------------------

void Speaker::sound(Nanos now, unsigned hz) {
    if (hz == 0) {
        off(now);
        return;
    }
    if (hz == current_) return;
    current_ = hz;
    tones_.push_back(Tone{now, hz});
    if (observer_) observer_(hz);
}

void Speaker::off(Nanos now) {
    if (current_ == 0) return;
    current_ = 0;
    tones_.push_back(Tone{now, 0});
}

void Speaker::bell(Nanos now) {
    ++bell_count_;
    if (bells_.size() < kBellsKept) bells_.push_back(now);
    if (observer_) observer_(0);
}

}  // namespace pc
