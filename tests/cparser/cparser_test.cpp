// The command-line reader: every option form, the help requests and the
// arguments it refuses.
#include "global/cparser.h"

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "loader/hvloader_help.h"

namespace kxtest {
namespace {

constexpr std::int16_t kUntouched = 77;  // Function is left as found
// The longest argument the reader accepts; one character more is refused, whether it stands alone
// or is an option's value.
const std::string kLong132(132, 'a');
const std::string kLong133(133, 'a');

// One command line, with the settings and the output it must produce. Values read before a help
// request or a refusal stay in the block.
struct CmdLineCase {
    std::vector<std::string> args;
    // 0 when all was read, -1 for -h or -?, 1 for an argument starting with a bare "?", 2 for one
    // too long or an option without its value.
    int result;
    std::int16_t port;
    std::uint32_t baud;
    std::int16_t function;
    std::string config_file;
    std::string data_file;
    std::string output;
};

// The reader shows the usage through the printer the program installs.
class CmdLineTest : public ConfigTest {
  protected:
    // The base constructor resets the reader's state, so the printer has to be installed after it,
    // as happens here.
    CmdLineTest() { SetCmdLineHelp(DispCmdLineHelp); }
};

// Arguments are taken from left to right, a later one replacing an earlier, until help or a
// refusal ends the reading: -c2 -h -c4 x.hex keeps port 2 and no data file.
TEST_F(CmdLineTest, ReadsEveryFormAndRefusesWhatItCannotTake) {
    // Has all 32 bits set, so -R-1 and -r4294967295 both read as no rate given. Likewise -c-1
    // equals the port's "not given", and -c65539 keeps its low 16 bits, 65539 - 65536 = 3.
    constexpr std::uint32_t NG = kBaudRateNotGiven;
    const CmdLineCase cases[] = {
        {{}, 0, -1, NG, kUntouched, "qv.ini", "", ""},
        {{"-c3", "-r", "19200", "file.hex"}, 0, 3, 19200, kUntouched, "qv.ini", "file.hex", ""},
        {{"-C", "3"}, 0, 3, NG, kUntouched, "qv.ini", "", ""},
        {{"-cx"}, 0, 0, NG, kUntouched, "qv.ini", "", ""},
        {{"-c-1"}, 0, -1, NG, kUntouched, "qv.ini", "", ""},
        {{"-c", " +12abc", "-R-1"}, 0, 12, NG, kUntouched, "qv.ini", "", ""},
        {{"-c65539", "-r4294967295"}, 0, 3, NG, kUntouched, "qv.ini", "", ""},  // 16 and 32 bits
        {{"-r", "0", "-c", "9"}, 0, 9, 0, kUntouched, "qv.ini", "", ""},  // no range test here
        {{"-c1", "-c4"}, 0, 4, NG, kUntouched, "qv.ini", "", ""},
        {{"-c", "-h"}, 0, 0, NG, kUntouched, "qv.ini", "", ""},  // the next argument is the value
        {{"-x", "5"}, 0, -1, NG, kUntouched, "qv.ini", "5", "Warning: Argument -x ignored.\n"},
        {{"-Q3", "-"},
         0,
         -1,
         NG,
         kUntouched,
         "qv.ini",
         "",
         "Warning: Argument -Q ignored.\nWarning: Argument - ignored.\n"},
        {{"-s", "other.ini", "-f", "2"}, 0, -1, NG, 2, "other.ini", "", ""},
        {{"-Sother.ini", "-F2"}, 0, -1, NG, 2, "other.ini", "", ""},
        {{"a.hex", "b.hex"}, 0, -1, NG, kUntouched, "qv.ini", "b.hex", ""},
        {{kLong132}, 0, -1, NG, kUntouched, "qv.ini", kLong132, ""},
        {{"-c2", "-h", "-c4", "x.hex"}, -1, 2, NG, kUntouched, "qv.ini", "", kUsage},
        {{"-H"}, -1, -1, NG, kUntouched, "qv.ini", "", kUsage},
        {{"-?"}, -1, -1, NG, kUntouched, "qv.ini", "", kUsage},
        {{"?"}, 1, -1, NG, kUntouched, "qv.ini", "", kUsage},
        {{"-c2", "?abc", "-c3"}, 1, 2, NG, kUntouched, "qv.ini", "", kUsage},
        {{"x.hex", kLong133},
         2,
         -1,
         NG,
         kUntouched,
         "qv.ini",
         "x.hex",
         "Argument too long: " + kLong133 + "\n" + kUsage},
        {{"-s", kLong133},
         2,
         -1,
         NG,
         kUntouched,
         "qv.ini",
         "",
         "Argument too long: " + kLong133 + "\n" + kUsage},
        {{"-c2", "-r"},
         2,
         2,
         NG,
         kUntouched,
         "qv.ini",
         "",
         "Missing value for option -r\n" + kUsage},
        {{"-S"}, 2, -1, NG, kUntouched, "qv.ini", "", "Missing value for option -S\n" + kUsage},
    };
    for (const CmdLineCase& c : cases) {
        std::string shown;
        // Cut to 20 characters, so that the 132 and 133 character arguments do not swamp a failure
        // message.
        for (const std::string& a : c.args) shown.append("[").append(a, 0, 20).append("]");
        SCOPED_TRACE(shown);
        out.clear();
        CONFIG_PARAMS config;
        // Set before InitConfigBlk, so the check below covers both calls: neither may write
        // Function unless -f is given.
        config.Function = kUntouched;
        InitConfigBlk(&config);
        Args args(c.args);
        EXPECT_EQ(ParseCmdLine(args.argc(), args.argv(), &config), c.result);
        EXPECT_EQ(config.CommPort, c.port);
        EXPECT_EQ(config.BaudRate, c.baud);
        // The same in every case, since no option in the table sets it.
        EXPECT_EQ(config.RcvrPort, -1);
        EXPECT_EQ(config.Function, c.function);
        EXPECT_EQ(config.ConfigFileName, c.config_file);
        EXPECT_EQ(config.DataFileName, c.data_file);
        // Compared whole, so a usage text or warning too many also fails.
        EXPECT_EQ(out, c.output);
    }
}

}  // namespace
}  // namespace kxtest
