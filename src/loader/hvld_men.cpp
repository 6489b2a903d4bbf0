// Screen primitives and the menu frame: the palette, the box strings, the
// title bar, the framed box, and the character/text/value writers the
// screens are drawn with.
#include "loader/hvld_men.h"

#include <cstdio>

#include "pc/dos.h"

// Puts coloured text at given positions through the pc:: screen calls and lays out the box that
// the menus appear in. dsp_line sends its characters through dsp_char, while both dsp_data forms
// first ask dsp_format_arg what the format reads, so that value and conversion agree. Positions
// count from the output window in force, a state shared with the rest of the program, and
// PrepareMenuBox and build_menu_box set it back to the full 80 by 25 screen. In the palette the
// low four bits of a value give the text colour and the upper bits the background.
const std::uint16_t color_1 = 0x0F;
const std::uint16_t color_2 = 0x4E;
const std::uint16_t color_3 = 0x4F;
const std::uint16_t color_4 = 0x03;
const std::uint16_t color_5 = 0x3E;
const std::uint16_t color_6 = 0x2F;
const std::uint16_t color_7 = 0xAF;
const std::uint16_t color_8 = 0x1E;
const std::uint16_t color_9 = 0x9E;
const std::uint16_t color_10 = 0x01;
const std::uint16_t color_11 = 0x3F;
const std::uint16_t color_12 = 0x1F;
const std::uint16_t color_13 = 0x9F;
const std::uint16_t color_14 = 0x30;
const std::uint16_t color_15 = 0x10;
const std::uint16_t color_16 = 0xCF;
const std::uint16_t color_17 = 0x31;
const std::uint16_t color_18 = 0x34;

#define KX_X8(c) c c c c c c c c
const char side[] = "\xBA";
const char fill[] = "\xDB";
const char fill_2[] = "\xDB\xDB";
// Left corner, horizontal bar, right corner: build_menu_box takes the three apart by index, so
// their order matters.
const char inner_t_frame[] = "\xC9\xCD\xBB";
const char inner_b_frame[] = "\xC8\xCD\xBC";
const char inner_line[] =
    KX_X8("\xC4") KX_X8("\xC4") KX_X8("\xC4") KX_X8("\xC4") KX_X8("\xC4") KX_X8("\xC4");
const char blank_line[] =
    KX_X8("\xDB") KX_X8("\xDB") KX_X8("\xDB") KX_X8("\xDB") KX_X8("\xDB") KX_X8("\xDB");
#undef KX_X8
// 48 characters and the terminator: exactly the columns 16 to 63 between the frame's sides at 15
// and 64.
static_assert(sizeof inner_line == 49 && sizeof blank_line == 49);

namespace {

// The box of every loader screen: face, shadow and inner frame.
constexpr int kBoxLeft = 13, kBoxRight = 66, kBoxTop = 5, kBoxBottom = 18;
constexpr int kFrameLeft = 15, kFrameRight = 64, kFrameTop = 6, kFrameBottom = 17;
constexpr int kLineLength = 80;  // dsp_line draws at most one screen row
// Formatted output beyond 127 characters is cut, since one byte goes to the terminator.
constexpr int kFieldBuffer = 128;

}  // namespace

// The window must be full size before clrscr, which clears the current window alone, and the blue
// background must be set first because clrscr paints with the current attribute. The cursor hidden
// here is shown again by CleanExit.
void PrepareMenuBox() {
    pc::select_direct_video();
    pc::select_no_wrap();
    pc::set_cursor_shape(pc::CursorShape::hidden);
    // The menus are drawn on the whole screen, also after a message has
    // narrowed the output window.
    pc::window(1, 1, 80, 25);
    pc::textbackground(1);
    pc::clrscr();
    // The cursor is still at the top left after clrscr, so clreol turns row 1 into the title bar.
    pc::textattr(0x70);
    pc::clreol();
    pc::cputs(" Quendar Halvo Program Loader");
    // The 15 characters of the version text end exactly in column 80.
    pc::gotoxy(66, 1);
    pc::cputs("V0.07  10/08/98");
}

// Paints from back to front: the face, the shadow, then the frame over the face. Whatever stood
// inside the box is lost, so callers draw their titles and items afterwards.
void build_menu_box(int m_menu) {
    (void)m_menu;  // every screen uses the one frame kind (separators at rows 9 and 15)
    pc::window(1, 1, 80, 25);
    for (int row = kBoxTop; row <= kBoxBottom; ++row)
        for (int col = kBoxLeft; col <= kBoxRight; ++col) dsp_line(fill, row, col, color_4);
    // The shadow is one row lower than the face: columns 67 and 68 on rows 6 to 19, and below it
    // row 19 from column 15 to 66, drawn in pairs. color_15 has a black foreground, which a solid
    // block shows in full.
    for (int row = kBoxTop + 1; row <= kBoxBottom + 1; ++row)
        dsp_line(fill_2, row, kBoxRight + 1, color_15);
    for (int col = kBoxLeft + 2; col < kBoxRight; col += 2)
        dsp_line(fill_2, kBoxBottom + 1, col, color_15);

    const std::uint8_t t_left = static_cast<std::uint8_t>(inner_t_frame[0]);
    const std::uint8_t t_horiz = static_cast<std::uint8_t>(inner_t_frame[1]);
    const std::uint8_t t_right = static_cast<std::uint8_t>(inner_t_frame[2]);
    const std::uint8_t b_left = static_cast<std::uint8_t>(inner_b_frame[0]);
    const std::uint8_t b_horiz = static_cast<std::uint8_t>(inner_b_frame[1]);
    const std::uint8_t b_right = static_cast<std::uint8_t>(inner_b_frame[2]);
    dsp_char(t_left, kFrameTop, kFrameLeft, color_11);
    dsp_char(b_left, kFrameBottom, kFrameLeft, color_11);
    for (int col = kFrameLeft + 1; col < kFrameRight; ++col) {
        dsp_char(t_horiz, kFrameTop, col, color_11);
        dsp_char(b_horiz, kFrameBottom, col, color_11);
    }
    dsp_char(t_right, kFrameTop, kFrameRight, color_11);
    dsp_char(b_right, kFrameBottom, kFrameRight, color_11);
    for (int row = kFrameTop + 1; row < kFrameBottom; ++row) {
        dsp_line(side, row, kFrameLeft, color_11);
        dsp_line(side, row, kFrameRight, color_11);
    }
    // Starting one column inside the frame, the 48 characters leave both sides intact. The
    // separators split the box into rows 7 and 8, rows 10 to 14, and row 16.
    dsp_line(inner_line, 9, kFrameLeft + 1, color_11);
    dsp_line(inner_line, 15, kFrameLeft + 1, color_11);
}

void dsp_char(std::uint8_t msg, std::uint16_t row, std::uint16_t col, std::uint16_t attribute) {
    pc::textattr(attribute);
    pc::gotoxy(col, row);
    pc::putch(msg);
}

void dsp_line(const char* msg, std::uint16_t row, std::uint16_t col, std::uint16_t attribute) {
    for (int index = 0; index < kLineLength; ++index) {
        // Unsigned on purpose: where char is signed, the block 0xDB would be -37 and the test
        // below 32 would skip it.
        const auto c = static_cast<std::uint8_t>(msg[index]);
        if (c == 0) break;
        if (c < 32) continue;  // not drawn, but its column is kept
        dsp_char(c, row, static_cast<std::uint16_t>(col + index), attribute);
    }
}

// Walks the format once, skipping flags, width and precision, and classifies the single conversion
// by its letter and length. " %6ld lines" gives DSP_FMT_LONG and "%4x" gives DSP_FMT_UINT; "%d%d"
// is DSP_FMT_BAD, and text without a conversion is DSP_FMT_NONE.
DspFormatArg dsp_format_arg(const char* format) {
    DspFormatArg found = DSP_FMT_NONE;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        // "%%" prints a percent sign and takes no argument, so it does not count as the
        // conversion.
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            ++p;
        } else if (*p == 'h') {
            ++p;
        }
        DspFormatArg arg = DSP_FMT_BAD;
        switch (*p) {
            case 'd':
            case 'i':
                arg = is_long ? DSP_FMT_LONG : DSP_FMT_INT;
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                arg = is_long ? DSP_FMT_ULONG : DSP_FMT_UINT;
                break;
            case 'c':
                arg = is_long ? DSP_FMT_BAD : DSP_FMT_CHAR;
                break;
            case 's':
                arg = is_long ? DSP_FMT_BAD : DSP_FMT_TEXT;
                break;
            default:
                // Returning at once also keeps the loop's ++p from stepping past the terminator
                // when the format ends in '%'.
                return DSP_FMT_BAD;  // includes '*' widths and a '%' at the end
        }
        if (arg == DSP_FMT_BAD || found != DSP_FMT_NONE) return DSP_FMT_BAD;
        found = arg;
    }
    return found;
}

void dsp_data(std::uint32_t data, std::uint16_t row, std::uint16_t col, std::uint16_t attribute,
              const char* format) {
    char buffer[kFieldBuffer];
    int n = -1;
    // The value is passed as the type the conversion reads: a 32-bit long
    // for "%ld", the low 16 bits for the int conversions, the low byte for "%c".
    switch (dsp_format_arg(format)) {
        case DSP_FMT_LONG:
            // Going through int32_t first keeps the sign where long has 64 bits: 0xFFFFFFFF shows
            // as -1. Baud rates need this form, as 115200 cut to 16 bits would show as 49664.
            n = std::snprintf(buffer, sizeof buffer, format,
                              static_cast<long>(static_cast<std::int32_t>(data)));
            break;
        case DSP_FMT_ULONG:
            n = std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long>(data));
            break;
        case DSP_FMT_INT:
            // 0xFFFF shows as -1 here, but as 65535 under "%u".
            n = std::snprintf(buffer, sizeof buffer, format,
                              static_cast<int>(static_cast<std::int16_t>(data & 0xFFFFu)));
            break;
        case DSP_FMT_UINT:
            n = std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(data & 0xFFFFu));
            break;
        case DSP_FMT_CHAR:
            n = std::snprintf(buffer, sizeof buffer, format, static_cast<int>(data & 0xFFu));
            break;
        default:
            return;  // a text, or no usable conversion: nothing to show
    }
    if (n < 0) return;
    // snprintf returns the length the full text would have had, so a cut text must be limited to
    // the 127 characters really stored.
    if (n >= static_cast<int>(sizeof buffer)) n = static_cast<int>(sizeof buffer) - 1;
    pc::textattr(attribute);
    pc::gotoxy(col, row);
    // Byte by byte: a "%c" of 0 is a character too.
    for (int i = 0; i < n; ++i) pc::putch(static_cast<std::uint8_t>(buffer[i]));
}

void dsp_data(const char* text, std::uint16_t row, std::uint16_t col, std::uint16_t attribute,
              const char* format) {
    // A format that reads a number would misread the pointer, so anything but a single "%s" draws
    // nothing. A null text is shown as an empty one.
    if (dsp_format_arg(format) != DSP_FMT_TEXT) return;
    char buffer[kFieldBuffer];
    if (std::snprintf(buffer, sizeof buffer, format, text != nullptr ? text : "") < 0) return;
    pc::textattr(attribute);
    pc::gotoxy(col, row);
    pc::cputs(buffer);
}

// Redraws the current item in the plain colour and returns the new index; highlighting that item
// is left to the caller. 72 moves up and any other value moves down. With three items, up from 0
// gives 2, and down from 2 gives 3 % 3 = 0.
int MenuUpDown(int cur_sel, int sDirection, int sMaxCnt, const char* const* menu_item,
               std::uint8_t StartRow, std::uint8_t StartCol) {
    // An empty menu must stop here, before the remainder by sMaxCnt.
    if (sMaxCnt <= 0) return 0;
    if (cur_sel >= 0 && cur_sel < sMaxCnt)
        dsp_line(menu_item[cur_sel], static_cast<std::uint16_t>(StartRow + cur_sel), StartCol,
                 color_11);
    int next = sDirection == 72 ? cur_sel - 1 : cur_sel + 1;
    if (next < 0) return sMaxCnt - 1;
    return next % sMaxCnt;
}
