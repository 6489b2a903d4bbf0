// The configuration phase: command line, "kxld.rec", the data file name and
// the refusals; the record files and the last-message screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config_fixture.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_main.h"
#include "loader/hvloader_records.h"
#include "pc/dos.h"
#include "pc/text_screen.h"

namespace kxtest {
namespace {

// A std::string rather than a literal, so that a literal + kEnd joins the two instead of adding
// pointers.
const std::string kEnd = "\xFF";

// One run of the phase: what is on disk and on the command line before it, and everything it must
// leave behind. In both file fields {} means no file, while "" means a file of no bytes.
struct PhaseCase {
    const char* what;
    std::optional<std::string> kxld_before;  // nothing: no file
    std::vector<std::string> args;
    int result;
    // -1 when the run ends before a port is given or settled.
    std::int16_t port;
    std::uint32_t baud;
    // 1 when the command line has been read and named no port, so that the record file or the
    // default supplies it; 0 when it named one, and also when -h or a refused argument ends the
    // reading. rate_flag follows the same rule.
    int port_flag;
    int rate_flag;
    std::optional<std::string> kxld_after;
    std::string output;
};

using ConfigPhaseTest = ConfigTest;

// The command line wins over the record file, and the file over the defaults 1 and 9600. A missing
// file is made only when a value had to be looked up and the rate is accepted; an existing one is
// never rewritten: with "1 38400" on disk, -c 2 runs at port 2 and 38400 but leaves the 1 in the
// file.
TEST_F(ConfigPhaseTest, SettlesPortRateAndRecordFile) {
    const PhaseCase cases[] = {
        {"first run", {}, {}, 0, 1, 9600, 1, 1, "1 9600 " + kEnd, ""},
        {"rate given, no file", {}, {"-r", "19200"}, 0, 1, 19200, 1, 0, "1 19200 " + kEnd, ""},
        {"port given, file has rate",
         "1 38400 " + kEnd,
         {"-c", "2"},
         0,
         2,
         38400,
         0,
         1,
         "1 38400 " + kEnd,
         ""},
        {"both given: file not read",
         "3 57600 " + kEnd,
         {"-c4", "-r2400", "f.hex"},
         0,
         4,
         2400,
         0,
         0,
         "3 57600 " + kEnd,
         ""},
        {"both given, no file: none made", {}, {"-c1", "-r9600"}, 0, 1, 9600, 0, 0, {}, ""},
        {"empty file: defaults, not repaired", "", {}, 0, 1, 9600, 1, 1, "", ""},
        {"garbage file: defaults", "abc", {"-c3"}, 0, 3, 9600, 0, 1, "abc", ""},
        {"only the port reads", "3", {}, 0, 3, 9600, 1, 1, "3", ""},
        {"blanks and line ends skipped",
         " 2\n  115200\n",
         {},
         0,
         2,
         115200,
         1,
         1,
         " 2\n  115200\n",
         ""},
        {"-h touches no file", {}, {"-h"}, -1, -1, kBaudRateNotGiven, 0, 0, {}, kUsage},
        {"rate 0 refused before the file is made",
         {},
         {"-r", "0"},
         -1,
         -1,
         0,
         1,
         0,
         {},
         "Invalid baud rate: 0\n" + kUsage},
        {"rate without digits is 0",
         {},
         {"-c2", "-rfast"},
         -1,
         2,
         0,
         0,
         0,
         {},
         "Invalid baud rate: 0\n" + kUsage},
        {"above 115200 refused",
         {},
         {"-r", "115201"},
         -1,
         -1,
         115201,
         1,
         0,
         {},
         "Invalid baud rate: 115201\n" + kUsage},
        {"unusable rate in the file refused",
         "1 0 " + kEnd,
         {},
         -1,
         1,
         0,
         1,
         1,
         "1 0 " + kEnd,
         "Invalid baud rate: 0\n" + kUsage},
        {"too long an argument",
         {},
         {std::string(133, 'f')},
         -1,
         -1,
         kBaudRateNotGiven,
         0,
         0,
         {},
         "Argument too long: " + std::string(133, 'f') + "\n" + kUsage},
    };
    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(c.what);
        out.clear();
        // The cases share one directory, so the file left by the case before must go first.
        std::remove(kLdRecFileName);
        if (c.kxld_before) Write(kLdRecFileName, *c.kxld_before);
        reset_hvloader_globals_state();

        CONFIG_PARAMS config{};
        // Neither 0 nor 1, so a flag that the phase fails to set shows up.
        int port_flag = -7, rate_flag = -7;
        // Named, because argv() points into the strings this object owns.
        Args args(c.args);
        ASSERT_EQ(ConfigurationPhase(args.argc(), args.argv(), &config, &port_flag, &rate_flag),
                  c.result);
        EXPECT_EQ(config.CommPort, c.port);
        EXPECT_EQ(config.BaudRate, c.baud);
        EXPECT_EQ(port_flag, c.port_flag);
        EXPECT_EQ(rate_flag, c.rate_flag);
        // Optionals are compared, so a missing file and an empty one count as different.
        EXPECT_EQ(Slurp(kLdRecFileName), c.kxld_after);
        EXPECT_EQ(out, c.output);
        if (c.result == 0) {
            EXPECT_EQ(LdBaudRate, c.baud);
            // Only the case with f.hex has three arguments. In the others no file is named, and
            // the phase itself puts in the default name, which the command-line reader leaves
            // empty.
            EXPECT_STREQ(config.DataFileName, c.args.size() == 3 ? "f.hex" : "hvcode.hex");
        }
        // This record belongs to UpdateLdRecFile. No case removes it, so one made by an earlier
        // case would still be noticed.
        EXPECT_EQ(Slurp(kHvRecFileName), std::nullopt);
    }
}

TEST_F(ConfigPhaseTest, HelpPrintsTheUsageTextAndEndsTheRun) {
    Args help({"-h"});
    EXPECT_EQ(loader_main(help.argc(), help.argv()), -1);
    EXPECT_EQ(out, kUsage);
    // Standard output only: nothing cleared or coloured.
    EXPECT_EQ(machine.screen().at(1, 25).attr, 0x07);

    // The observer appends, so the usage text above would otherwise count as output of the next
    // call.
    out.clear();
    // Past the configuration phase the run would open the port: stop there.
    Args unknown({"-x", "file.hex"});
    CONFIG_PARAMS config{};
    int port_flag = 0, rate_flag = 0;
    EXPECT_EQ(ConfigurationPhase(unknown.argc(), unknown.argv(), &config, &port_flag, &rate_flag),
              0);
    // An unknown option is not fatal: the phase still returns 0 and goes on to save the default
    // settings.
    EXPECT_EQ(out, "Warning: Argument -x ignored.\n");
    EXPECT_EQ(Slurp("kxld.rec"), "1 9600 " + kEnd);
}

TEST_F(ConfigPhaseTest, UpdateWritesOneRecordOverAnyOldContents) {
    // Longer than the new record, 18 bytes against 9, so any old tail left behind would be read
    // back below.
    Write(kHvRecFileName, "4 115200 " + kEnd + "and more");
    CONFIG_PARAMS config{};
    InitConfigBlk(&config);
    config.CommPort = 2;
    config.BaudRate = 38400;
    UpdateLdRecFile(config);
    EXPECT_EQ(Slurp(kHvRecFileName), "2 38400 " + kEnd);
    EXPECT_EQ(machine.screen().at(1, 1), pc::Cell{});  // nothing shown

    // A link in the record's place is replaced, not written through.
    Write("victim", "precious");
    // symlink() fails when the name is already taken.
    ASSERT_EQ(std::remove(kHvRecFileName), 0);
    ASSERT_EQ(symlink("victim", kHvRecFileName), 0);
    UpdateLdRecFile(config);
    EXPECT_EQ(Slurp("victim"), "precious");
    // Slurp follows links, so this would read "precious" if the link were still there.
    EXPECT_EQ(Slurp(kHvRecFileName), "2 38400 " + kEnd);

    // What the port-setup menu writes reads back the same.
    ASSERT_EQ(SaveLdRecFile(kLdRecFileName, 3, 57600), 1);
    // With both flags 1 both values come from the file, replacing the 2 and 38400 that config
    // still holds.
    GetLdRecFile(&config, 1, 1);
    EXPECT_EQ(config.CommPort, 3);
    EXPECT_EQ(config.BaudRate, 57600u);
}

TEST_F(ConfigPhaseTest, UnwritableRecordIsToldOnACleanScreen) {
    std::string error_output;
    machine.set_stderr_observer(
        [&](const char* text, std::size_t length) { error_output.append(text, length); });
    // Unlike withdrawn permissions, a directory under that name stops the write even for root.
    ASSERT_EQ(mkdir(kHvRecFileName, 0700), 0);  // a file cannot take a directory's place
    // Leaves text and a colour that differ from the expected ones, so that clearing the screen can
    // be told from printing over it, and 0x07 from the attribute in force.
    pc::textattr(0x1E);
    pc::cputs("old screen");
    CONFIG_PARAMS config{};
    InitConfigBlk(&config);
    // The failure is only reported: the call returns and the run may continue.
    UpdateLdRecFile(config);

    const std::string text = "Can't open hvld.rec file";
    pc::TextScreen& screen = machine.screen();
    EXPECT_EQ(screen.text_at(1, 1, static_cast<int>(text.size())), text);
    for (int col = 1; col <= static_cast<int>(text.size()); ++col)
        EXPECT_EQ(screen.at(col, 1).attr, 0x4F) << col;
    // The message takes columns 1 to 24, so column 25 is the first cell beyond it: blank and in
    // 0x07, it shows that the red bar ends with the text and that the clearing did not use 0x1E.
    EXPECT_EQ(screen.at(static_cast<int>(text.size()) + 1, 1), (pc::Cell{' ', 0x07}));
    EXPECT_EQ(screen.at(80, 25), (pc::Cell{' ', 0x07}));
    EXPECT_EQ(screen.cursor_column(), 2);
    EXPECT_EQ(screen.cursor_row(), 10);
    // The path and the reason, on standard error (the host shows it after the screen).
    EXPECT_EQ(error_output, "cannot write hvld.rec: Is a directory\n");
    // 0 tells the caller of the failure, where a successful save gives 1.
    EXPECT_EQ(SaveLdRecFile(kHvRecFileName, 1, 9600), 0);
}

// The text must not serve as a format string: %d would then ask for an argument that nobody
// passes.
TEST_F(ConfigPhaseTest, LastMessageIsPlainText) {
    _error_msg("100%d done");
    EXPECT_EQ(machine.screen().text_at(1, 1, 10), "100%d done");
}

}  // namespace
}  // namespace kxtest
