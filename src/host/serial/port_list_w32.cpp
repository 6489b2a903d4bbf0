/*
 * Lists the COM ports from the values of one registry key: a value's data is the port's name, its
 * own name the driver's device. Text is read as UTF-16 and kept as UTF-8. A value that cannot be
 * read or is not a string is skipped, and the list is sorted last, as the registry promises no
 * order.
 */
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "host/platform/win32_error.h"
#include "host/serial/port_list.h"

namespace host {

namespace {

std::string to_utf8(const wchar_t* text, std::size_t length) {
    // WideCharToMultiByte fails on a length of 0, so empty text returns early.
    if (length == 0) return {};
    // The first call only counts the bytes; the second writes them.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The number of "COM12", or a large one for a name of another form.
unsigned long com_number(const std::string& name) {
    // "COM12" gives 12; "CNCA0" stops at the A and gives the largest value.
    if (name.size() <= 3) return ~0ul;
    unsigned long n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return ~0ul;
        n = n * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return n;
}

}  // namespace

std::vector<SerialPortInfo> list_serial_ports(std::vector<std::string>& unreadable) {
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    const LONG opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (opened == ERROR_FILE_NOT_FOUND) return ports;  // no serial driver has registered a port
    if (opened != ERROR_SUCCESS) {
        unreadable.push_back("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM: " +
                             win32_reason(static_cast<unsigned long>(opened)));
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t data[256];
        // Both sizes are overwritten by each call, so they are set anew; this one counts
        // characters, data_size bytes.
        DWORD name_length = 256;
        DWORD data_size = sizeof data;
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &data_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        // "COM3" stored with its terminator is 10 bytes, so 5 characters, cut to 4 below.
        std::size_t data_length = data_size / sizeof(wchar_t);
        while (data_length > 0 && data[data_length - 1] == L'\0') --data_length;
        SerialPortInfo info;
        info.path = "\\\\.\\" + to_utf8(data, data_length);
        info.device = to_utf8(name, name_length);
        ports.push_back(std::move(info));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        // Past the "\\.\" prefix, COM3 sorts before COM12; names of another form come last, by
        // path.
        const auto na = com_number(a.path.substr(4));
        const auto nb = com_number(b.path.substr(4));
        return na != nb ? na < nb : a.path < b.path;
    });
    return ports;
}

}  // namespace host
