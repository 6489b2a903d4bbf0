// The menus: main menu, port setup with the port and baud-rate selections,
// and the checksum query. They share one key loop: the current item is drawn
// highlighted before every key, letters count in either case, the arrows
// move the highlight with wrap-around, and any other key is ignored.
#include "loader/hvld_men_menus.h"

#include <cctype>
#include <cstdlib>

#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_records.h"
#include "loader/ld_codes.h"
#include "loader/parser_chksum.h"
#include "pc/dos.h"

// Runs the menus as nested key loops: LoaderMainMenu calls an item's function through a table, and
// PortSetupMenu does the same one level down. The index of the highlighted item selects the table
// entry, so item texts, tables and the letter cases must keep the same order. Choices end up in
// Config, portID and LdBaudRate, which the port line on row 8 reads back. A function's result
// tells the main menu whether to redraw itself or to return to its caller.
const char* const MainMenuItem[kMainMenuItems] = {"S) Port (S)etup   ", "L) Start (L)oading",
                                                  "C) Application (C)hecksum"};
const char* const PortSetupMenuItem[kPortSetupMenuItems] = {"P) Selecting PC Serial (P)ort",
                                                            "B) Selecting (B)aud Rate     "};
const char* const PortItem[kPortItems] = {" 1) COM1 PORT  ", " 2) COM2 PORT  "};
const char* const BaudRateItem[kBaudRateItems] = {" 1) 9600   ", " 2) 19200  ", " 3) 38400  ",
                                                  " 4) 57600  ", " 5) 115200 "};
// Parallel to BaudRateItem: ChooseBaudRate converts the text at the chosen item's index into the
// rate.
const char* const BaudRateTable[kBaudRateItems] = {"9600", "19200", "38400", "57600", "115200"};
const char* const key_note_head[3] = {"ENTER", "ESC", "Q"};

// Indexed by the highlighted item: 0 for S, 1 for L, 2 for C.
const MENU_ITEM_FUNCTION MainMenuSelection[kMainMenuItems] = {PortSetupMenu, LoaderMenu,
                                                              CheckSumMenu};
const MENU_ITEM_FUNCTION PortSetupSelection[kPortSetupMenuItems] = {SelectCommPort, BaudRateMenu};

namespace {

// KEY_IGNORED is negative so that it matches no character a menu tests for.
enum { KEY_ENTER = 13, KEY_ESC = 27, KEY_IGNORED = -1 };
// The second byte getch delivers for the arrow keys. MenuUpDown compares with the same 72 for up.
constexpr int kScanUp = 72, kScanDown = 80;
// An arrow read by ReadMenuKey: this bit over its scan code.
constexpr int kArrowBit = 0x100;

enum { HEAD_ENTER = 0, HEAD_ESC = 1, HEAD_Q = 2 };

constexpr std::uint16_t kTitleRow = 7;
constexpr std::uint16_t kInfoRow = 8;
constexpr std::uint16_t kKeyNoteRow = 16;
// Column 16 is the first one inside the frame, so the 48 cells of blank_line end at column 63,
// just before its right side.
constexpr std::uint16_t kInnerCol = 16;
// The rows between the separators at 9 and 15.
constexpr std::uint16_t kInnerFirstRow = 10, kInnerLastRow = 14;

constexpr std::uint8_t kMainRow = 11, kMainCol = 30;
constexpr std::uint8_t kPortSetupRow = 11, kPortSetupCol = 27;
constexpr std::uint8_t kPortRow = 11, kPortCol = 30;
// The five rates need all of rows 10 to 14, hence the earlier start than in the other menus.
constexpr std::uint8_t kBaudRow = 10, kBaudCol = 33;
constexpr std::uint8_t kChkSumRow = 11, kChkSumCol = 27;

// Waits for a key: a letter in upper case, an arrow as kArrowBit | scan
// code, KEY_IGNORED for any other extended key.
int ReadMenuKey() {
    // A first byte of 0 announces an extended key, whose scan code follows. It has to be fetched
    // here: left unread, the down arrow's 80 would come back as the letter 'P' and open the port
    // selection.
    const int key = pc::getch();
    if (key != 0) return std::toupper(key);
    const int scan = pc::getch();
    if (scan == kScanUp || scan == kScanDown) return kArrowBit | scan;
    return KEY_IGNORED;
}

// KEY_IGNORED is -1 with all bits set, so the bit test alone would take it for an arrow.
bool IsArrow(int key) {
    return key != KEY_IGNORED && (key & kArrowBit) != 0;
}

// Drops the marker bit: 0x148 becomes 0x48, which is 72, the up arrow.
int ArrowScan(int key) {
    return key & 0xFF;
}

// Solid blocks show the foreground of color_4, the same colour as the background of color_11, so
// item text blends into the cleared area.
void BlankInnerRows() {
    for (std::uint16_t row = kInnerFirstRow; row <= kInnerLastRow; ++row)
        dsp_line(blank_line, row, kInnerCol, color_4);
}

void DrawItems(const char* const* items, int count, std::uint8_t row, std::uint8_t col) {
    for (int i = 0; i < count; ++i)
        dsp_line(items[i], static_cast<std::uint16_t>(row + i), col, color_11);
}

void DrawKeyNote(const char* note, std::uint16_t col) {
    dsp_line(note, kKeyNoteRow, col, color_11);
}

// Overwrites a word inside the key note, so the column must be the note's column plus the word's
// offset. In the main menu the note starts at 22 and ENTER is at offset 7, giving 29.
void DrawKeyHead(int head, std::uint16_t col) {
    dsp_line(key_note_head[head], kKeyNoteRow, col, color_17);
}

// cur must be a valid index. Drawing the item again in color_11, as DrawItems does, removes the
// highlight.
void Highlight(const char* const* items, int cur, std::uint8_t row, std::uint8_t col) {
    dsp_line(items[cur], static_cast<std::uint16_t>(row + cur), col, color_12);
}

// What a menu's inner area shows: its title, its items, and the key-note
// line with two key names drawn over it.
struct MENU_TEXT {
    const char* text;
    std::uint16_t col;
};
struct KEY_HEAD {
    int head;  // HEAD_ENTER, HEAD_ESC or HEAD_Q
    std::uint16_t col;
};
// Holds the fixed parts of a menu; the start position of its items is passed to DrawMenu
// separately, because the key loops need the same position for the highlight.
struct MENU_LAYOUT {
    MENU_TEXT title;
    const char* const* items;
    int item_count;
    MENU_TEXT key_note;
    KEY_HEAD heads[2];
};

const MENU_LAYOUT kMainMenu = {
    .title = {" PROGRAM LOADER MAIN MENU ", 27},
    .items = MainMenuItem,
    .item_count = kMainMenuItems,
    .key_note = {"      <ENTER = Go>,  <Q = Quit>  ", 22},
    .heads = {{HEAD_ENTER, 29}, {HEAD_Q, 44}},
};
const MENU_LAYOUT kPortSetupMenu = {
    .title = {"PORT SETUP MENU ", 30},
    .items = PortSetupMenuItem,
    .item_count = kPortSetupMenuItems,
    .key_note = {"   <ENTER = Go>,  <ESC = Back to Main Menu>  ", 18},
    .heads = {{HEAD_ENTER, 22}, {HEAD_ESC, 37}},
};
const MENU_LAYOUT kCommPortMenu = {
    .title = {"PC SERIAL PORT SELECTION ", 27},
    .items = PortItem,
    .item_count = kPortItems,
    .key_note = {"   <ENTER = Select>,  <ESC = Cancel> ", 22},
    .heads = {{HEAD_ENTER, 26}, {HEAD_ESC, 45}},
};
const MENU_LAYOUT kBaudRateMenu = {
    .title = {"BAUD RATE SETUP MENU ", 30},
    .items = BaudRateItem,
    .item_count = kBaudRateItems,
    .key_note = {"   <ENTER = Selected>,  <ESC = Cancel> ", 20},
    .heads = {{HEAD_ENTER, 24}, {HEAD_ESC, 45}},
};

// Expects the box to be on the screen already and leaves the highlight to the key loop. The key
// note goes before the heads, which would otherwise be overwritten by it.
void DrawMenu(const MENU_LAYOUT& menu, std::uint8_t row, std::uint8_t col) {
    dsp_line(menu.title.text, kTitleRow, menu.title.col, color_5);
    BlankInnerRows();
    DrawItems(menu.items, menu.item_count, row, col);
    DrawKeyNote(menu.key_note.text, menu.key_note.col);
    for (const KEY_HEAD& key : menu.heads) DrawKeyHead(key.head, key.col);
}

// The port line's text. COM3 and COM4 (from the command line or the record
// file) are named like the others; a number outside 1 to 4 shows "COM?".
const char* PortText(int CommPort) {
    // Each text is 24 characters long, so drawn from column 24 it ends just before the rate at
    // column 48.
    switch (CommPort) {
        case 1:
            return "PORT = COM1  BAUDRATE = ";
        case 2:
            return "PORT = COM2  BAUDRATE = ";
        case 3:
            return "PORT = COM3  BAUDRATE = ";
        case 4:
            return "PORT = COM4  BAUDRATE = ";
        default:
            return "PORT = COM?  BAUDRATE = ";
    }
}

void DrawMainMenu(const CONFIG_PARAMS* Config) {
    build_menu_box(2);
    DispMainMenu(kMainRow, kMainCol);
    DispPortSetupInfo(Config);
}

void DrawPortSetupMenu(const CONFIG_PARAMS* Config) {
    build_menu_box(2);
    DispPortSetupMenu(kPortSetupRow, kPortSetupCol);
    DispPortSetupInfo(Config);
}

// Choosing port n. Switching is skipped only when n is the port open now;
// after a failed switch (portID negative) choosing the port again retries
// the open.
int ChooseCommPort(CONFIG_PARAMS* Config, int n) {
    if (n != Config->CommPort || portID != n) {
        // change_com_port gives back the old port before opening the new one, and portID takes its
        // result, so a failed open is remembered there.
        portID = change_com_port(portID, n, Config->BaudRate);
        // Stored even when the open failed: the port line then names the port asked for, while
        // portID differs from it and allows the retry.
        Config->CommPort = static_cast<std::int16_t>(n);
    }
    DispPortSetupInfo(Config);
    return 1;
}

int ChooseBaudRate(CONFIG_PARAMS* Config, int item) {
    // Must come before the redraw, because DispPortSetupInfo takes the rate from LdBaudRate and
    // not from Config. Item 4 gives "115200", thus 115200.
    LdBaudRate = static_cast<std::uint32_t>(std::strtoul(BaudRateTable[item], nullptr, 10));
    DispPortSetupInfo(Config);
    Config->BaudRate = LdBaudRate;
    return 1;
}

}  // namespace

void DispPortSetupInfo(const CONFIG_PARAMS* Config) {
    // The row is cleared first because rates differ in length: 9600 written over 115200 would read
    // 960000.
    dsp_line(blank_line, kInfoRow, kInnerCol, color_4);
    dsp_line(PortText(Config->CommPort), kInfoRow, 24, color_5);
    dsp_data(LdBaudRate, kInfoRow, 48, color_5, "%ld");
}

void DispMainMenu(std::uint8_t StartRow, std::uint8_t StartCol) {
    DrawMenu(kMainMenu, StartRow, StartCol);
}

void DispPortSetupMenu(std::uint8_t start_line, std::uint8_t start_col) {
    DrawMenu(kPortSetupMenu, start_line, start_col);
}

void CommPortMenu(std::uint8_t start_row, std::uint8_t start_col) {
    DrawMenu(kCommPortMenu, start_row, start_col);
}

void DispBaudRateMenu(std::uint8_t start_row, std::uint8_t start_col) {
    DrawMenu(kBaudRateMenu, start_row, start_col);
}

void SelectBaudRate(int cur_sel, std::uint8_t start_row, std::uint8_t start_col) {
    dsp_line(BaudRateItem[cur_sel], static_cast<std::uint16_t>(start_row + cur_sel), start_col,
             color_11);
}

// The highlight is drawn at the top of each pass, so an arrow merely changes cur and continues. A
// letter sets cur and starts the item at once, without ENTER. After an item returns nonzero, cur
// is kept and the highlight reappears on the item just used.
void LoaderMainMenu(CONFIG_PARAMS* Config, int State) {
    int cur = 0;
    DrawMainMenu(Config);
    for (;;) {
        Highlight(MainMenuItem, cur, kMainRow, kMainCol);
        const int key = ReadMenuKey();
        if (IsArrow(key)) {
            cur = MenuUpDown(cur, ArrowScan(key), kMainMenuItems, MainMenuItem, kMainRow, kMainCol);
            continue;
        }
        switch (key) {
            case 'S':
                cur = 0;
                break;
            case 'L':
                cur = 1;
                break;
            case 'C':
                cur = 2;
                break;
            case KEY_ENTER:
                break;
            case 'Q':
                // Has to be set before CleanExit, which ends the program with the status found in
                // ExitStatus.
                ExitStatus = EXIT_OK;
                CleanExit(1);
                return;
            default:
                continue;
        }
        // 0 hands control back to the caller of the main menu. Otherwise the item's function may
        // have drawn over the screen, so the whole menu is drawn again.
        if (MainMenuSelection[cur](Config, State) == 0) return;
        DrawMainMenu(Config);
    }
}

// The sub-menus' results are not used: after either one the menu is redrawn and the loop goes on,
// until ESC returns 1 and the main menu stays active.
int PortSetupMenu(CONFIG_PARAMS* Config, int State) {
    int cur = 0;
    DrawPortSetupMenu(Config);
    for (;;) {
        Highlight(PortSetupMenuItem, cur, kPortSetupRow, kPortSetupCol);
        const int key = ReadMenuKey();
        if (IsArrow(key)) {
            cur = MenuUpDown(cur, ArrowScan(key), kPortSetupMenuItems, PortSetupMenuItem,
                             kPortSetupRow, kPortSetupCol);
            continue;
        }
        switch (key) {
            case 'P':
                cur = 0;
                break;
            case 'B':
                cur = 1;
                break;
            case KEY_ENTER:
                break;
            case KEY_ESC:
                return 1;
            default:
                continue;
        }
        PortSetupSelection[cur](Config, State);
        DrawPortSetupMenu(Config);
        // Whatever the sub-menu did, the settings in force are remembered.
        SaveLdRecFile(kLdRecFileName, Config->CommPort, Config->BaudRate);
    }
}

// The highlight starts on COM1 whichever port is set. ESC returns without touching Config or
// portID.
int SelectCommPort(CONFIG_PARAMS* Config, int) {
    int cur = 0;
    build_menu_box(2);
    CommPortMenu(kPortRow, kPortCol);
    DispPortSetupInfo(Config);
    for (;;) {
        Highlight(PortItem, cur, kPortRow, kPortCol);
        const int key = ReadMenuKey();
        if (IsArrow(key)) {
            cur = MenuUpDown(cur, ArrowScan(key), kPortItems, PortItem, kPortRow, kPortCol);
            continue;
        }
        switch (key) {
            case '1':
                return ChooseCommPort(Config, 1);
            case '2':
                return ChooseCommPort(Config, 2);
            case KEY_ENTER:
                // Items count from 0 and ports from 1, so the first item is COM1.
                return ChooseCommPort(Config, cur + 1);
            case KEY_ESC:
                return 1;
            default:
                break;
        }
    }
}

// Works out the wrap-around itself instead of calling MenuUpDown: up from item 0 goes to 4, and
// down from 4 gives 5 % 5 = 0. SelectBaudRate has to run before cur changes, since it takes the
// highlight off the old item.
int BaudRateMenu(CONFIG_PARAMS* Config, int) {
    int cur = 0;
    build_menu_box(2);
    DispBaudRateMenu(kBaudRow, kBaudCol);
    DispPortSetupInfo(Config);
    for (;;) {
        Highlight(BaudRateItem, cur, kBaudRow, kBaudCol);
        const int key = ReadMenuKey();
        if (IsArrow(key)) {
            SelectBaudRate(cur, kBaudRow, kBaudCol);
            if (ArrowScan(key) == kScanUp)
                cur = cur == 0 ? kBaudRateItems - 1 : cur - 1;
            else
                cur = (cur + 1) % kBaudRateItems;
            continue;
        }
        // The digits map straight to indexes: '3' - '1' is 2, the rate 38400. KEY_IGNORED fails
        // all three tests and the loop waits again.
        if (key >= '1' && key < '1' + kBaudRateItems) return ChooseBaudRate(Config, key - '1');
        if (key == KEY_ENTER) return ChooseBaudRate(Config, cur);
        if (key == KEY_ESC) return 1;
    }
}

// Draws no key note; CheckSumMenu adds its own once the exchange is over, and CheckSumQuery does
// without one.
void DispCheckSumMenu() {
    build_menu_box(2);
    BlankInnerRows();
    dsp_line("QUERY APPLICATION CHECKSUM MENU ", kTitleRow, 23, color_5);
    dsp_line("Application Checksum: ", kChkSumRow, kChkSumCol, color_11);
}

// Passes on the result of the exchange unchanged and does not reset the output window afterwards.
int CheckSumQuery(CONFIG_PARAMS* Config) {
    DispCheckSumMenu();
    return AppChkSumExchange(kChkSumRow, kChkSumCol, Config);
}

// The exchange runs to its end before the key note appears. The result 1 keeps the main menu
// running, which then repaints the box.
int CheckSumMenu(CONFIG_PARAMS* Config, int) {
    DispCheckSumMenu();
    const int result = ProcQueryAppChkSum(kChkSumRow, kChkSumCol, Config);

    // Needed before the key note: positions count from the window, so in one that starts at column
    // 2 the note would land a column too far right.
    pc::window(1, 1, 80, 25);  // the reply messages may have narrowed it
    DrawKeyNote("                  <ESC = Back to Main Menu>  ", 18);
    DrawKeyHead(HEAD_ESC, 37);
    if (result != KEY_ESC) WaitForEscKey();  // 27: ESC was pressed already
    return 1;
}
