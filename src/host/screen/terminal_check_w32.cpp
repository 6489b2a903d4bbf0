#include <windows.h>

#include "host/platform/win32_error.h"
#include "host/screen/terminal_check.h"

namespace host {

// A console can always show the screen; one that cannot be asked is no
// console to draw in.
std::string unusable_terminal_reason() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return "";
    return "cannot use the console: " + last_win32_reason();
}

}  // namespace host
