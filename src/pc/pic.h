#pragma once
// 8259A programmable interrupt controller (master only, as the loader uses
// IRQ 0 to 7): command port 0x20, mask register 0x21. Edge-triggered as the
// PC BIOS programs it: a rising edge of a line sets its request bit. Fixed
// priorities, IRQ 0 highest; an in-service line blocks itself and every line
// of lower priority until its end-of-interrupt.
#include <bit>
#include <cstdint>

#include "pc/port_bus.h"
#include "pc/port_device.h"

namespace pc {

class Pic final : public PortDevice {
  public:
    static constexpr std::uint16_t kCommandPort = 0x20;
    static constexpr std::uint16_t kMaskPort = 0x21;
    static constexpr int kVectorBase = 0x08;  // IRQ n -> interrupt 08h + n

    // `bus`: whose delivery points look at the requests. Its fuse is lit
    // whenever one is latched (while the CPU's interrupts are disabled, the
    // delivery point it brings on only sets it again).
    explicit Pic(PortBus& bus) : bus_(bus) {}

    // A device raises or lowers its output to line irq (0 to 7), which may
    // be shared (COM1 and COM3 on IRQ 4): the line is high while any device
    // holds it high. A device tells only changes of its output. Inline: a
    // UART's output moves twice a character.
    void set_line(int irq, bool level) {
        const auto bit = static_cast<std::uint8_t>(1u << irq);
        if (level) {
            if (holders_[irq]++ != 0) return;  // high already: no edge
            irr_ |= bit;
            update_requests();
        } else {
            if (--holders_[irq] != 0) return;  // another device holds it high
            // A request whose input falls again before it is acknowledged is
            // gone, as on the 8259A: a UART whose causes were all served
            // meanwhile does not interrupt once more for nothing.
            drop_request(bit);
        }
    }
    // A rising edge that stays latched until acknowledged (timer, keyboard).
    void pulse(int irq);

    // Whether any unmasked request is latched: the cheap test made at every
    // delivery point before take_deliverable() looks at priorities.
    bool requested() const { return requests_ != 0; }
    // The IRQ to deliver now, acknowledged (in service from here on); -1 if
    // none. The highest priority (lowest number) among the requests and the
    // lines in service goes, unless it is in service: a line in service
    // blocks itself and every line below it.
    int take_deliverable() {
        const unsigned lines = requests_ | isr_;
        const auto first = static_cast<std::uint8_t>(lines & (0u - lines));  // the lowest line
        if (requests_ == 0 || (isr_ & first) != 0) return -1;
        drop_request(first);
        isr_ |= first;
        return std::countr_zero(first);
    }
    void acknowledge(int irq) {
        const auto bit = static_cast<std::uint8_t>(1u << irq);
        drop_request(bit);
        isr_ |= bit;
    }

    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }
    std::uint8_t imr() const { return imr_; }
    std::uint64_t eoi_count() const { return eoi_count_; }
    // How many devices hold line `irq` high.
    int holders(int irq) const { return holders_[irq]; }
    // Aborts unless the unmasked requests are IRR less IMR (see cache_check.h).
    void check_caches() const;

    std::uint8_t read_port(std::uint16_t port) override;
    void write_port(std::uint16_t port, std::uint8_t value) override;
    // What the port bus calls for the command port, without the virtual
    // call: every interrupt handler's end of interrupt goes here.
    static void write_command(void* pic, std::uint8_t value);

  private:
    friend struct CacheCorruption;
    // After any change of IRR or IMR: the unmasked requests again, and the
    // next delivery point looks at them when one is latched.
    void update_requests() {
        requests_ = irr_ & static_cast<std::uint8_t>(~imr_);
        if (requested()) bus_.light_fuse();
    }
    // IRR and the unmasked requests without the request of `bit`'s line.
    void drop_request(std::uint8_t bit) {
        irr_ &= static_cast<std::uint8_t>(~bit);
        requests_ &= static_cast<std::uint8_t>(~bit);
    }
    // Any write but a specific end of interrupt.
    void write_register(std::uint16_t port, std::uint8_t value);

    PortBus& bus_;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    // As the BIOS leaves it: timer and keyboard enabled, everything else masked.
    std::uint8_t imr_ = 0xFC;
    // The unmasked requests, irr_ & ~imr_: what every delivery point asks about.
    std::uint8_t requests_ = 0;
    std::uint8_t holders_[8] = {};
    bool read_isr_ = false;  // OCW3 register select
    int init_step_ = 0;      // ICW2..ICW4 bytes still expected on the mask port
    std::uint64_t eoi_count_ = 0;
};

}  // namespace pc
