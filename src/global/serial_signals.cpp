// Line signals, the UART rate change and the IR adapter between the PC and
// the receiver. The adapter is switched to a new rate in its command mode,
// entered by a pattern of DTR, RTS and break and a handshake byte at 9600
// baud; only after it has taken the new rate is the UART re-programmed.
#include <cstdint>

#include "global/serial.h"
#include "global/serial_port.h"

using namespace serial_detail;

const IR_TIMER* serial_detail::ir_timer = nullptr;

namespace {

constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;

constexpr std::uint8_t kHandshakeRequest = 0xF0;
constexpr int kHandshakeTrials = 10;
constexpr std::uint32_t kAdapterCommandBaud = 9600;

const char kSetupSequence[] = "\x36\x64\x42\x12\x58\xA6\x73\xE5\x66\x35\x86";

struct RateCommand {
    std::uint32_t baud_rate;
    const char* command;
};
const RateCommand kRateCommands[] = {
    {2400, "\x46\x8F\x95\x11"}, {9600, "\x11"},          {19200, "\x8B\x90\x11"},
    {38400, "\x85\x90\x11"},    {57600, "\x83\x90\x11"}, {115200, "\x51\x81\x90\x11"},
};

void write_lcr_bit(std::int16_t port, std::uint8_t bit, bool on) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr) return;
    dcb->line_control_register = static_cast<std::uint8_t>(on ? dcb->line_control_register | bit
                                                              : dcb->line_control_register & ~bit);
    pc::outportb(reg(*dcb, kLcr), dcb->line_control_register);
}

void write_mcr_bit(std::int16_t port, std::uint8_t bit, bool on) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr) return;
    dcb->modem_control_register = static_cast<std::uint8_t>(
        on ? dcb->modem_control_register | bit : dcb->modem_control_register & ~bit);
    pc::outportb(reg(*dcb, kMcr), dcb->modem_control_register);
}

// Between n - 1 and n tick periods: the count-down starts within a tick.
void wait_ticks(std::int16_t ticks) {
    ir_timer->ResetIRTimeOut(ticks);
    while (!ir_timer->IsIRTimedOut()) pc::wait_for_interrupt();
}

void wait_tx_drained(std::int16_t port) {
    while (serial_tx_char_cnt(port) != 0) pc::wait_for_interrupt();
}

const char* rate_command(std::uint32_t baud_rate) {
    for (const RateCommand& rc : kRateCommands) {
        if (rc.baud_rate == baud_rate) return rc.command;
    }
    return nullptr;
}

// Programs the rate directly, 8 data bits, 1 stop bit, no parity, DTR, RTS,
// OUT1 and OUT2 on, received-data interrupt only. The register copies are
// left alone: the next line-signal operation writes its copy back.
std::int16_t change_COMM_baud_rate(std::int16_t port, std::uint32_t baud_rate) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr) return -1;
    pc::outportb(reg(*dcb, kIer), 0);
    pc::outportb(reg(*dcb, kLcr), 0x83);
    write_divisor(port, *dcb, baud_divisor(baud_rate));
    pc::outportb(reg(*dcb, kLcr), 0x03);
    pc::inportb(reg(*dcb, kRbrThr));
    pc::inportb(reg(*dcb, kRbrThr));
    pc::outportb(reg(*dcb, kMcr), 0x0F);
    pc::outportb(reg(*dcb, kIer), kIerRxData);
    return 0;
}

// Polls for the adapter's answer for one tick. 0xFF in the low byte is both
// "nothing waiting" and a received 0xFF; either keeps the wait going.
std::uint8_t await_answer(std::int16_t port) {
    ir_timer->ResetIRTimeOut(1);
    while (!ir_timer->IsIRTimedOut()) {
        std::uint8_t byte = static_cast<std::uint8_t>(getchar_serial(port) & 0xFF);
        if (byte != 0xFF) return byte;
        pc::wait_for_interrupt();
    }
    return 0xFF;
}

}  // namespace

void assert_break_signal(std::int16_t port) {
    write_lcr_bit(port, kLcrBreak, true);
}
void remove_break_signal(std::int16_t port) {
    write_lcr_bit(port, kLcrBreak, false);
}
void assert_dtr_signal(std::int16_t port) {
    write_mcr_bit(port, kMcrDtr, true);
}
void remove_dtr_signal(std::int16_t port) {
    write_mcr_bit(port, kMcrDtr, false);
}
void assert_rts_signal(std::int16_t port) {
    write_mcr_bit(port, kMcrRts, true);
}
void remove_rts_signal(std::int16_t port) {
    write_mcr_bit(port, kMcrRts, false);
}

void set_ir_timer(const IR_TIMER* timer) {
    ir_timer = timer;
}

std::uint8_t InitializeIR(std::int16_t port) {
    if (ir_timer == nullptr) return 0;
    if (change_COMM_baud_rate(port, kAdapterCommandBaud) == -1) return 0;
    for (int trial = 0; trial < kHandshakeTrials; ++trial) {
        assert_dtr_signal(port);
        assert_rts_signal(port);
        remove_break_signal(port);
        wait_ticks(3);

        remove_rts_signal(port);
        assert_break_signal(port);
        wait_ticks(1);

        remove_break_signal(port);
        assert_rts_signal(port);
        wait_ticks(1);

        remove_dtr_signal(port);
        putchar_serial(port, kHandshakeRequest);

        // The receive buffer is not emptied first: the first byte other than
        // 0xFF, already waiting or arriving now, decides the trial.
        std::uint8_t answer = await_answer(port);
        if (answer == 0xF4 || answer == 0xF5) return 1;
    }
    return 0;
}

std::int16_t change_baud_rate(std::int16_t port, std::uint32_t baud_rate) {
    const char* command = rate_command(baud_rate);
    if (command == nullptr) return -1;
    if (InitializeIR(port) == 0) return -1;

    puts_serial(port, kSetupSequence);
    wait_tx_drained(port);
    wait_ticks(1);

    assert_dtr_signal(port);
    wait_ticks(1);
    remove_dtr_signal(port);

    puts_serial(port, command);
    wait_tx_drained(port);
    wait_ticks(1);

    assert_dtr_signal(port);
    return change_COMM_baud_rate(port, baud_rate);
}
