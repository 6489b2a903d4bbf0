#pragma once
// A device (serial port, network port) that cannot be opened or has failed
// while in use; what() names it and gives the system's reason.
#include <stdexcept>
#include <string>

namespace host {

class DeviceFailure : public std::runtime_error {
  public:
    // What a user can do about it differs by cause (device_advice.h).
    enum class Cause {
        other,
        no_permission,   // the user may not open it
        not_there,       // no such device (yet): nothing plugged in under that name
        gone,            // it went away while in use (an adapter unplugged)
        system_console,  // the system's console: never used as a port
    };

    // what() is `message`; the reason is the message itself.
    explicit DeviceFailure(const std::string& message)
        : std::runtime_error(message), reason_(message) {}
    // what() is "<subject>: <reason>".
    DeviceFailure(const std::string& subject, const std::string& reason, Cause cause = Cause::other)
        : std::runtime_error(subject + ": " + reason), reason_(reason), cause_(cause) {}
    // A message of another shape, with the reason it gives.
    static DeviceFailure worded(const std::string& message, const std::string& reason,
                                Cause cause = Cause::other) {
        DeviceFailure failure(message);
        failure.reason_ = reason;
        failure.cause_ = cause;
        return failure;
    }

    // The system's reason alone ("Permission denied"), without the device's
    // name: what a run report files the failure under.
    const std::string& reason() const { return reason_; }
    Cause cause() const { return cause_; }

  private:
    std::string reason_;
    Cause cause_ = Cause::other;
};

}  // namespace host
