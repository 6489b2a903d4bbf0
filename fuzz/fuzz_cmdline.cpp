// ParseCmdLine on arbitrary arguments: the input is split into arguments at
// NUL bytes, each argument in a block of exactly its size. The texts of the
// configuration block always end within their arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_machine.h"
#include "global/cparser.h"
#include "loader/hvloader_help.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Terminated(const char* text) {
    return std::memchr(text, '\0', kConfigTextMax + 1) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::MessageMachine();
    std::vector<char*> argv;
    argv.push_back(strdup("kxloader"));
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            char* arg = static_cast<char*>(std::malloc(i - start + 1));
            std::memcpy(arg, data + start, i - start);
            arg[i - start] = '\0';
            argv.push_back(arg);
            start = i + 1;
        }
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    CONFIG_PARAMS config;
    std::memset(&config, 0x5A, sizeof config);
    InitConfigBlk(&config);
    SetCmdLineHelp(DispCmdLineHelp);
    const int result = ParseCmdLine(argc, argv.data(), &config);
    Check(result == CMDLINE_GO_ON || result == CMDLINE_HELP_OPTION ||
          result == CMDLINE_HELP_QUESTION || result == CMDLINE_REFUSED);
    for (const char* text :
         {config.ConfigFileName, config.DataFileName, config.PhoneNumber, config.ModemResponse,
          config.ModemConnectHdr, config.ModemInit, config.ModemDial, config.ModemHangup})
        Check(Terminated(text));
    for (char* arg : argv) std::free(arg);
    return 0;
}
