/*
 * Checks the conversion of code page 437 to Unicode one code at a time, against chosen glyphs and
 * then over the whole table, and after that the conversion of strings to UTF-8.
 */
#include "host/screen/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, GlyphsOfTheScreen) {
    struct Case {
        std::uint8_t code;
        char32_t glyph;
    };
    const Case cases[] = {
        {0, U' '},        {1, U'\u263A'},   {7, U'\u2022'},   {10, U'\u25D9'},  {13, U'\u266A'},
        {27, U'\u2190'},  {31, U'\u25BC'},  {127, U'\u2302'}, {128, U'\u00C7'}, {175, U'\u00BB'},
        {176, U'\u2591'}, {179, U'\u2502'}, {186, U'\u2551'}, {187, U'\u2557'}, {188, U'\u255D'},
        {196, U'\u2500'}, {200, U'\u255A'}, {201, U'\u2554'}, {205, U'\u2550'}, {219, U'\u2588'},
        {224, U'\u03B1'}, {254, U'\u25A0'}, {255, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::cp437_to_unicode(c.code), c.glyph) << "code " << int(c.code);
    }
    // Printable ASCII maps to itself. The range stops at 0x7E because 127 is a glyph here, the
    // house of the table above.
    for (int code = 0x20; code <= 0x7E; ++code) {
        EXPECT_EQ(host::cp437_to_unicode(static_cast<std::uint8_t>(code)),
                  static_cast<char32_t>(code));
    }
}

TEST(Cp437, EveryCodeHasItsOwnGlyphExceptTheBlanks) {
    // 0 and 32 are both a blank; every other glyph appears once, and none is
    // a control character the terminal would act on.
    std::u32string seen;
    for (int code = 0; code < 256; ++code) {
        const char32_t g = host::cp437_to_unicode(static_cast<std::uint8_t>(code));
        // The second range takes in DEL and the C1 controls, 0x80 to 0x9F, which terminals may
        // also obey.
        EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << "code " << code;
        if (code != 0x20) {
            EXPECT_EQ(seen.find(g), std::u32string::npos) << "code " << code;
        }
        // Added only after the search, or each glyph would find itself.
        seen += g;
    }
}

TEST(Cp437, Utf8OfOneTwoAndThreeByteGlyphs) {
    EXPECT_EQ(host::cp437_to_utf8("A\xAF\xC9\xCD"), "A\u00BB\u2554\u2550");
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once.
    EXPECT_EQ(host::cp437_to_utf8(std::string_view("\0\x81", 2)), " \u00FC");
}

}  // namespace
