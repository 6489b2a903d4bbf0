// kxbench: the project's speed and memory figures, each against its target,
// each measured over several runs (minimum, median and maximum; a target is
// judged by the median). Ratios are taken run by run, side by side.
//
//   kxbench [--quick] [--runs=N] [--windows-exe=KXLOADER.EXE]
//           [--only=simspeed|records|wire|srec|memory]
//   kxbench --profile-load      one 1 MB simulated-clock load, for callgrind
//   kxbench --load=FILE [--record-bytes=N] [--settings=SIM]
//                               one load of FILE on the simulated clock, its time
//                               (SIM: simulator settings on top of the receiver's)
//
// In-process loads run the whole loader against the simulated receiver (a
// boot loader at 115200 baud on COM1). The end-to-end loads run kxsim and
// kxloader, the binaries built beside this one, and with --windows-exe that
// program under Wine too. Files go to a temporary directory, which is also
// the current directory while the loads run.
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
#include "record_table.h"
#include "srec_decode.h"
#include "stats.h"
#include "table.h"
#include "wire_bench.h"

namespace kxbench {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// The receiver of every load; the end-to-end one runs kxsim with it, which
// is always in its pty mode.
const std::string kReceiver = "port=A,baud=115200,mode=boot";

int g_runs = 5;
// The absolute path of the running binary, set first thing in main. The memory benchmark starts it
// again as a child, and sibling() finds the other binaries from it.
std::string g_self;

std::vector<std::string> load_args(const std::string& file) {
    // The rate repeats the baud=115200 of kReceiver, so the two have to change together.
    return {"-c1", "-r115200", file};
}

void require(const LoadResult& r, const char* what) {
    // The stored image decides, not the exit status, which only goes into the message. Throwing
    // ends the whole benchmark, so a failed load cannot slip into the figures.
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
    add_value_row("wire transcript, " + size + " load, same in every run", same ? "yes" : "NO",
                  "same", same ? "met" : "NOT MET");
}

std::string sibling(const char* dir, const char* name) {
    // Goes up from the binary's directory to the one above it: /b/bench/kxbench with "app" and
    // "kxsim" gives /b/app/kxsim.
    return (std::filesystem::path(g_self).parent_path().parent_path() / dir / name).string();
}

// --- S-record decode against objcopy --------------------------------------------------

void bench_srec(bool quick) {
    FirmwareSpec spec;
    const std::uint64_t target = (quick ? 5 : 50) * kMiB;
    // For 50 MB this gives 672164 full lines with 21509248 data bytes, more than the 16 MiB that
    // 24-bit addresses span; hence the wrap. The window ends at 0x810000, within the limit
    // write_firmware checks.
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
        // The wall time of the child runs from spawn to reaping, so it includes objcopy's start-up
        // and the writing of srec.bin, while the loader's decode is timed around a plain call.
        const ChildResult o =
            run_child({"objcopy", "-I", "srec", "-O", "binary", "srec.hex", "srec.bin"});
        if (o.status != 0) throw std::runtime_error("objcopy -I srec -O binary failed");
        // Time over time, with objcopy on top: 2.0 means the loader's decode took half as long.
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
    // A fresh process for each load is essential: VmHWM is a high-water mark, so in one process a
    // small load after a large one would show the large one's peak. The arguments must match the
    // --memory-child test in main, which expects exactly four after the program name.
    const ChildResult r =
        run_child({g_self, "--memory-child", file, std::to_string(expected_records), report});
    if (r.status != 0)
        throw std::runtime_error("memory child for " + file + " failed with status " +
                                 std::to_string(r.status));
    long kib = -1;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(report.c_str(), "r"),
                                                       std::fclose);
    // kib starts at -1, which is also what own_peak_kib returns when it finds no figure.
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
    // Reads line by line until the VmHWM entry matches; /proc/self/status is a Linux interface,
    // and without it the result is -1.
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
    // The number of data lines, rounded up: 4192 bytes at 32 a line make 131. The children compare
    // it with the records their load reports, so it must agree with how write_firmware cuts its
    // lines.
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
    // Kept after the loop for the note, which therefore shows the last pair, while the rows cover
    // all pairs.
    long a = 0, b = 0;
    for (int i = 0; i < g_runs; ++i) {
        a = child_peak_kib("memory-small.hex", records(small));
        b = child_peak_kib("memory-large.hex", records(large));
        diff.add(static_cast<double>(b - a) / 1024.0);
        // Both terms are in MiB. If the peaks differ by 50.4 and the files by 50.0, 0.4 is left to
        // be judged against the limit of 1.0.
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
    // A transcript kept in memory would grow with the load and be counted in the peak.
    options.keep_transcript = false;
    options.time_limit = 48 * 3600 * pc::kSecond;
    const LoadResult r = run_load(options);
    // The image alone is not enough here: with a wrapping window, later lines overwrite the
    // addresses of earlier ones, so the record count shows that the whole file was sent.
    if (!r.image_ok || static_cast<std::uint64_t>(r.records) != expected_records) {
        std::fprintf(stderr, "load of %s: status %d, %d of %llu records\n%s", file.c_str(),
                     r.status, r.records, static_cast<unsigned long long>(expected_records),
                     r.last_lines.c_str());
        return 1;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(report.c_str(), "w"),
                                                        std::fclose);
    // The peak is read after the load so that it covers all of it. The line reaches the file when
    // out closes on return, before the parent, which waits for this process, opens it.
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
    // A single load with the default options; the characters and records printed below are this
    // load's own.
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
        std::string windows_exe;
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
            } else if (arg.rfind("--windows-exe=", 0) == 0) {
                windows_exe = std::filesystem::absolute(arg.substr(14)).string();
            } else if (arg.rfind("--load=", 0) == 0 && arg.size() > 7) {
                load_file = std::filesystem::absolute(arg.substr(7)).string();
            } else if (arg.rfind("--settings=", 0) == 0) {
                settings = arg.substr(11);
            } else if (arg.rfind("--record-bytes=", 0) == 0 &&
                       RecordBytesValid(std::atol(arg.c_str() + 15))) {
                record_bytes = std::atoi(arg.c_str() + 15);
            } else {
                std::fprintf(stderr,
                             "usage: kxbench [--quick] [--runs=N] [--windows-exe=KXLOADER.EXE]\n"
                             "               [--only=simspeed|records|wire|srec|memory]\n"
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
        if (only.empty() || only == "records") bench_records(KX_SOURCE_DIR);
        if (only.empty() || only == "srec") bench_srec(quick);
        if (only.empty() || only == "memory") bench_memory(quick);
        if (only.empty() || only == "wire") {
            WireOptions wire;
            wire.quick = quick;
            wire.runs = g_runs;
            wire.kxsim = sibling("app", "kxsim");
            wire.kxloader = sibling("app", "kxloader");
            wire.source_dir = KX_SOURCE_DIR;
            wire.windows_exe = windows_exe;
            wire.wine_wrapper = std::string(KX_SOURCE_DIR) + "/bench/wine_kxloader.sh";
            wire.wine_template = std::filesystem::absolute("wine-template").string();
            bench_wire(wire);
        }
        print_table(g_runs);
        return every_target_met() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxbench: %s\n", e.what());
        return 3;
    }
}
