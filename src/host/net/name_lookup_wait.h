#pragma once
// What a name lookup with a time limit (name_lookup.cpp) needs of the
// platform: a thread that handles no signal, a one-time notice from it to
// the caller, a wait for that notice that a termination signal ends, and the
// resolver's reasons. POSIX systems: a pipe and poll_or_exit
// (name_lookup_posix.cpp); Windows: an event and wait_or_exit
// (name_lookup_w32.cpp).
#include <functional>
#include <memory>
#include <string>

namespace host {

class LookupNotice {
  public:
    LookupNotice();  // throws std::runtime_error with the system's reason
    ~LookupNotice();
    LookupNotice(const LookupNotice&) = delete;
    LookupNotice& operator=(const LookupNotice&) = delete;

    // From the lookup's thread: the answer is there.
    void give();
    // Returns once the notice is given or `timeout_ms` has passed, whichever
    // comes first; a termination signal throws pc::ProgramExit.
    void wait(int timeout_ms);

    struct Handles;  // the platform's

  private:
    std::unique_ptr<Handles> handles_;
};

// Runs `work` on a detached thread on which no signal is handled. Throws
// std::system_error.
void start_lookup_thread(std::function<void()> work);

// The resolver's text for a failed getaddrinfo's status.
std::string resolver_reason(int status);

}  // namespace host
