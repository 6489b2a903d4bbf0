#pragma once
// The addresses of a host, looked up within a time limit.
//
// A name lookup (getaddrinfo) blocks for as long as the resolver's own
// time-outs and retries take, which resolv.conf makes minutes, and no signal
// interrupts it. So a name that is not a numeric address is looked up on a
// thread of its own, with every signal blocked there, while the caller waits
// for its answer through poll_or_exit: a termination signal ends the wait at
// once (pc::ProgramExit), and the deadline ends it with a failure. A lookup
// given up on finishes alone and frees what it found.
#include <netdb.h>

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

}  // namespace host
