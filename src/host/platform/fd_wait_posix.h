#pragma once
// The real clock's wait on POSIX systems: poll() over the descriptors that
// the host's devices watch (serial devices, sockets, the terminal, the
// signal pipe). The machine owns it; fd_wait() installs it on first use.
#include <poll.h>

#include <functional>
#include <vector>

#include "pc/host_wait.h"

namespace pc {
class Machine;
}

namespace host {

class FdWait : public pc::HostWait {
  public:
    // Called with the poll revents of the descriptor.
    using Callback = std::function<void(short revents)>;

    // Watches `fd` for `events` (POLLIN, POLLOUT; none still reports a
    // hang-up), replacing an earlier watch of it.
    void watch(int fd, short events, Callback callback);
    void unwatch(int fd);

    bool watching() const override { return !fds_.empty(); }
    void wait(pc::Nanos timeout) override;

  private:
    struct Watched {
        int fd;
        short events;
        Callback callback;
    };
    std::vector<Watched> fds_;
    std::vector<pollfd> pollfds_;  // what one wait polls
};

// The machine's FdWait, installed on first use.
FdWait& fd_wait(pc::Machine& machine);

}  // namespace host
