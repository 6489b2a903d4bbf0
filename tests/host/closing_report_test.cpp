// Lines for standard error: held while the screen is up, told once, in order.
#include "host/screen/closing_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ClosingReport, HeldWhileTheScreenIsUpToldOnceInOrder) {
    Lines out;
    bool screen_up = false;
    host::ClosingReport report([&](const std::string& line) { out.push_back(line); });
    // The lambda reads screen_up by reference, so changing that variable later is enough to start
    // the holding; the report needs no further call.
    report.hold_while([&] { return screen_up; });

    report.add("COM1: /dev/ttyUSB0: No such file or directory");  // no screen yet: at once
    EXPECT_EQ(out, Lines{"COM1: /dev/ttyUSB0: No such file or directory"});
    screen_up = true;
    report.add("cannot write hvld.rec: Permission denied");
    report.add("COM1: /dev/ttyUSB0: No such file or directory");  // told already
    report.add("Error initializing COM: Port");
    // Still one: both new lines wait inside the report, and the repeated COM1 line adds nothing,
    // although its first telling was before the screen came up.
    EXPECT_EQ(out.size(), 1u);
    // screen_up is still true here, so it is release() itself that lets the held lines out and
    // makes the next add() go straight through.
    report.release();
    report.add("rfc2217://h:1: connection lost: Connection reset by peer");
    EXPECT_EQ(out,
              (Lines{"COM1: /dev/ttyUSB0: No such file or directory",
                     "cannot write hvld.rec: Permission denied", "Error initializing COM: Port",
                     "rfc2217://h:1: connection lost: Connection reset by peer"}));
}

TEST(ClosingReport, HoldsABoundedNumberOfLines) {
    // Declared outside the block because the report's destructor still writes to it.
    Lines out;
    {
        host::ClosingReport report([&](const std::string& line) { out.push_back(line); });
        report.hold_while([] { return true; });
        // The numbers keep the lines distinct, since a repeat would be dropped. The first
        // kMaxLines are kept and the last 5 only counted, which gives kMaxLines + 1 lines at the
        // end.
        for (std::size_t i = 0; i < host::ClosingReport::kMaxLines + 5; ++i)
            report.add("notice " + std::to_string(i));
        EXPECT_TRUE(out.empty());
    }  // released as it goes
    ASSERT_EQ(out.size(), host::ClosingReport::kMaxLines + 1);
    EXPECT_EQ(out.back(), "(5 more lines like these not shown)");
}

TEST(ClosingReport, TakesTheProgramsStandardErrorLineByLine) {
    pc::Machine machine;
    pc::Machine::set_current(&machine);
    Lines out;
    {
        host::ClosingReport report([&](const std::string& line) { out.push_back(line); });
        report.take_standard_error(machine);
        pc::dos_eprintf("cannot write %s: %s\n", "runs/1/kxld.rec", "No space left on device");
        // No newline yet, so this piece waits and the next call completes it to one line.
        pc::dos_eprintf("a line in two ");
        pc::dos_eprintf("pieces, \x1b[2Jcontrols dropped\n");
        pc::dos_eprintf("unended");
        // No hold_while here, so ended lines go out at once; "unended" comes only when the report
        // is destroyed.
        EXPECT_EQ(out.size(), 2u);
    }
    EXPECT_EQ(out, (Lines{"cannot write runs/1/kxld.rec: No space left on device",
                          "a line in two pieces, [2Jcontrols dropped", "unended"}));
    EXPECT_EQ(machine.screen().at(1, 1).ch, ' ');  // never drawn
    // The machine is a local of this test, so the current pointer must not outlive it.
    pc::Machine::set_current(nullptr);
}

}  // namespace
