#include "global/cparser.h"

#include <cstdio>
#include <cstring>

#include "pc/dos.h"
#include "pc/escaped_text.h"

namespace {

CMDLINE_HELP_FUNCTION CmdLineHelp = nullptr;

void ShowUsage() {
    if (CmdLineHelp != nullptr) CmdLineHelp();
}

// Reads a decimal number as the C library's atol does on a 32-bit long:
// leading blanks and one sign allowed, stops at the first non-digit, no
// digits give 0. Overflow wraps instead of being undefined.
std::uint32_t ReadDecimal(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    bool negative = false;
    // Steps past one sign of either kind; a second one is no digit, so "--5" gives 0.
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    std::uint32_t value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) value = value * 10u + static_cast<std::uint32_t>(*s - '0');
    // Unsigned subtraction turns "-1" into 0xFFFFFFFF, which a 16-bit field then stores as -1.
    return negative ? 0u - value : value;
}

// The size passed counts the NUL, so a text of 132 characters fits whole.
void CopyText(char* dest, const char* src) {
    std::snprintf(dest, kConfigTextMax + 1, "%s", src);
}

bool TooLong(const char* arg) {
    return std::strlen(arg) > static_cast<std::size_t>(kConfigTextMax);
}

int RefuseTooLong(const char* arg) {
    char Shown[pc::kShownNameSize];
    pc::escape_controls(arg, Shown, sizeof Shown);
    pc::dos_printf("Argument too long: %s\n", Shown);
    ShowUsage();
    return CMDLINE_REFUSED;
}

bool TakesValue(char letter) {
    return letter == 'C' || letter == 'R' || letter == 'F' || letter == 'S';
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void SetCmdLineHelp(CMDLINE_HELP_FUNCTION help) {
    CmdLineHelp = help;
}

void reset_cparser_state() {
    CmdLineHelp = nullptr;
}

void InitConfigBlk(CONFIG_PARAMS* ConfigParamsp) {
    ConfigParamsp->CommPort = -1;
    ConfigParamsp->BaudRate = kBaudRateNotGiven;
    ConfigParamsp->RcvrPort = -1;
    CopyText(ConfigParamsp->ConfigFileName, "qv.ini");
    ConfigParamsp->DataFileName[0] = '\0';
    ConfigParamsp->PhoneNumber[0] = '\0';
    ConfigParamsp->ModemResponse[0] = '\0';
    ConfigParamsp->ModemConnectHdr[0] = '\0';
    ConfigParamsp->ModemInit[0] = '\0';
    ConfigParamsp->ModemDial[0] = '\0';
    ConfigParamsp->ModemHangup[0] = '\0';
}

int ParseCmdLine(int argc, char** argv, CONFIG_PARAMS* ConfigParamsp) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (TooLong(arg)) return RefuseTooLong(arg);

        if (arg[0] == '?') {
            ShowUsage();
            return CMDLINE_HELP_QUESTION;
        }
        if (arg[0] != '-') {
            CopyText(ConfigParamsp->DataFileName, arg);
            continue;
        }

        // A lone "-" yields NUL here, which matches no option and ends in the warning below.
        const char letter = Upper(arg[1]);
        if (letter == 'H' || letter == '?') {
            ShowUsage();
            return CMDLINE_HELP_OPTION;
        }
        if (!TakesValue(letter)) {
            if (arg[1] == '\0')
                pc::dos_puts_raw("Warning: Argument - ignored.\n");
            else
                pc::dos_printf("Warning: Argument -%c ignored.\n", arg[1]);
            continue;
        }

        // "-C2" has its value at arg + 2; for "-C 2" that spot is the NUL and the next argument is
        // taken.
        const char* value = arg + 2;
        if (*value == '\0') {
            // A trailing option with nothing to take is a mistyped command
            // line; guessing a value could load through the wrong port.
            if (i + 1 >= argc) {
                pc::dos_printf("Missing value for option -%c\n", arg[1]);
                ShowUsage();
                return CMDLINE_REFUSED;
            }
            // Advancing i keeps the loop from reading the value again as an argument. Its length
            // needs its own check, since the one above saw only the option.
            value = argv[++i];
            if (TooLong(value)) return RefuseTooLong(value);
        }

        switch (letter) {
            case 'C':
                ConfigParamsp->CommPort = static_cast<std::int16_t>(ReadDecimal(value));
                break;
            case 'R':
                ConfigParamsp->BaudRate = ReadDecimal(value);
                break;
            case 'F':
                ConfigParamsp->Function = static_cast<std::int16_t>(ReadDecimal(value));
                break;
            // Only S gets here; a letter added to TakesValue needs its own case, or its value
            // replaces the configuration file name.
            default:
                CopyText(ConfigParamsp->ConfigFileName, value);
                break;
        }
    }
    return CMDLINE_GO_ON;
}
