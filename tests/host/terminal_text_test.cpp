// Text on its way to the terminal: UTF-8 stays, every control and every
// byte that is no part of a valid UTF-8 character becomes \xHH.
#include "host/screen/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

TEST(TerminalText, ControlsAndBrokenUtf8BecomeText) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/dev/ttyUSB0: FTDI FT232R", "/dev/ttyUSB0: FTDI FT232R"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x94\x8C",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x94\x8C"},
        {"\x1B[2J\x07\t\r\n\x7F", "\\x1B[2J\\x07\\x09\\x0D\\x0A\\x7F"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\xC2\x9B"
         "31m \xC2\x85 \xC2\xA0",
         "\\xC2\\x9B31m \\xC2\\x85 \xC2\xA0"},  // C1 controls; NBSP stays
        {"\x9B"
         "31m",
         "\\x9B31m"},       // a lone 8-bit CSI
        {"\xC3", "\\xC3"},  // cut short
        {"\xE2\x82", "\\xE2\\x82"},
        {"\xC0\xAF \xE0\x80\xAF", "\\xC0\\xAF \\xE0\\x80\\xAF"},  // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                      // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},             // above U+10FFFF
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_text(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace host
