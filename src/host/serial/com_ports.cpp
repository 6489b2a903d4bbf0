#include "host/serial/com_ports.h"

#include "host/net/rfc2217_line.h"
#include "host/serial/device_advice.h"
#include "host/serial/serial_open.h"
#include "host/serial/trace_line.h"
#include "pc/uart.h"
#include "sim/simulator.h"

namespace host {

namespace {

constexpr const char* kSimValue = "sim";

PortChoice choice_for(const std::string& value, PortChoice::Origin origin) {
    if (value == kSimValue) return PortChoice{PortChoice::Kind::simulator, {}, origin};
    if (is_rfc2217_url(value)) return PortChoice{PortChoice::Kind::network, value, origin};
    return PortChoice{PortChoice::Kind::device, value, origin};
}

}  // namespace

std::string default_device(int com) {
    return default_serial_device(com);
}

std::string environment_variable(int com) {
    return "KXLOADER_COM" + std::to_string(com);
}

std::array<PortChoice, kComPortCount> map_com_ports(const PortRequests& requests,
                                                    const Environment& environment) {
    std::array<PortChoice, kComPortCount> choices;
    for (int i = 0; i < kComPortCount; ++i) {
        const int com = i + 1;
        const char* env = environment ? environment(environment_variable(com).c_str()) : nullptr;
        if (requests.option[i]) {
            choices[i] = choice_for(*requests.option[i], PortChoice::Origin::option);
        } else if (env != nullptr && *env != '\0') {
            choices[i] = choice_for(env, PortChoice::Origin::environment);
        } else if (requests.sim_all) {
            choices[i] =
                PortChoice{PortChoice::Kind::simulator, {}, PortChoice::Origin::sim_option};
        } else {
            choices[i] = PortChoice{PortChoice::Kind::device, default_device(com),
                                    PortChoice::Origin::fallback};
        }
    }
    return choices;
}

// Stands at a device port's I/O addresses until the program first touches
// them: then the device is opened and its UART takes the addresses over.
class ComPorts::LazyDevice : public pc::PortDevice {
  public:
    LazyDevice(ComPorts& owner, Port& port) : owner_(owner), port_(port) {}
    std::uint8_t read_port(std::uint16_t address) override;
    void write_port(std::uint16_t address, std::uint8_t value) override;

  private:
    pc::Uart* open();
    ComPorts& owner_;
    Port& port_;
};

struct ComPorts::Port {
    int com = 0;
    PortChoice choice;
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<QueuedSerialLine> device;
    std::unique_ptr<Rfc2217Line> network;
    std::unique_ptr<TraceLine> trace;
    std::unique_ptr<LazyDevice> lazy;
    bool tried = false;                       // the device was opened, or failed to
    std::optional<std::string> open_failure;  // the reason it could not be
    bool attached = false;
};

pc::Uart* ComPorts::LazyDevice::open() {
    if (!port_.tried) owner_.open_device(port_);
    return port_.attached ? owner_.machine_.uart(port_.com) : nullptr;
}

std::uint8_t ComPorts::LazyDevice::read_port(std::uint16_t address) {
    pc::Uart* uart = open();
    return uart != nullptr ? uart->read_port(address) : 0xFF;
}

void ComPorts::LazyDevice::write_port(std::uint16_t address, std::uint8_t value) {
    if (pc::Uart* uart = open()) uart->write_port(address, value);
}

ComPorts::ComPorts(pc::Machine& machine, const std::array<PortChoice, kComPortCount>& choices,
                   Options options)
    : machine_(machine), options_(std::move(options)) {
    for (int i = 0; i < kComPortCount; ++i) {
        auto port = std::make_unique<Port>();
        port->com = i + 1;
        port->choice = choices[i];
        if (port->choice.kind == PortChoice::Kind::simulator) {
            port->simulator = std::make_unique<sim::Simulator>(machine_, options_.simulator);
            bind(*port, *port->simulator);
        } else {
            port->lazy = std::make_unique<LazyDevice>(*this, *port);
            machine_.map_ports(pc::kComPorts[i].base, 8, port->lazy.get());
        }
        ports_[i] = std::move(port);
    }
}

ComPorts::~ComPorts() {
    // UARTs first: they talk to their lines until they are gone.
    for (auto& port : ports_) {
        if (port->attached) machine_.detach_serial_line(port->com);
        if (port->lazy && !port->attached)
            machine_.unmap_ports(pc::kComPorts[port->com - 1].base, 8);
    }
}

void ComPorts::bind(Port& port, pc::SerialLine& line) {
    pc::SerialLine* outer = &line;
    if (options_.trace != nullptr) {
        port.trace = std::make_unique<TraceLine>(machine_, line, *options_.trace,
                                                 "COM" + std::to_string(port.com));
        outer = port.trace.get();
    }
    machine_.attach_serial_line(port.com, *outer);
    port.attached = true;
}

void ComPorts::open_device(Port& port) {
    port.tried = true;
    const std::string name = "COM" + std::to_string(port.com) + ": ";
    try {
        if (port.choice.kind == PortChoice::Kind::network) {
            Rfc2217Line::Options network_options;
            network_options.name = "COM";
            network_options.name += std::to_string(port.com);
            port.network =
                Rfc2217Line::open(machine_, port.choice.path, std::move(network_options));
        } else {
            port.device = open_serial_device(machine_, port.choice.path);
        }
    } catch (const DeviceFailure& failure) {
        port.open_failure = failure.reason();
        if (options_.report) {
            options_.report(name + failure.what());
            const std::string advice = device_advice(failure, port.choice.path, port.com);
            if (!advice.empty()) options_.report(advice);
        }
        return;
    }
    if (port.network) {
        for (const std::string& notice : port.network->notices()) {
            if (options_.report) options_.report(name + notice);
        }
        port.network->set_notice_handler([this, name](const std::string& notice) {
            if (options_.report) options_.report(name + notice);
        });
        bind(port, *port.network);
        return;
    }
    if (options_.report) {
        for (const std::string& advice : port.device->advice()) options_.report(name + advice);
    }
    bind(port, *port.device);
    if (port.trace) {
        TraceLine* trace = port.trace.get();
        port.device->set_note_handler([trace](const std::string& note) { trace->note(note); });
    }
}

std::optional<std::string> ComPorts::open_failure(int com) const {
    if (com < 1 || com > kComPortCount) return std::nullopt;
    return ports_[static_cast<std::size_t>(com - 1)]->open_failure;
}

}  // namespace host
