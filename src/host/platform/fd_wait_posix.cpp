/*
 * Waits with ppoll() on the watched descriptors, then runs, on the calling thread, the callbacks
 * of those that have events and are still watched.
 */
#include "host/platform/fd_wait_posix.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "pc/machine.h"

namespace host {

void FdWait::watch(int fd, short events, Callback callback) {
    // Replaces an earlier watch of fd, so a descriptor has at most one entry.
    unwatch(fd);
    fds_.push_back(Watched{fd, events, std::move(callback)});
}

void FdWait::unwatch(int fd) {
    fds_.erase(
        std::remove_if(fds_.begin(), fds_.end(), [fd](const Watched& w) { return w.fd == fd; }),
        fds_.end());
}

void FdWait::wait(pc::Nanos timeout) {
    // Kept between waits: a wait per byte read allocates nothing.
    std::vector<pollfd>& pfds = pollfds_;
    pfds.clear();
    for (const auto& w : fds_) pfds.push_back(pollfd{w.fd, w.events, 0});
    timespec ts{};
    timespec* tsp = nullptr;
    // A negative timeout leaves tsp null and waits without limit; 2.5 s becomes 2 s and 500000000
    // ns.
    if (timeout >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout / pc::kSecond);
        ts.tv_nsec = static_cast<long>(timeout % pc::kSecond);
        tsp = &ts;
    }
    const int n = ppoll(pfds.data(), pfds.size(), tsp, nullptr);
    if (n < 0) {
        if (errno == EINTR) return;
        throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    }
    if (n == 0) return;
    for (const auto& p : pfds) {
        if (p.revents == 0) continue;
        // The callback may unwatch descriptors; look the watch up again.
        auto it =
            std::find_if(fds_.begin(), fds_.end(), [&](const Watched& w) { return w.fd == p.fd; });
        if (it == fds_.end()) continue;
        // A copy, since the callback may unwatch its own descriptor and so destroy the stored one
        // while it runs.
        Callback callback = it->callback;
        callback(p.revents);
    }
}

FdWait& fd_wait(pc::Machine& machine) {
    if (machine.host_wait() == nullptr) machine.set_host_wait(std::make_unique<FdWait>());
    // Throws std::bad_cast if the machine already holds another kind of wait.
    return dynamic_cast<FdWait&>(*machine.host_wait());
}

}  // namespace host
