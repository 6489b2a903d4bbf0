#include "host/run_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace host {

namespace {

constexpr int kStatusOk = 0;
constexpr int kStatusEsc = 2;
constexpr int kStatusChkSum = 3;
constexpr int kFirstSignalStatus = 129;
constexpr int kUsageStatus = 255;

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned int>(value));
    return text;
}

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json hex_or_null(const std::optional<std::uint16_t>& value) {
    return value ? nlohmann::json(hex4(*value)) : nlohmann::json(nullptr);
}

std::string reason(int error) {
    return std::strerror(error);
}

// Cuts off the `written` bytes a write to `fd` just appended, so that the
// lines of later runs do not continue a torn one. With O_APPEND the offset is
// now the end of what this write put there; only while that is still the end
// of the file is it cut: a line another run appended since stays whole.
void take_back(int fd, ssize_t written) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < written || ::fstat(fd, &st) != 0 || st.st_size != end) return;
    if (::ftruncate(fd, end - written) != 0) return;  // the torn line stays: nothing more to do
}

}  // namespace

const char* run_outcome(int exit_status, bool receiver_changed, bool completed) {
    // A production line counts "complete": a user who quit without loading
    // has loaded nothing.
    if (exit_status == kStatusOk) return completed ? "complete" : "aborted";
    if (exit_status == kStatusEsc ||
        (exit_status >= kFirstSignalStatus && exit_status < kUsageStatus))
        return "aborted";
    if (exit_status == kStatusChkSum) return "failed";
    return receiver_changed ? "failed" : "refused";
}

std::string iso8601_utc(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string report_line(const RunReport& r) {
    // Keys in the order a reader looks for them; ordered_json keeps it.
    nlohmann::ordered_json j;
    j["time"] = iso8601_utc(r.time);
    j["outcome"] = r.outcome;
    j["exit_status"] = r.exit_status;
    j["message"] = r.message;
    j["port"] = or_null(r.port);
    j["device"] = or_null(r.device);
    j["baud"] = or_null(r.baud);
    j["receiver_port"] =
        r.receiver_port ? nlohmann::json(std::string(1, *r.receiver_port)) : nlohmann::json();
    j["firmware_version"] = or_null(r.firmware_version);
    j["file"] = or_null(r.file);
    j["file_sha256"] = or_null(r.file_sha256);
    j["records"] = r.records;
    j["bytes"] = r.bytes;
    j["checksum"] = hex_or_null(r.checksum);
    j["expected_checksum"] = hex_or_null(r.expected_checksum);
    j["seconds"] = std::round(r.seconds * 1000.0) / 1000.0;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

ReportFile::~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ReportFile::open(const std::string& path) {
    path_ = path;
    // O_NONBLOCK: a FIFO in its place must not hold the run up at open.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ELOOP) return path + ": a symbolic link (name the file it points to)";
        if (errno == ENXIO) return path + ": not a regular file";  // a FIFO nobody reads
        return path + ": " + reason(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return path + ": " + reason(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return path + ": not a regular file";
    }
    fd_ = fd;
    return {};
}

std::string ReportFile::append(const std::string& line) {
    if (fd_ < 0) return path_ + ": not open";
    ssize_t written;
    do {
        written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return path_ + ": " + reason(errno);
    if (static_cast<std::size_t>(written) != line.size()) {
        take_back(fd_, written);
        return path_ + ": only " + std::to_string(written) + " of " + std::to_string(line.size()) +
               " bytes written (is the disk full?); the line was not kept";
    }
    return {};
}

}  // namespace host
