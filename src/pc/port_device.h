#pragma once
// What sits at a range of the emulated PC's I/O ports.
#include <cstdint>

namespace pc {

// A device at a range of I/O ports.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t read_port(std::uint16_t port) = 0;
    virtual void write_port(std::uint16_t port, std::uint8_t value) = 0;
};

}  // namespace pc
