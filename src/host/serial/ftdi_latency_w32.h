#pragma once
// The latency timer FTDI's Windows driver keeps for a COM port: the DWORD
// LatencyTimer in the device parameters of the port's device under
// HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device
// Parameters, the key whose PortName is the port ("COM12"). The user sets
// it in Device Manager (the port's Properties, Port Settings, Advanced);
// the driver reads it when the port is opened, so the program only reads it.
#include <optional>
#include <string>

namespace host {

// The timer in ms of `port` ("COM12", "\\.\COM12"; any case), when the
// driver keeps one for it.
std::optional<unsigned long> ftdi_latency_timer(const std::string& port);

// Above this, a line of advice: every reply waits for the timer.
constexpr unsigned long kLatencyAdviceAboveMs = 2;

}  // namespace host
