#pragma once
// Child processes of the benchmarks: started with posix_spawnp, reaped with
// their resource usage.
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kxbench {

struct ChildResult {
    int status = -1;    // exit status, or 128 + signal
    double wall = 0;    // seconds from spawn to reaping
    double cpu = 0;     // user + system seconds of the child
    long peak_kib = 0;  // ru_maxrss
};

class Child {
  public:
    // Starts args[0] (looked up in PATH) with args; stdout and stderr go to
    // the files named, or stay this process's when empty. Throws
    // std::runtime_error when it cannot be started.
    Child(const std::vector<std::string>& args, const std::string& stdout_path = "",
          const std::string& stderr_path = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ChildResult wait();
    // Waits at most `seconds`, then ends the child with SIGTERM (and then
    // SIGKILL) and reaps it.
    ChildResult wait_at_most(double seconds);
    pid_t pid() const { return pid_; }

  private:
    bool ended() const;

    pid_t pid_ = -1;
    double start_ = 0;
    bool reaped_ = false;
};

// Runs a child to its end.
ChildResult run_child(const std::vector<std::string>& args, const std::string& stdout_path = "",
                      const std::string& stderr_path = "");

double monotonic_seconds();

}  // namespace kxbench
