/*
 * Turns the status of a failed run and the loader's globals into at most one line of advice, and
 * returns an empty list when it has none to give.
 */
#include "run_advice.h"

#include "loader/hvloader_facts.h"

namespace app {

namespace {

constexpr int kFailedStatus = 1;

std::string port_name(const host::PortChoice& choice) {
    return choice.kind == host::PortChoice::Kind::simulator ? "the simulated receiver"
                                                            : choice.path;
}

}  // namespace

std::vector<std::string> run_advice(
    int status, const std::array<host::PortChoice, host::kComPortCount>& ports) {
    std::vector<std::string> lines;
    // Other statuses get no advice, even if the port number is out of range.
    if (status != kFailedStatus) return lines;
    const int port = RunConfig.CommPort;
    // -1 gets no line from either branch. The range test also has to come first, because the
    // branch below uses port - 1 as an index.
    if (port != -1 && (port < 1 || port > host::kComPortCount)) {
        lines.push_back("COM" + std::to_string(port) +
                        ": no such port: the ports are COM1 to COM4 (-c1 to -c4), and "
                        "--comN=PATH puts any device on one");
    } else if (port >= 1 && Facts.SearchSilent != 0) {
        lines.push_back("COM" + std::to_string(port) + " (" +
                        port_name(ports[static_cast<std::size_t>(port - 1)]) +
                        "): nothing answered at any rate; check the cable, the adapter's power "
                        "and that the receiver is on this port");
    }
    return lines;
}

}  // namespace app
