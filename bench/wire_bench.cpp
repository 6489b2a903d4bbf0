/*
 * Compares loads on the real clock with the same loads on the simulated one, to show how much time
 * the host adds. The simulated references come first, because each round divides its measured
 * spans by them. Every pty load runs in a forked child that leaves its result in a file; the
 * parent waits for it, reads the file back and adds the figures to the statistics of that kind of
 * load. After the last round the medians go to the shared table with their targets. A load that
 * fails at any stage throws and ends the benchmark.
 */
#include "wire_bench.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "firmware_file.h"
#include "load_run.h"
#include "pty_load.h"
#include "table.h"

namespace kxbench {
namespace {

constexpr std::uint64_t kKiB = 1024;
// kxsim's receiver; kxsim always runs it in its pty mode.
const std::string kReceiver = "port=A,baud=115200,mode=boot";
// Ten bits a character, with start and stop bits: about 86.8 microseconds.
const double kCharacterSeconds = 10.0 / 115200;
constexpr int kJoinedBytes = 252;

double seconds(pc::Nanos t) {
    return static_cast<double>(t) / pc::kSecond;
}

// A pty load in a child process of its own, its result in a file.
class PtyChild {
  public:
    PtyChild(PtyLoadOptions options, const std::string& dir) : dir_(dir) {
        // The directory must exist before the fork, since the child writes its result and logs
        // there. The absolute path given to the load does not depend on a working directory.
        std::filesystem::create_directories(dir);
        options.dir = std::filesystem::absolute(dir).string();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        // The child ends here and never returns into its copy of the benchmark. As a separate
        // process, its CPU time stays out of the in-process load's figure.
        if (pid_ == 0) _exit(run(options));
    }
    // A copy would hold the same process id, and a child can be waited for only once.
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    PtyLoadResult wait() {
        int status = 0;
        // The exit status is checked before the file is opened, so a result left by an earlier run
        // is not taken for this one's when the child fails.
        if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the pty load's process failed (see " + dir_ + ")");
        std::FILE* in = std::fopen((dir_ + "/result").c_str(), "r");
        if (in == nullptr) throw std::runtime_error("no result from the pty load in " + dir_);
        PtyLoadResult r;
        std::size_t n = 0;
        // The fields must keep the order in which run writes them; the last is the number of
        // turnaround lines that follow.
        const bool read = std::fscanf(in, "%d %lf %lf %lf %lf %lf %zu", &r.status, &r.wall,
                                      &r.loader_cpu, &r.sim_wall, &r.sim_cpu, &r.span, &n) == 7;
        // If the first line is unreadable the count is not used, and the check below reports the
        // failure.
        r.turnarounds.resize(read ? n : 0);
        for (double& t : r.turnarounds) {
            if (std::fscanf(in, "%lf", &t) != 1) t = 0;
        }
        // The rest: kxsim's lateness line, then the loader's last lines.
        char late[256] = {};
        // The space in the format skips the newline left after the last number, and 255 leaves
        // room for the terminating null.
        if (std::fscanf(in, " %255[^\n]", late) == 1) r.late = late;
        std::fclose(in);
        // A load that ended well but timed no record also counts as failed, since its percentiles
        // would all be zero.
        if (!read || r.status != 0 || n == 0) {
            throw std::runtime_error("pty load: kxloader exit status " + std::to_string(r.status) +
                                     ", " + std::to_string(n) + " records timed (see " + dir_ +
                                     ")");
        }
        return r;
    }

  private:
    // Exceptions must not leave the child, so they are printed and turned into exit status 3,
    // which makes wait throw in the parent.
    int run(const PtyLoadOptions& options) {
        try {
            const PtyLoadResult r = run_pty_load(options);
            std::FILE* out = std::fopen((dir_ + "/result").c_str(), "w");
            if (out == nullptr) return 3;
            std::fprintf(out, "%d %.6f %.6f %.6f %.6f %.6f %zu\n", r.status, r.wall, r.loader_cpu,
                         r.sim_wall, r.sim_cpu, r.span, r.turnarounds.size());
            // Turnarounds are fractions of a millisecond, so they are written to the nanosecond,
            // finer than the totals above.
            for (double t : r.turnarounds) std::fprintf(out, "%.9f\n", t);
            std::fprintf(out, "%s\n%s", r.late.c_str(), r.last_lines.c_str());
            // Buffered data may reach the disk only at the close, so a failed close counts as a
            // failed result.
            const int status = std::fclose(out) == 0 ? 0 : 3;
            // _exit does not flush stdio buffers, so it is done here.
            std::fflush(nullptr);
            return status;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kxbench: pty load: %s\n", e.what());
            std::fflush(nullptr);
            return 3;
        }
    }

    std::string dir_;
    pid_t pid_ = -1;
};

// The figures of one kind of pty load over the rounds.
struct PtyFigures {
    // One value a round in each. The percentiles are taken within a round, so the table shows the
    // median of the rounds' p99, not the p99 of all turnarounds together.
    Stat ratio, p50, p99, loader_cpu, sim_cpu;
    std::size_t turnarounds = 0;
    void add(const PtyLoadResult& r, double simulated_span) {
        ratio.add(r.span / simulated_span);
        p50.add(percentile(r.turnarounds, 0.50) * 1e3);
        p99.add(percentile(r.turnarounds, 0.99) * 1e3);
        loader_cpu.add(r.loader_cpu / r.wall);
        sim_cpu.add(r.sim_cpu / r.sim_wall);
        // Overwritten each round: the note reports the last round's count, not a sum.
        turnarounds = r.turnarounds.size();
    }
};

// The same span of the same load on the simulated clock, as kxsim's receiver
// and kxloader --batch run it: from the moment the first sentence's first
// byte was handed to the wire (kxsim's first read) to the last reply's end.
double simulated_span(int record_bytes, const std::string& file) {
    LoadOptions options;
    options.receiver = kReceiver + ",pty=1";
    options.batch = true;
    options.args = {"-c1", "-r115200", file};
    options.record_bytes = record_bytes;
    options.verify_file = file;
    const LoadResult r = run_load(options);
    if (!r.image_ok) throw std::runtime_error("simulated clock, batch: the load did not complete");
    // The transcript starts when the first character has arrived, but kxsim's first read comes
    // when it is sent, so one character's time is added.
    return seconds(r.last_reply_end - r.first_sentence) + kCharacterSeconds;
}

// A fresh Wine prefix (the Windows tests' template copied), or none without
// a Windows program to run.
std::string wine_prefix(const WireOptions& o, const std::string& dir) {
    const std::string lib = o.source_dir + "/tests/windows/wine_lib.sh";
    const std::string prefix = std::filesystem::absolute(dir).string();
    // The script and paths are passed as $0, $1 and $2 and quoted inside the command, so spaces in
    // them do no harm.
    const ChildResult r = run_child(
        {"bash", "-c", ". \"$0\" && new_prefix \"$1\" \"$2\"", lib, o.wine_template, prefix});
    if (r.status != 0) throw std::runtime_error("cannot make a Wine prefix at " + prefix);
    return prefix;
}

}  // namespace

void bench_wire(const WireOptions& o) {
    FirmwareSpec spec;
    // The size sets the length of every load below; the file is written once and shared by all of
    // them.
    spec.size = o.quick ? 16 * kKiB : 256 * kKiB;
    write_firmware("wire.hex", spec);
    const std::string file = std::filesystem::absolute("wire.hex").string();
    const std::string size = o.quick ? "16 KB" : "256 KB";
    const std::vector<std::string> per_line{"-c1", "-r115200", file};
    const std::vector<std::string> joined{"--record-bytes=" + std::to_string(kJoinedBytes), "-c1",
                                          "-r115200", file};
    const bool wine = !o.windows_exe.empty();

    // The references: the same loads on the simulated clock. Deterministic,
    // so one run of each gives the time of every run.
    LoadOptions options;
    // Not in batch mode and without the pty setting, unlike the two spans below, so this reference
    // serves only the in-process figure.
    options.args = per_line;
    options.verify_file = file;
    const LoadResult sim = run_load(options);
    if (!sim.image_ok) throw std::runtime_error("simulated clock: the load did not complete");
    const double simulated = seconds(sim.run.machine);
    const double line_span = simulated_span(0, file);
    const double joined_span = simulated_span(kJoinedBytes, file);
    // The template is made once, before the rounds, because each round's prefix is copied from it.
    if (wine) {
        const ChildResult t =
            run_child({"bash", "-c", ". \"$0\" && make_template \"$1\"",
                       o.source_dir + "/tests/windows/wine_lib.sh", o.wine_template});
        if (t.status != 0) throw std::runtime_error("cannot make the Wine prefix template");
    }
    std::fprintf(stderr,
                 "wire: %d rounds of a %s load on the real clock: in-process and, side by side, "
                 "kxsim + kxloader --batch on a pty, then joined%s...\n",
                 o.runs, size.c_str(), wine ? "; the same with kxloader.exe under Wine" : "");

    Stat overhead, cpu;
    PtyFigures line, line_wine, join, join_wine;
    std::string late;
    for (int i = 0; i < o.runs; ++i) {
        const std::string round = "wire-" + std::to_string(i);
        PtyLoadOptions p;
        p.kxsim = o.kxsim;
        p.receiver = kReceiver;
        p.loader = {o.kxloader};
        PtyLoadOptions w = p;
        // The prefix is prepared before the round's first load starts, so the copying disturbs no
        // measurement. Both Wine loads of the round use it.
        if (wine)
            w.loader = {"bash", o.wine_wrapper, wine_prefix(o, round + "-prefix"), o.windows_exe};

        // One pty load at a time (the in-process one beside the first), so
        // that no load's turnarounds wait for another's CPU.
        p.args = w.args = per_line;
        // The constructor forks at once, so this load is already under way while the in-process
        // one runs below.
        PtyChild linux_line(p, round + "/line");
        LoadOptions real = options;
        real.clock = pc::ClockKind::real;
        const LoadResult r = run_load(real);
        if (!r.image_ok) throw std::runtime_error("real clock: the load did not complete");
        // A simulated 40 s that takes 40.12 s of wall time gives 1.003.
        overhead.add(r.run.wall / simulated);
        // Uses the span from the first stored record to the last, which leaves out the start and
        // the end of the program.
        cpu.add(r.load.cpu / r.load.wall);
        const PtyLoadResult l = linux_line.wait();
        line.add(l, line_span);
        late = l.late;
        p.args = joined;
        // The wait follows in the same statement, so this load is over before the next one starts.
        const PtyLoadResult j = PtyChild(p, round + "/joined").wait();
        join.add(j, joined_span);
        if (wine) {
            line_wine.add(PtyChild(w, round + "/line-wine").wait(), line_span);
            w.args = joined;
            join_wine.add(PtyChild(w, round + "/joined-wine").wait(), joined_span);
        }
        std::fprintf(stderr,
                     "  round %d: in-process %.3f s; pty one record a line %.4f, turnaround p50 "
                     "%.3f ms p99 %.3f ms; joined %.4f\n",
                     i + 1, r.run.wall, l.span / line_span, percentile(l.turnarounds, 0.50) * 1e3,
                     percentile(l.turnarounds, 0.99) * 1e3, j.span / joined_span);
    }
    // Printed after the table, this gives the absolute times that the ratios in the rows are
    // relative to.
    note("wire: simulated time " + format("%.3f s", simulated) +
         " in-process; the pty loads are held against the same span on the simulated clock (the "
         "first sentence to the last reply), " +
         format("%.3f s", line_span) + " one record a line (" + std::to_string(line.turnarounds) +
         " turnarounds timed), " + format("%.3f s", joined_span) + " joined (" +
         std::to_string(join.turnarounds) + "); kxsim's writes, last round: " + late);
    // Each target is held against the median over the rounds, so a single disturbed round among
    // several need not fail it.
    add_row("real clock in-process, " + size + " (wall / sim time)", overhead, "%.4f",
            Goal::at_most, 1.005);
    add_row("CPU / wall, in-process real-clock load", cpu, "%.4f", Goal::at_most, 0.02);
    add_row("pty, one record a line, " + size + " (wall / sim)", line.ratio, "%.4f", Goal::at_most,
            1.02);
    // In milliseconds: 0.25 is a little less than three characters at 115200 baud.
    add_row("pty: record turnaround p99 (ms)", line.p99, "%.3f", Goal::at_most, 0.25);
    add_row("pty: record turnaround p50 (ms)", line.p50, "%.3f");
    add_row("pty: CPU / wall of kxloader", line.loader_cpu, "%.4f", Goal::at_most, 0.02);
    // kxsim puts every character on the pty at its time: a wake-up each.
    add_row("pty: CPU / wall of kxsim", line.sim_cpu, "%.4f", Goal::at_most, 0.05);
    add_row("pty, --record-bytes=252, " + size + " (wall / sim)", join.ratio, "%.4f", Goal::at_most,
            1.01);
    add_row("pty joined: record turnaround p99 (ms)", join.p99, "%.3f", Goal::at_most, 0.25);
    add_row("pty joined: record turnaround p50 (ms)", join.p50, "%.3f");
    if (wine) {
        // Of the Wine figures only this ratio has a target; the others are shown for information
        // and cannot fail the benchmark.
        add_row("Wine pty, one record a line (wall / sim)", line_wine.ratio, "%.4f", Goal::at_most,
                1.04);
        add_row("Wine pty: record turnaround p99 (ms)", line_wine.p99, "%.3f");
        add_row("Wine pty: record turnaround p50 (ms)", line_wine.p50, "%.3f");
        add_row("Wine pty, --record-bytes=252 (wall / sim)", join_wine.ratio, "%.4f");
        add_row("Wine pty joined: record turnaround p99 (ms)", join_wine.p99, "%.3f");
        add_row("Wine pty joined: record turnaround p50 (ms)", join_wine.p50, "%.3f");
    } else {
        note("wire: no kxloader.exe given (--windows-exe): the loads under Wine were not run");
    }
}

}  // namespace kxbench
