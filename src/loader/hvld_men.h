#pragma once
// Screen primitives, the menu frame, the loader status screen, and the
// orderly exit.
#include <cstdint>

#include "global/cparser.h"

// --- palette and box strings -------------------------------------------------
extern const std::uint16_t color_1, color_2, color_3, color_4, color_5, color_6, color_7, color_8,
    color_9, color_10, color_11, color_12, color_13, color_14, color_15, color_16, color_17,
    color_18;
extern const char side[];
extern const char fill[];
extern const char fill_2[];
extern const char inner_t_frame[];
extern const char inner_b_frame[];
extern const char inner_line[];
extern const char blank_line[];

// --- primitives (positions relative to the output window in force) -------------
void PrepareMenuBox();
void build_menu_box(int m_menu);
void dsp_char(std::uint8_t msg, std::uint16_t row, std::uint16_t col, std::uint16_t attribute);
void dsp_line(const char* msg, std::uint16_t row, std::uint16_t col, std::uint16_t attribute);
// `format` has one conversion: "%ld", "%d", "%c" or "%4x" take data; the
// text overload serves "%s".
void dsp_data(std::uint32_t data, std::uint16_t row, std::uint16_t col, std::uint16_t attribute,
              const char* format);
void dsp_data(const char* text, std::uint16_t row, std::uint16_t col, std::uint16_t attribute,
              const char* format);
// What the one conversion of a display format reads. DSP_FMT_BAD: more than
// one conversion, or one that no screen uses (floating point, "%n", "*").
enum DspFormatArg {
    DSP_FMT_NONE,
    DSP_FMT_BAD,
    DSP_FMT_LONG,   // "%ld": all 32 bits, signed
    DSP_FMT_ULONG,  // "%lu", "%lx"
    DSP_FMT_INT,    // "%d": the low 16 bits, signed
    DSP_FMT_UINT,   // "%4x", "%u": the low 16 bits
    DSP_FMT_CHAR,   // "%c": the low byte
    DSP_FMT_TEXT    // "%s"
};
DspFormatArg dsp_format_arg(const char* format);
int MenuUpDown(int cur_sel, int sDirection, int sMaxCnt, const char* const* menu_item,
               std::uint8_t StartRow, std::uint8_t StartCol);

// --- loader status screen --------------------------------------------------------
void InitLoaderMenu(CONFIG_PARAMS* Config);
void InitMsgWindow();
void DispSendInfo();
void DispCleanupInfo();
void UpdateLoaderMenu(CONFIG_PARAMS* Config);

// --- orderly exit and port switch ------------------------------------------------
// The status CleanExit(nonzero) ends the program with, and main returns at
// its normal end. Starts at EXIT_FAILED; set to EXIT_OK only by a completed
// load or "Q", to EXIT_ESC by an ESC abort.
extern int ExitStatus;
// Gives back the port, the timer vector and the screen, and beeps. With a
// nonzero mode it ends the program (status ExitStatus); with 0 it returns.
void CleanExit(int mode);
int change_com_port(int OldCommPort, int NewCommPort, std::uint32_t BaudRate);

void reset_hvld_men_state();
