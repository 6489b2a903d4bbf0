#pragma once
// One load end to end at the wire: kxsim on a pseudo-terminal and the real
// kxloader --batch on its slave (or the Windows program under Wine), both as
// child processes. What is timed is measured at kxsim's end of the pty (its
// --io-log): the load's span, from the first read to the last write, and
// the record turnaround, from the write of a reply's last byte to the read
// of the next load record's first.
#include <string>
#include <vector>

namespace kxbench {

struct PtyLoadOptions {
    std::string kxsim;
    std::vector<std::string> loader;  // the command: kxloader, or a wrapper and its arguments
    std::string receiver;             // kxsim's settings
    std::vector<std::string> args;    // kxloader's, after --batch --com1=PTY
    std::string dir;                  // for the logs and the image
};

struct PtyLoadResult {
    int status = -1;                  // kxloader's exit status
    double wall = 0;                  // kxloader, start to exit
    double loader_cpu = 0;            // kxloader's user + system time
    double sim_wall = 0;              // kxsim, start to exit
    double sim_cpu = 0;               // kxsim's user + system time
    std::vector<double> turnarounds;  // seconds, one per record that followed a reply
    double span = 0;                  // seconds from kxsim's first read to its last write
    std::string late;                 // kxsim's own lateness, the io log's "#" line
    std::string last_lines;           // kxloader's output, for a failure's report
};

PtyLoadResult run_pty_load(const PtyLoadOptions& options);

// The value below which `fraction` of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction);

}  // namespace kxbench
