/*
 * Finds a COM port's latency timer by walking two levels of registry keys, devices and then their
 * instances, and comparing each instance's PortName with the port sought. Both names are put in
 * upper case before they are compared. The first timer found wins; a key that cannot be opened is
 * passed over, and no match gives nullopt.
 */
#include "host/serial/ftdi_latency_w32.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace host {

namespace {

constexpr const char* kFtdiBus = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

std::string upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The names of the subkeys of `key`.
std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Set anew each round: the call takes the buffer's size in it and gives back the name's
        // length without the terminator.
        DWORD length = sizeof name;
        const LONG result =
            RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result == ERROR_SUCCESS) names.emplace_back(name, length);
    }
    return names;
}

// The timer in the "Device Parameters" key under `instance`, if its PortName is `port`.
std::optional<unsigned long> timer_of(HKEY instance, const std::string& port) {
    HKEY parameters = nullptr;
    if (RegOpenKeyExA(instance, "Device Parameters", 0, KEY_READ, &parameters) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<unsigned long> timer;
    char name[64];
    // One byte is held back, as the registry may store a string without its terminator. "COM12"
    // then has size 5 and is ended at name[5].
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    if (RegQueryValueExA(parameters, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                         &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        name[std::min<DWORD>(size, sizeof name - 1)] = '\0';
        DWORD value = 0;
        DWORD value_size = sizeof value;
        if (upper(name) == port &&
            RegQueryValueExA(parameters, "LatencyTimer", nullptr, &type,
                             reinterpret_cast<BYTE*>(&value), &value_size) == ERROR_SUCCESS &&
            type == REG_DWORD) {
            timer = value;
        }
    }
    RegCloseKey(parameters);
    return timer;
}

}  // namespace

std::optional<unsigned long> ftdi_latency_timer(const std::string& port) {
    std::string name = upper(port);
    // "\\.\COM12" loses its first four characters and becomes "COM12", the form PortName has.
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    HKEY bus = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFtdiBus, 0, KEY_READ, &bus) != ERROR_SUCCESS)
        return std::nullopt;  // no FTDI driver
    std::optional<unsigned long> timer;
    for (const std::string& device_name : subkeys(bus)) {
        HKEY device = nullptr;
        if (RegOpenKeyExA(bus, device_name.c_str(), 0, KEY_READ, &device) != ERROR_SUCCESS)
            continue;
        for (const std::string& instance_name : subkeys(device)) {
            HKEY instance = nullptr;
            if (RegOpenKeyExA(device, instance_name.c_str(), 0, KEY_READ, &instance) !=
                ERROR_SUCCESS)
                continue;
            // Once a timer is found, the remaining instances are only opened and closed.
            if (!timer) timer = timer_of(instance, name);
            RegCloseKey(instance);
        }
        RegCloseKey(device);
        if (timer) break;
    }
    RegCloseKey(bus);
    return timer;
}

}  // namespace host
