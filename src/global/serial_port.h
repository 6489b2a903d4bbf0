#pragma once
// Shared by the files of the serial driver only.
#include <cstdint>

#include "global/serial.h"

namespace serial_detail {

// UART register offsets from uart_base (8250 map).
constexpr int kRbrThr = 0;  // divisor latch low while DLAB is set
constexpr int kIer = 1;     // divisor latch high while DLAB is set
constexpr int kIir = 2;
constexpr int kLcr = 3;
constexpr int kMcr = 4;
constexpr int kLsr = 5;
constexpr int kMsr = 6;

constexpr std::uint8_t kIerRxData = 0x01;
constexpr std::uint8_t kIerTxEmpty = 0x02;
constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrThrEmpty = 0x20;

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;

inline bool valid_port(std::int16_t port) {
    return port >= 1 && port <= 4;
}

// The record of an open port, or null for a bad or closed port.
inline SERIAL_DCB* open_dcb(std::int16_t port) {
    if (!valid_port(port) || DCBArr[port].uart_base <= 0) return nullptr;
    return &DCBArr[port];
}

inline std::uint16_t reg(const SERIAL_DCB& dcb, int offset) {
    return static_cast<std::uint16_t>(dcb.uart_base + offset);
}

// 1 843 200 Hz / 16 / rate, truncated. A rate of 0 has no divisor; 0 is
// returned and the callers never get that far with it.
inline std::uint16_t baud_divisor(std::uint32_t baud_rate) {
    return baud_rate == 0 ? 0 : static_cast<std::uint16_t>(115200u / baud_rate);
}

// The count-down lent by the tick counter, null while none is.
extern const IR_TIMER* ir_timer;

// The divisor each port's UART was last programmed with, by port number.
extern std::uint16_t port_divisor[5];

// Divisor latch: bits 8-15 to offset 1, then bits 0-7 to offset 0.
inline void write_divisor(std::int16_t port, const SERIAL_DCB& dcb, std::uint16_t divisor) {
    pc::outportb(reg(dcb, kIer), static_cast<std::uint8_t>(divisor >> 8));
    pc::outportb(reg(dcb, kRbrThr), static_cast<std::uint8_t>(divisor & 0xFF));
    port_divisor[port] = divisor;
}

}  // namespace serial_detail
