#pragma once
// What to try after a run that failed, one line each, for standard error
// under the program's own closing words: a port number the program does not
// have, a line on which nothing answered.
#include <array>
#include <string>
#include <vector>

#include "host/serial/com_ports.h"

namespace app {

std::vector<std::string> run_advice(int status,
                                    const std::array<host::PortChoice, host::kComPortCount>& ports);

}  // namespace app
