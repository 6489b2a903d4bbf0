#pragma once
// What every port access of the program goes through: for each port the
// functions that read and write it and the device they act on (a UART's
// registers each have their own, so an access runs only that register's
// code), and the delivery point's count-down. The current machine's is
// reached through one pointer that is never null: with no current machine
// it is one whose every port reports the missing machine.
#include <cstddef>
#include <cstdint>

namespace pc {

class Machine;

struct PortBus {
    using ReadFn = std::uint8_t (*)(void* device);
    using WriteFn = void (*)(void* device, std::uint8_t value);
    static constexpr std::size_t kPorts = 0x10000;
    // Every port as `read` and `write` leave it.
    PortBus(ReadFn read, WriteFn write);
    void set(std::uint16_t port, ReadFn read_fn, WriteFn write_fn, void* device_at) {
        read[port] = read_fn;
        write[port] = write_fn;
        device[port] = device_at;
    }
    ReadFn read[kPorts];
    WriteFn write[kPorts];
    void* device[kPorts];

    // A delivery point is a count-down: while it runs, nothing can be
    // delivered and nothing else needs looking at (simulated clock). It is
    // lit (set to 0) whenever an interrupt may have become deliverable (the
    // PIC lights it when a request is latched), and stays 0 on the real
    // clock, where every delivery point runs the events that have come due.
    std::int64_t fuse = 0;
    // The delivery points the fuse covered so far count as spinning: they
    // are spin_base - fuse, whatever the fuse is set to meanwhile.
    std::int64_t spin_base = 0;
    void set_fuse(std::int64_t length) {
        spin_base += length - fuse;
        fuse = length;
    }
    void light_fuse() { set_fuse(0); }
    Machine* machine = nullptr;
};

}  // namespace pc
