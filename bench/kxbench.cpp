// kxbench: the project's speed and memory figures, each against its target,
// each measured over several runs (minimum, median and maximum; a target is
// judged by the median). Ratios are taken run by run, side by side.
//
//   kxbench [--quick] [--runs=N] [--only=simspeed|wire|srec|memory]
//   kxbench --profile-load      one 1 MB simulated-clock load, for callgrind
//   kxbench --load=FILE [--record-bytes=N] [--settings=SIM]
//                               one load of FILE on the simulated clock, its time
//                               (SIM: simulator settings on top of the receiver's)
//
// In-process loads run the whole loader against the simulated receiver (a
// boot loader at 115200 baud on COM1). The end-to-end load runs kxsim and
// kxloader, the binaries built beside this one. Files go to a temporary
// directory, which is also the current directory while the loads run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "firmware_file.h"
#include "load_run.h"
#include "loader/hvloader_build.h"
#include "pty_load.h"
#include "srec_decode.h"
#include "stats.h"

namespace kxbench {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// The receiver of every load; the end-to-end one runs kxsim with it, which
// is always in its pty mode.
const std::string kReceiver = "port=A,baud=115200,mode=boot";

struct Row {
    std::string name;
    std::string median, min, max;
    std::string target;
    std::string result;  // "met", "NOT MET", or "" where there is no target
};

std::vector<Row> g_rows;
std::vector<std::string> g_notes;
int g_runs = 5;
std::string g_self;

std::string format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

enum class Goal { at_least, at_most, none };

void add_row(const std::string& name, const Stat& s, const char* fmt, Goal goal = Goal::none,
             double target = 0, const char* target_fmt = nullptr) {
    Row r{name, format(fmt, s.median()), format(fmt, s.min()), format(fmt, s.max()), "", ""};
    if (goal != Goal::none) {
        r.target = std::string(goal == Goal::at_least ? ">= " : "<= ") +
                   format(target_fmt != nullptr ? target_fmt : fmt, target);
        const bool met = goal == Goal::at_least ? s.median() >= target : s.median() <= target;
        r.result = met ? "met" : "NOT MET";
    }
    g_rows.push_back(r);
}

void note(const std::string& text) {
    g_notes.push_back(text);
    std::fprintf(stderr, "  %s\n", text.c_str());
}

std::vector<std::string> load_args(const std::string& file) {
    return {"-c1", "-r115200", file};
}

void require(const LoadResult& r, const char* what) {
    if (!r.image_ok) {
        throw std::runtime_error(std::string(what) + ": the load did not complete (exit status " +
                                 std::to_string(r.status) + ", " + std::to_string(r.records) +
                                 " records)\n" + r.last_lines);
    }
}

double sim_seconds(pc::Nanos t) {
    return static_cast<double>(t) / pc::kSecond;
}

std::string make_file(const std::string& name, const FirmwareSpec& spec) {
    write_firmware(name, spec);
    return name;
}

std::string hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// --- simulation speed and determinism -------------------------------------------

void bench_simspeed(bool quick) {
    FirmwareSpec spec;
    spec.size = quick ? 256 * kKiB : 1 * kMiB;
    const std::string file = make_file("simspeed.hex", spec);
    std::fprintf(stderr, "simspeed: %d loads of %llu KB on the simulated clock...\n", g_runs,
                 static_cast<unsigned long long>(spec.size / kKiB));
    Stat speed;
    std::string first_hash;
    bool same = true;
    LoadResult r;
    for (int i = 0; i < g_runs; ++i) {
        LoadOptions options;
        options.args = load_args(file);
        options.wire_hash = true;
        r = run_load(options);
        require(r, "simulated clock");
        speed.add(sim_seconds(r.run.machine) / r.run.wall);
        const std::string hash = hex64(r.wire_hash);
        if (i == 0) first_hash = hash;
        same = same && hash == first_hash;
    }
    note("simspeed: " + format("%.1f s simulated", sim_seconds(r.run.machine)) + ", " +
         std::to_string(r.wire_characters) + " characters on the wire, " +
         std::to_string(r.records) + " records; wire transcript hash " + first_hash);
    const std::string size = quick ? "256 KB" : "1 MB";
    add_row("simulation speed, " + size + " load (sim s / wall s)", speed, "%.0f", Goal::at_least,
            1000);
    g_rows.push_back(Row{"wire transcript, " + size + " load, same in every run",
                         same ? "yes" : "NO", "", "", "same", same ? "met" : "NOT MET"});
}

// --- the real clock, in-process and end to end at the wire ---------------------------

std::string sibling(const char* dir, const char* name) {
    return (std::filesystem::path(g_self).parent_path().parent_path() / dir / name).string();
}

void bench_wire(bool quick) {
    FirmwareSpec spec;
    spec.size = quick ? 16 * kKiB : 256 * kKiB;
    const std::string file = make_file("wire.hex", spec);
    const std::string size = quick ? "16 KB" : "256 KB";

    // The reference: the same loads on the simulated clock. Deterministic,
    // so one run of each gives the time of every run.
    LoadOptions options;
    options.args = load_args(file);
    options.verify_file = file;
    const LoadResult sim = run_load(options);
    require(sim, "simulated clock");
    LoadOptions batch = options;
    batch.receiver = kReceiver + ",pty=1";
    batch.batch = true;
    const LoadResult sim_batch = run_load(batch);
    require(sim_batch, "simulated clock, batch");
    const double simulated = sim_seconds(sim.run.machine);
    const double simulated_batch = sim_seconds(sim_batch.run.machine);
    std::fprintf(stderr,
                 "wire: %d rounds of a %s load on the real clock: in-process and, side by side, "
                 "kxsim + kxloader --batch on a pty...\n",
                 g_runs, size.c_str());

    Stat overhead, cpu, pty, p99, p50, loader_cpu, sim_cpu;
    std::size_t turnarounds = 0;
    for (int i = 0; i < g_runs; ++i) {
        const std::string dir = "wire-" + std::to_string(i);
        std::filesystem::create_directory(dir);
        PtyLoadOptions p;
        p.kxsim = sibling("app", "kxsim");
        p.kxloader = sibling("app", "kxloader");
        p.receiver = kReceiver;
        p.args = load_args(std::filesystem::absolute(file).string());
        p.dir = std::filesystem::absolute(dir).string();
        // The end-to-end load in a child of its own, while this process runs
        // the in-process one.
        const pid_t child = fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            int status = 3;
            try {
                const PtyLoadResult r = run_pty_load(p);
                std::FILE* out = std::fopen((dir + "/result").c_str(), "w");
                if (out != nullptr) {
                    std::fprintf(out, "%d %.6f %.6f %.6f %.6f %zu\n", r.status, r.wall,
                                 r.loader_cpu, r.sim_wall, r.sim_cpu, r.turnarounds.size());
                    for (double t : r.turnarounds) std::fprintf(out, "%.9f\n", t);
                    std::fprintf(out, "%s", r.last_lines.c_str());
                    status = std::fclose(out) == 0 ? 0 : 3;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kxbench: end-to-end load: %s\n", e.what());
            }
            std::fflush(nullptr);
            _exit(status);
        }
        LoadOptions real = options;
        real.clock = pc::ClockKind::real;
        const LoadResult r = run_load(real);
        require(r, "real clock");
        overhead.add(r.run.wall / simulated);
        cpu.add(r.load.cpu / r.load.wall);

        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the end-to-end load's process failed");
        std::FILE* in = std::fopen((dir + "/result").c_str(), "r");
        if (in == nullptr) throw std::runtime_error("no result from the end-to-end load");
        int loader_status = -1;
        double wall = 0, lcpu = 0, swall = 0, scpu = 0;
        std::size_t n = 0;
        if (std::fscanf(in, "%d %lf %lf %lf %lf %zu", &loader_status, &wall, &lcpu, &swall, &scpu,
                        &n) != 6) {
            std::fclose(in);
            throw std::runtime_error("unreadable result from the end-to-end load");
        }
        std::vector<double> times(n);
        for (double& t : times) {
            if (std::fscanf(in, "%lf", &t) != 1) t = 0;
        }
        std::fclose(in);
        if (loader_status != 0 || n == 0) {
            throw std::runtime_error("end-to-end load: kxloader exit status " +
                                     std::to_string(loader_status) + ", " + std::to_string(n) +
                                     " records timed (see " + p.dir + ")");
        }
        pty.add(wall / simulated_batch);
        loader_cpu.add(lcpu / wall);
        sim_cpu.add(scpu / swall);
        p99.add(percentile(times, 0.99) * 1e3);
        p50.add(percentile(times, 0.50) * 1e3);
        turnarounds = n;
        std::fprintf(stderr,
                     "  round %d: in-process %.3f s, pty %.3f s, turnaround p50 %.3f ms p99 "
                     "%.3f ms\n",
                     i + 1, r.run.wall, wall, percentile(times, 0.50) * 1e3,
                     percentile(times, 0.99) * 1e3);
    }
    note("wire: simulated time " + format("%.3f s", simulated) + " in-process, " +
         format("%.3f s", simulated_batch) + " as kxloader --batch against kxsim's receiver; " +
         std::to_string(turnarounds) + " record turnarounds timed per pty load");
    add_row("real clock in-process, " + size + " (wall / sim time)", overhead, "%.4f",
            Goal::at_most, 1.005);
    add_row("CPU / wall, in-process real-clock load", cpu, "%.4f", Goal::at_most, 0.02);
    add_row("pty: kxsim + kxloader, " + size + " (wall / sim time)", pty, "%.4f", Goal::at_most,
            1.01);
    add_row("pty: record turnaround p99 (ms)", p99, "%.3f", Goal::at_most, 1.0);
    add_row("pty: record turnaround p50 (ms)", p50, "%.3f");
    add_row("pty: CPU / wall of kxloader", loader_cpu, "%.4f", Goal::at_most, 0.02);
    // kxsim paces every character on its clock: a few wake-ups a record.
    add_row("pty: CPU / wall of kxsim", sim_cpu, "%.4f", Goal::at_most, 0.05);
}

// --- S-record decode against objcopy --------------------------------------------------

void bench_srec(bool quick) {
    FirmwareSpec spec;
    const std::uint64_t target = (quick ? 5 : 50) * kMiB;
    spec.size = data_size_for_file(target);
    spec.wrap = 8 * kMiB;  // 50 MB of S2 lines hold more than 24-bit addresses reach
    const std::uint64_t bytes = write_firmware("srec.hex", spec);
    const double mb = static_cast<double>(bytes) / kMiB;
    std::fprintf(stderr, "srec: %.1f MB S2 file, %d pairs: the loader's decode, then objcopy...\n",
                 mb, g_runs);
    Stat ratio, decode_rate, objcopy_rate;
    std::uint64_t lines = 0;
    decode_file("srec.hex");  // both read the file from the page cache
    for (int i = 0; i < g_runs; ++i) {
        const double start = monotonic_seconds();
        lines = decode_file("srec.hex");
        const double decode = monotonic_seconds() - start;
        const ChildResult o =
            run_child({"objcopy", "-I", "srec", "-O", "binary", "srec.hex", "srec.bin"});
        if (o.status != 0) throw std::runtime_error("objcopy -I srec -O binary failed");
        ratio.add(o.wall / decode);
        decode_rate.add(mb / decode);
        objcopy_rate.add(mb / o.wall);
    }
    note("srec: " + std::to_string(lines) + " lines, " + format("%.1f MB", mb) +
         "; the loader's decode reads the file whole (pc::read_file), then each line of that "
         "copy with ReadSRecLine, decoded by srdDecodeRec");
    const std::string size = quick ? "5 MB" : "50 MB";
    add_row("S-record decode, " + size + " (x objcopy's speed)", ratio, "%.2f", Goal::at_least,
            1.0);
    add_row("  the loader's decode (MB/s)", decode_rate, "%.0f");
    add_row("  objcopy -I srec -O binary (MB/s)", objcopy_rate, "%.0f");
}

// --- memory ------------------------------------------------------------------------

// Peak resident size (KiB) of a fresh process that loads `file`. The child
// reports its own VmHWM: wait4's ru_maxrss would carry the parent's size
// from before the exec.
long child_peak_kib(const std::string& file, std::uint64_t expected_records) {
    const std::string report = file + ".peak";
    const ChildResult r =
        run_child({g_self, "--memory-child", file, std::to_string(expected_records), report});
    if (r.status != 0)
        throw std::runtime_error("memory child for " + file + " failed with status " +
                                 std::to_string(r.status));
    long kib = -1;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(report.c_str(), "r"),
                                                       std::fclose);
    if (!in || std::fscanf(in.get(), "%ld", &kib) != 1)
        throw std::runtime_error("no peak size from the memory child");
    return kib;
}

// VmHWM of this process, in KiB.
long own_peak_kib() {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen("/proc/self/status", "r"),
                                                       std::fclose);
    char line[256];
    long kib = -1;
    while (in && std::fgets(line, sizeof line, in.get())) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    return kib;
}

void bench_memory(bool quick) {
    FirmwareSpec small, large;
    small.size = data_size_for_file(10 * kKiB);
    large.size = data_size_for_file((quick ? 5 : 50) * kMiB);
    // The receiver's flash keeps what it is sent; a window of 64 KB keeps the
    // simulator's share the same for both files.
    small.wrap = large.wrap = 64 * kKiB;
    const auto records = [](const FirmwareSpec& s) {
        // Lines end at the wrap boundary as well; 64 KB is a multiple of 32.
        return (s.size + static_cast<std::uint64_t>(s.line_bytes) - 1) /
               static_cast<std::uint64_t>(s.line_bytes);
    };
    const std::uint64_t small_bytes = write_firmware("memory-small.hex", small);
    const std::uint64_t large_bytes = write_firmware("memory-large.hex", large);
    std::fprintf(stderr,
                 "memory: %d pairs of loads of %.0f KB and %.1f MB files in fresh processes "
                 "(simulated clock)...\n",
                 g_runs, static_cast<double>(small_bytes) / kKiB,
                 static_cast<double>(large_bytes) / kMiB);
    // The loader holds the file it checked, whole, for the load: a load's
    // memory grows by the file's size, and should grow by no more than that.
    const double held = static_cast<double>(large_bytes - small_bytes) / kMiB;
    Stat diff, beyond;
    long a = 0, b = 0;
    for (int i = 0; i < g_runs; ++i) {
        a = child_peak_kib("memory-small.hex", records(small));
        b = child_peak_kib("memory-large.hex", records(large));
        diff.add(static_cast<double>(b - a) / 1024.0);
        beyond.add(static_cast<double>(b - a) / 1024.0 - held);
    }
    const double file_mb = static_cast<double>(large_bytes) / kMiB;
    note("memory: peak RSS " + format("%.1f MB", a / 1024.0) + " (" +
         format("%.0f KB", static_cast<double>(small_bytes) / kKiB) + " file), " +
         format("%.1f MB", b / 1024.0) + " (" + format("%.1f MB", file_mb) +
         " file); the loader holds the file in memory");
    const std::string size = quick ? "5 MB" : "50 MB";
    add_row("peak RSS, " + size + " file minus 10 KB file (MB)", diff, "%.2f");
    add_row("  beyond the file's copy the loader holds (MB)", beyond, "%.2f", Goal::at_most, 1.0);
}

// The child: one load on the simulated clock; status 0 when it completed
// with every record stored.
int memory_child(const std::string& file, std::uint64_t expected_records,
                 const std::string& report) {
    LoadOptions options;
    options.args = load_args(file);
    options.keep_transcript = false;
    options.time_limit = 48 * 3600 * pc::kSecond;
    const LoadResult r = run_load(options);
    if (!r.image_ok || static_cast<std::uint64_t>(r.records) != expected_records) {
        std::fprintf(stderr, "load of %s: status %d, %d of %llu records\n%s", file.c_str(),
                     r.status, r.records, static_cast<unsigned long long>(expected_records),
                     r.last_lines.c_str());
        return 1;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(report.c_str(), "w"),
                                                        std::fclose);
    if (!out || std::fprintf(out.get(), "%ld\n", own_peak_kib()) < 0) return 1;
    return 0;
}

// One 1 MB load for scripts/instructions: prints the characters on the
// wire, by which callgrind's count is divided.
int profile_load() {
    FirmwareSpec spec;
    spec.size = 1 * kMiB;
    const std::string file = make_file("profile.hex", spec);
    LoadOptions options;
    options.args = load_args(file);
    const LoadResult r = run_load(options);
    require(r, "simulated clock");
    std::printf("wire characters: %llu\nrecords: %d\n",
                static_cast<unsigned long long>(r.wire_characters), r.records);
    return 0;
}

// One load of `file` on the simulated clock, with the receiver of every
// load (and `settings` on top), verified: its simulated time, for a figure
// of a file of one's own.
int one_load(const std::string& file, int record_bytes, const std::string& settings) {
    LoadOptions options;
    if (!settings.empty()) options.receiver += "," + settings;
    options.args = load_args(file);
    options.record_bytes = record_bytes;
    options.keep_transcript = false;
    options.verify_file = file;
    // A hang guard only, as the loader ends by itself: 16 MiB in records of
    // 2 bytes takes 13 h at 115200 baud.
    options.time_limit = 7 * 24 * 3600 * pc::kSecond;
    const LoadResult r = run_load(options);
    require(r, "simulated clock");
    std::printf("%s, %s%s%s: %.1f s simulated, %d records, %llu characters on the wire\n",
                file.c_str(), settings.c_str(), settings.empty() ? "" : ", ",
                record_bytes > 0 ? ("--record-bytes=" + std::to_string(record_bytes)).c_str()
                                 : "one record per line",
                sim_seconds(r.run.machine), r.records,
                static_cast<unsigned long long>(r.wire_characters));
    return 0;
}

void print_table() {
    std::printf("\n%-48s %9s %9s %9s  %-9s %s\n", "benchmark", "median", "min", "max", "target",
                "result");
    std::printf("%s\n", std::string(92, '-').c_str());
    for (const auto& r : g_rows) {
        std::printf("%-48s %9s %9s %9s  %-9s %s\n", r.name.c_str(), r.median.c_str(), r.min.c_str(),
                    r.max.c_str(), r.target.c_str(), r.result.c_str());
    }
    std::printf("\n%d runs of each figure.\n", g_runs);
    for (const auto& n : g_notes) std::printf("%s\n", n.c_str());
}

}  // namespace
}  // namespace kxbench

int main(int argc, char** argv) {
    using namespace kxbench;
    g_self = std::filesystem::canonical("/proc/self/exe").string();
    try {
        if (argc == 5 && std::strcmp(argv[1], "--memory-child") == 0) {
            return memory_child(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
        }
        bool quick = false;
        bool profile = false;
        std::string load_file;
        int record_bytes = 0;
        std::string settings;
        std::string only;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--quick") {
                quick = true;
            } else if (arg == "--profile-load") {
                profile = true;
            } else if (arg.rfind("--runs=", 0) == 0 && std::atoi(arg.c_str() + 7) > 0) {
                g_runs = std::atoi(arg.c_str() + 7);
            } else if (arg.rfind("--only=", 0) == 0) {
                only = arg.substr(7);
            } else if (arg.rfind("--load=", 0) == 0 && arg.size() > 7) {
                load_file = std::filesystem::absolute(arg.substr(7)).string();
            } else if (arg.rfind("--settings=", 0) == 0) {
                settings = arg.substr(11);
            } else if (arg.rfind("--record-bytes=", 0) == 0 &&
                       RecordBytesValid(std::atol(arg.c_str() + 15))) {
                record_bytes = std::atoi(arg.c_str() + 15);
            } else {
                std::fprintf(stderr,
                             "usage: kxbench [--quick] [--runs=N] "
                             "[--only=simspeed|wire|srec|memory]\n"
                             "       kxbench --profile-load\n"
                             "       kxbench --load=FILE [--record-bytes=N] [--settings=SIM]\n");
                return 2;
            }
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "kxbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        struct Cleanup {
            std::string dir;
            ~Cleanup() {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        } cleanup{pattern};
        std::filesystem::current_path(pattern);
        if (profile) return profile_load();
        if (!load_file.empty()) return one_load(load_file, record_bytes, settings);

        if (only.empty() || only == "simspeed") bench_simspeed(quick);
        if (only.empty() || only == "srec") bench_srec(quick);
        if (only.empty() || only == "memory") bench_memory(quick);
        if (only.empty() || only == "wire") bench_wire(quick);
        print_table();
        for (const auto& r : g_rows) {
            if (r.result == "NOT MET") return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxbench: %s\n", e.what());
        return 3;
    }
}
