/*
 * Turns console events into the program's orderly exit. Windows calls on_console_event() on a
 * thread of its own, which cannot unwind the program's stack: it records the signal in g_signal,
 * sets g_exit_event and waits for g_guard_gone. The program's thread meets g_exit_event in the
 * machine's wait or in wait_or_exit() and throws pc::ProgramExit. ~SignalGuard sets g_guard_gone,
 * which releases the waiting handler; without that in time, the handler restores the console and
 * terminates the process.
 */
#include "host/platform/signals_w32.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "host/platform/handle_wait_w32.h"
#include "host/platform/win32_error.h"
#include "pc/machine.h"

namespace host {

namespace {

// Made once, never closed: the handler thread may still look at them.
HANDLE g_exit_event = nullptr;  // set by the handler, manual reset
HANDLE g_guard_gone = nullptr;  // set when the orderly exit has ended
std::atomic<int> g_signal{0};
std::atomic<bool> g_guarded{false};

// What the emergency exit puts back.
std::atomic<HANDLE> g_restore_screen{nullptr};
std::atomic<HANDLE> g_restore_input{nullptr};
std::atomic<DWORD> g_restore_mode{0};

// How long a closed console's handler waits for the program to end itself.
constexpr DWORD kCloseGraceMs = 4000;

void emergency_restore() {
    if (const HANDLE screen = g_restore_screen.load()) SetConsoleActiveScreenBuffer(screen);
    if (const HANDLE input = g_restore_input.load()) SetConsoleMode(input, g_restore_mode.load());
}

BOOL WINAPI on_console_event(DWORD event) {
    const int signo = signal_of_console_event(event);
    // FALSE passes the event on to the next handler, in the end to the system's default one.
    if (signo == 0 || !g_guarded.load()) return FALSE;
    int none = 0;
    // Stores the signal only while g_signal is 0: closing the console after Ctrl+C still leaves
    // kSigInt as the exit status's signal.
    g_signal.compare_exchange_strong(none, signo);
    SetEvent(g_exit_event);
    if (WaitForSingleObject(g_guard_gone, SignalGuard::kExitWithinMs) != WAIT_OBJECT_0) {
        emergency_restore();
        // As _exit(): no library clean-up, which the blocked thread may hold up.
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + g_signal.load()));
    }
    // The console ends the process as this returns: let main() end it first.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(kCloseGraceMs);
    // TRUE marks the event as handled, so the default handler does not end the process.
    return TRUE;
}

void make_events() {
    if (g_exit_event != nullptr) return;
    g_exit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_guard_gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_exit_event == nullptr || g_guard_gone == nullptr)
        throw std::runtime_error("cannot create the console event's events: " +
                                 last_win32_reason());
}

// Called on the program's thread once g_exit_event is set, by which time g_signal holds the
// number.
[[noreturn]] void exit_by_signal() {
    throw pc::ProgramExit{128 + g_signal.load()};
}

}  // namespace

int signal_of_console_event(unsigned long event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return kSigInt;
        case CTRL_CLOSE_EVENT:
            return kSigHup;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return kSigTerm;
        default:
            return 0;
    }
}

// Keeps the machine for the destructor's unwatch(), so the machine must outlive the guard.
struct SignalGuard::Impl {
    pc::Machine& machine;
};

SignalGuard::SignalGuard(pc::Machine& machine) : impl_(std::make_unique<Impl>(Impl{machine})) {
    make_events();
    g_signal = 0;
    // Both events are manual-reset and outlive a guard, so they may still be set from an earlier
    // one.
    ResetEvent(g_exit_event);
    ResetEvent(g_guard_gone);
    handle_wait(machine).watch(g_exit_event, [] { exit_by_signal(); });
    // Set before the handler is registered, as on_console_event() turns events away while it is
    // false.
    g_guarded = true;
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
        // The destructor will not run after this throw, so the flag and the watch are undone here.
        g_guarded = false;
        handle_wait(machine).unwatch(g_exit_event);
        throw std::runtime_error("cannot catch the console's events: " + last_win32_reason());
    }
}

SignalGuard::~SignalGuard() {
    handle_wait(impl_->machine).unwatch(g_exit_event);
    SetEvent(g_guard_gone);  // the orderly exit has ended: no emergency
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_guarded = false;
}

std::string signal_name(int signo) {
    switch (signo) {
        case kSigHup:
            return "SIGHUP";
        case kSigInt:
            return "SIGINT";
        case kSigTerm:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signo);
    }
}

unsigned long wait_or_exit(void* const* handles, unsigned long count, unsigned long timeout_ms) {
    if (!g_guarded.load()) return WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
    std::vector<HANDLE> all(handles, handles + count);
    // The exit event goes last, so results for the caller's handles keep their indexes; with 2
    // handles it is WAIT_OBJECT_0 + 2. It takes one of the 64 places a wait has, leaving the
    // caller 63. If a caller's handle is signalled too, that one is reported first, and the event
    // stays set for the next wait.
    all.push_back(g_exit_event);
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), FALSE, timeout_ms);
    if (result == WAIT_OBJECT_0 + count) exit_by_signal();
    return result;
}

void set_emergency_console_restore(void* screen_buffer, void* input, unsigned long input_mode) {
    // The mode is stored before the input handle, so a handler thread that sees the handle also
    // finds its mode.
    g_restore_mode = input_mode;
    g_restore_input = input;
    g_restore_screen = screen_buffer;
}

// A null handle makes emergency_restore() skip that part; the mode can stay, as it is read only
// with an input handle.
void clear_emergency_console_restore() {
    g_restore_screen = nullptr;
    g_restore_input = nullptr;
}

}  // namespace host
