// Names as the program shows them on a line: every control escaped, every
// other byte kept, and a name too long for its room cut at a whole escape.
#include "pc/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapedText, ControlsAreEscapedAndEverythingElseKept) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"fw.hex", "fw.hex"},
        {"", ""},
        {"fw\n.hex", "fw\\n.hex"},
        {"a\tb\rc", "a\\tb\\rc"},
        {"\x1b[2J", "\\x1B[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7F"},
        // C1 as UTF-8 writes it (CSI); other UTF-8 kept, a no-break space too.
        {"\xC2\x9B"
         "2J",
         "\\xC2\\x9B2J"},
        {"\xC3\xA9t\xC3\xA9 \xC2\xA0", "\xC3\xA9t\xC3\xA9 \xC2\xA0"},
        // A lone 0x80 to 0x9F is C1 to an 8-bit terminal; other bytes that
        // are no UTF-8 stay, a lone C2 too.
        {"\x9B"
         "2J\xFF\xC2",
         "\\x9B2J\xFF\xC2"},
        // ...also where it follows a lead byte it cannot continue.
        {"\xE0\x9B", "\xE0\\x9B"},
        {"\xC3\xA9\x85", "\xC3\xA9\\x85"},
        // Three- and four-byte characters stay whole.
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Windows paths stay as typed.
        {"C:\\fw\\x.hex", "C:\\fw\\x.hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(pc::escape_controls(c.text), c.shown);
        char out[64];
        EXPECT_EQ(pc::escape_controls(c.text, out, sizeof out), c.shown.size());
        EXPECT_EQ(std::string(out), c.shown);
    }
}

TEST(EscapedText, ANameTooLongForItsRoomIsCutAtAWholeEscape) {
    char out[12];
    // Fits exactly: 11 characters and the NUL.
    EXPECT_EQ(pc::escape_controls("abcdefghijk", out, sizeof out), 11u);
    EXPECT_STREQ(out, "abcdefghijk");
    EXPECT_EQ(pc::escape_controls("abcdefghijkl", out, sizeof out), 12u);
    EXPECT_STREQ(out, "abcdefgh...");
    // The escape that would straddle the cut goes whole.
    EXPECT_EQ(pc::escape_controls("abcdef\x1b-----", out, sizeof out), 15u);
    EXPECT_STREQ(out, "abcdef...");
    EXPECT_EQ(pc::escape_controls("\n\n\n\n\n\n", out, sizeof out), 12u);
    EXPECT_STREQ(out, "\\n\\n\\n\\n...");
    char tiny[3];
    pc::escape_controls("abc", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
}

}  // namespace
