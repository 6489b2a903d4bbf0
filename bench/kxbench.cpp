// kxbench: the project's speed and memory figures, each against its target.
//
//   kxbench [--quick] [--only=overhead|simspeed|srec|memory]
//
// Loads run the whole loader in this process against the simulated receiver
// (a boot loader at 115200 baud on COM1). Files go to a temporary directory,
// which is also the current directory while the loads run.
#include <spawn.h>
#include <sys/resource.h>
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

#include "firmware_file.h"
#include "global/srecdec.h"
#include "load_run.h"
#include "loader/hvloader_lines.h"

extern char** environ;

namespace kxbench {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct Row {
    std::string name;
    std::string figure;
    std::string target;
    std::string met;  // "met", "not met", or "-" where there is no target
};

std::vector<Row> g_rows;
std::vector<std::string> g_notes;

std::string format(const char* fmt, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

void add_row(std::string name, std::string figure, std::string target, bool met) {
    g_rows.push_back(
        Row{std::move(name), std::move(figure), std::move(target), met ? "met" : "NOT MET"});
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

// --- loader overhead: one scenario on both clocks ---------------------------

void bench_overhead(bool quick) {
    FirmwareSpec spec;
    spec.size = quick ? 16 * kKiB : 256 * kKiB;
    const std::string file = make_file("overhead.hex", spec);
    std::fprintf(stderr,
                 "overhead: %llu KB image, 115200 baud, simulated clock then real clock...\n",
                 static_cast<unsigned long long>(spec.size / kKiB));

    LoadOptions options;
    options.args = load_args(file);
    options.verify_file = file;
    options.clock = pc::ClockKind::simulated;
    const LoadResult sim = run_load(options);
    require(sim, "simulated clock");
    options.clock = pc::ClockKind::real;
    const LoadResult real = run_load(options);
    require(real, "real clock");

    const double simulated = sim_seconds(sim.run.machine);
    const double ratio = real.run.wall / simulated;
    const double cpu = real.load.cpu / real.load.wall;
    note(
        format("overhead: simulated run %.3f s of protocol time; real run %.3f s wall (machine "
               "time %.3f s)",
               simulated, real.run.wall, sim_seconds(real.run.machine)));
    note(format(
        "overhead: real-clock load (first to last record, %.0f records) %.3f s wall, %.3f s CPU",
        real.records, real.load.wall, real.load.cpu));
    add_row(quick ? "loader overhead, 16 KB (real/simulated)"
                  : "loader overhead, 256 KB (real/simulated)",
            format("%.4f", ratio), "<= 1.005", ratio <= 1.005);
    add_row("CPU during real-clock load (CPU/wall)", format("%.4f", cpu), "<= 0.02", cpu <= 0.02);
}

// --- simulation speed ---------------------------------------------------------

void bench_simspeed(bool quick) {
    FirmwareSpec spec;
    spec.size = quick ? 256 * kKiB : 1 * kMiB;
    const std::string file = make_file("simspeed.hex", spec);
    std::fprintf(stderr, "simspeed: %llu KB load on the simulated clock...\n",
                 static_cast<unsigned long long>(spec.size / kKiB));
    LoadOptions options;
    options.args = load_args(file);
    const LoadResult r = run_load(options);
    require(r, "simulated clock");
    const double speed = sim_seconds(r.run.machine) / r.run.wall;
    note(format("simspeed: %.1f s simulated in %.3f s wall", sim_seconds(r.run.machine),
                r.run.wall));
    add_row(
        quick ? "simulation speed, 256 KB (sim s/real s)" : "simulation speed, 1 MB (sim s/real s)",
        format("%.0f", speed), ">= 1000", speed >= 1000);
}

// --- S-record throughput --------------------------------------------------------

double now_wall() {
    return now_times().wall;
}

// Reads the file whole and decodes it the way the load does; returns seconds.
double decode_file(const std::string& path, std::uint64_t& lines) {
    const double start = now_wall();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string text;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;) text.append(buf, n);
    SREC_FILE file = {text.data(), text.size(), 0};
    char line[kSRecLineSize];
    SRD_RET ret;
    lines = 0;
    for (;;) {
        const int got = ReadSRecLine(&file, line, sizeof line);
        if (got == SREC_LINE_END) break;
        if (got != SREC_LINE_OK || srdDecodeRec(line, &ret) < 0) {
            throw std::runtime_error("srdDecodeRec refused line " + std::to_string(lines + 1));
        }
        ++lines;
    }
    return now_wall() - start;
}

int run_child(const std::vector<std::string>& args, rusage* usage = nullptr) {
    std::vector<char*> argv;
    std::vector<std::string> storage = args;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) throw std::runtime_error("wait4 failed");
    if (usage) *usage = ru;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void bench_srec(bool quick) {
    FirmwareSpec spec;
    const std::uint64_t target = (quick ? 5 : 50) * kMiB;
    spec.size = data_size_for_file(target);
    spec.wrap = 8 * kMiB;  // 50 MB of S2 lines hold more than 24-bit addresses reach
    const std::uint64_t bytes = write_firmware("srec.hex", spec);
    std::fprintf(stderr, "srec: %.1f MB S2 file, srdDecodeRec vs objcopy, best of 3...\n",
                 static_cast<double>(bytes) / kMiB);
    double decode = 1e9, objcopy = 1e9;
    std::uint64_t lines = 0;
    for (int i = 0; i < 3; ++i) {
        decode = std::min(decode, decode_file("srec.hex", lines));
        const double start = now_wall();
        if (run_child({"objcopy", "-I", "srec", "-O", "binary", "srec.hex", "srec.bin"}) != 0) {
            throw std::runtime_error("objcopy -I srec -O binary failed");
        }
        objcopy = std::min(objcopy, now_wall() - start);
    }
    const double mb = static_cast<double>(bytes) / kMiB;
    note(format("srec: %.0f lines; srdDecodeRec %.3f s (%.0f MB/s), ", static_cast<double>(lines),
                decode, mb / decode) +
         format("objcopy %.3f s (%.0f MB/s)", objcopy, mb / objcopy));
    g_rows.push_back(Row{quick ? "S-record decode, 5 MB (x objcopy speed)"
                               : "S-record decode, 50 MB (x objcopy speed)",
                         format("%.2f", objcopy / decode), "report", "-"});
}

// --- memory ------------------------------------------------------------------------

std::string g_self;

// Peak resident size (KiB) of a fresh process that loads `file`. The child
// reports its own VmHWM: wait4's ru_maxrss would carry the parent's size
// from before the exec.
long child_peak_kib(const std::string& file, std::uint64_t expected_records) {
    const std::string report = file + ".peak";
    const int status =
        run_child({g_self, "--memory-child", file, std::to_string(expected_records), report});
    if (status != 0)
        throw std::runtime_error("memory child for " + file + " failed with status " +
                                 std::to_string(status));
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
    std::fprintf(
        stderr,
        "memory: loads of %.0f KB and %.1f MB files in fresh processes (simulated clock)...\n",
        static_cast<double>(small_bytes) / kKiB, static_cast<double>(large_bytes) / kMiB);
    const long a = child_peak_kib("memory-small.hex", records(small));
    const long b = child_peak_kib("memory-large.hex", records(large));
    // The loader holds the file it checked, whole: that copy is the file's
    // size, and the rest must not grow with the file.
    const double copies = static_cast<double>(large_bytes - small_bytes) / kMiB;
    const double diff = static_cast<double>(b - a) / 1024.0 - copies;
    note(format("memory: peak RSS %.1f MB (%.0f KB file), %.1f MB (%.1f MB file)", a / 1024.0,
                static_cast<double>(small_bytes) / kKiB, b / 1024.0,
                static_cast<double>(large_bytes) / kMiB));
    add_row(quick ? "peak RSS beyond the file, 5 MB vs 10 KB"
                  : "peak RSS beyond the file, 50 MB vs 10 KB",
            format("%.2f MB", diff), "<= 1 MB", diff <= 1.0);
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

void print_table() {
    std::printf("\n%-44s %-12s %-10s %s\n", "benchmark", "figure", "target", "result");
    std::printf("%-44s %-12s %-10s %s\n", std::string(44, '-').c_str(), "------------",
                "----------", "-------");
    for (const auto& r : g_rows) {
        std::printf("%-44s %-12s %-10s %s\n", r.name.c_str(), r.figure.c_str(), r.target.c_str(),
                    r.met.c_str());
    }
    std::printf("\n");
    for (const auto& n : g_notes) std::printf("%s\n", n.c_str());
    std::printf(
        "Memory: each load runs in-process in a fresh child of kxbench (VmHWM; simulated clock;\n"
        "the simulator's transcript cleared every 10 s; addresses in a 64 KB window), not through\n"
        "kxloader --batch.\n");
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
        std::string only;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--quick") {
                quick = true;
            } else if (arg.rfind("--only=", 0) == 0) {
                only = arg.substr(7);
            } else {
                std::fprintf(stderr,
                             "usage: kxbench [--quick] [--only=overhead|simspeed|srec|memory]\n");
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

        if (only.empty() || only == "simspeed") bench_simspeed(quick);
        if (only.empty() || only == "srec") bench_srec(quick);
        if (only.empty() || only == "memory") bench_memory(quick);
        if (only.empty() || only == "overhead") bench_overhead(quick);
        print_table();
        for (const auto& r : g_rows) {
            if (r.met == "NOT MET") return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxbench: %s\n", e.what());
        return 3;
    }
}
