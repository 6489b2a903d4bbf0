// Windows COM port: opening for exclusive use, settings, lines, the queues.
#include "host/serial/serial_device_w32.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/platform/handle_wait_w32.h"
#include "host/platform/win32_error.h"
#include "host/serial/ftdi_latency_w32.h"
#include "host/serial/standard_rates.h"
#include "pc/machine.h"

namespace host {

namespace {

// How long closing waits for bytes the device will not take.
constexpr DWORD kCloseFlushMs = 500;

std::string in_use(const std::string& path) {
    return path + " is in use by another program";
}

// The driver has no such function: the line is missing, not failed.
bool is_missing_capability(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// "9600 8N1".
std::string describe(const DCB& d) {
    static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    const char parity = d.Parity < sizeof kParity ? kParity[d.Parity] : '?';
    const char* stop = d.StopBits == TWOSTOPBITS ? "2" : d.StopBits == ONE5STOPBITS ? "1.5" : "1";
    return std::to_string(d.BaudRate) + " " + std::to_string(d.ByteSize) + parity + stop;
}

// Manual reset, as overlapped I/O wants: ReadFile and WriteFile reset the
// event themselves when they begin (under Wine, resetting it first is one
// more request to its server for every byte read).
OVERLAPPED overlapped_with_event() {
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset
    return o;
}

}  // namespace

std::unique_ptr<QueuedSerialLine> open_serial_device(pc::Machine& machine,
                                                     const std::string& path) {
    return SerialDevice::open(machine, path);
}

std::string default_serial_device(int com) {
    return "\\\\.\\COM" + std::to_string(com);
}

std::string SerialDevice::device_name(const std::string& path) {
    if (path.size() > 3 && std::toupper(static_cast<unsigned char>(path[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(path[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(path[2])) == 'M' &&
        std::all_of(path.begin() + 3, path.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return "\\\\.\\" + path;
    }
    return path;
}

std::unique_ptr<SerialDevice> SerialDevice::open(pc::Machine& machine, const std::string& path) {
    if (machine.clock() != pc::ClockKind::real) {
        throw std::logic_error("a host serial device needs a machine on the real clock");
    }
    const HANDLE handle = CreateFileA(device_name(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            throw DeviceFailure::worded(in_use(path), "in use by another program");
        const bool not_there = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        throw DeviceFailure(
            path, win32_reason(error),
            not_there ? DeviceFailure::Cause::not_there : DeviceFailure::Cause::other);
    }
    std::unique_ptr<SerialDevice> device(new SerialDevice(machine, path, handle));
    device->acquire();  // on failure the destructor gives back what was taken
    return device;
}

SerialDevice::SerialDevice(pc::Machine& machine, std::string path, HANDLE handle)
    : machine_(machine),
      path_(std::move(path)),
      handle_(handle),
      read_io_(overlapped_with_event()),
      bulk_io_(overlapped_with_event()),
      write_io_(overlapped_with_event()) {}

SerialDevice::~SerialDevice() {
    release();
}

void SerialDevice::acquire() {
    if (read_io_.hEvent == nullptr || bulk_io_.hEvent == nullptr || write_io_.hEvent == nullptr)
        fail_last("cannot create its events");
    original_.DCBlength = sizeof original_;
    if (GetFileType(handle_) != FILE_TYPE_CHAR || !GetCommState(handle_, &original_) ||
        !GetCommTimeouts(handle_, &original_timeouts_)) {
        fail_last("not a serial device");
    }
    have_original_ = true;
    dcb_ = original_;
    dcb_.fBinary = TRUE;
    dcb_.fParity = FALSE;
    dcb_.fOutxCtsFlow = FALSE;
    dcb_.fOutxDsrFlow = FALSE;
    dcb_.fDsrSensitivity = FALSE;
    dcb_.fTXContinueOnXoff = TRUE;
    dcb_.fOutX = FALSE;
    dcb_.fInX = FALSE;
    dcb_.fErrorChar = FALSE;
    dcb_.fNull = FALSE;
    dcb_.fAbortOnError = FALSE;
    // The lines as they are, but never as handshakes: the program drives them.
    if (dcb_.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb_.fDtrControl = DTR_CONTROL_ENABLE;
    if (dcb_.fRtsControl != RTS_CONTROL_DISABLE) dcb_.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle_, &dcb_)) fail_last("the device did not accept raw mode");
    // A read ends when the bytes asked for have come, and waits for the
    // first as long as it takes. (All zero would say the same to Windows,
    // but Wine then ends every read at once, empty.)
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    if (!SetCommTimeouts(handle_, &timeouts)) fail_last("setting the time-outs failed");

    self_ = std::make_shared<SerialDevice*>(this);
    // Before the machine blocks: what the program has sent goes out, then
    // the next read is asked for. A reply's last byte is answered without
    // the read first (under Wine it is three requests to its server).
    machine_.add_idle_hook([weak = std::weak_ptr<SerialDevice*>(self_)] {
        if (auto self = weak.lock()) {
            SerialDevice& device = **self;
            if (!device.failed_ && !device.write_pending_ && !device.out_.empty()) device.flush();
            device.arm_receive();
        }
    });
    handle_wait(machine_).watch(read_io_.hEvent, [this] { on_receive_event(); });
    arm_receive();

    // The driver's own setting, which only the user can change.
    const std::optional<unsigned long> timer = ftdi_latency_timer(path_);
    if (timer && *timer > kLatencyAdviceAboveMs) {
        advice_.push_back(path_ + ": the adapter's latency timer is " + std::to_string(*timer) +
                          " ms, and every reply waits for it: set it to 1 ms in Device Manager "
                          "(the port's Properties, Port Settings, Advanced, Latency Timer)");
    }
}

void SerialDevice::release() noexcept {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    self_.reset();
    if (!failed_) flush_for_close();
    handle_wait(machine_).unwatch(read_io_.hEvent);
    handle_wait(machine_).unwatch(write_io_.hEvent);
    // End what is in flight, and wait until it has ended: the driver
    // writes into these structures until then.
    PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CancelIoEx(handle_, nullptr);  // Wine's PurgeComm leaves a read waiting
    DWORD n = 0;
    if (waiting_) GetOverlappedResult(handle_, &read_io_, &n, TRUE);
    if (write_pending_) GetOverlappedResult(handle_, &write_io_, &n, TRUE);
    if (have_original_) {
        SetCommState(handle_, &original_);
        SetCommTimeouts(handle_, &original_timeouts_);
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    for (HANDLE event : {read_io_.hEvent, bulk_io_.hEvent, write_io_.hEvent}) {
        if (event != nullptr) CloseHandle(event);
    }
}

void SerialDevice::fail(const std::string& what) {
    failed_ = true;
    handle_wait(machine_).unwatch(read_io_.hEvent);
    handle_wait(machine_).unwatch(write_io_.hEvent);
    in_.clear();
    out_.clear();
    throw DeviceFailure(path_, what);
}

void SerialDevice::fail_last(const std::string& what) {
    fail(what + ": " + last_win32_reason());
}

// --- line changes ------------------------------------------------------------------

void SerialDevice::drain() {
    finish_write(true);
    if (!FlushFileBuffers(handle_)) fail_last("waiting for output to be sent");
}

void SerialDevice::apply_settings(const pc::LineSettings& settings) {
    if (settings_applied_ && settings == applied_) return;
    DCB next = dcb_;
    next.BaudRate = standard_rate(settings.baud);
    next.ByteSize = static_cast<BYTE>(settings.data_bits < 5   ? 5
                                      : settings.data_bits > 8 ? 8
                                                               : settings.data_bits);
    switch (settings.parity) {
        case pc::Parity::none:
            next.Parity = NOPARITY;
            break;
        case pc::Parity::odd:
            next.Parity = ODDPARITY;
            break;
        case pc::Parity::even:
            next.Parity = EVENPARITY;
            break;
        case pc::Parity::mark:
            next.Parity = MARKPARITY;
            break;
        case pc::Parity::space:
            next.Parity = SPACEPARITY;
            break;
    }
    next.StopBits = settings.stop_bits < 2 ? ONESTOPBIT
                    : next.ByteSize == 5   ? ONE5STOPBITS
                                           : TWOSTOPBITS;
    drain();
    if (!SetCommState(handle_, &next))
        fail_last("the device did not accept the line settings " + describe(next));
    DCB got{};
    got.DCBlength = sizeof got;
    if (!GetCommState(handle_, &got)) fail_last("reading the settings back failed");
    if (got.BaudRate != next.BaudRate) {
        fail("the device did not accept the line settings " + describe(next) + " (it has " +
             describe(got) + ")");
    }
    dcb_ = next;
    applied_ = settings;
    settings_applied_ = true;
}

void SerialDevice::apply_modem_lines(const pc::ModemLines& lines) {
    if (!has_modem_lines_) return;
    drain();
    for (const DWORD function : {lines.dtr ? SETDTR : CLRDTR, lines.rts ? SETRTS : CLRRTS}) {
        if (EscapeCommFunction(handle_, function)) continue;
        if (is_missing_capability(GetLastError())) {
            has_modem_lines_ = false;
            note("the device has no DTR and RTS (" + last_win32_reason() + "): left as they are");
            return;
        }
        fail_last("setting DTR and RTS failed");
    }
    // Every SetCommState sets the lines again: to these.
    dcb_.fDtrControl = lines.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb_.fRtsControl = lines.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
}

void SerialDevice::apply_break(bool on) {
    if (!has_break_) return;
    drain();
    if (on ? SetCommBreak(handle_) : ClearCommBreak(handle_)) return;
    if (is_missing_capability(GetLastError())) {
        has_break_ = false;
        note("the device has no break (" + last_win32_reason() + "): none sent");
        return;
    }
    fail_last(on ? "setting break failed" : "clearing break failed");
}

// --- output ----------------------------------------------------------------------

bool SerialDevice::finish_write(bool wait) {
    if (!write_pending_) return true;
    DWORD n = 0;
    if (!GetOverlappedResult(handle_, &write_io_, &n, wait ? TRUE : FALSE)) {
        if (!wait && GetLastError() == ERROR_IO_INCOMPLETE) return false;
        write_pending_ = false;
        fail_last("writing failed");
    }
    write_pending_ = false;
    handle_wait(machine_).unwatch(write_io_.hEvent);
    if (n < writing_.size()) {
        // Not all taken (a write time-out of the driver's): the rest goes first.
        OutItem rest;
        rest.bytes.assign(writing_.begin() + n, writing_.end());
        out_.push_front(std::move(rest));
    }
    writing_.clear();
    return true;
}

bool SerialDevice::flush() {
    if (!finish_write(false)) return false;
    for (apply_leading_changes(); !out_.empty(); apply_leading_changes()) {
        // The bytes of a write in flight stay where they are until it ends.
        writing_ = std::move(out_.front().bytes);
        out_.pop_front();
        if (writing_.empty()) continue;
        DWORD n = 0;
        write_pending_ = true;
        if (!WriteFile(handle_, writing_.data(), static_cast<DWORD>(writing_.size()), &n,
                       &write_io_) &&
            GetLastError() != ERROR_IO_PENDING) {
            write_pending_ = false;
            fail_last("writing failed");
        }
        if (!finish_write(false)) {
            handle_wait(machine_).watch(write_io_.hEvent, [this] { on_write_done(); });
            return false;
        }
    }
    return true;
}

void SerialDevice::on_write_done() {
    if (failed_) return;
    flush();
}

// Best effort: the program is ending, so wait a little for a slow device
// and then give up rather than hang.
void SerialDevice::flush_for_close() noexcept {
    try {
        const ULONGLONG deadline = GetTickCount64() + kCloseFlushMs;
        while (!flush()) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return;
            WaitForSingleObject(write_io_.hEvent, static_cast<DWORD>(deadline - now));
        }
    } catch (...) {
        // The device failed while closing: nothing more to send it.
    }
}

// --- input -------------------------------------------------------------------------

std::size_t SerialDevice::driver_queue() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(handle_, &errors, &status)) fail_last("reading failed");
    return status.cbInQue;
}

// One byte is asked for and the read is watched: it ends when a byte comes.
// What came with it is then read as the driver counts it, which ReadFile
// hands over at once. (WaitCommEvent would do on Windows, but Wine's ends at
// once on a device without modem status lines, a pty, and Wine's ReadFile
// does not honour the time-outs that make Windows' return at once.)
void SerialDevice::arm_receive() {
    while (!failed_ && !waiting_ && in_.size() < kInputQueueLimit) {
        DWORD n = 0;
        waiting_ = true;
        if (!ReadFile(handle_, &first_byte_, 1, &n, &read_io_)) {
            if (GetLastError() == ERROR_IO_PENDING) return;
            waiting_ = false;
            fail_last("reading failed");
        }
        waiting_ = false;  // a byte at once
        // A read that ends at once with nothing would be asked for again
        // and again: a failure, not a spin.
        if (n == 0) fail("reading failed: the device ends a read with nothing, without waiting");
        in_.push_back(first_byte_);
        read_queued();
    }
}

void SerialDevice::on_receive_event() {
    if (failed_ || !waiting_) return;
    DWORD n = 0;
    if (!GetOverlappedResult(handle_, &read_io_, &n, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return;
        waiting_ = false;
        // Wine ends a read when the line settings change: it is asked for
        // again. A device that is gone fails the next read instead.
        if (error != ERROR_OPERATION_ABORTED) fail("reading failed: " + win32_reason(error));
    }
    waiting_ = false;
    if (n == 1) in_.push_back(first_byte_);
    read_queued();  // the next read is asked for at the idle hook
}

void SerialDevice::read_queued() {
    std::uint8_t buffer[256];
    for (std::size_t queued = driver_queue(); queued > 0 && in_.size() < kInputQueueLimit;
         queued = driver_queue()) {
        const DWORD want =
            static_cast<DWORD>(std::min({sizeof buffer, kInputQueueLimit - in_.size(), queued}));
        DWORD n = 0;
        // The driver holds these bytes: the read ends at once.
        if (!ReadFile(handle_, buffer, want, &n, &bulk_io_) &&
            (GetLastError() != ERROR_IO_PENDING ||
             !GetOverlappedResult(handle_, &bulk_io_, &n, TRUE))) {
            fail_last("reading failed");
        }
        if (n == 0) break;
        in_.insert(in_.end(), buffer, buffer + n);
    }
    deliver();
}

}  // namespace host
