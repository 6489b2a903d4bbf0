#pragma once
// The long options of kxloader. They are this program's own and are taken
// out of argv before the loader reads its single-dash options, which stay
// exactly as the loader has always had them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct Options {
    bool help = false;                              // --help
    bool version = false;                           // --version
    bool batch = false;                             // --batch
    bool list_ports = false;                        // --list-ports
    std::optional<std::string> sim;                 // --sim[=SETTINGS]: "" for --sim alone
    bool simulated_clock = false;                   // --sim=clock=simulated (taken out of sim)
    std::array<std::optional<std::string>, 4> com;  // --com1=PATH .. --com4=PATH ("sim" too)
    std::optional<std::string> trace;               // --trace=FILE
    std::optional<std::string> state_dir;           // --state-dir=DIR
    std::optional<std::uint16_t> expect_checksum;   // --expect-checksum=HEX
    bool query_checksum = false;                    // --query-checksum
    std::optional<std::string> report;              // --report=FILE
    std::optional<int> record_bytes;                // --record-bytes=N
    std::string error;                              // not empty: the command line is refused
};

// Takes the long options out of argv (argc and argv are rewritten; argv[0]
// stays). "--" ends the long options and is removed; everything after it
// is left to the loader. "clock=real" or "clock=simulated" among the --sim
// settings is this program's own and is taken out of them. Returns the
// options, with `error` set for an unknown long option, a missing or empty
// value, a checksum that is not 1 to 4 hex digits, a record size that is not
// an even number from 2 to 252, or another clock.
Options take_long_options(int& argc, char** argv);

// The lines --help prints before the loader's own usage text.
const char* long_options_help();

}  // namespace app
