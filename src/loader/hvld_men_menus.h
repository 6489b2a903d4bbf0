#pragma once
// The main menu, the port-setup menu with its port and baud-rate selections,
// and the checksum menu. Every menu is drawn in the box of the loader screens
// and driven by single keys; the values chosen go into the configuration
// block, LdBaudRate, portID and "kxld.rec".
#include <cstdint>

#include "global/cparser.h"

// A menu item's function: nonzero to stay in the calling menu, 0 to leave it.
typedef int (*MENU_ITEM_FUNCTION)(CONFIG_PARAMS* Config, int State);

constexpr int kMainMenuItems = 3;
constexpr int kPortSetupMenuItems = 2;
constexpr int kPortItems = 2;
constexpr int kBaudRateItems = 5;

extern const char* const MainMenuItem[kMainMenuItems];
extern const char* const PortSetupMenuItem[kPortSetupMenuItems];
extern const char* const PortItem[kPortItems];
extern const char* const BaudRateItem[kBaudRateItems];
extern const char* const BaudRateTable[kBaudRateItems];
extern const char* const key_note_head[3];  // "ENTER", "ESC", "Q"

extern const MENU_ITEM_FUNCTION MainMenuSelection[kMainMenuItems];
extern const MENU_ITEM_FUNCTION PortSetupSelection[kPortSetupMenuItems];

// Returns once an item's function has returned 0 (after a load); "Q" ends
// the program (status EXIT_OK).
void LoaderMainMenu(CONFIG_PARAMS* Config, int State);

// Inner areas: title, cleared rows 10 to 14, items, key-note line.
void DispMainMenu(std::uint8_t StartRow, std::uint8_t StartCol);
void DispPortSetupMenu(std::uint8_t start_line, std::uint8_t start_col);
void CommPortMenu(std::uint8_t start_row, std::uint8_t start_col);
void DispBaudRateMenu(std::uint8_t start_row, std::uint8_t start_col);
// Row 8: the port of Config and LdBaudRate.
void DispPortSetupInfo(const CONFIG_PARAMS* Config);

// The menus; each returns 1.
int PortSetupMenu(CONFIG_PARAMS* Config, int State);
int SelectCommPort(CONFIG_PARAMS* Config, int State);
int BaudRateMenu(CONFIG_PARAMS* Config, int State);
int CheckSumMenu(CONFIG_PARAMS* Config, int State);

// The checksum menu's box: title and label.
void DispCheckSumMenu();
// The checksum menu's box and exchange without the menu around them (no
// key awaited): 0 once the checksum was shown, -1 after the communication
// time-out.
int CheckSumQuery(CONFIG_PARAMS* Config);

// Redraws baud item cur_sel without its highlight.
void SelectBaudRate(int cur_sel, std::uint8_t start_row, std::uint8_t start_col);
