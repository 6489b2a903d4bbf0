// Interrupt 14h, function 0: the BIOS serial port initialisation. It programs
// the UART through its ports as the BIOS does: divisor latch, line format,
// interrupts off; then returns line status and modem status.
#include <cstdint>

#include "pc/dos.h"
#include "pc/uart.h"

namespace pc {

std::uint16_t bios_serial_init(int port_index, std::uint8_t params) {
    // Divisors for 110, 150, 300, 600, 1200, 2400, 4800 and 9600 baud.
    static constexpr std::uint16_t kDivisors[8] = {0x417, 0x300, 0x180, 0xC0,
                                                   0x60,  0x30,  0x18,  0x0C};
    // Time-out bit alone: what the BIOS answers for a port it does not have.
    constexpr std::uint16_t kNoPort = 0x8000;
    if (port_index < 0 || port_index > 3) return kNoPort;

    Machine& machine = Machine::current();
    const std::uint16_t base = kComPorts[port_index].base;
    const std::uint16_t divisor = kDivisors[params >> 5];
    machine.out(base + Uart::kLcr, 0x80);
    machine.out(base + Uart::kRbrThr, static_cast<std::uint8_t>(divisor & 0xFF));
    machine.out(base + Uart::kIer, static_cast<std::uint8_t>(divisor >> 8));
    machine.out(base + Uart::kLcr, params & 0x1F);
    machine.out(base + Uart::kIer, 0x00);
    const std::uint8_t line_status = machine.in(base + Uart::kLsr);
    const std::uint8_t modem_status = machine.in(base + Uart::kMsr);
    return static_cast<std::uint16_t>(line_status << 8 | modem_status);
}

}  // namespace pc
