// The simulator on a serial device: raw, following the adapter's rate.
#include "host/serial/pty_bridge.h"
#include "host/serial/serial_device_posix.h"

namespace host {
namespace {

pc::LineSettings settings_at(std::uint32_t baud) {
    pc::LineSettings s;
    s.baud = baud;
    s.divisor = static_cast<std::uint16_t>(115200 / baud);
    return s;  // 8N1
}

}  // namespace

DeviceBridge::DeviceBridge(pc::Machine& machine, sim::Simulator& simulator, const std::string& path)
    : machine_(machine), simulator_(simulator), self_(std::make_shared<DeviceBridge*>(this)) {
    from_device_.bridge = this;
    to_device_.bridge = this;
    device_ = SerialDevice::open(machine, path);
    // A link without rates (a gadget) keeps whatever rate it has.
    if (simulator.settings().any_rate) device_->accept_any_rate();
    follow_rate();
    device_->attach(&from_device_);
    simulator_.attach(&to_device_);
}

DeviceBridge::~DeviceBridge() {
    simulator_.attach(nullptr);
    device_->attach(nullptr);
}

// The kernel has paced these already; they only wait for the machine's clock
// to show the host's time again (see pty_bridge.h).
void DeviceBridge::FromDevice::receive(std::uint8_t byte) {
    DeviceBridge& b = *bridge;
    b.incoming_.push_back(byte);
    if (b.admit_scheduled_) return;
    b.admit_scheduled_ = true;
    b.machine_.schedule_at(b.machine_.now(), [weak = std::weak_ptr<DeviceBridge*>(b.self_)] {
        if (auto self = weak.lock()) (*self)->admit();
    });
}

void DeviceBridge::ToDevice::receive(std::uint8_t byte) {
    bridge->device_->transmit(byte);
}

void DeviceBridge::admit() {
    admit_scheduled_ = false;
    while (!incoming_.empty()) {
        const std::uint8_t byte = incoming_.front();
        incoming_.pop_front();
        simulator_.transmit(byte);
        follow_rate();
    }
}

// A switch is queued behind the bytes the simulator has handed over so far,
// so its answers still leave at the old rate.
void DeviceBridge::follow_rate() {
    const std::uint32_t baud = simulator_.adapter_baud();
    if (baud == rate_) return;
    rate_ = baud;
    const pc::LineSettings s = settings_at(baud);
    device_->set_settings(s);
    simulator_.set_settings(s);
}

}  // namespace host
