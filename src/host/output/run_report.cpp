#include "host/output/run_report.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/platform/file_sync.h"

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
    // One thread: gmtime's static result is ours (gmtime_r is POSIX only).
    if (const std::tm* t = std::gmtime(&time)) utc = *t;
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
    j["detail"] = or_null(r.detail);
    j["warnings"] = r.warnings;
    j["port"] = or_null(r.port);
    j["device"] = or_null(r.device);
    j["baud"] = or_null(r.baud);
    j["receiver_port"] =
        r.receiver_port ? nlohmann::json(std::string(1, *r.receiver_port)) : nlohmann::json();
    j["firmware_version"] = or_null(r.firmware_version);
    j["file"] = or_null(r.file);
    j["file_sha256"] = or_null(r.file_sha256);
    j["record_bytes"] = or_null(r.record_bytes);
    j["records"] = r.records;
    j["lines"] = r.lines;
    j["bytes"] = r.bytes;
    j["checksum"] = hex_or_null(r.checksum);
    j["expected_checksum"] = hex_or_null(r.expected_checksum);
    j["seconds"] = std::round(r.seconds * 1000.0) / 1000.0;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string ReportFile::open(const std::string& path) {
    on_disk_ = false;
    if (path == kReportToStandardOutput) {
        path_ = "standard output";
        const std::string error = file_.open_standard_output();
        return error.empty() ? error : path_ + ": " + error;
    }
    path_ = path;
    const std::string error = file_.open_append(path);
    on_disk_ = error.empty();
    if (error.empty()) return error;
    if (is_standard_output(path))
        return path + ": a link to standard output (name it " + kReportToStandardOutput + ")";
    return path + ": " + error;
}

std::string ReportFile::append(const std::string& line) {
    if (!file_.is_open()) return path_ + ": not open";
    std::string error = file_.write(line.data(), line.size());
    // A line counts once it is on the disk, and the file's name with it
    // (the run may have created the file). Standard output is a pipe's or
    // a terminal's, or redirected to a file the shell made.
    if (error.empty() && on_disk_) error = file_.sync();
    if (error.empty() && on_disk_) {
        if (const int dir_error = sync_parent_directory(path_.c_str()))
            error = std::strerror(dir_error);
    }
    return error.empty() ? error : path_ + ": " + error;
}

}  // namespace host
