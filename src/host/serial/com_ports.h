#pragma once
// The PC's COM1..COM4 and what is at the other end of each.
//
// Principles of operation
// - Mapping (a pure function, so its rules are tested without opening
//   anything): COMn is the device /dev/ttyS<n-1> (\\.\COMn on Windows)
//   unless overridden. An option --comN=VALUE beats the environment
//   variable KXLOADER_COMN, which beats --sim; --sim gives every port not
//   otherwise mapped its own simulated receiver. The value "sim" means the simulated receiver,
//   "rfc2217://HOST:PORT" a network serial port (Rfc2217Line); any other
//   value is a device path. An empty variable counts as unset.
// - Binding: at start every simulated port gets its receiver and UART. A
//   device is opened only when the program first touches that COM port's
//   I/O addresses, so a run on COM1 never opens the devices of COM2..COM4
//   (on many machines /dev/ttyS0 is the system console). Until then, and
//   for good when the device cannot be opened, the port reads as an absent
//   UART, which the program reports in its own words; the device's path and
//   the system's reason go to `report`, with a line of advice where there is
//   one (device_advice.h), and the reason stays for open_failure(). A network port is connected the
//   same way, at first touch; its notices (a line the server does not
//   drive, a rate it did not take) go to `report` too.
// - With a trace stream, every port's line is wrapped in a TraceLine, and
//   what a device turns out to be (a line it lacks, its latency) is noted
//   in the trace.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "pc/machine.h"
#include "sim/settings.h"

namespace host {

constexpr int kComPortCount = 4;

struct PortChoice {
    enum class Kind { device, simulator, network };
    enum class Origin { fallback, sim_option, environment, option };
    Kind kind = Kind::device;
    std::string path;  // device: its path; network: the rfc2217:// address
    Origin origin = Origin::fallback;
    bool operator==(const PortChoice&) const = default;
};

struct PortRequests {
    std::array<std::optional<std::string>, kComPortCount> option;  // --com1 .. --com4
    bool sim_all = false;                                          // --sim
};

// Looks an environment variable up; nullptr when it is not set.
using Environment = std::function<const char*(const char* name)>;

// "/dev/ttyS0" for COM1 ... "/dev/ttyS3" for COM4 (Windows: "\\.\COM1" ...).
std::string default_device(int com);
// "KXLOADER_COM1" ... "KXLOADER_COM4".
std::string environment_variable(int com);
// The choices for COM1..COM4 (index 0 is COM1).
std::array<PortChoice, kComPortCount> map_com_ports(const PortRequests& requests,
                                                    const Environment& environment);

class ComPorts {
  public:
    struct Options {
        sim::Settings simulator;        // for every simulated port
        std::ostream* trace = nullptr;  // none: no trace
        // A device that could not be opened: "COMn: <path>: <reason>"; a
        // network port's notice: "COMn: rfc2217://...: <notice>".
        std::function<void(const std::string& message)> report;
    };

    ComPorts(pc::Machine& machine, const std::array<PortChoice, kComPortCount>& choices,
             Options options);
    ~ComPorts();
    ComPorts(const ComPorts&) = delete;
    ComPorts& operator=(const ComPorts&) = delete;

    // Why COM`com`'s device could not be opened (the system's reason alone),
    // if it was tried and failed.
    std::optional<std::string> open_failure(int com) const;

  private:
    struct Port;
    class LazyDevice;

    void bind(Port& port, pc::SerialLine& line);
    void open_device(Port& port);

    pc::Machine& machine_;
    Options options_;
    std::array<std::unique_ptr<Port>, kComPortCount> ports_;
};

}  // namespace host
