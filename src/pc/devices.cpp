// The small devices of the PC: interrupt controller, keyboard, speaker.
#include <algorithm>

#include "pc/cache_check.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/speaker.h"

namespace pc {

// --- 8259A -----------------------------------------------------------------

Pic::Pic(Machine& machine) : machine_(machine) {}

void Pic::pulse(int irq, int source) {
    // The timer output and the keyboard hold their line long enough to be
    // acknowledged: a pulse always leaves its request latched.
    (void)source;
    if (irq >= 0 && irq <= 7 && !line_level(irq)) irr_ |= static_cast<std::uint8_t>(1u << irq);
    update_requests();
    if (requested()) machine_.interrupt_requested();
}

void Pic::check_caches() const {
    const auto live = static_cast<std::uint8_t>(irr_ & ~imr_);
    if (requests_ != live) cache_broken("PIC", "unmasked requests", requests_, live);
}

std::uint8_t Pic::read_port(std::uint16_t port) {
    if (port == kMaskPort) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write_register(std::uint16_t port, std::uint8_t value) {
    apply_register(port, value);
    update_requests();
    if (requested()) machine_.interrupt_requested();
}

void Pic::apply_register(std::uint16_t port, std::uint8_t value) {
    if (port == kMaskPort) {
        if (init_step_ > 0) {
            --init_step_;  // ICW2..ICW4: the vector base stays at 08h
            return;
        }
        imr_ = value;
        return;
    }
    if (value & 0x10) {  // ICW1: start of an initialisation sequence
        init_step_ = (value & 0x01) ? 3 : 2;
        if (value & 0x02) init_step_ -= 1;  // single controller: no ICW3
        irr_ = isr_ = 0;
        imr_ = 0;
        return;
    }
    if (value & 0x08) {  // OCW3: register to read at the command port
        if (value & 0x02) read_isr_ = (value & 0x01) != 0;
        return;
    }
    // OCW2: end of interrupt.
    const int command = value >> 5;
    if (command == 1) {  // non-specific: the highest-priority line in service
        for (int irq = 0; irq < 8; ++irq) {
            if (isr_ & (1u << irq)) {
                isr_ &= static_cast<std::uint8_t>(~(1u << irq));
                break;
            }
        }
        ++eoi_count_;
    } else if (command == 3) {  // specific: 0x60 + line
        isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
        ++eoi_count_;
    }
}

// --- keyboard ------------------------------------------------------------------

void Keyboard::press(Key key) {
    controller_.push_back(key);
    machine_.pic().pulse(kIrq, 0);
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
