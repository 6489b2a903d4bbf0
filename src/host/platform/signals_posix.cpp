/*
 * Carries signals out of their handlers into the machine's wait. The handler looks up the pipe for
 * its signal in g_pipe_for and writes one byte there; SignalPipe watches the read end through
 * fd_wait() and calls its Handler from on_readable(). SignalGuard builds on one such pipe: its
 * handler throws pc::ProgramExit, while the marks in g_ends_program make the first signal start a
 * watchdog that leads to emergency_exit(). poll_or_exit() reads the same pipe for calls that block
 * outside the machine's wait. The tables are shared by the whole process, so pipes that overlap
 * must end in reverse order.
 */
#include "host/platform/signals_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "host/platform/fd_wait_posix.h"
#include "pc/machine.h"

namespace host {
namespace {

// Write end of the pipe for each caught signal, -1 when not caught.
volatile sig_atomic_t g_pipe_for[NSIG];
// Zero-initialised entries of g_pipe_for would name descriptor 0, so the table must be filled with
// -1 before its first use.
bool g_table_ready = false;

// The SignalGuard's signals, its pipe, and the first of its signals caught.
volatile sig_atomic_t g_ends_program[NSIG];
int g_exit_read_fd = -1;
volatile sig_atomic_t g_exit_signal = 0;
timer_t g_watchdog{};
bool g_have_watchdog = false;

// What the emergency exit puts back (async-signal-safe to use: plain data).
volatile sig_atomic_t g_restore_ready = 0;
int g_restore_fd = -1;
termios g_restore_settings{};
char g_restore_bytes[256];
std::size_t g_restore_length = 0;

// SIGALRM of the watchdog: the orderly exit did not come in time, the
// program is blocked in a call that no signal ends. Only async-signal-safe
// calls from here on.
extern "C" void emergency_exit(int) {
    if (g_restore_ready != 0) {
        std::size_t done = 0;
        // A short write goes on from where it stopped; an error ends the loop, and the terminal
        // settings are still put back.
        while (done < g_restore_length) {
            const ssize_t n = write(g_restore_fd, g_restore_bytes + done, g_restore_length - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        tcsetattr(g_restore_fd, TCSANOW, &g_restore_settings);
    }
    // No destructors or atexit functions run here, as they are not async-signal-safe. SIGTERM, 15,
    // gives status 143.
    _exit(128 + g_exit_signal);
}

void arm_watchdog() {
    if (g_have_watchdog) {
        itimerspec when{};
        // 900 ms becomes 0 s and 900,000,000 ns, as tv_nsec must stay below one second. The
        // interval stays zero, so the timer fires once.
        when.it_value.tv_sec = SignalGuard::kExitWithinMs / 1000;
        when.it_value.tv_nsec = (SignalGuard::kExitWithinMs % 1000) * 1'000'000L;
        timer_settime(g_watchdog, 0, &when, nullptr);
    } else {
        // alarm() counts whole seconds, so without the timer the limit is 1 s.
        alarm(1);
    }
}

extern "C" void write_signal_to_pipe(int signo) {
    // The interrupted code may be about to read errno from its own failed call, so the handler
    // must leave it unchanged.
    const int saved_errno = errno;
    const int fd = g_pipe_for[signo];
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe already holds a pending signal: losing this one is fine.
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    // Only the first signal sets the exit status and starts the watchdog; a repeated Ctrl+C does
    // not postpone the deadline.
    if (g_ends_program[signo] != 0 && g_exit_signal == 0) {
        g_exit_signal = signo;
        arm_watchdog();
    }
    errno = saved_errno;
}

void prepare_table() {
    if (g_table_ready) return;
    for (auto& fd : g_pipe_for) fd = -1;
    for (auto& ends : g_ends_program) ends = 0;
    g_table_ready = true;
}

struct sigaction g_saved_alarm {};

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
        // Remembers the write end in use now, so that release() can hand the signal back to an
        // earlier SignalPipe.
        Saved saved{signo, {}, g_pipe_for[signo]};
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (sigaction(signo, nullptr, &saved.action) == 0 && saved.action.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = write_signal_to_pipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // Set before sigaction(), so that the handler has a pipe to write to from the first signal
        // on.
        g_pipe_for[signo] = write_fd_;
        if (sigaction(signo, &action, &saved.action) != 0) {
            const int error = errno;
            g_pipe_for[signo] = saved.pipe;
            // The destructor does not run when the constructor throws, so the signals caught so
            // far are given back here. errno is kept first, as these calls may change it.
            release();
            throw std::system_error(error, std::generic_category(), "cannot catch a signal");
        }
        saved_.push_back(saved);
    }
    fd_wait(machine_).watch(read_fd_, POLLIN, [this](short) { on_readable(); });
}

SignalPipe::~SignalPipe() {
    release();
}

// The old actions come back before the pipe is read, so that new signals already go their former
// way. Closing comes last, after the watch is removed, so that the wait does not keep a closed
// descriptor.
void SignalPipe::release() {
    for (const Saved& s : saved_) {
        g_pipe_for[s.signo] = s.pipe;
        sigaction(s.signo, &s.action, nullptr);
    }
    // A signal caught but not handled yet goes on to the pipe it went to before.
    unsigned char pending[64];
    const ssize_t n = read_fd_ >= 0 ? read(read_fd_, pending, sizeof pending) : 0;
    // An empty pipe gives -1 (EAGAIN), and the loop does not run.
    for (ssize_t i = 0; i < n; ++i) {
        for (const Saved& s : saved_) {
            if (s.signo != pending[i] || s.pipe < 0) continue;
            [[maybe_unused]] const ssize_t sent = write(s.pipe, &pending[i], 1);
        }
    }
    saved_.clear();
    if (read_fd_ >= 0) {
        fd_wait(machine_).unwatch(read_fd_);
        close(read_fd_);
        read_fd_ = -1;
    }
    if (write_fd_ >= 0) {
        close(write_fd_);
        write_fd_ = -1;
    }
}

// A handler that throws, as SignalGuard's does, drops the rest of the bytes read with its own.
void SignalPipe::on_readable() {
    unsigned char signals[64];
    const ssize_t n = read(read_fd_, signals, sizeof signals);
    for (ssize_t i = 0; i < n; ++i) handler_(signals[i]);
}

struct SignalGuard::Impl {
    explicit Impl(pc::Machine& machine)
        : pipe(machine, {SIGINT, SIGTERM, SIGHUP},
               [](int signo) { throw pc::ProgramExit{128 + signo}; }) {}
    SignalPipe pipe;
};

// The pipe exists first, through Impl. The signals are marked as ending the program last, when the
// SIGALRM action and the timer that arm_watchdog() relies on are in place.
SignalGuard::SignalGuard(pc::Machine& machine) : impl_(std::make_unique<Impl>(machine)) {
    struct sigaction alarm_action {};
    alarm_action.sa_handler = emergency_exit;
    sigemptyset(&alarm_action.sa_mask);
    sigaction(SIGALRM, &alarm_action, &g_saved_alarm);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    g_have_watchdog = timer_create(CLOCK_MONOTONIC, &event, &g_watchdog) == 0;
    g_exit_signal = 0;
    g_exit_read_fd = impl_->pipe.read_fd();
    for (int signo : kExitSignals) g_ends_program[signo] = 1;
}

// The marks go first, so that a late signal cannot arm the watchdog again. SIGALRM gets its old
// action only after the timer is off, since its default action would kill the program. The pipe
// ends after this body, with impl_.
SignalGuard::~SignalGuard() {
    for (int signo : kExitSignals) g_ends_program[signo] = 0;
    if (g_have_watchdog) {
        timer_delete(g_watchdog);
        g_have_watchdog = false;
    } else {
        alarm(0);
    }
    sigaction(SIGALRM, &g_saved_alarm, nullptr);
    g_exit_read_fd = -1;
    g_exit_signal = 0;
}

std::string signal_name(int signo) {
    // The C library gives the name without its prefix, "INT" for SIGINT, and null for an unknown
    // number.
    const char* name = sigabbrev_np(signo);
    return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signo);
}

int poll_or_exit(pollfd* fds, nfds_t count, int timeout_ms) {
    if (g_exit_read_fd < 0) return poll(fds, count, timeout_ms);
    std::vector<pollfd> all(fds, fds + count);
    // The guard's pipe goes last, so the caller's entries keep their positions for the copy back.
    all.push_back(pollfd{g_exit_read_fd, POLLIN, 0});
    const int n = poll(all.data(), all.size(), timeout_ms);
    if (n > 0 && (all.back().revents & POLLIN) != 0) {
        unsigned char signo = 0;
        // Taking the byte here keeps the machine's wait from handling the same signal again.
        if (read(g_exit_read_fd, &signo, 1) == 1) throw pc::ProgramExit{128 + signo};
    }
    std::copy(all.begin(), all.end() - 1, fds);
    // The guard's pipe is not counted for the caller: 2 ready with it among them is returned as 1.
    return n > 0 && all.back().revents != 0 ? n - 1 : n;
}

int exit_signal_caught() {
    return g_exit_signal;
}

void set_emergency_terminal_restore(int fd, const termios& settings, const std::string& bytes) {
    // The flag is zero until the new data is complete; emergency_exit() tests it before using any
    // of it.
    g_restore_ready = 0;
    g_restore_fd = fd;
    g_restore_settings = settings;
    g_restore_length = std::min(bytes.size(), sizeof g_restore_bytes);
    std::memcpy(g_restore_bytes, bytes.data(), g_restore_length);
    g_restore_ready = 1;
}

void clear_emergency_terminal_restore() {
    g_restore_ready = 0;
}

}  // namespace host
