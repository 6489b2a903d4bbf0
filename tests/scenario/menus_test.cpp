// The menus, driven by keys against the simulated receiver: what each menu
// draws, the keys it takes and ignores, wrap-around, redraws, the port and
// rate chosen, and "kxld.rec" after the port-setup selections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "support/named_case.h"
#include "support/scenario.h"
#include "support/test_line.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;
namespace keys = pc::keys;

constexpr std::uint8_t kNormal = 0x3F;    // an item
constexpr std::uint8_t kSelected = 0x1F;  // the current item
constexpr std::uint8_t kTitle = 0x3E;     // titles and the port line
constexpr std::uint8_t kKeyName = 0x31;

std::string Record(int port, long rate) {
    return std::to_string(port) + " " + std::to_string(rate) + " " + '\xFF';
}

// Keys 50 ms apart from 2 s on (the start-up search is over by then); a
// snapshot of the screen 25 ms after the last key, when the program has
// drawn its answer and waits for the next.
class MenuTest : public ::testing::Test {
  protected:
    explicit MenuTest(const char* receiver = "port=A,baud=9600,mode=boot", int com = 1)
        : s(std::string(receiver), com) {
        s.write_file("hvcode.hex", kxtest::make_firmware(256).text);
    }

    void Press(pc::Key key) {
        s.key_at(t, key);
        t += 50 * kMillisecond;
    }
    void Press(const char* letters) {
        for (const char* c = letters; *c != '\0'; ++c) Press(keys::ascii(*c));
    }
    // Index of the snapshot in shots.
    std::size_t Shot() {
        const std::size_t index = shots.size();
        shots.emplace_back();
        s.machine().schedule_at(t - 25 * kMillisecond,
                                [this, index] { shots[index] = s.machine().screen(); });
        return index;
    }
    int RunAndQuit(std::vector<std::string> args = {"hvcode.hex"}) {
        Press(keys::ascii('q'));
        return s.run(args);
    }

    kxtest::Scenario s;
    pc::Nanos t = 2 * kSecond;
    std::vector<pc::TextScreen> shots;
};

void ExpectText(const pc::TextScreen& screen, int col, int row, const std::string& text,
                std::uint8_t attr) {
    EXPECT_EQ(screen.text_at(col, row, static_cast<int>(text.size())), text)
        << "at " << col << "," << row << "\n"
        << screen.dump_text();
    for (int i = 0; i < static_cast<int>(text.size()); ++i)
        EXPECT_EQ(screen.at(col + i, row).attr, attr)
            << "'" << text << "' at " << col + i << "," << row;
}

// The current item of a menu: the one drawn highlighted among `count`.
int Current(const pc::TextScreen& screen, int col, int first_row, int count) {
    int found = -1;
    for (int i = 0; i < count; ++i) {
        if (screen.at(col, first_row + i).attr == kSelected) {
            if (found != -1) return -2;  // two highlighted
            found = i;
        }
    }
    return found;
}

TEST_F(MenuTest, MainMenuScreenAndQuit) {
    const std::size_t first = Shot();
    const int status = RunAndQuit();

    const pc::TextScreen& m = shots[first];
    ExpectText(m, 1, 1, " Quendar Halvo Program Loader", 0x70);
    ExpectText(m, 27, 7, " PROGRAM LOADER MAIN MENU ", kTitle);
    ExpectText(m, 24, 8, "PORT = COM1  BAUDRATE = 9600", kTitle);
    ExpectText(m, 30, 11, "S) Port (S)etup   ", kSelected);
    ExpectText(m, 30, 12, "L) Start (L)oading", kNormal);
    ExpectText(m, 30, 13, "C) Application (C)hecksum", kNormal);
    EXPECT_EQ(m.text_at(22, 16, 33), "      <ENTER = Go>,  <Q = Quit>  ");
    ExpectText(m, 29, 16, "ENTER", kKeyName);
    ExpectText(m, 44, 16, "Q", kKeyName);
    EXPECT_EQ(m.at(34, 16).attr, kNormal);
    // Rows 10 and 14 of the inner area are blank face.
    EXPECT_EQ(m.at(16, 10), (pc::Cell{219, 0x03}));
    EXPECT_EQ(m.at(63, 14), (pc::Cell{219, 0x03}));

    // "Q": the orderly exit with status 0, no "hvld.rec", and nothing done
    // that the run report could call complete.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Facts.Completed, 0);
    EXPECT_EQ(s.row(1), std::string(80, ' '));
    EXPECT_FALSE(s.read_file("hvld.rec"));
    EXPECT_EQ(s.read_file("kxld.rec"), Record(1, 9600));
}

TEST_F(MenuTest, MainMenuArrowsWrapAndOtherKeysAreIgnored) {
    Press(keys::up);
    const std::size_t wrapped_up = Shot();
    Press(keys::down);
    const std::size_t wrapped_down = Shot();
    Press(keys::down);
    const std::size_t second = Shot();
    for (pc::Key k : {keys::escape, keys::ascii('x'), keys::ascii('1'), keys::f1, keys::ascii('P')})
        Press(k);
    const std::size_t ignored = Shot();
    EXPECT_EQ(RunAndQuit(), 0);

    EXPECT_EQ(Current(shots[wrapped_up], 30, 11, 3), 2);
    EXPECT_EQ(Current(shots[wrapped_down], 30, 11, 3), 0);
    EXPECT_EQ(Current(shots[second], 30, 11, 3), 1);
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(shots[ignored].at(col, row), shots[second].at(col, row)) << col << "," << row;
}

TEST_F(MenuTest, PortSetupMenuAndEscWithoutSelectionLeavesTheRecordFile) {
    const std::string before = Record(1, 9600) + "kept";
    s.write_file("kxld.rec", before);
    Press(keys::down);
    Press(keys::down);
    Press("s");  // from item 2: "S" makes item 0 current
    const std::size_t setup = Shot();
    Press(keys::up);
    const std::size_t wrapped = Shot();
    Press(keys::escape);
    const std::size_t back = Shot();
    EXPECT_EQ(RunAndQuit(), 0);

    const pc::TextScreen& p = shots[setup];
    ExpectText(p, 30, 7, "PORT SETUP MENU ", kTitle);
    ExpectText(p, 24, 8, "PORT = COM1  BAUDRATE = 9600", kTitle);
    ExpectText(p, 27, 11, "P) Selecting PC Serial (P)ort", kSelected);
    ExpectText(p, 27, 12, "B) Selecting (B)aud Rate     ", kNormal);
    EXPECT_EQ(p.text_at(18, 16, 45), "   <ENTER = Go>,  <ESC = Back to Main Menu>  ");
    ExpectText(p, 22, 16, "ENTER", kKeyName);
    ExpectText(p, 37, 16, "ESC", kKeyName);
    // The main menu's items are gone from the redrawn middle.
    EXPECT_EQ(p.at(30, 13), (pc::Cell{219, 0x03}));
    EXPECT_EQ(Current(shots[wrapped], 27, 11, 2), 1);

    ExpectText(shots[back], 27, 7, " PROGRAM LOADER MAIN MENU ", kTitle);
    EXPECT_EQ(Current(shots[back], 30, 11, 3), 0);
    EXPECT_EQ(s.read_file("kxld.rec"), before);
}

// Each selection sequence, and the record file after it.
struct SelectionCase {
    const char* name;
    std::vector<pc::Key> keys;  // from the main menu
    int port;                   // CommPort and portID afterwards
    long rate;
    std::string port_line;  // as the main menu then shows it
};
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectionTest : public MenuTest, public ::testing::WithParamInterface<SelectionCase> {
  protected:
    SelectionTest() { s.machine().attach_serial_line(2, com2); }
    pc::TestLine com2{s.machine()};  // a UART on COM2 for the switch to open
};

TEST_P(SelectionTest, RecordFileHoldsTheSettingsInForce) {
    const SelectionCase& c = GetParam();
    s.write_file("kxld.rec", Record(1, 9600) + "old");
    for (pc::Key k : c.keys) Press(k);
    Press(keys::escape);  // back from the port-setup menu
    const std::size_t main_menu = Shot();
    EXPECT_EQ(RunAndQuit(), 0);

    EXPECT_EQ(s.read_file("kxld.rec"), Record(c.port, c.rate));
    EXPECT_EQ(portID, c.port);
    EXPECT_EQ(LdBaudRate, static_cast<std::uint32_t>(c.rate));
    ExpectText(shots[main_menu], 24, 8, c.port_line, kTitle);
    EXPECT_FALSE(s.read_file("hvld.rec"));
}

const pc::Key P = keys::ascii('p'), B = keys::ascii('B'), S = keys::ascii('S');
const pc::Key ESC = keys::escape, ENTER = keys::enter, UP = keys::up, DOWN = keys::down;
constexpr pc::Key Digit(char c) {
    return keys::ascii(c);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SelectionTest,
    ::testing::Values(
        // Into both sub-menus and out with ESC: rewritten, unchanged values.
        SelectionCase{"EscInBoth", {S, B, ESC, P, ESC}, 1, 9600, "PORT = COM1  BAUDRATE = 9600"},
        SelectionCase{"Com2Then19200",
                      {S, P, Digit('2'), B, Digit('2')},
                      2,
                      19200,
                      "PORT = COM2  BAUDRATE = 19200"},
        // ENTER on entry takes item 0: COM1, the port in use.
        SelectionCase{"EnterTakesCom1", {S, P, ENTER}, 1, 9600, "PORT = COM1  BAUDRATE = 9600"},
        SelectionCase{"ArrowThenEnter",
                      {S, ENTER, DOWN, ENTER, DOWN, ENTER, UP, ENTER},
                      2,
                      115200,
                      "PORT = COM2  BAUDRATE = 115200"},
        SelectionCase{"RateByDigitAndBack",
                      {S, B, Digit('4'), B, DOWN, DOWN, ENTER},
                      1,
                      38400,
                      "PORT = COM1  BAUDRATE = 38400"}),
    kxtest::CaseName{});

TEST_F(MenuTest, PortSelectionScreenAndSamePortIsNotReopened) {
    Press("sp");
    const std::size_t selection = Shot();
    Press(keys::up);
    const std::size_t wrapped = Shot();
    Press(keys::down);
    Press(keys::enter);  // COM1, the port in use
    const std::size_t after = Shot();
    Press(keys::escape);
    EXPECT_EQ(RunAndQuit(), 0);

    const pc::TextScreen& p = shots[selection];
    ExpectText(p, 27, 7, "PC SERIAL PORT SELECTION ", kTitle);
    ExpectText(p, 30, 11, " 1) COM1 PORT  ", kSelected);
    ExpectText(p, 30, 12, " 2) COM2 PORT  ", kNormal);
    EXPECT_EQ(p.text_at(22, 16, 37), "   <ENTER = Select>,  <ESC = Cancel> ");
    ExpectText(p, 26, 16, "ENTER", kKeyName);
    ExpectText(p, 45, 16, "ESC", kKeyName);
    EXPECT_EQ(Current(shots[wrapped], 30, 11, 2), 1);
    // Back in the port-setup menu, redrawn with item 0 current.
    ExpectText(shots[after], 30, 7, "PORT SETUP MENU ", kTitle);
    EXPECT_EQ(Current(shots[after], 27, 11, 2), 0);

    // The UART was programmed at start-up only: no reopening of COM1.
    for (const auto& entry : s.receiver().transcript()) {
        if (entry.text().rfind("pc: ", 0) == 0) {
            EXPECT_LT(entry.start, 2 * kSecond) << entry.text();
        }
    }
    EXPECT_EQ(portID, 1);
}

TEST_F(MenuTest, BaudRateMenuScreenAndWrapAround) {
    Press("sb");
    const std::size_t rates = Shot();
    Press(keys::up);
    const std::size_t last = Shot();
    Press(keys::down);
    const std::size_t first = Shot();
    Press(keys::up);
    Press(keys::up);
    const std::size_t fourth = Shot();
    Press(keys::escape);
    Press(keys::escape);
    EXPECT_EQ(RunAndQuit(), 0);

    const pc::TextScreen& r = shots[rates];
    ExpectText(r, 30, 7, "BAUD RATE SETUP MENU ", kTitle);
    const char* items[] = {" 1) 9600   ", " 2) 19200  ", " 3) 38400  ", " 4) 57600  ",
                           " 5) 115200 "};
    for (int i = 0; i < 5; ++i) ExpectText(r, 33, 10 + i, items[i], i == 0 ? kSelected : kNormal);
    EXPECT_EQ(r.text_at(20, 16, 39), "   <ENTER = Selected>,  <ESC = Cancel> ");
    ExpectText(r, 24, 16, "ENTER", kKeyName);
    ExpectText(r, 45, 16, "ESC", kKeyName);
    EXPECT_EQ(Current(shots[last], 33, 10, 5), 4);
    EXPECT_EQ(Current(shots[first], 33, 10, 5), 0);
    EXPECT_EQ(Current(shots[fourth], 33, 10, 5), 3);
    EXPECT_EQ(s.read_file("kxld.rec"), Record(1, 9600));
}

// COM3 (possible from the command line) is named on the port line like
// COM1 and COM2.
class Com3MenuTest : public MenuTest {
  protected:
    Com3MenuTest() : MenuTest("port=A,baud=9600,mode=boot", 3) {}
};

TEST_F(Com3MenuTest, PortLineNamesCom3) {
    const std::size_t first = Shot();
    EXPECT_EQ(RunAndQuit({"-c3", "hvcode.hex"}), 0);
    ExpectText(shots[first], 24, 8, "PORT = COM3  BAUDRATE = 9600", kTitle);
}

}  // namespace

// A switch to COM2, where there is no UART, and then a load: the switch
// leaves no port open, and the load ends with its own message and status 1.
TEST_F(MenuTest, LoadAfterSwitchingToAnEmptyPort) {
    Press("sp2");
    Press(keys::escape);
    Press("l");
    s.press_every(5 * kSecond, keys::ascii(' '), 100 * kSecond);
    EXPECT_EQ(s.run({"hvcode.hex"}), 1);
    EXPECT_EQ(portID, -1);
    EXPECT_TRUE(s.has_line("COM: Port have not been initialized.")) << s.lines_text();
    EXPECT_EQ(s.read_file("kxld.rec"), Record(2, 9600));
    EXPECT_FALSE(s.read_file("hvld.rec"));
}
