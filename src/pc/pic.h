#pragma once
// 8259A programmable interrupt controller (master only, as the loader uses
// IRQ 0 to 7): command port 0x20, mask register 0x21. Edge-triggered as the
// PC BIOS programs it: a rising edge of a line sets its request bit. Fixed
// priorities, IRQ 0 highest; an in-service line blocks itself and every line
// of lower priority until its end-of-interrupt.
#include <bit>
#include <cstdint>

#include "pc/port_device.h"

namespace pc {

class Machine;

class Pic final : public PortDevice {
  public:
    static constexpr std::uint16_t kCommandPort = 0x20;
    static constexpr std::uint16_t kMaskPort = 0x21;
    static constexpr int kVectorBase = 0x08;  // IRQ n -> interrupt 08h + n

    explicit Pic(Machine& machine);

    // A device drives one input of a (possibly shared) interrupt line; the
    // line's level is the OR of its sources. irq and source are 0..7.
    // Inline, in machine.h: a UART's line moves twice a character.
    void set_line(int irq, int source, bool level) {
        drive(irq, static_cast<std::uint8_t>(1u << irq), static_cast<std::uint8_t>(1u << source),
              level);
    }
    // The same with the bits of the line and of the source worked out.
    void drive(int irq, std::uint8_t irq_bit, std::uint8_t source_bit, bool level);
    // A rising edge that stays latched until acknowledged (timer, keyboard).
    void pulse(int irq, int source);

    // The IRQ that would be delivered now (-1 if none), and its acknowledge.
    int deliverable() const {
        const std::uint8_t requests = requests_;
        if (requests == 0) return -1;
        // The highest priority (lowest number) among the requests and the
        // lines in service: a line in service blocks itself and every line
        // below it.
        const int irq = std::countr_zero(static_cast<unsigned>(requests | isr_));
        return (isr_ >> irq) & 1u ? -1 : irq;
    }
    // deliverable() and its acknowledge in one step: the IRQ now in service,
    // -1 if none.
    int take_deliverable() {
        if (requests_ == 0) return -1;
        return isr_ == 0 ? take_lowest_request() : take_behind_service();
    }
    // take_deliverable() while a request is latched and nothing is in
    // service, as almost always: the lowest request goes (its bit taken
    // straight from the requests, with no shift).
    int take_lowest_request() {
        const unsigned requests = requests_;
        const auto bit = static_cast<std::uint8_t>(requests & (0u - requests));
        irr_ &= static_cast<std::uint8_t>(~bit);
        requests_ = static_cast<std::uint8_t>(requests ^ bit);
        isr_ = bit;
        return std::countr_zero(requests);
    }
    // take_deliverable() while a line is in service.
    int take_behind_service() {
        const int irq = deliverable();
        if (irq >= 0) acknowledge(irq);
        return irq;
    }
    // Whether any unmasked request is latched: the cheap test made at every
    // delivery point before deliverable() looks at priorities.
    bool requested() const { return requests_ != 0; }
    void acknowledge(int irq) {
        const auto bit = static_cast<std::uint8_t>(1u << irq);
        irr_ &= static_cast<std::uint8_t>(~bit);
        requests_ &= static_cast<std::uint8_t>(~bit);
        isr_ |= bit;
    }

    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }
    std::uint8_t imr() const { return imr_; }
    std::uint64_t eoi_count() const { return eoi_count_; }
    // Whether `source` holds line `irq` high.
    bool input(int irq, int source) const { return (sources_[irq] >> source) & 1u; }
    // Aborts unless the unmasked requests are IRR less IMR (see cache_check.h).
    void check_caches() const;

    std::uint8_t read_port(std::uint16_t port) override;
    void write_port(std::uint16_t port, std::uint8_t value) override;  // inline, in machine.h

  private:
    friend struct CacheCorruption;
    bool line_level(int irq) const { return sources_[irq] != 0; }
    // Any write but a specific end of interrupt; then the look at the
    // requests that a new mask or an end of interrupt may let through.
    void write_register(std::uint16_t port, std::uint8_t value);
    void apply_register(std::uint16_t port, std::uint8_t value);
    // After any change of IRR or IMR but the inline paths', which keep
    // requests_ themselves.
    void update_requests() { requests_ = irr_ & static_cast<std::uint8_t>(~imr_); }

    Machine& machine_;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    // As the BIOS leaves it: timer and keyboard enabled, everything else masked.
    std::uint8_t imr_ = 0xFC;
    // The unmasked requests, irr_ & ~imr_: what every delivery point asks about.
    std::uint8_t requests_ = 0;
    std::uint8_t sources_[8] = {};
    bool read_isr_ = false;  // OCW3 register select
    int init_step_ = 0;      // ICW2..ICW4 bytes still expected on the mask port
    std::uint64_t eoi_count_ = 0;
};

}  // namespace pc
