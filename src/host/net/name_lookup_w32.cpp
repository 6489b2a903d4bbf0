#include <windows.h>

#include <stdexcept>
#include <thread>

#include "host/net/name_lookup_wait.h"
#include "host/platform/signals_w32.h"
#include "host/platform/win32_error.h"

namespace host {

// An event the lookup's thread sets; the caller waits for it with the
// console's exit event (wait_or_exit).
struct LookupNotice::Handles {
    HANDLE event = nullptr;
};

LookupNotice::LookupNotice() : handles_(std::make_unique<Handles>()) {
    handles_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handles_->event == nullptr) throw std::runtime_error(last_win32_reason());
}

LookupNotice::~LookupNotice() {
    CloseHandle(handles_->event);
}

void LookupNotice::give() {
    SetEvent(handles_->event);
}

void LookupNotice::wait(int timeout_ms) {
    HANDLE handles[] = {handles_->event};
    wait_or_exit(handles, 1, static_cast<DWORD>(timeout_ms));
}

// Console events are handled on a thread of the console's own: nothing to
// keep from this one.
void start_lookup_thread(std::function<void()> work) {
    std::thread(std::move(work)).detach();
}

// The resolver's failures are Winsock's error codes.
std::string resolver_reason(int status) {
    return win32_reason(static_cast<unsigned long>(status));
}

}  // namespace host
