// Windows tells a device it refuses as in use (ERROR_ACCESS_DENIED), not as
// a matter of rights: nothing to add.
#include "host/serial/device_advice.h"

namespace host {

std::string permission_advice(const std::string&) {
    return {};
}

}  // namespace host
