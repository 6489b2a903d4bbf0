/*
 * Finds the addresses for a host and port without letting the caller wait past its time limit.
 * look_up_tcp first tries the host as a numeric address on the calling thread; only when that
 * reports EAI_NONAME does it share a Lookup with a detached thread. That thread runs the full
 * getaddrinfo, stores the answer under the mutex and writes a byte to a pipe. The caller
 * alternates between checking `done` under the same mutex and polling the pipe, until there is an
 * answer or the deadline passes.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/name_lookup.h"
#include "host/signals_posix.h"

namespace host {
namespace {

addrinfo tcp_hints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

// What the lookup thread and the waiting caller share; the last of the two
// to let go frees it (and an answer nobody took).
struct Lookup {
    // Guards done, abandoned, status and found. The pipe's ends are set before the thread starts
    // and closed only by the destructor, so polling wake_read needs no lock.
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    int status = 0;
    addrinfo* found = nullptr;
    int wake_read = -1;
    int wake_write = -1;

    ~Lookup() {
        if (found != nullptr) freeaddrinfo(found);
        if (wake_read >= 0) ::close(wake_read);
        if (wake_write >= 0) ::close(wake_write);
    }
};

void run_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host,
                const std::string& port, int flags) {
    const addrinfo hints = tcp_hints(flags);
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // Taken only after getaddrinfo returns, so the caller can still check `done` and give up while
    // the resolver blocks.
    const std::lock_guard lock(lookup->mutex);
    lookup->done = true;
    lookup->status = status;
    lookup->found = found;
    if (!lookup->abandoned) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(lookup->wake_write, &byte, 1);
    }
}

// Starts the lookup with every signal blocked, so that none is handled on
// its thread (the caller's poll sees them through the signal pipe anyway).
void start_thread(const std::shared_ptr<Lookup>& lookup, const std::string& host,
                  const std::string& port, int flags) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so the mask is set before the thread exists
    // and restored on both ways out.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(run_lookup, lookup, host, port, flags).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

LookupResult look_up_tcp(const std::string& host, std::uint16_t port, pc::Nanos timeout,
                         int flags) {
    const std::string service = std::to_string(port);
    LookupResult result;
    const auto failed = [&](std::string why) {
        result.failure = std::move(why);
        return std::move(result);
    };

    // A numeric address needs no resolver and cannot block.
    addrinfo* found = nullptr;
    const addrinfo numeric = tcp_hints(flags | AI_NUMERICHOST);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &numeric, &found);
    if (status == 0) {
        result.addresses.reset(found);
        return result;
    }
    // With AI_NUMERICHOST, EAI_NONAME means the text is not a numeric address; any other failure
    // is final and starts no thread.
    if (status != EAI_NONAME) return failed(gai_strerror(status));

    auto lookup = std::make_shared<Lookup>();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failed(std::strerror(errno));
    lookup->wake_read = fds[0];
    lookup->wake_write = fds[1];
    try {
        start_thread(lookup, host, service, flags);
    } catch (const std::system_error& error) {
        return failed(error.what());
    }

    struct GiveUp {  // on every way out: an answer that comes later is freed
        Lookup& lookup;
        ~GiveUp() {
            const std::lock_guard lock(lookup.mutex);
            lookup.abandoned = true;
        }
    } give_up{*lookup};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout);
    for (;;) {
        {
            const std::lock_guard lock(lookup->mutex);
            if (lookup->done) {
                if (lookup->status != 0) return failed(gai_strerror(lookup->status));
                result.addresses.reset(lookup->found);
                // The result owns the list now; left set, the pointer would be freed again by
                // ~Lookup.
                lookup->found = nullptr;
                return result;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            return failed("no answer in time");
        }
        pollfd p{lookup->wake_read, POLLIN, 0};
        // Since `left` is truncated to whole milliseconds, 2.7 ms left polls for 3. The cap keeps
        // the value within int: 90 s left polls for 60,000 ms and loops again.
        poll_or_exit(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
    }
}

}  // namespace host
