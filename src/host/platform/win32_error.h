#pragma once
// The reasons Windows gives for a failed call, as the user reads them.
#include <string>

namespace host {

// The system's text for a Win32 error code (GetLastError()), without its
// line end, e.g. "The system cannot find the file specified.".
std::string win32_reason(unsigned long error);
// The same for GetLastError() now.
std::string last_win32_reason();
// The errno value closest to a Win32 error code, for callers that speak
// errno (EIO for one without a match).
int errno_of_win32(unsigned long error);

}  // namespace host
