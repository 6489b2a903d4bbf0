#include "host/serial/device_advice.h"

namespace host {

std::string device_advice(const DeviceFailure& failure, const std::string& path, int com) {
    switch (failure.cause()) {
        case DeviceFailure::Cause::no_permission:
            return permission_advice(path);
        case DeviceFailure::Cause::not_there:
            return "is the adapter plugged in? kxloader --list-ports shows the serial ports "
                   "there are";
        case DeviceFailure::Cause::gone:
            return path +
                   " has gone: the adapter was unplugged or lost its power; plug it in and load "
                   "again (kxloader --list-ports shows it when it is back)";
        case DeviceFailure::Cause::system_console:
            return "name the receiver's port with --com" + std::to_string(com) +
                   "=PATH; kxloader --list-ports shows the serial ports";
        case DeviceFailure::Cause::other:
            break;
    }
    return {};
}

}  // namespace host
