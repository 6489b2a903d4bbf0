#pragma once
// The configuration block of a run and the command-line reader that fills it.
#include <cstdint>

// Texts of the block hold at most this many characters before their NUL.
constexpr int kConfigTextMax = 132;

// CommPort -1 and BaudRate with all 32 bits set mark "not given".
typedef struct ConfigParams {
    std::int16_t CommPort;
    std::uint32_t BaudRate;
    std::int16_t RcvrPort;
    std::int16_t Function;
    char ConfigFileName[kConfigTextMax + 1];
    char DataFileName[kConfigTextMax + 1];
    char PhoneNumber[kConfigTextMax + 1];
    char ModemResponse[kConfigTextMax + 1];
    char ModemConnectHdr[kConfigTextMax + 1];
    char ModemInit[kConfigTextMax + 1];
    char ModemDial[kConfigTextMax + 1];
    char ModemHangup[kConfigTextMax + 1];
} CONFIG_PARAMS;

constexpr std::uint32_t kBaudRateNotGiven = 0xFFFFFFFFu;

// Results of ParseCmdLine.
constexpr int CMDLINE_GO_ON = 0;
constexpr int CMDLINE_HELP_OPTION = -1;   // -h, -H or -?: usage text shown
constexpr int CMDLINE_HELP_QUESTION = 1;  // an argument beginning with "?": usage text shown
constexpr int CMDLINE_REFUSED = 2;        // an argument could not be taken: message and usage shown

// The usage text is the program's own: it installs its printer here before
// reading its command line, and ParseCmdLine calls it wherever it shows the
// usage. Without one nothing is printed.
typedef void (*CMDLINE_HELP_FUNCTION)();
void SetCmdLineHelp(CMDLINE_HELP_FUNCTION help);

// Sets the start values; leaves Function as found.
void InitConfigBlk(CONFIG_PARAMS* ConfigParamsp);

// Reads the options and the data file name into the block. Returns one of the
// CMDLINE_ results. Values are not range-checked here, except that an
// argument longer than the block's texts, or a value-taking option with no
// value left, is refused rather than cut or guessed.
int ParseCmdLine(int argc, char** argv, CONFIG_PARAMS* ConfigParamsp);

void reset_cparser_state();
