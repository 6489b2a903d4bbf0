// Terminals the screen cannot be drawn in are named before anything starts.
#include "host/screen/terminal_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

// Runs through TERM values in this process's own environment, so the caller's value is saved first
// and put back at the end.
TEST(TerminalCheck, NamesTheTerminalTypeAndWhyItCannotBeUsed) {
    const char* saved = getenv("TERM");
    // Copied into a string because a later setenv() or unsetenv() may invalidate the pointer from
    // getenv().
    const std::optional<std::string> before =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* term;  // nullptr: not set
        // Empty when the terminal can be used.
        std::string reason;
    } cases[] = {
        {"xterm", ""},
        {"nosuchterm", "cannot use terminal type 'nosuchterm': not in the terminal database"},
        {"dumb", "cannot use terminal type 'dumb': it cannot place the cursor"},
        {"", "cannot use the terminal: TERM is not set"},
        {nullptr, "cannot use the terminal: TERM is not set"},
    };
    // An empty TERM and an unset one must give the same reason.
    for (const Case& c : cases) {
        if (c.term != nullptr)
            setenv("TERM", c.term, 1);
        else
            unsetenv("TERM");
        EXPECT_EQ(host::unusable_terminal_reason(), c.reason) << (c.term ? c.term : "(unset)");
    }
    if (before)
        setenv("TERM", before->c_str(), 1);
    else
        unsetenv("TERM");
}

}  // namespace
