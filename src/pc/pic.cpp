#include "pc/pic.h"

#include "pc/cache_check.h"

namespace pc {

void Pic::pulse(int irq) {
    // The timer output and the keyboard hold their line long enough to be
    // acknowledged: a pulse always leaves its request latched (unless the
    // line is held high already: no edge).
    if (irq >= 0 && irq <= 7 && holders_[irq] == 0) irr_ |= static_cast<std::uint8_t>(1u << irq);
    update_requests();
}

std::uint8_t Pic::read_port(std::uint16_t port) {
    if (port == kMaskPort) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write_port(std::uint16_t port, std::uint8_t value) {
    if (port == kCommandPort) {
        write_command(this, value);
    } else {
        write_register(port, value);
    }
}

void Pic::write_command(void* pic, std::uint8_t value) {
    Pic& p = *static_cast<Pic*>(pic);
    if ((value & 0xF8) != 0x60) {
        p.write_register(kCommandPort, value);
        return;
    }
    // A specific end of interrupt (0x60 + line); it may let a latched
    // request through.
    p.isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
    ++p.eoi_count_;
    if (p.requested()) p.bus_.light_fuse();
}

void Pic::write_register(std::uint16_t port, std::uint8_t value) {
    if (port == kMaskPort) {
        if (init_step_ > 0) {
            --init_step_;  // ICW2..ICW4: the vector base stays at 08h
        } else {
            imr_ = value;
        }
    } else if (value & 0x10) {  // ICW1: start of an initialisation sequence
        init_step_ = (value & 0x01) ? 3 : 2;
        if (value & 0x02) init_step_ -= 1;  // single controller: no ICW3
        irr_ = isr_ = 0;
        imr_ = 0;
    } else if (value & 0x08) {  // OCW3: register to read at the command port
        if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    } else if ((value >> 5) == 1) {  // OCW2, non-specific end of interrupt
        // The highest-priority line in service.
        isr_ &= static_cast<std::uint8_t>(isr_ - 1);
        ++eoi_count_;
    }
    // A new mask or an end of interrupt may let a request through.
    update_requests();
}

void Pic::check_caches() const {
    const auto live = static_cast<std::uint8_t>(irr_ & ~imr_);
    if (requests_ != live) cache_broken("PIC", "unmasked requests", requests_, live);
}

}  // namespace pc
