// The fault soak by hand: runs seeds first..first+count-1, each in its own
// process (a crash or a real-time hang is caught and named with its seed),
// and prints the counts by outcome and every failing seed.
//
//   kxsoak [--seeds=N] [--first=N] [--jobs=N] [--seed=N] [--noise=P] [--joined]
//          [--in-process]
//
// --noise=P runs the noise soak instead: no fault but line noise, each byte
// either way lost or corrupted with probability P (e.g. 0.001).
// --joined runs the same plans with joined records (a record size drawn
// from each seed).
// --jobs=N runs N seeds at a time (the results do not depend on it).
// --seed=N replays one run and prints its plan, its outcome, the program's
// lines, its last screen and the end of the wire.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "soak/soak.h"

namespace {

constexpr unsigned kRealTimeLimitSeconds = 120;

// Parts per million of the noise soak; negative for the fault soak.
long g_noise_ppm = -1;
bool g_joined = false;

kxsoak::Plan plan_for(std::uint64_t seed) {
    kxsoak::Plan plan =
        g_noise_ppm < 0 ? kxsoak::make_plan(seed)
                        : kxsoak::make_noise_plan(seed, static_cast<std::uint32_t>(g_noise_ppm));
    return g_joined ? kxsoak::joined(std::move(plan)) : plan;
}

// "0.001" as parts per million; -1 when it is not a probability.
long parse_ppm(const char* text) {
    char* end = nullptr;
    const double p = std::strtod(text, &end);
    if (end == text || *end != '\0' || p < 0 || p > 1) return -1;
    return static_cast<long>(p * 1e6 + 0.5);
}

struct Result {
    kxsoak::Outcome::Kind kind = kxsoak::Outcome::Kind::failure;
    std::string what;
    double took_s = 0;
};

// One seed in a child process; the child reports "<kind> <took> <what>".
struct Child {
    std::uint64_t seed;
    pid_t pid;
    int fd;
};

Child start_child(std::uint64_t seed) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        close(pipe_fds[0]);
        alarm(kRealTimeLimitSeconds);
        const kxsoak::Outcome o = kxsoak::run_plan(plan_for(seed));
        const std::string line = std::to_string(static_cast<int>(o.kind)) + " " +
                                 std::to_string(static_cast<double>(o.took) / 1e9) + " " + o.what;
        if (write(pipe_fds[1], line.data(), line.size()) < 0) _exit(3);
        _exit(0);
    }
    close(pipe_fds[1]);
    return {seed, pid, pipe_fds[0]};
}

// The result of a child from its wait status and its report.
Result judge(int status, const std::string& reply) {
    Result r;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        r.what = sig == SIGALRM ? "hang: no end within " + std::to_string(kRealTimeLimitSeconds) +
                                      " s of real time"
                                : std::string("crash: signal ") + strsignal(sig);
        return r;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty()) {
        r.what = "crash: exit status " + std::to_string(WEXITSTATUS(status));
        return r;
    }
    const auto sp1 = reply.find(' ');
    const auto sp2 = reply.find(' ', sp1 + 1);
    r.kind = static_cast<kxsoak::Outcome::Kind>(std::atoi(reply.substr(0, sp1).c_str()));
    r.took_s = std::atof(reply.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
    r.what = reply.substr(sp2 + 1);
    return r;
}

Result run_here(std::uint64_t seed) {
    const kxsoak::Outcome o = kxsoak::run_plan(plan_for(seed));
    return {o.kind, o.what, static_cast<double>(o.took) / 1e9};
}

int replay(std::uint64_t seed) {
    const kxsoak::Plan plan = plan_for(seed);
    std::printf("%s", kxsoak::describe(plan).c_str());
    std::fflush(stdout);  // before a run that may never end
    const kxsoak::Outcome o = kxsoak::run_plan(plan);
    std::printf("  outcome: %s (exit status %d, %.3f s simulated)\n", o.what.c_str(), o.status,
                static_cast<double>(o.took) / 1e9);
    std::printf("%s\n", o.details.c_str());
    return o.kind == kxsoak::Outcome::Kind::failure ? 1 : 0;
}

bool option(const char* arg, const char* name, std::uint64_t& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    value = std::strtoull(arg + n, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t count = 200;
    std::uint64_t first = 1;
    std::uint64_t one = 0;
    bool single = false;
    bool forked = true;
    std::uint64_t jobs = 1;
    for (int i = 1; i < argc; ++i) {
        if (option(argv[i], "--seeds=", count) || option(argv[i], "--first=", first) ||
            option(argv[i], "--jobs=", jobs))
            continue;
        if (option(argv[i], "--seed=", one)) {
            single = true;
            continue;
        }
        if (std::strcmp(argv[i], "--in-process") == 0) {
            forked = false;
            continue;
        }
        if (std::strcmp(argv[i], "--joined") == 0) {
            g_joined = true;
            continue;
        }
        if (std::strncmp(argv[i], "--noise=", 8) == 0 &&
            (g_noise_ppm = parse_ppm(argv[i] + 8)) >= 0)
            continue;
        std::fprintf(stderr,
                     "usage: kxsoak [--seeds=N] [--first=N] [--jobs=N] [--seed=N] [--noise=P] "
                     "[--joined] [--in-process]\n");
        return 2;
    }
    if (single) return replay(one);

    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, int> completes;
    std::map<std::string, int> endings;
    std::map<std::string, std::string> examples;  // the first seeds of each ending
    std::vector<std::pair<std::uint64_t, std::string>> failures;
    double longest = 0;
    std::uint64_t longest_seed = 0;
    // Results by seed, so the report is the same whatever the number of jobs.
    std::map<std::uint64_t, Result> results;
    if (forked) {
        std::vector<Child> running;
        std::uint64_t next = first;
        while (next < first + count || !running.empty()) {
            while (next < first + count && running.size() < std::max<std::uint64_t>(jobs, 1))
                running.push_back(start_child(next++));
            // Collect whichever child ends first.
            int status = 0;
            const pid_t done = waitpid(-1, &status, WNOHANG);
            auto it = std::find_if(running.begin(), running.end(),
                                   [done](const Child& c) { return c.pid == done; });
            if (done <= 0 || it == running.end()) {
                if (done <= 0) usleep(1000);
                continue;
            }
            // Reaped already: read its report, then judge by the saved status.
            std::string reply;
            char buf[512];
            for (ssize_t n; (n = read(it->fd, buf, sizeof buf)) > 0;)
                reply.append(buf, static_cast<std::size_t>(n));
            close(it->fd);
            results[it->seed] = judge(status, reply);
            running.erase(it);
        }
    } else {
        for (std::uint64_t seed = first; seed < first + count; ++seed)
            results[seed] = run_here(seed);
    }
    for (const auto& [seed, r] : results) {
        if (r.took_s > longest) {
            longest = r.took_s;
            longest_seed = seed;
        }
        switch (r.kind) {
            case kxsoak::Outcome::Kind::complete:
                ++completes[r.what];
                break;
            case kxsoak::Outcome::Kind::ended:
                if (++endings[r.what] <= 3) examples[r.what] += " " + std::to_string(seed);
                break;
            case kxsoak::Outcome::Kind::failure:
                failures.emplace_back(seed, r.what);
                std::printf("FAIL seed %llu: %s\n", static_cast<unsigned long long>(seed),
                            r.what.c_str());
                break;
        }
    }
    const double real_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (g_noise_ppm >= 0)
        std::printf("noise soak: each byte lost or corrupted with probability %.6f\n",
                    static_cast<double>(g_noise_ppm) / 1e6);
    std::printf("soak: seeds %llu to %llu, %.1f s\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + count - 1), real_s);
    std::printf("%6s  %s\n", "runs", "outcome");
    for (const auto& [what, n] : completes) std::printf("%6d  load complete, image verified\n", n);
    for (const auto& [what, n] : endings)
        std::printf("%6d  ended: %s  (e.g. seed%s)\n", n, what.c_str(), examples[what].c_str());
    std::printf("%6zu  failed\n", failures.size());
    int complete = 0;
    for (const auto& [what, n] : completes) complete += n;
    std::printf("completed: %d of %zu (%.1f%%)\n", complete, results.size(),
                results.empty() ? 0.0 : 100.0 * complete / static_cast<double>(results.size()));
    std::printf("longest run: %.1f s simulated (seed %llu)\n", longest,
                static_cast<unsigned long long>(longest_seed));
    for (const auto& [seed, what] : failures)
        std::printf("failing seed %llu: %s  (replay: scripts/soak --seed=%llu)\n",
                    static_cast<unsigned long long>(seed), what.c_str(),
                    static_cast<unsigned long long>(seed));
    return failures.empty() ? 0 : 1;
}
