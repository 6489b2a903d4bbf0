#pragma once
// Runs a function in a child process whose standard input and output are
// the slave of a new pseudo-terminal, as a user's terminal would be, and
// hands the parent the master: for tests of what reaches the terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace kxtest {

class PtyChild {
  public:
    // `body` runs in the child (TERM=xterm, 80x25); its return is the exit status.
    explicit PtyChild(const std::function<int()>& body) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            _exit(body());
        }
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PtyChild() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    pid_t pid() const { return pid_; }
    int master() const { return master_; }
    // What the child wrote to its terminal so far (read without waiting).
    const std::string& output() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }
    // Waits up to `limit` for the child to end, reading its output; its wait
    // status, or -1 when it still runs.
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            output();
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                output();
                return status;
            }
            pollfd p{master_, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string output_;
};

}  // namespace kxtest
