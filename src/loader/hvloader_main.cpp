#include "loader/hvloader_main.h"

#include <cstdio>

#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_help.h"
#include "loader/hvloader_records.h"
#include "loader/hvloader_startup.h"
#include "pc/dos.h"

namespace {

constexpr const char* kDefaultDataFile = "hvcode.hex";
constexpr std::uint32_t kHighestBaudRate = 115200;

// No UART divisor exists for these rates, so the run stops before anything
// is opened or written. Returns 1 when the rate was refused.
int RefuseBaudRate(std::uint32_t BaudRate) {
    if (BaudRate != 0 && BaudRate <= kHighestBaudRate) return 0;
    pc::dos_printf("Invalid baud rate: %lu\n", static_cast<unsigned long>(BaudRate));
    DispCmdLineHelp();
    return 1;
}

}  // namespace

int ConfigurationPhase(int argc, char** argv, CONFIG_PARAMS* Config, int* CommPortMenuFlag,
                       int* BaudRateFlag) {
    *CommPortMenuFlag = 0;
    *BaudRateFlag = 0;
    TotalLines = 0;

    InitConfigBlk(Config);
    SetCmdLineHelp(DispCmdLineHelp);
    if (ParseCmdLine(argc, argv, Config) != CMDLINE_GO_ON) return -1;

    if (Config->CommPort == -1) *CommPortMenuFlag = 1;
    if (Config->BaudRate == kBaudRateNotGiven) *BaudRateFlag = 1;

    // A rate from the command line is checked before the record file can be
    // created with it; one from the record file right after it is read.
    if (*BaudRateFlag == 0 && RefuseBaudRate(Config->BaudRate)) return -1;
    if (*CommPortMenuFlag == 1 || *BaudRateFlag == 1) {
        GetLdRecFile(Config, *CommPortMenuFlag, *BaudRateFlag);
        if (*BaudRateFlag == 1 && RefuseBaudRate(Config->BaudRate)) return -1;
    }

    LdBaudRate = Config->BaudRate;
    if (Config->DataFileName[0] == '\0')
        std::snprintf(Config->DataFileName, sizeof Config->DataFileName, "%s", kDefaultDataFile);
    return 0;
}

int loader_main(int argc, char** argv) {
    // The block lives on after the run, for whoever reports on it.
    RunConfig = CONFIG_PARAMS{};
    int CommPortMenuFlag = 0;
    int BaudRateFlag = 0;

    if (ConfigurationPhase(argc, argv, &RunConfig, &CommPortMenuFlag, &BaudRateFlag) != 0)
        return -1;
    return LoaderStartUp(&RunConfig, CommPortMenuFlag, BaudRateFlag);
}
