#pragma once
// Reply reception and classification, receiver discovery and baud search,
// load-mode preparation.
#include <cstdint>

#include "global/cparser.h"
#include "loader/ld_codes.h"

constexpr int kReplyLineSize = 101;

// Reading replies.
std::uint8_t chk_abort();
int gets_serial(int port, char* input_string, int MaxCnt);
int gets_message(int port, char* input_string, int MaxCnt, std::uint32_t TimeOut, char FirstCh);
int parse_rcvr_resp(char* MsgStr, char** pSuppData, int DspMode);
// Why the last parse_rcvr_resp gave RCVR_ERR: the line holds no "$PQND" (not
// a reply: noise, or the tail of a reply that a corrupted byte cut in two),
// its CRC fails or cannot be read (a reply hit by line noise), or it is a
// well-formed sentence this program does not know.
enum { RCVR_ERR_NO_SENTENCE = 1, RCVR_ERR_CRC = 2, RCVR_ERR_UNKNOWN = 3 };
extern int RcvrErrKind;
int process_rcvr_msg(int port, int CurrState, int DspMode);
// The ESC abort of the line readers: restores the machine, shows
// "ESC pressed, program aborted!" and ends the program (status EXIT_ESC).
[[noreturn]] void EscAbort();

// Discovery.
int SearchRcvrBaud(CONFIG_PARAMS* Config, int DspMode);
int FindBaud(int port, CONFIG_PARAMS* Config, int DspMode, int tries);
std::uint32_t DetermineBaudRateValue(int BaudRateConstant);
int DetermineRcvrPort(char RcvrID);

// Preparation.
int DetermineLdMode(int port, int DspMode, char* CurVer);
void AskRcvrStopDataRecording(int port);
std::uint8_t PrepareLoadFromApp(int port, CONFIG_PARAMS* Config);
std::uint8_t PrepareLoadFromBoot(int port, CONFIG_PARAMS* Config);
void GetCurrentVer(const char* DataStr, char* Ver);

// RidCnt and ChkSumCnt back to 0.
void reset_parser_state();
