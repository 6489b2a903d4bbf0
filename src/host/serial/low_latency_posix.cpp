/*
 * Lowers an open tty's latency timer in the constructor and records each change it made, so that
 * restore() undoes those and no others. The descriptor is borrowed: it has to stay open until
 * restore() has run.
 */
#include "host/serial/low_latency_posix.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "host/serial/sysfs_attribute_posix.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr int kLowest = 1;  // ms

std::optional<int> read_timer(const fs::path& file) {
    return read_number_attribute(file);
}

bool write_timer(const fs::path& file, int value) {
    std::ofstream out(file);
    out << value << '\n';
    // Flushed here so that a write the driver refuses shows in the stream's state before it is
    // tested.
    out.flush();
    return static_cast<bool>(out);
}

std::optional<int> serial_flags(int fd) {
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) < 0) return std::nullopt;
    return info.flags;
}

bool set_serial_flags(int fd, int flags) {
    // TIOCSSERIAL takes the whole structure, so the current one is read first and only its flags
    // are replaced.
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) < 0) return false;
    info.flags = flags;
    while (ioctl(fd, TIOCSSERIAL, &info) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

LowLatency::LowLatency(int fd, const fs::path& sys_root) : fd_(fd) {
    struct stat st {};
    if (fstat(fd, &st) < 0 || !S_ISCHR(st.st_mode)) return;
    const fs::path timer =
        sys_root / "dev" / "char" /
        (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) / "device" /
        "latency_timer";
    before_ = read_timer(timer);
    if (!before_) return;  // no timer: nothing to do
    timer_ = timer;
    // Already at the lowest: before_ stays for timer_before(), and restore() has nothing to undo.
    if (*before_ <= kLowest) return;
    if (const std::optional<int> flags = serial_flags(fd)) {
        if ((*flags & ASYNC_LOW_LATENCY) == 0 && set_serial_flags(fd, *flags | ASYNC_LOW_LATENCY)) {
            old_flags_ = *flags;
        }
    }
    // Read again, as an accepted flag does not prove that the timer moved.
    const std::optional<int> now = read_timer(timer_);
    if (now && *now <= kLowest) return;
    wrote_timer_ = write_timer(timer_, kLowest);
}

std::optional<int> LowLatency::timer_now() const {
    if (timer_.empty()) return std::nullopt;
    return read_timer(timer_);
}

void LowLatency::restore() noexcept {
    try {
        if (wrote_timer_ && before_) write_timer(timer_, *before_);
        // Cleared so that the destructor does not write again after an explicit restore().
        wrote_timer_ = false;
        if (old_flags_) set_serial_flags(fd_, *old_flags_);
        old_flags_.reset();
    } catch (...) {
        // Putting it back is a courtesy: a failure here changes nothing else.
    }
}

}  // namespace host
