#pragma once
// The addresses of a host, looked up within a time limit.
//
// A name lookup (getaddrinfo) blocks for as long as the resolver's own
// time-outs and retries take, which its configuration makes minutes, and no
// signal interrupts it. So a name that is not a numeric address is looked up
// on a thread of its own while the caller waits for its answer through the
// platform's signal-aware wait (name_lookup_wait.h): a termination signal
// ends the wait at once (pc::ProgramExit), and the deadline ends it with a
// failure. A lookup given up on finishes alone and frees what it found.
// On Windows, Winsock must have been started first.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/time.h"

namespace host {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

struct LookupResult {
    AddressList addresses{nullptr, freeaddrinfo};  // null when not found
    std::string failure;                           // why not: the resolver's reason
    bool timed_out = false;                        // no answer within the time limit
};

// TCP addresses of `host` (a name, an IPv4 or IPv6 literal) and `port`,
// within `timeout`; `flags` adds to getaddrinfo's (AI_PASSIVE: to listen on).
LookupResult look_up_tcp(const std::string& host, std::uint16_t port, pc::Nanos timeout,
                         int flags = 0);

// The addresses a network port at `url` connects to, looked up within the
// connect's `timeout`, and the deadline of the connect: the lookup counts
// against its time. Throws DeviceFailure "<url>: cannot find HOST: <reason>"
// (the reason "no answer within 5 s" when the time ran out).
struct ConnectTargets {
    AddressList addresses;
    std::chrono::steady_clock::time_point deadline;
};
ConnectTargets look_up_to_connect(const std::string& url, const std::string& host,
                                  std::uint16_t port, pc::Nanos timeout);

}  // namespace host
