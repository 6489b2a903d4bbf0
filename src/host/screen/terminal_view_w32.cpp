// The machine's text screen in a Windows console (see terminal_view.h).
//
// The screen is drawn into a screen buffer of its own, made active while it
// is shown, so the user's console is as it was afterwards, with the last
// screen's text written into it. The user's buffer is reached through a
// handle of its own (CONOUT$ opened while it is active): under Wine the
// standard output handle follows whichever buffer is active, so setting our
// buffer's cursor through it would hide the user's, and making "it" active
// again would change nothing. The PC's cells map onto CHAR_INFO: the
// glyph as its Unicode character, the attribute byte as the console
// attribute. Keys come from ReadConsoleInput, watched through the console
// input handle in the machine's wait; a window smaller than 80x25 shows a
// message instead, as on POSIX systems, and a resize (the console's event,
// or a window size that changed) redraws at most once per kResizeGap.
#include "host/screen/terminal_view_w32.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/platform/handle_wait_w32.h"
#include "host/platform/signals_w32.h"
#include "host/screen/cp437.h"
#include "host/screen/terminal_view_impl.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/speaker.h"

namespace host {

namespace {

constexpr int kColumns = pc::TextScreen::kColumns;
constexpr int kRows = pc::TextScreen::kRows;

bool is_blank(std::uint8_t ch) {
    return ch == ' ' || ch == 0 || ch == 0xFF;
}

std::wstring to_utf16(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

void write_console(HANDLE out, const std::wstring& text) {
    DWORD written = 0;
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 4096));
        if (!WriteConsoleW(out, text.data() + done, chunk, &written, nullptr) || written == 0)
            return;  // nowhere to show it
        done += written;
    }
}

// Our buffer, blank in black on black. Done before the user's buffer is made
// active again: Wine draws a console in a terminal as a stream of colour
// changes and leaves out the change to the plain colours (light grey on
// black) when only the background differs, so the user's buffer would come
// back on the last background drawn. From black on black it is a change of
// the foreground, which Wine makes with a full reset. On Windows the user
// sees nothing of it: the buffer is given up at once.
void blank_in_black(HANDLE screen) {
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = 0x00;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(kColumns * kRows), blank);
    SMALL_RECT area{0, 0, static_cast<SHORT>(kColumns - 1), static_cast<SHORT>(kRows - 1)};
    WriteConsoleOutputW(screen, cells.data(), COORD{kColumns, kRows}, COORD{0, 0}, &area);
}

// Whether the cell at `column` of a row is to be drawn after a plain one
// (light grey on black) in its place. Wine, drawing a console in a
// terminal, makes a change to a light grey foreground with a full reset of
// the colours and leaves the background out when it did not change: light
// grey text on blue after yellow on blue came out on black, and so did
// everything after it up to the next change of background. After a plain
// cell the background is a change, and is drawn. On Windows the plain cell
// is overwritten at once, within the same refresh.
bool wants_plain_before(const CHAR_INFO* row, int column) {
    const WORD attribute = row[column].Attributes;
    constexpr WORD kLightGrey = 0x07;
    if ((attribute & 0x0F) != kLightGrey || (attribute & 0xF0) == 0) return false;
    return column == 0 || row[column - 1].Attributes != attribute;
}

// Columns [from, to) of `row` (0-based), which holds the whole row.
void write_cells(HANDLE screen, const CHAR_INFO* row, int line, int from, int to) {
    if (to <= from) return;
    SMALL_RECT area{static_cast<SHORT>(from), static_cast<SHORT>(line), static_cast<SHORT>(to - 1),
                    static_cast<SHORT>(line)};
    WriteConsoleOutputW(screen, row, COORD{kColumns, 1}, COORD{static_cast<SHORT>(from), 0}, &area);
}

std::int64_t now_ms() {
    return static_cast<std::int64_t>(GetTickCount64());
}

}  // namespace

std::optional<pc::Key> key_from_console(unsigned virtual_key, wchar_t character) {
    struct Named {
        unsigned vk;
        pc::Key key;
    };
    static const Named kNamed[] = {
        {VK_UP, pc::keys::up}, {VK_DOWN, pc::keys::down},    {VK_LEFT, {0, 75}},
        {VK_RIGHT, {0, 77}},   {VK_HOME, {0, 71}},           {VK_END, {0, 79}},
        {VK_PRIOR, {0, 73}},   {VK_NEXT, {0, 81}},           {VK_INSERT, {0, 82}},
        {VK_DELETE, {0, 83}},  {VK_RETURN, pc::keys::enter}, {VK_ESCAPE, pc::keys::escape},
        {VK_BACK, {8, 0x0E}},  {VK_TAB, {9, 0x0F}},          {VK_F11, {0, 0x85}},
        {VK_F12, {0, 0x86}},
    };
    for (const Named& n : kNamed) {
        if (n.vk == virtual_key) return n.key;
    }
    if (virtual_key >= VK_F1 && virtual_key <= VK_F10)
        return pc::Key{0, static_cast<std::uint8_t>(59 + virtual_key - VK_F1)};
    // Printables and the other control characters (Ctrl+letter) as their code.
    if (character >= 1 && character <= 0x7E)
        return pc::Key{static_cast<std::uint8_t>(character), 0};
    return std::nullopt;
}

std::uint16_t console_attribute(std::uint8_t attribute, bool blank) {
    constexpr int kLightGrey = 7;
    const int background = (attribute >> 4) & 0x07;
    const int foreground = blank ? (background == kLightGrey ? 0 : background) : attribute & 0x0F;
    return static_cast<std::uint16_t>(background << 4 | foreground);
}

struct ConsoleView final : TerminalView::Impl {
    using Impl::Impl;

    void start() override;
    void stop() override;
    void redraw_all() override;
    void update() override;
    void ring() override;
    void write_text(const std::string& utf8) override;
    void on_input();
    void check_size();
    bool window_resized() const;
    void draw_rows(int first, int last);
    void place_cursor();
    void show_too_small();

    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE original = INVALID_HANDLE_VALUE;  // the user's screen buffer, opened by us
    CONSOLE_CURSOR_INFO original_cursor{};
    HANDLE screen = INVALID_HANDLE_VALUE;  // ours, while shown
    DWORD input_mode = 0;
    int window_columns = 0;
    int window_rows = 0;
    bool too_small = false;
    bool resize_pending = false;
    MinGap resizes{TerminalView::kResizeGap};
    bool blink_off = false;  // the blinking cells are blank now
    int cursor_state = -1;
    std::uint64_t drawn_version = 0;
    pc::Cell shown[kRows][kColumns];
};

void ConsoleView::update() {
    // A window resized over a larger buffer (ours, while the window is
    // under 80x25) changes no buffer size, so no event tells it: the size is
    // looked at too, as often as a resize may be drawn.
    if (resizes.allow(machine.now()) && (resize_pending || window_resized())) {
        resize_pending = false;
        check_size();
        redraw_all();
        return;
    }
    const std::uint64_t version = machine.screen().version();
    const bool off = (now_ms() / kBlinkHalfPeriodMs) % 2 == 1;
    if (off != blink_off) {
        blink_off = off;
        bool blinking = false;
        for (const auto& row : shown) {
            for (const pc::Cell& cell : row) blinking = blinking || (cell.attr & 0x80) != 0;
        }
        if (blinking) {
            redraw_all();
            return;
        }
    }
    if (version != drawn_version) {
        int first = kRows + 1;
        int last = 0;
        for (int row = 1; row <= kRows; ++row) {
            for (int column = 1; column <= kColumns; ++column) {
                if (machine.screen().at(column, row) == shown[row - 1][column - 1]) continue;
                first = std::min(first, row);
                last = std::max(last, row);
                break;
            }
        }
        drawn_version = version;
        if (last != 0 && !too_small) draw_rows(first, last);
        place_cursor();
    }
}

void ConsoleView::start() {
    std::fflush(stdout);
    input = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(input, &input_mode)) {
        failed = true;
        return;
    }
    original = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (original == INVALID_HANDLE_VALUE || !GetConsoleCursorInfo(original, &original_cursor)) {
        if (original != INVALID_HANDLE_VALUE) CloseHandle(original);
        original = INVALID_HANDLE_VALUE;
        failed = true;
        return;
    }
    screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE || !SetConsoleActiveScreenBuffer(screen)) {
        if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
        screen = INVALID_HANDLE_VALUE;
        CloseHandle(original);
        original = INVALID_HANDLE_VALUE;
        failed = true;
        return;
    }
    set_emergency_console_restore(original, input, input_mode);
    // Keys one by one, Ctrl+C as the console's event (the orderly exit), the
    // window's size changes as events; no echo, no line editing, no mouse,
    // and no quick edit, whose selection would stop the program's output.
    SetConsoleMode(input, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    started = true;
    blink_off = (now_ms() / kBlinkHalfPeriodMs) % 2 == 1;
    check_size();
    handle_wait(machine).watch(input, [this] { on_input(); });
}

void ConsoleView::stop() {
    if (!started) return;
    handle_wait(machine).unwatch(input);
    blank_in_black(screen);
    SetConsoleActiveScreenBuffer(original);
    SetConsoleCursorInfo(original, &original_cursor);
    SetConsoleMode(input, input_mode);
    clear_emergency_console_restore();
    CloseHandle(screen);
    screen = INVALID_HANDLE_VALUE;
    started = false;
    write_console(original, to_utf16(screen_text(machine.screen())));
    CloseHandle(original);
    original = INVALID_HANDLE_VALUE;
}

void ConsoleView::on_input() {
    INPUT_RECORD records[64];
    DWORD pending = 0;
    // Every record is taken, key or not: the handle stays signalled while
    // any waits.
    while (GetNumberOfConsoleInputEvents(input, &pending) && pending > 0) {
        DWORD got = 0;
        if (!ReadConsoleInputW(input, records, 64, &got) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                resize_pending = true;  // drawn at the idle, at most once per kResizeGap
                continue;
            }
            if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
            const auto key = key_from_console(r.Event.KeyEvent.wVirtualKeyCode,
                                              r.Event.KeyEvent.uChar.UnicodeChar);
            if (!key) continue;
            for (WORD n = 0; n < std::max<WORD>(1, r.Event.KeyEvent.wRepeatCount); ++n)
                machine.keyboard().press(*key);
        }
    }
}

void ConsoleView::check_size() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) return;
    window_columns = info.srWindow.Right - info.srWindow.Left + 1;
    window_rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    // No room to scroll: the buffer as large as the window, at least 80x25.
    const COORD size{static_cast<SHORT>(std::max(window_columns, kColumns)),
                     static_cast<SHORT>(std::max(window_rows, kRows))};
    if (info.dwSize.X != size.X || info.dwSize.Y != size.Y)
        SetConsoleScreenBufferSize(screen, size);
    too_small = window_columns < kColumns || window_rows < kRows;
}

bool ConsoleView::window_resized() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) return false;
    return info.srWindow.Right - info.srWindow.Left + 1 != window_columns ||
           info.srWindow.Bottom - info.srWindow.Top + 1 != window_rows;
}

void ConsoleView::redraw_all() {
    drawn_version = machine.screen().version();
    if (too_small) {
        show_too_small();
        return;
    }
    draw_rows(1, kRows);
    place_cursor();
}

// Rows first..last (1-based) as they are now, a row a write.
void ConsoleView::draw_rows(int first, int last) {
    CHAR_INFO cells[kColumns];
    for (int row = first; row <= last; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const pc::Cell cell = machine.screen().at(column, row);
            shown[row - 1][column - 1] = cell;
            const bool hidden = blink_off && (cell.attr & 0x80) != 0;
            const bool blank = is_blank(cell.ch) || hidden;
            CHAR_INFO& out = cells[column - 1];
            out.Char.UnicodeChar = static_cast<WCHAR>(blank ? U' ' : cp437_to_unicode(cell.ch));
            out.Attributes = console_attribute(cell.attr, blank);
        }
        int from = 0;
        for (int column = 0; column < kColumns; ++column) {
            if (!wants_plain_before(cells, column)) continue;
            write_cells(screen, cells, row - 1, from, column);
            CHAR_INFO plain = cells[column];
            plain.Attributes = 0x07;
            SMALL_RECT at{static_cast<SHORT>(column), static_cast<SHORT>(row - 1),
                          static_cast<SHORT>(column), static_cast<SHORT>(row - 1)};
            WriteConsoleOutputW(screen, &plain, COORD{1, 1}, COORD{0, 0}, &at);
            from = column;
        }
        write_cells(screen, cells, row - 1, from, kColumns);
    }
}

void ConsoleView::place_cursor() {
    const pc::TextScreen& s = machine.screen();
    const int state = visibility_of(s.cursor_shape());
    if (state != cursor_state) {
        CONSOLE_CURSOR_INFO cursor{state == 2 ? 100u : 25u, state != 0 ? TRUE : FALSE};
        SetConsoleCursorInfo(screen, &cursor);
        cursor_state = state;
    }
    if (pc::TextScreen::in_range(s.cursor_column(), s.cursor_row())) {
        SetConsoleCursorPosition(screen, COORD{static_cast<SHORT>(s.cursor_column() - 1),
                                               static_cast<SHORT>(s.cursor_row() - 1)});
    }
}

void ConsoleView::show_too_small() {
    const std::string message =
        too_small_message(options.program_name, "console window", window_columns, window_rows);
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = 0x07;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(kColumns * kRows), blank);
    // In the window's width: the buffer's columns past it are out of sight.
    std::size_t at = 0;
    for (const std::string& line :
         lines_within(message, std::min(window_columns, kColumns), std::min(window_rows, kRows))) {
        const std::wstring text = to_utf16(line);
        for (std::size_t i = 0; i < text.size() && i < std::size_t{kColumns}; ++i)
            cells[at + i].Char.UnicodeChar = text[i];
        at += std::size_t{kColumns};
    }
    SMALL_RECT area{0, 0, static_cast<SHORT>(kColumns - 1), static_cast<SHORT>(kRows - 1)};
    WriteConsoleOutputW(screen, cells.data(), COORD{kColumns, kRows}, COORD{0, 0}, &area);
    CONSOLE_CURSOR_INFO cursor{25, FALSE};
    SetConsoleCursorInfo(screen, &cursor);
    cursor_state = 0;
}

void ConsoleView::ring() {
    write_console(started ? screen : GetStdHandle(STD_OUTPUT_HANDLE), L"\a");
}

void ConsoleView::write_text(const std::string& utf8) {
    write_console(GetStdHandle(STD_OUTPUT_HANDLE), to_utf16(utf8));
}

// --- the view and the terminal it needs ----------------------------------

std::shared_ptr<TerminalView::Impl> make_terminal_view(pc::Machine& machine,
                                                       TerminalView::Options options) {
    return std::make_shared<ConsoleView>(machine, std::move(options));
}

bool TerminalView::terminal_available() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

}  // namespace host
