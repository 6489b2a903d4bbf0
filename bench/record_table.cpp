/*
 * Loads one example file in each combination of record size and adapter latency, and sets the
 * simulated duration of each run beside a computed ideal. The file's data bytes are counted once
 * and give the wire time shared by all the ideals; the replies are added per run, from the load
 * records that run sent. Rows gather in one text block, which goes to the shared table with a
 * single verdict. A load that does not complete throws, so no partial table is added.
 */
#include "record_table.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "load_run.h"
#include "table.h"

namespace kxbench {
namespace {

constexpr double kBaud = 115200;
// A start bit, eight data bits and a stop bit: 11520 characters take one second at this rate.
constexpr double kBitsPerCharacter = 10;
// The receiver's fixed times (the simulator's defaults) and the loader's
// prescribed wait at its start.
constexpr double kEraseSeconds = 1.5;
constexpr double kChecksumSeconds = 2.0;
constexpr double kReplySeconds = 0.002;
constexpr double kStartWaitSeconds = 0.5;

// std::stoi throws if the two characters do not begin with a hex digit, so a malformed count ends
// the benchmark.
int hex_byte(const std::string& line, std::size_t at) {
    return std::stoi(line.substr(at, 2), nullptr, 16);
}

// The data bytes of the S1, S2 and S3 lines of a file.
long data_bytes(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    long bytes = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3') continue;
        // S1, S2 and S3 lines carry addresses of 2, 3 and 4 bytes. The count also includes the
        // checksum byte: an S2 line with count 14 hex, 20, holds 20 - 3 - 1 = 16 data bytes.
        const int address_bytes = line[1] - '1' + 2;
        bytes += hex_byte(line, 2) - address_bytes - 1;
    }
    return bytes;
}

struct Case {
    const char* how;
    int record_bytes;  // 0: one record per line
};

}  // namespace

void bench_records(const std::string& source_dir) {
    const std::string file = source_dir + "/examples/hvcode.hex";
    const long bytes = data_bytes(file);
    // Data alone, without addresses, checksums or line framing, so that overhead shows up as time
    // above the ideal.
    const double wire = static_cast<double>(bytes) * kBitsPerCharacter / kBaud;
    std::fprintf(stderr,
                 "records: examples/hvcode.hex at 115200 baud on the simulated clock, one record a "
                 "line and joined, behind a USB adapter of latency 0, 1 and 16 ms...\n");
    const Case cases[] = {{"one record per line", 0}, {"--record-bytes=252", 252}};
    char line[160];
    std::string text;
    std::snprintf(line, sizeof line, "%-32s %8s %9s %9s %7s  %-10s %s\n",
                  "hvcode.hex at 115200, --batch", "latency", "time (s)", "ideal (s)", "x ideal",
                  "target", "result");
    text += line;
    text += std::string(92, '-') + "\n";
    // Stays true only while no row misses its target; rows without a target have an empty result
    // and do not affect it.
    bool met = true;
    for (const Case& c : cases) {
        for (const int latency : {0, 1, 16}) {
            LoadOptions options;
            options.receiver = "port=A,baud=115200,mode=boot,latency_ms=" + std::to_string(latency);
            options.args = {"-c1", "-r115200", file};
            options.record_bytes = c.record_bytes;
            options.verify_file = file;
            options.batch = true;
            const LoadResult r = run_load(options);
            if (!r.image_ok) {
                throw std::runtime_error(std::string("records, ") + c.how +
                                         ": the load did not complete (exit status " +
                                         std::to_string(r.status) + ")\n" + r.last_lines);
            }
            // The machine's clock counts nanoseconds of simulated time, so this figure does not
            // depend on the speed of the host.
            const double seconds = static_cast<double>(r.run.machine) / pc::kSecond;
            // The ideal: the file's data at the line's rate, the receiver's
            // fixed times, and the wait the loader is bound to.
            const double ideal = wire + kEraseSeconds + kChecksumSeconds +
                                 kReplySeconds * r.load_records_heard + kStartWaitSeconds;
            std::string target, result;
            // Only joined records have targets, relative to the ideal without latency and absolute
            // at 1 ms. With an ideal of 8 s, the first allows up to 9.2 s.
            if (c.record_bytes != 0 && latency == 0) {
                target = "<= 1.15 x";
                result = seconds <= 1.15 * ideal ? "met" : "NOT MET";
            } else if (c.record_bytes != 0 && latency == 1) {
                target = "<= 10 s";
                result = seconds <= 10 ? "met" : "NOT MET";
            }
            met = met && result != "NOT MET";
            std::snprintf(line, sizeof line, "%-32s %5d ms %9.2f %9.2f %7.2f  %-10s %s\n", c.how,
                          latency, seconds, ideal, seconds / ideal, target.c_str(), result.c_str());
            text += line;
            // One note for each record size is enough, since only the latency differs between its
            // three runs.
            if (latency == 0) {
                note(std::string("records, ") + c.how + ": " + std::to_string(r.records) +
                     " records stored, " + std::to_string(r.load_records_heard) +
                     " load records sent; the ideal is " + format("%.3f s", wire) + " of data (" +
                     std::to_string(bytes) +
                     " bytes at 115200 baud), the erase (1.5 s), the checksum (2 s), 2 ms a "
                     "record's reply and the loader's 0.5 s at its start");
            }
        }
    }
    add_block(text, met);
}

}  // namespace kxbench
