/*
 * Turns caught signals into calls made from the machine's wait. The handler writes the signal's
 * number into a non-blocking pipe, the machine sees the read end become readable, and
 * on_readable() passes each number to the callback, which may throw because it runs as ordinary
 * code. The handler finds its pipe through a global table indexed by signal number.
 */
#include "host/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "pc/machine.h"

namespace host {
namespace {

// Write end of the pipe for each caught signal, -1 when not caught.
volatile sig_atomic_t g_pipe_for[NSIG];
bool g_table_ready = false;

extern "C" void write_signal_to_pipe(int signo) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved_errno = errno;
    const int fd = g_pipe_for[signo];
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe already holds a pending signal: losing this one is fine.
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    errno = saved_errno;
}

// Must run before a signal is caught: the zeros of static storage would name descriptor 0.
void prepare_table() {
    if (g_table_ready) return;
    for (auto& fd : g_pipe_for) fd = -1;
    g_table_ready = true;
}

}  // namespace

SignalPipe::SignalPipe(pc::Machine& machine, std::initializer_list<int> signals, Handler handler)
    : machine_(machine), handler_(std::move(handler)) {
    prepare_table();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create the signal pipe");
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    for (int signo : signals) {
        Saved saved{signo, {}};
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (sigaction(signo, nullptr, &saved.action) == 0 && saved.action.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = write_signal_to_pipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // Set before the handler is installed, so that a signal arriving at once finds its pipe.
        g_pipe_for[signo] = write_fd_;
        if (sigaction(signo, &action, &saved.action) != 0) {
            const int error = errno;
            g_pipe_for[signo] = -1;
            // The destructor does not run when a constructor throws, so the signals caught so far
            // and the pipe are given back here.
            release();
            throw std::system_error(error, std::generic_category(), "cannot catch a signal");
        }
        saved_.push_back(saved);
    }
    machine_.watch_fd(read_fd_, POLLIN, [this](short) { on_readable(); });
}

SignalPipe::~SignalPipe() {
    release();
}

void SignalPipe::release() {
    for (const Saved& s : saved_) {
        sigaction(s.signo, &s.action, nullptr);
        g_pipe_for[s.signo] = -1;
    }
    saved_.clear();
    if (read_fd_ >= 0) {
        // Unwatched before it is closed, while the number still means this pipe.
        machine_.unwatch_fd(read_fd_);
        close(read_fd_);
        read_fd_ = -1;
    }
    if (write_fd_ >= 0) {
        close(write_fd_);
        write_fd_ = -1;
    }
}

void SignalPipe::on_readable() {
    unsigned char signals[64];
    const ssize_t n = read(read_fd_, signals, sizeof signals);
    // A failed read (-1) runs no callback.
    for (ssize_t i = 0; i < n; ++i) handler_(signals[i]);
}

SignalGuard::SignalGuard(pc::Machine& machine)
    : pipe_(machine, {SIGINT, SIGTERM, SIGHUP},
            [](int signo) { throw pc::ProgramExit{128 + signo}; }) {}

}  // namespace host
