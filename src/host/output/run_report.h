#pragma once
// The run report: one JSON object a run, appended as one line to a file
// (JSON Lines) that loads running in parallel may share.
//
// Principles of operation
// - The file is opened when the run starts (a path that cannot be used
//   stops the run before anything else happens) for appending (O_APPEND;
//   on Windows FILE_APPEND_DATA), never through a symbolic link, and must
//   be a regular file. Appended, not written anew and renamed into place:
//   many runs share the file, and a rename would drop the lines of those
//   that ended meanwhile.
// - "-" is standard output, for a pipeline: the line is written to it as
//   it is. A link that leads there (/dev/stdout) is still a link: refused,
//   with "-" named.
// - The line is written when the run ends, by one write of the whole line:
//   the system puts each at the end of the file whole, so the lines of
//   parallel runs never mix. It is then flushed to the disk, with the
//   directory that names the file.
// - Texts that come from the receiver or the command line are data: the
//   JSON library escapes them, and bytes that are not UTF-8 become U+FFFD.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "host/output/output_file.h"

namespace host {

struct RunReport {
    std::time_t time = 0;  // the start
    std::string outcome;   // run_outcome()
    int exit_status = 0;
    std::string message;                // the run's last message
    std::vector<std::string> warnings;  // what the run warned of, in order
    // The system's reason why the run's port could not be opened ("Permission
    // denied"); none when it was opened or never tried.
    std::optional<std::string> detail;
    std::optional<int> port;
    std::optional<std::string> device;  // path, rfc2217:// address or "sim"
    std::optional<std::uint32_t> baud;
    std::optional<char> receiver_port;  // 'A' to 'D'
    std::optional<std::string> firmware_version;
    std::optional<std::string> file;
    std::optional<std::string> file_sha256;
    std::optional<int> record_bytes;  // --record-bytes: the most a joined record carries
    long records = 0;                 // load records acknowledged
    long lines = 0;                   // data lines of the file they carried
    long bytes = 0;
    std::optional<std::uint16_t> checksum;
    std::optional<std::uint16_t> expected_checksum;
    double seconds = 0;
};

// "complete" (status 0 after a completed load, or a checksum query that got
// its answer), "aborted" (2, ESC; 128 + n, a signal; 0 without a load, Q in
// the main menu), "failed" (3, a checksum other than the one expected; any
// other status once a sentence that changes the receiver was sent) or
// "refused" (the run ended before the receiver was changed).
const char* run_outcome(int exit_status, bool receiver_changed, bool completed);

// "2024-05-01T08:30:00Z".
std::string iso8601_utc(std::time_t time);

// The object on one line, with its line end.
std::string report_line(const RunReport& report);

// The report's name for standard output.
inline constexpr const char* kReportToStandardOutput = "-";

class ReportFile {
  public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens (creates) `path` for appending, or standard output for "-".
    // "" when open, else the error: "PATH: reason".
    std::string open(const std::string& path);

    // Appends `line` in one write() and flushes a file to the disk. "" when
    // written whole and flushed, else the error; a line written in part (a
    // full disk) is cut off again.
    std::string append(const std::string& line);

  private:
    std::string path_;
    OutputFile file_;
    bool on_disk_ = false;  // a file of its own, not standard output
};

}  // namespace host
