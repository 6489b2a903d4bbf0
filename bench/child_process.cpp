/*
 * Starts a program, times it on the monotonic clock and turns its end into a ChildResult. The
 * constructor spawns and notes the start time; wait() blocks, reaps and fills in the result.
 * wait_at_most() polls ended(), which leaves the child reapable, and hands over to wait() for the
 * result. A child that was not waited for is terminated and reaped by the destructor.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kxbench {

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Child::Child(const std::vector<std::string>& args, const std::string& stdout_path,
             const std::string& stderr_path) {
    // posix_spawnp takes non-const char pointers, so argv points into these copies, which must
    // outlive the call.
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    start_ = monotonic_seconds();
    const int err = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The error comes back as the return value, not in errno.
    if (err != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(err));
}

Child::~Child() {
    if (reaped_ || pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

ChildResult Child::wait() {
    ChildResult r;
    int status = 0;
    rusage ru{};
    pid_t got;
    do {
        got = wait4(pid_, &status, 0, &ru);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) throw std::runtime_error("wait4 failed");
    reaped_ = true;
    r.wall = monotonic_seconds() - start_;
    // A child killed by SIGKILL (9) reports 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.peak_kib = ru.ru_maxrss;
    return r;
}

bool Child::ended() const {
    // Zeroed because waitid also returns 0 while the child still runs; si_pid then stays 0 and the
    // comparison fails.
    siginfo_t info{};
    // WNOWAIT: looked at, not reaped; wait() takes its usage afterwards.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

ChildResult Child::wait_at_most(double seconds) {
    const double deadline = monotonic_seconds() + seconds;
    while (!ended() && monotonic_seconds() < deadline) usleep(10'000);
    if (!ended()) {
        kill(pid_, SIGTERM);
        // A hundred checks 10 ms apart give the child about a second to act on SIGTERM.
        for (int i = 0; i < 100 && !ended(); ++i) usleep(10'000);
        if (!ended()) kill(pid_, SIGKILL);
    }
    return wait();
}

ChildResult run_child(const std::vector<std::string>& args, const std::string& stdout_path,
                      const std::string& stderr_path) {
    Child child(args, stdout_path, stderr_path);
    return child.wait();
}

}  // namespace kxbench
