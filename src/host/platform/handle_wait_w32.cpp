#include <windows.h>
// timeBeginPeriod
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "host/platform/handle_wait_w32.h"
#include "host/platform/win32_error.h"
#include "pc/machine.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace host {

HandleWait::HandleWait() {
    // A high-resolution timer (Windows 10 1803 on) wakes at its time; an
    // older one only at the system timer's tick unless that is made fine.
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    if (timer_ == nullptr) {
        timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        fine_period_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    if (timer_ == nullptr)
        throw std::runtime_error("cannot create a waitable timer: " + last_win32_reason());
}

HandleWait::~HandleWait() {
    CloseHandle(timer_);
    if (fine_period_) timeEndPeriod(1);
}

void HandleWait::watch(void* handle, Callback callback) {
    unwatch(handle);
    if (handles_.size() >= kMaxHandles) throw std::logic_error("too many handles to wait for");
    handles_.push_back(Watched{handle, std::move(callback)});
}

void HandleWait::unwatch(void* handle) {
    handles_.erase(std::remove_if(handles_.begin(), handles_.end(),
                                  [handle](const Watched& w) { return w.handle == handle; }),
                   handles_.end());
}

// Under Wine every call here is a request to its server: the wait costs one
// (WaitForMultipleObjects), and setting the timer another only when its time
// changes, which it mostly does not (the machine's next event is the same
// tick for many waits).
void HandleWait::wait(pc::Nanos timeout) {
    list_.clear();
    list_.push_back(timer_);
    // The devices in turn at the front: WaitForMultipleObjects names the
    // first one signalled, so that a busy one cannot starve those after it.
    const std::size_t n = handles_.size();
    for (std::size_t i = 0; i < n; ++i) list_.push_back(handles_[(first_ + i) % n].handle);
    if (n > 0) first_ = (first_ + 1) % n;
    DWORD ms = INFINITE;
    std::size_t first = 1;  // the timer takes part only in a timed wait
    if (timeout == 0) {
        ms = 0;
    } else if (timeout > 0) {
        if (set_timer(timeout)) {
            first = 0;
        } else {
            ms = static_cast<DWORD>(std::min<pc::Nanos>(
                (timeout + pc::kMillisecond - 1) / pc::kMillisecond, INFINITE - 1));
        }
    }
    const DWORD count = static_cast<DWORD>(list_.size() - first);
    if (count == 0) {
        if (ms != 0) Sleep(ms);
        return;
    }
    const DWORD result = WaitForMultipleObjects(count, list_.data() + first, FALSE, ms);
    if (result == WAIT_FAILED) throw std::runtime_error("waiting failed: " + last_win32_reason());
    if (result == WAIT_TIMEOUT) return;
    if (result < WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + count) return;
    const std::size_t signalled = first + (result - WAIT_OBJECT_0);
    if (signalled == 0) {
        timer_due_ = -1;  // it has fired (and is reset by the wait)
        return;
    }
    const HANDLE handle = list_[signalled];
    // A callback may unwatch handles; look the watch up again.
    auto it = std::find_if(handles_.begin(), handles_.end(),
                           [&](const Watched& w) { return w.handle == handle; });
    if (it == handles_.end()) return;
    Callback callback = it->callback;
    callback();
}

bool HandleWait::set_timer(pc::Nanos timeout) {
    const pc::Nanos now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const pc::Nanos due = now + timeout;
    // Set for about this time already, and not fired: it stays.
    if (timer_due_ > now && due - timer_due_ < kTimerSlack && timer_due_ - due < kTimerSlack)
        return true;
    LARGE_INTEGER relative{};
    relative.QuadPart = -std::max<pc::Nanos>(1, timeout / 100);  // in 100 ns
    if (!SetWaitableTimer(timer_, &relative, 0, nullptr, nullptr, FALSE)) {
        timer_due_ = -1;
        return false;
    }
    timer_due_ = due;
    return true;
}

HandleWait& handle_wait(pc::Machine& machine) {
    if (machine.host_wait() == nullptr) machine.set_host_wait(std::make_unique<HandleWait>());
    return dynamic_cast<HandleWait&>(*machine.host_wait());
}

}  // namespace host
