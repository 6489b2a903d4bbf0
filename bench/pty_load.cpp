#include "pty_load.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "child_process.h"

namespace kxbench {

namespace {

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The io log's lines: "<seconds> <R|W> <count> <bytes>", the bytes escaped;
// at the end a line that begins with "#". A record follows a reply when a
// read that starts with "$PQNDLD," comes right after a write that ended with
// the reply's LF.
void read_io_log(const std::string& io_log, PtyLoadResult& r) {
    std::ifstream in(io_log);
    std::string line;
    double reply_end = -1, first = -1, last_write = -1;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0) {
            r.late = line.substr(2);
            continue;
        }
        std::istringstream fields(line);
        double t = 0;
        char direction = 0;
        std::size_t count = 0;
        if (!(fields >> t >> direction >> count)) continue;
        if (first < 0) first = t;
        std::string bytes;
        std::getline(fields, bytes);
        if (!bytes.empty() && bytes[0] == ' ') bytes.erase(0, 1);
        if (direction == 'W') {
            last_write = t;
            reply_end =
                bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "\\x0A") == 0 ? t : -1;
        } else if (direction == 'R') {
            if (reply_end >= 0 && bytes.rfind("$PQNDLD,", 0) == 0)
                r.turnarounds.push_back(t - reply_end);
            reply_end = -1;
        }
    }
    if (first >= 0 && last_write >= first) r.span = last_write - first;
}

}  // namespace

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
    return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

PtyLoadResult run_pty_load(const PtyLoadOptions& o) {
    const std::string sim_out = o.dir + "/kxsim.out";
    const std::string io_log = o.dir + "/kxsim.io";
    std::remove(sim_out.c_str());
    Child sim({o.kxsim, "--once", "--log=" + o.dir + "/kxsim.log", "--io-log=" + io_log,
               "--image=" + o.dir + "/kxsim-flash", "--settings=" + o.receiver},
              sim_out, o.dir + "/kxsim.err");
    // The first line kxsim prints is the pty's path.
    std::string pty;
    for (int i = 0; i < 500 && pty.empty(); ++i) {
        usleep(10'000);
        pty = first_line(sim_out);
    }
    if (pty.empty()) throw std::runtime_error("kxsim printed no pty within 5 s");

    std::vector<std::string> args = o.loader;
    args.insert(args.end(), {"--batch", "--com1=" + pty});
    args.insert(args.end(), o.args.begin(), o.args.end());
    const std::string loader_out = o.dir + "/kxloader.out";
    const ChildResult loader = run_child(args, loader_out, loader_out);
    // --once: kxsim ends when the slave is closed (if the loader never
    // opened it, it is ended).
    const ChildResult simulator = sim.wait_at_most(10);

    PtyLoadResult r;
    r.status = loader.status;
    r.wall = loader.wall;
    r.loader_cpu = loader.cpu;
    r.sim_wall = simulator.wall;
    r.sim_cpu = simulator.cpu;
    read_io_log(io_log, r);
    r.last_lines = read_text(loader_out);
    if (r.last_lines.size() > 2000) r.last_lines.erase(0, r.last_lines.size() - 2000);
    return r;
}

}  // namespace kxbench
