/*
 * Starts every port on one shared handler pair, until set() replaces it.
 */
#include "pc/port_bus.h"

namespace pc {

PortBus::PortBus(ReadFn read_fn, WriteFn write_fn) {
    for (std::size_t port = 0; port < kPorts; ++port) {
        read[port] = read_fn;
        write[port] = write_fn;
        // The default handlers have no device to act on.
        device[port] = nullptr;
    }
}

}  // namespace pc
