#pragma once
// What a user can try when a serial device cannot be opened or has failed:
// one line, under the message that says what went wrong.
#include <string>

#include "host/platform/device_failure.h"

namespace host {

// The line for `failure` of the device `path` of COM`com`, or "" when there
// is nothing more to say than the failure itself.
std::string device_advice(const DeviceFailure& failure, const std::string& path, int com);

// For a device the user may not open: who may, and how to become one of
// them (platform file); "" where the system does not tell.
std::string permission_advice(const std::string& path);

}  // namespace host
