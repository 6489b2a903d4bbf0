#include "host/platform/call_deadline_posix.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace host {

namespace {

constexpr pc::Nanos kRepeat = 100 * pc::kMillisecond;

extern "C" void interrupt_call(int) {}

// The deadline's signal, caught once for the program: its only work is to
// end the call it lands in.
bool catch_deadline_signal() {
    static const bool caught = [] {
        struct sigaction action {};
        action.sa_handler = interrupt_call;
        sigemptyset(&action.sa_mask);
        // The calls it is for end with EINTR all the same (tcdrain(), a tty's
        // close()); a signal that comes after its deadline has gone restarts
        // whatever other call it lands in.
        action.sa_flags = SA_RESTART;
        return sigaction(SIGRTMIN, &action, nullptr) == 0;
    }();
    return caught;
}

timespec as_timespec(pc::Nanos n) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(n / pc::kSecond);
    ts.tv_nsec = static_cast<long>(n % pc::kSecond);
    return ts;
}

}  // namespace

pc::Nanos monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<pc::Nanos>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

CallDeadline::CallDeadline(pc::Nanos limit) : end_(monotonic_now() + limit) {
    if (!catch_deadline_signal()) return;
    // A signal mask is inherited across exec: whoever started the program
    // may have blocked this signal, which would then never end the call.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGRTMIN);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGRTMIN;
    event._sigev_un._tid = gettid();  // this thread's call, not another's
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    itimerspec when{};
    when.it_value = as_timespec(limit > 0 ? limit : 1);
    when.it_interval = as_timespec(kRepeat);
    if (timer_settime(timer_, 0, &when, nullptr) != 0) {
        timer_delete(timer_);
        return;
    }
    armed_ = true;
}

CallDeadline::~CallDeadline() {
    if (armed_) timer_delete(timer_);
}

bool CallDeadline::passed() const {
    return monotonic_now() >= end_;
}

}  // namespace host
