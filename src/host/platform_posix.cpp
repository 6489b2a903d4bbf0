#include "host/platform.h"

namespace host {

void prepare_platform() {}

}  // namespace host
