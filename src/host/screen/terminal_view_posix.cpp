#include "host/screen/terminal_view_posix.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform/fd_wait_posix.h"
#include "host/platform/signals_posix.h"
#include "host/screen/cp437.h"
#include "host/screen/terminal_view_impl.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/speaker.h"

// Last: its macros must not reach the headers above.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace host {
namespace {

constexpr int kColumns = pc::TextScreen::kColumns;
constexpr int kRows = pc::TextScreen::kRows;

// PC colour order (blue first) to the terminal library's (red first).
constexpr int kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// What takes the terminal out of the screen: attributes off, the cursor
// shown, the keypad's normal mode, the normal screen back. For an exit from a
// signal handler, which cannot call the terminal library.
std::string leave_codes() {
    std::string out;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        const char* code = tigetstr(name);
        if (code != nullptr && code != reinterpret_cast<const char*>(-1)) out += code;
    }
    return out;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to show it
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

CellStyle cell_style(std::uint8_t attribute) {
    return CellStyle{kCursesColour[attribute & 0x07], kCursesColour[(attribute >> 4) & 0x07],
                     (attribute & 0x08) != 0, (attribute & 0x80) != 0};
}

MonoStyle mono_style(std::uint8_t attribute) {
    constexpr std::uint8_t kGreenOfBackground = 0x20;
    return MonoStyle{(attribute & kGreenOfBackground) != 0, (attribute & 0x08) != 0,
                     (attribute & 0x80) != 0};
}

std::optional<pc::Key> key_from_curses(int code) {
    struct Named {
        int code;
        pc::Key key;
    };
    static const Named kNamed[] = {
        {KEY_UP, pc::keys::up},
        {KEY_DOWN, pc::keys::down},
        {KEY_LEFT, {0, 75}},
        {KEY_RIGHT, {0, 77}},
        {KEY_HOME, {0, 71}},
        {KEY_END, {0, 79}},
        {KEY_PPAGE, {0, 73}},
        {KEY_NPAGE, {0, 81}},
        {KEY_IC, {0, 82}},
        {KEY_DC, {0, 83}},
        {KEY_ENTER, pc::keys::enter},
        {'\r', pc::keys::enter},
        {'\n', pc::keys::enter},
        {27, pc::keys::escape},
        {KEY_BACKSPACE, {8, 0x0E}},
        {127, {8, 0x0E}},
        {8, {8, 0x0E}},
        {'\t', {9, 0x0F}},
        {KEY_F(11), {0, 0x85}},
        {KEY_F(12), {0, 0x86}},
    };
    for (const Named& n : kNamed) {
        if (n.code == code) return n.key;
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        return pc::Key{0, static_cast<std::uint8_t>(59 + code - KEY_F(1))};
    }
    // Printables and the other control characters (Ctrl+letter) as their code.
    if (code >= 1 && code <= 0x7E) return pc::Key{static_cast<std::uint8_t>(code), 0};
    return std::nullopt;
}

// --- the view --------------------------------------------------------------

struct CursesView final : TerminalView::Impl {
    using Impl::Impl;

    void start() override;
    void stop() override;
    void redraw_all() override;
    void update() override;
    void ring() override;
    void write_text(const std::string& utf8) override;
    void on_input(short revents);
    void on_resize();
    void draw_changes();
    void draw_cell(int column, int row, pc::Cell cell);
    void place_cursor();
    void show_too_small();
    int pair_number(int fg, int bg) const;

    SCREEN* term = nullptr;
    std::unique_ptr<SignalPipe> winch;
    int colours = 0;      // 0 (none), 8 or 16 colours used
    int pair_offset = 0;  // 1 when there are pairs enough to leave pair 0 alone
    bool too_small = false;
    int cursor_visibility = -1;
    int empty_reads = 0;
    bool resize_pending = false;
    MinGap resizes{TerminalView::kResizeGap};
    std::uint64_t drawn_version = 0;
    pc::Cell shown[kRows][kColumns];  // what the terminal shows
};

void CursesView::update() {
    if (resize_pending && resizes.allow(machine.now())) {
        resize_pending = false;
        on_resize();
        return;
    }
    if (machine.screen().version() != drawn_version) draw_changes();
}

void CursesView::start() {
    std::fflush(stdout);
    // The glyphs need a UTF-8 character type; take the user's, else C.UTF-8.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    // Caught before the library starts, so that it leaves SIGWINCH to us.
    winch = std::make_unique<SignalPipe>(machine, std::initializer_list<int>{SIGWINCH},
                                         [this](int) { resize_pending = true; });
    termios shell_mode{};
    const bool have_shell_mode = tcgetattr(STDOUT_FILENO, &shell_mode) == 0;
    term = newterm(nullptr, stdout, stdin);
    if (term == nullptr) {
        winch.reset();
        failed = true;
        return;
    }
    set_term(term);
    if (have_shell_mode) set_emergency_terminal_restore(STDOUT_FILENO, shell_mode, leave_codes());
    cbreak();  // Ctrl+C stays SIGINT: the orderly exit
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    // A pending key must not cut a refresh short: only a change redraws.
    typeahead(-1);

    // NO_COLOR set (and not empty): the screen as a terminal without colours
    // shows it, as the convention of that variable asks.
    const char* no_colour = std::getenv("NO_COLOR");
    const bool colours_refused = no_colour != nullptr && *no_colour != '\0';
    if (!colours_refused && has_colors() && start_color() == OK && COLOR_PAIRS >= 64) {
        colours = (COLORS >= 16 && COLOR_PAIRS > 16 * 8) ? 16 : 8;
        pair_offset = COLOR_PAIRS > colours * 8 ? 1 : 0;
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < colours; ++fg) {
                const int pair = pair_number(fg, bg);
                if (pair != 0)
                    init_pair(static_cast<short>(pair), static_cast<short>(fg),
                              static_cast<short>(bg));
            }
        }
    }
    started = true;
    fd_wait(machine).watch(STDIN_FILENO, POLLIN, [this](short revents) { on_input(revents); });
}

void CursesView::stop() {
    if (!started) return;
    fd_wait(machine).unwatch(STDIN_FILENO);
    curs_set(1);
    endwin();
    clear_emergency_terminal_restore();
    delscreen(term);
    term = nullptr;
    winch.reset();
    started = false;
    write_all(STDOUT_FILENO, screen_text(machine.screen()));
}

void CursesView::on_input(short revents) {
    bool got_any = false;
    for (int code = wgetch(stdscr); code != ERR; code = wgetch(stdscr)) {
        got_any = true;
        if (code == KEY_RESIZE) {
            resize_pending = true;
        } else if (auto key = key_from_curses(code)) {
            machine.keyboard().press(*key);
        }
    }
    // A terminal that hung up stays readable with nothing to read: end
    // instead of waking up forever.
    int pending = 0;
    if (!got_any && ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) {
        ++empty_reads;
    } else {
        empty_reads = 0;
    }
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || empty_reads >= 3) {
        fd_wait(machine).unwatch(STDIN_FILENO);
        throw pc::ProgramExit{128 + SIGHUP};
    }
}

void CursesView::on_resize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resize_term(size.ws_row, size.ws_col);
    }
    redraw_all();
}

void CursesView::redraw_all() {
    too_small = LINES < kRows || COLS < kColumns;
    drawn_version = machine.screen().version();
    clearok(curscr, TRUE);
    if (too_small) {
        show_too_small();
        return;
    }
    erase();
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const pc::Cell cell = machine.screen().at(column, row);
            draw_cell(column, row, cell);
            shown[row - 1][column - 1] = cell;
        }
    }
    place_cursor();
}

void CursesView::draw_changes() {
    drawn_version = machine.screen().version();
    if (too_small) return;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const pc::Cell cell = machine.screen().at(column, row);
            pc::Cell& was = shown[row - 1][column - 1];
            if (cell == was) continue;
            draw_cell(column, row, cell);
            was = cell;
        }
    }
    place_cursor();
}

void CursesView::draw_cell(int column, int row, pc::Cell cell) {
    const CellStyle style = cell_style(cell.attr);
    const char32_t glyph = cp437_to_unicode(cell.ch);
    attr_t attrs = style.blink ? A_BLINK : A_NORMAL;
    int pair = 0;
    if (colours == 0) {
        const MonoStyle mono = mono_style(cell.attr);
        if (mono.reverse) attrs |= A_REVERSE;
        if (mono.bold) attrs |= A_BOLD;
    } else {
        int fg = style.fg;
        if (style.bright) {
            if (colours == 16) {
                fg += 8;
            } else {
                attrs |= A_BOLD;
            }
        }
        pair = pair_number(fg, style.bg);
    }
    const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, static_cast<short>(pair), nullptr);
    // The bottom-right cell is written even though the cursor cannot move
    // past it; the ERR that reports this is expected.
    mvadd_wch(row - 1, column - 1, &cc);
}

void CursesView::place_cursor() {
    const pc::TextScreen& screen = machine.screen();
    const int visibility = visibility_of(screen.cursor_shape());
    if (visibility != cursor_visibility) {
        curs_set(visibility);
        cursor_visibility = visibility;
    }
    if (pc::TextScreen::in_range(screen.cursor_column(), screen.cursor_row())) {
        move(screen.cursor_row() - 1, screen.cursor_column() - 1);
    }
    refresh();
}

// Pair 0 is the terminal's own colours and cannot be set. With only 64 pairs
// for the 8x8 colours it takes light grey on black, the plain console's
// colours, which the terminal's own are meant to be.
int CursesView::pair_number(int fg, int bg) const {
    const int index = bg * colours + fg;
    return pair_offset != 0 ? index + 1 : index ^ COLOR_WHITE;
}

void CursesView::show_too_small() {
    erase();
    const std::string message = too_small_message(options.program_name, "terminal", COLS, LINES);
    attrset(colours != 0 ? COLOR_PAIR(pair_number(COLOR_WHITE, COLOR_BLACK)) : A_NORMAL);
    int row = 0;
    for (const std::string& line : lines_within(message, COLS, LINES))
        mvaddstr(row++, 0, line.c_str());
    curs_set(0);
    cursor_visibility = 0;
    refresh();
}

void CursesView::ring() {
    if (started) {
        beep();
    } else {
        write_all(STDOUT_FILENO, "\a");
    }
}

void CursesView::write_text(const std::string& utf8) {
    write_all(STDOUT_FILENO, utf8);
}

// --- the view and the terminal it needs ----------------------------------

std::shared_ptr<TerminalView::Impl> make_terminal_view(pc::Machine& machine,
                                                       TerminalView::Options options) {
    return std::make_shared<CursesView>(machine, std::move(options));
}

bool TerminalView::terminal_available() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

}  // namespace host
