#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/net/name_lookup_wait.h"
#include "host/platform/signals_posix.h"

namespace host {

// A pipe: the lookup's thread writes a byte, the caller polls the read end
// with the signal pipe (poll_or_exit).
struct LookupNotice::Handles {
    int read_fd = -1;
    int write_fd = -1;
};

LookupNotice::LookupNotice() : handles_(std::make_unique<Handles>()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(std::strerror(errno));
    handles_->read_fd = fds[0];
    handles_->write_fd = fds[1];
}

LookupNotice::~LookupNotice() {
    ::close(handles_->read_fd);
    ::close(handles_->write_fd);
}

void LookupNotice::give() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(handles_->write_fd, &byte, 1);
}

void LookupNotice::wait(int timeout_ms) {
    pollfd p{handles_->read_fd, POLLIN, 0};
    poll_or_exit(&p, 1, timeout_ms);
}

// Started with every signal blocked, so that none is handled on its thread
// (the caller's poll sees them through the signal pipe anyway).
void start_lookup_thread(std::function<void()> work) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(std::move(work)).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

std::string resolver_reason(int status) {
    return gai_strerror(status);
}

}  // namespace host
