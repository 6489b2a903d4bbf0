#include <windows.h>
// timeBeginPeriod
#include <mmsystem.h>

#include <algorithm>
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

void HandleWait::wait(pc::Nanos timeout) {
    // The timer first: when it and a device are both signalled, the timer
    // is consumed all the same, and the devices are looked at below.
    std::vector<HANDLE> list;
    list.reserve(handles_.size() + 1);
    list.push_back(timer_);
    for (const Watched& w : handles_) list.push_back(w.handle);
    DWORD ms = INFINITE;
    std::size_t first = 1;  // the timer takes part only in a timed wait
    if (timeout == 0) {
        ms = 0;
    } else if (timeout > 0) {
        LARGE_INTEGER due{};
        due.QuadPart = -std::max<pc::Nanos>(1, timeout / 100);  // relative, in 100 ns
        if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
            first = 0;
        } else {
            ms = static_cast<DWORD>(std::min<pc::Nanos>(
                (timeout + pc::kMillisecond - 1) / pc::kMillisecond, INFINITE - 1));
        }
    }
    const DWORD count = static_cast<DWORD>(list.size() - first);
    if (count == 0) {
        if (ms != 0) Sleep(ms);
        return;
    }
    const DWORD result = WaitForMultipleObjects(count, list.data() + first, FALSE, ms);
    if (result == WAIT_FAILED) throw std::runtime_error("waiting failed: " + last_win32_reason());
    if (result == WAIT_TIMEOUT) return;
    if (result < WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + count) return;
    const std::size_t signalled = first + (result - WAIT_OBJECT_0);
    // WaitForMultipleObjects names only the first signalled handle: look at
    // the others too, so that a busy one cannot starve those after it.
    std::vector<HANDLE> ready;
    if (signalled != 0) ready.push_back(list[signalled]);
    for (std::size_t i = std::max<std::size_t>(signalled + 1, 1); i < list.size(); ++i) {
        if (WaitForSingleObject(list[i], 0) == WAIT_OBJECT_0) ready.push_back(list[i]);
    }
    for (HANDLE handle : ready) {
        // A callback may unwatch handles; look the watch up again.
        auto it = std::find_if(handles_.begin(), handles_.end(),
                               [&](const Watched& w) { return w.handle == handle; });
        if (it == handles_.end()) continue;
        Callback callback = it->callback;
        callback();
    }
}

HandleWait& handle_wait(pc::Machine& machine) {
    if (machine.host_wait() == nullptr) machine.set_host_wait(std::make_unique<HandleWait>());
    return dynamic_cast<HandleWait&>(*machine.host_wait());
}

}  // namespace host
