/* The smallest Win32 programs that show how Wine's console, drawn in a
 * terminal, differs from a Windows console in what the terminal view relies
 * on (tests/windows/console.sh runs them under Wine in tmux):
 *
 *   console_probe std-handle  a buffer of its own made active and its cursor
 *                             hidden through it, the user's made active again
 *                             through the standard output handle: under Wine
 *                             that handle follows the active buffer, so the
 *                             user's cursor stays hidden ("cursor 0")
 *   console_probe conout      the same through CONOUT$, opened while the
 *                             user's buffer is active: the cursor comes back
 *   console_probe colours     cells yellow on blue, then light grey on blue:
 *                             under Wine the light grey ones have no blue
 *   console_probe size        the window's size, 12 times 250 ms apart: under
 *                             Wine it stays as it was when the program started,
 *                             however the terminal is resized
 *   console_probe event c|break MS COMMAND
 *                             runs COMMAND in this console, sends the console's
 *                             Ctrl+C or Ctrl+Break event after MS milliseconds
 *                             (GenerateConsoleCtrlEvent) and ends with COMMAND's
 *                             exit status: under Wine Ctrl+C arrives, Ctrl+Break
 *                             does not (nor does a key make it in a terminal:
 *                             Ctrl+\ is the terminal's SIGQUIT)
 *
 * On Windows a handle to a screen buffer names that buffer, each cell has the
 * colours written into it, and the window's size follows the window. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static HANDLE own_buffer(void) {
    HANDLE buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                              CONSOLE_TEXTMODE_BUFFER, NULL);
    SetConsoleActiveScreenBuffer(buffer);
    return buffer;
}

static void switch_back(HANDLE user) {
    HANDLE buffer = own_buffer();
    CONSOLE_CURSOR_INFO hidden = {25, FALSE};
    SetConsoleCursorInfo(buffer, &hidden);
    SetConsoleActiveScreenBuffer(user);
    CloseHandle(buffer);
    CONSOLE_CURSOR_INFO cursor;
    GetConsoleCursorInfo(user, &cursor);
    char line[64];
    snprintf(line, sizeof line, "cursor %d\n", cursor.bVisible ? 1 : 0);
    DWORD written;
    WriteConsoleA(user, line, (DWORD)strlen(line), &written, NULL);
}

static void colours(void) {
    HANDLE buffer = own_buffer();
    const WORD attributes[] = {0x1E, 0x1E, 0x17, 0x17};
    CHAR_INFO cells[4];
    for (int i = 0; i < 4; ++i) {
        cells[i].Char.UnicodeChar = i < 2 ? L'Y' : L'g';
        cells[i].Attributes = attributes[i];
    }
    SMALL_RECT area = {0, 0, 3, 0};
    WriteConsoleOutputW(buffer, cells, (COORD){4, 1}, (COORD){0, 0}, &area);
    Sleep(3000);
}

static void size(void) {
    for (int i = 0; i < 12; ++i) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);
        printf("window %dx%d\n", info.srWindow.Right - info.srWindow.Left + 1,
               info.srWindow.Bottom - info.srWindow.Top + 1);
        fflush(stdout);
        Sleep(250);
    }
}

// The event is the console's: this program takes it and goes on waiting.
static BOOL WINAPI take_event(DWORD event) {
    (void)event;
    return TRUE;
}

static int event_after(DWORD event, int ms, char* command) {
    SetConsoleCtrlHandler(take_event, TRUE);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "cannot run %s: error %lu\n", command, GetLastError());
        return 1;
    }
    Sleep((DWORD)ms);
    GenerateConsoleCtrlEvent(event, 0);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    return (int)status;
}

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "std-handle") == 0) {
        switch_back(GetStdHandle(STD_OUTPUT_HANDLE));
    } else if (strcmp(what, "conout") == 0) {
        switch_back(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL));
    } else if (strcmp(what, "colours") == 0) {
        colours();
    } else if (strcmp(what, "size") == 0) {
        size();
    } else if (strcmp(what, "event") == 0 && argc > 4) {
        const DWORD event = strcmp(argv[2], "break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
        return event_after(event, atoi(argv[3]), strstr(GetCommandLineA(), argv[4]));
    } else {
        fprintf(stderr, "usage: console_probe std-handle|conout|colours|size|event c|break MS CMD\n");
        return 2;
    }
    return 0;
}
