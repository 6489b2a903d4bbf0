#include "loader/timer.h"

#include <cstdint>

#include "global/serial.h"

namespace {
constexpr int kTimerVector = 0x08;
constexpr std::uint32_t kCommTimeoutTicks = 1091;   // about 59.9 s
constexpr std::uint32_t kChkSumTimeoutTicks = 273;  // about 15.0 s
constexpr std::uint32_t kCounterMax = 0xFFFFFFFFu;
constexpr std::int16_t kTictacMax = 0x7FFF;
// What the serial driver times the IR adapter's pulses with.
constexpr IR_TIMER kIrTimer = {ResetIRTimeOut, IsIRTimedOut};
}  // namespace

std::uint32_t TimerCnt = 0;
std::uint32_t GetTimerCnt = 0;
std::int16_t tictac = 0;
std::uint32_t IRTimeOut = 0;
pc::InterruptHandler OldTicHandler = nullptr;

void InitializeCommTimeout() {
    TimerCnt = 0;
    GetTimerCnt = 0;
    IRTimeOut = 0;
    InstallTicInt();
    set_ir_timer(&kIrTimer);
}

void RecoverSystemTime() {
    set_ir_timer(nullptr);
    UninstallTicInt();
}

void InstallTicInt() {
    // A second install would otherwise save our own hook as "previous" and
    // make every tick call itself.
    pc::InterruptHandler current = pc::getvect(kTimerVector);
    if (current == TicHandler) return;
    OldTicHandler = current;
    pc::setvect(kTimerVector, TicHandler);
}

void UninstallTicInt() {
    if (OldTicHandler == nullptr) return;  // never installed
    pc::setvect(kTimerVector, OldTicHandler);
    OldTicHandler = nullptr;
}

void TicHandler() {
    // The previous handler keeps the time of day and sends the EOI; it runs
    // before any of our counters moves.
    if (OldTicHandler != nullptr) pc::call_handler(OldTicHandler);
    if (TimerCnt < kCounterMax) ++TimerCnt;
    if (GetTimerCnt < kCounterMax) ++GetTimerCnt;
    if (tictac < kTictacMax) ++tictac;
    if (IRTimeOut > 0) --IRTimeOut;
}

void ResetCommTimeout() {
    TimerCnt = 0;
}
int IsCommTimedOut() {
    return TimerCnt >= kCommTimeoutTicks ? 1 : 0;
}
int IsChkSumCommTimedOut() {
    return TimerCnt >= kChkSumTimeoutTicks ? 1 : 0;
}

void ResetGetCharTimeout() {
    GetTimerCnt = 0;
}
int IsGetCharTimeout(std::uint32_t TimeOut) {
    return GetTimerCnt >= TimeOut ? 1 : 0;
}

void ResetIRTimeOut(std::int16_t nTO) {
    IRTimeOut = nTO > 0 ? static_cast<std::uint32_t>(nTO) : 0;
}
int IsIRTimedOut() {
    return IRTimeOut == 0 ? 1 : 0;
}

void reset_timer_state() {
    TimerCnt = 0;
    GetTimerCnt = 0;
    tictac = 0;
    IRTimeOut = 0;
    OldTicHandler = nullptr;
}
