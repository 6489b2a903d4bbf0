#pragma once
// kxloader's run report: the loader's facts about the run, read when it has
// ended, with the host's view of that end.
#include <array>
#include <ctime>
#include <string>

#include "host/com_ports.h"
#include "host/run_report.h"

namespace app {

struct RunEnd {
    std::time_t start = 0;
    double seconds = 0;
    int status = 0;
    std::string message;
};

host::RunReport make_report(const RunEnd& end,
                            const std::array<host::PortChoice, host::kComPortCount>& ports);

}  // namespace app
