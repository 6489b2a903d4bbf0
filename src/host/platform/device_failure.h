#pragma once
// A device (serial port, network port) that cannot be opened or has failed
// while in use; what() names it and gives the system's reason.
#include <stdexcept>

namespace host {

class DeviceFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace host
