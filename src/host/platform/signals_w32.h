#pragma once
// The console's events as the program's signals (Windows): see signals.h.
//
// The console calls its control handler on a thread of its own. The handler
// only notes the event and sets an event object that the machine's wait
// watches, so the program ends on its own thread, through its orderly exit,
// as on a POSIX system. Should that exit not come within kExitWithinMs (the
// program blocked in a call that no event ends, such as opening a device), the
// handler puts the console back as registered and ends the process itself,
// with the same status. A closed console ends every process in it once its
// handler returns, so for that event the handler waits for the orderly exit
// to end the program first.
#include "host/platform/signals.h"

namespace host {

// The signal numbers, as on POSIX systems (Windows' C library has no SIGHUP).
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

// The signal a console control event stands for, 0 for none.
int signal_of_console_event(unsigned long event);

// WaitForMultipleObjects (any of `handles`), except that a console event
// caught by the SignalGuard ends the wait at once by throwing
// pc::ProgramExit{128 + signal number}. Without a guard it is
// WaitForMultipleObjects. Returns its result.
unsigned long wait_or_exit(void* const* handles, unsigned long count, unsigned long timeout_ms);

// What the handler puts back before it ends the process: the screen buffer
// to make active again, the console input's mode. Set while a screen is
// shown.
void set_emergency_console_restore(void* screen_buffer, void* input, unsigned long input_mode);
void clear_emergency_console_restore();

}  // namespace host
