#pragma once
// kxloader's run report: the loader's facts about the run, read when it has
// ended, with the host's view of that end.
#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "host/output/run_report.h"
#include "host/serial/com_ports.h"

namespace app {

struct RunEnd {
    std::time_t start = 0;
    double seconds = 0;
    int status = 0;
    std::string message;
    // Why the port could not be opened (ComPorts::open_failure), if it could not.
    std::optional<std::string> detail;
    // The SHA-256 of the data file's bytes as the loader read, checked and
    // loaded them; none when it did not read the file.
    std::optional<std::string> file_sha256;
};

// The message of a run that ended with status 0 and nothing done: Q in the
// main menu.
inline constexpr const char* kQuitMessage = "Quit in the main menu; nothing was loaded";

host::RunReport make_report(const RunEnd& end,
                            const std::array<host::PortChoice, host::kComPortCount>& ports);

}  // namespace app
