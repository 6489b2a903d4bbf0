/*
 * Runs a time-limited lookup on top of the platform's thread, notice and wait. look_up_tcp answers
 * numeric addresses directly and hands other names to a thread that fills a shared Lookup and
 * gives its notice; the caller rechecks that state after each wait. look_up_to_connect builds on
 * it for outgoing connections, turning a failed lookup into a DeviceFailure and a successful one
 * into addresses with a deadline.
 */
#include "host/net/name_lookup.h"

#include <chrono>
#include <exception>
#include <mutex>

#include "host/net/name_lookup_wait.h"
#include "host/platform/device_failure.h"
#include "host/platform/wait_time.h"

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
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    int status = 0;
    addrinfo* found = nullptr;
    LookupNotice notice;

    ~Lookup() {
        if (found != nullptr) freeaddrinfo(found);
    }
};

void run_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host,
                const std::string& port, int flags) {
    const addrinfo hints = tcp_hints(flags);
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // The answer is stored and the notice given under one lock, so a caller that wakes up and
    // takes the mutex finds `done` already set.
    const std::lock_guard lock(lookup->mutex);
    lookup->done = true;
    lookup->status = status;
    lookup->found = found;
    if (!lookup->abandoned) lookup->notice.give();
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
    if (status != EAI_NONAME) return failed(resolver_reason(status));

    std::shared_ptr<Lookup> lookup;
    try {
        // Making the Lookup also makes its LookupNotice, which can throw just as starting the
        // thread can; inside the try, both come back as a failure text.
        lookup = std::make_shared<Lookup>();
        // The lambda copies the shared pointer and both strings because the thread may outlive
        // this call and its arguments.
        start_lookup_thread(
            [lookup, host, service, flags] { run_lookup(lookup, host, service, flags); });
    } catch (const std::exception& error) {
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
            // Checked before the first wait and ahead of the clock, so an answer that is already
            // there is taken even when the deadline has passed.
            const std::lock_guard lock(lookup->mutex);
            if (lookup->done) {
                if (lookup->status != 0) return failed(resolver_reason(lookup->status));
                result.addresses.reset(lookup->found);
                // Ownership has moved to the result; ~Lookup must not free the list as well.
                lookup->found = nullptr;
                return result;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            return failed("no answer in time");
        }
        // One more millisecond: the wait rounds down, the deadline is not.
        lookup->notice.wait(ms_until(deadline) + 1);
    }
}

ConnectTargets look_up_to_connect(const std::string& url, const std::string& host,
                                  std::uint16_t port, pc::Nanos timeout) {
    // Read before the lookup so that its time counts: with a timeout of 5 s, a lookup of 2 s
    // leaves 3 s until the returned deadline.
    const auto start = std::chrono::steady_clock::now();
    LookupResult lookup = look_up_tcp(host, port, timeout);
    if (!lookup.addresses) {
        throw DeviceFailure(
            url + ": cannot find " + host + ": " +
            (lookup.timed_out ? "no answer within " + seconds_text(timeout) : lookup.failure));
    }
    return ConnectTargets{std::move(lookup.addresses), start + std::chrono::nanoseconds(timeout)};
}

}  // namespace host
