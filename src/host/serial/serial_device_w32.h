#pragma once
// A COM port of Windows as the line side of an emulated UART: the same
// contract as the POSIX SerialDevice (serial_device_posix.h), through the Win32
// communications API.
//
// Principles of operation
// - Open: CreateFile with no sharing (a second program, or loader, is
//   refused) and overlapped I/O. "COMn" is opened as "\\.\COMn", the form
//   every COM number needs; any other name is taken as it is. The DCB and
//   the time-outs found at open are restored on close.
// - Raw: binary, no parity check, no flow control of either kind (CTS,
//   DSR, XON/XOFF), no error character, no abort on error, no time-outs.
// - Rates: the UART's rate set to the nearest standard rate, as on POSIX
//   systems; SetCommState, then GetCommState to see that the rate was taken.
// - DTR and RTS: EscapeCommFunction, and the DCB's fDtrControl/fRtsControl
//   kept to the same state, since every SetCommState applies them again. A
//   driver that refuses them lacks the line (a pty under Wine refuses with
//   ERROR_NOT_SUPPORTED): remembered as missing, not an error. Break:
//   SetCommBreak/ClearCommBreak, the same way.
// - Order on the wire: bytes and line changes leave in the order the UART
//   produced them. Bytes go out by one overlapped WriteFile at a time (the
//   rest queue behind it); a change waits for the write in flight and for
//   the driver to send what it holds (FlushFileBuffers), then applies.
// - Received bytes: an overlapped ReadFile of one byte is watched by the
//   machine's wait; when it ends, what the driver holds besides
//   (ClearCommError's count) is read too, into a small queue for the UART.
//   The next read is asked for at the machine's idle hook, after the
//   program's answer has gone out, so a reply is answered without waiting
//   for it. While the queue is full no read is asked for, so nothing spins.
// - Close: what is still queued goes out (half a second at most), then
//   PurgeComm ends the I/O in flight, and the settings are restored.
//
// Errors are DeviceFailure as on POSIX systems, with Windows' reason.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/platform/device_failure.h"
#include "host/serial/queued_serial_line.h"
#include "host/serial/serial_open.h"

namespace pc {
class Machine;
}

namespace host {

class SerialDevice : public QueuedSerialLine {
  public:
    static std::unique_ptr<SerialDevice> open(pc::Machine& machine, const std::string& path);
    ~SerialDevice() override;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    const std::string& path() const { return path_; }
    bool has_modem_lines() const { return has_modem_lines_; }
    bool has_break() const { return has_break_; }

    // "\\.\COM12" for "COM12" (any case); any other name as it is.
    static std::string device_name(const std::string& path);

  private:
    SerialDevice(pc::Machine& machine, std::string path, HANDLE handle);
    void acquire();
    void release() noexcept;
    [[noreturn]] void fail(const std::string& what);
    [[noreturn]] void fail_last(const std::string& what);  // with GetLastError()'s reason

    void apply_settings(const pc::LineSettings& settings) override;
    void apply_modem_lines(const pc::ModemLines& lines) override;
    void apply_break(bool on) override;
    void drain();  // the write in flight done, the driver's output sent
    bool flush() override;
    bool output_blocked() const override { return write_pending_; }
    void watch_input() override { arm_receive(); }
    void flush_for_close() noexcept;
    bool finish_write(bool wait);  // the write in flight: true when done
    void on_write_done();

    void arm_receive();
    void on_receive_event();
    void read_queued();
    std::size_t driver_queue();

    pc::Machine& machine_;
    std::string path_;
    HANDLE handle_;
    bool have_original_ = false;
    bool has_modem_lines_ = true;
    bool has_break_ = true;

    DCB original_{};
    COMMTIMEOUTS original_timeouts_{};
    DCB dcb_{};  // what the device was last set to
    bool settings_applied_ = false;
    pc::LineSettings applied_{};

    OVERLAPPED read_io_{};  // the read of one byte that waits for input
    std::uint8_t first_byte_ = 0;
    bool waiting_ = false;
    OVERLAPPED bulk_io_{};  // the reads of what the driver holds
    OVERLAPPED write_io_{};
    std::vector<std::uint8_t> writing_;  // the bytes of the write in flight
    bool write_pending_ = false;
    std::shared_ptr<SerialDevice*> self_;
};

}  // namespace host
