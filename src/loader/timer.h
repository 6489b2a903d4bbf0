#pragma once
// Tick counter and time-outs. A hook on the timer tick (interrupt 08h, about
// 18.2 per second) counts four counters; every time-out of the loader is a
// predicate on one of them. The hook chains to the previous handler first, so
// the time of day and the end-of-interrupt stay that handler's business.
//
// The counters are written by the hook and read or reset by the main flow;
// each access is a single load or store of the whole counter.
#include <cstdint>

#include "pc/dos.h"

extern std::uint32_t TimerCnt;     // ticks since the last communication reset
extern std::uint32_t GetTimerCnt;  // ticks since the last character-read reset
extern std::int16_t tictac;        // public: reset and tested by its users, stops at 32767
extern std::uint32_t IRTimeOut;    // counts down to 0 for the IR adapter's pulses
extern pc::InterruptHandler OldTicHandler;

// InitializeCommTimeout also lends the IR count-down to the serial driver
// (set_ir_timer); RecoverSystemTime takes it back.
void InitializeCommTimeout();
void RecoverSystemTime();
void InstallTicInt();
void UninstallTicInt();
void TicHandler();

void ResetCommTimeout();
int IsCommTimedOut();
int IsChkSumCommTimedOut();
void ResetGetCharTimeout();
int IsGetCharTimeout(std::uint32_t TimeOut);
void ResetIRTimeOut(std::int16_t nTO);
int IsIRTimedOut();

void reset_timer_state();
