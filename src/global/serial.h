#pragma once
// The loader's interrupt-driven driver for the 8250/16450-compatible UARTs
// on COM1 to COM4.
//
// Principles of operation
// - Opening a port sets it to 9600 8N1 through the BIOS, then writes the
//   rate through the divisor latch and the frame to LCR. A port whose LCR
//   does not read back is refused (no UART there) before its vector or the
//   PIC is touched. Then the port's vector is hooked (the old one kept),
//   DTR, RTS and OUT2 set, the received-data interrupt enabled, the IRQ
//   unmasked at the PIC (noted, so that closing masks it again) and the
//   registers read clear.
// - The interrupt handler reads IIR until nothing is pending: received data
//   goes into the receive ring (counted as an overflow when it is full), THR
//   empty sends from the transmit ring while THR takes bytes, line status
//   and modem status are counted. An interrupt with nothing pending is not
//   this port's (COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3): it goes to
//   the vector's previous handler, which sends its own end of interrupt.
// - The two ring buffers' storage is the caller's, handed over at open;
//   everything but the handler is non-blocking and polls the buffers. Each
//   ring has one writer and one reader, one of them the handler: the byte is
//   stored before head moves and read before tail moves, and each position
//   and counter changes in a single store. A flush holds the port's IRQ
//   masked at the PIC while it resets them.
// - Half duplex: a byte queued for sending turns the received-data
//   interrupt off and the THR-empty one on (which fires at once when THR is
//   empty); once the transmit ring has drained, the handler turns them back.
// - The line signals, the UART rate change and the IR adapter's handshake
//   and rate change (serial_signals.cpp) work on the same port records. The
//   adapter's pulses are timed by a count-down that the loader's tick
//   counter lends (set_ir_timer).
// - Closing turns the port's interrupts off and gives the vector back, and
//   masks the IRQ if opening unmasked it; a vector hooked by someone else
//   since is left to them, and closing fails.
#include <cstdint>

#include "pc/dos.h"

typedef struct SerialDCB {
    std::uint8_t set_pic_bit;             // opening unmasked the IRQ, so closing masks it
    std::uint8_t line_control_register;   // copy of the value last written to LCR
    std::uint8_t modem_control_register;  // copy of the value last written to MCR
    std::int16_t serial_rx_buff_char_cnt;
    std::int16_t serial_tx_buff_char_cnt;
    std::int16_t com_vector;
    std::int16_t uart_base;  // 0: port closed
    std::int16_t pic_bit_to_use;
    std::int16_t pic_ack_value;  // specific EOI for the port's IRQ
    std::int16_t line_error_cnt;
    std::int16_t serial_stat_intrs;
    std::int16_t buffer_in_overflows;
    std::uint8_t* serial_incoming_bufferp;
    std::uint8_t* serial_outgoing_bufferp;
    std::int16_t serial_in_buff_len;
    std::int16_t serial_out_buff_len;
    std::uint8_t* serial_in_head_ptr;
    std::uint8_t* serial_in_tail_ptr;
    std::uint8_t* serial_out_head_ptr;
    std::uint8_t* serial_out_tail_ptr;
    pc::InterruptHandler old_vector;
    pc::InterruptHandler isr_vector;
} SERIAL_DCB;

// Indexed by port number; entry 0 is never used.
extern SERIAL_DCB DCBArr[5];
// Line status register at the last receiver line-status interrupt of any port.
extern std::uint8_t line_status;

// Opens `port` (1 to 4). Returns the port number, or -1 when the port number
// is not 1 to 4, the baud rate is 0, the port is already open or no UART
// answers at its address.
std::int16_t do_serial_hw_initialization(std::int16_t port, std::uint32_t baud_rate,
                                         std::int16_t data_length, std::int16_t stop_bits,
                                         std::int16_t parity, std::uint8_t* serial_incoming_bufferp,
                                         std::int16_t serial_in_buff_len,
                                         std::uint8_t* serial_outgoing_bufferp,
                                         std::int16_t serial_out_buff_len);
std::int16_t restore_serial(std::int16_t port);

std::uint8_t putchar_serial(std::int16_t port, std::uint8_t out_value);
void puts_serial(std::int16_t port, const char* output_string);
std::uint16_t getchar_serial(std::int16_t port);  // 0xFFFF: nothing waiting
// The rate the port's UART was last programmed to, in bits per second
// (115200 / divisor); 0 for a bad or closed port.
std::uint32_t serial_baud_rate(std::int16_t port);
std::int16_t serial_rx_char_cnt(std::int16_t port);
std::int16_t serial_tx_char_cnt(std::int16_t port);
std::int16_t serial_tx_buff_free_space(std::int16_t port);
std::uint16_t get_desired_char_serial(std::int16_t port, std::int16_t char_count);
void flush_rx_serial_buffer(std::int16_t port);
void flush_tx_serial_buffer(std::int16_t port);

// Only for an open port; no checks.
void DisableReceiving(std::int16_t port);
void EnableReceiving(std::int16_t port);

void serial_handler(std::int16_t port);
void COM1_handler();
void COM2_handler();
void COM3_handler();
void COM4_handler();

// Line signals: do nothing unless the port is 1 to 4 and open.
void assert_break_signal(std::int16_t port);
void remove_break_signal(std::int16_t port);
void assert_dtr_signal(std::int16_t port);
void remove_dtr_signal(std::int16_t port);
void assert_rts_signal(std::int16_t port);
void remove_rts_signal(std::int16_t port);

// The IR adapter's pulses are counted in ticks of the loader's tick counter,
// a module above this one: it lends its count-down here while the tick is
// hooked. Without it InitializeIR and change_baud_rate refuse, as their waits
// could never end.
typedef struct IrTimer {
    void (*ResetIRTimeOut)(std::int16_t nTO);
    int (*IsIRTimedOut)();
} IR_TIMER;
void set_ir_timer(const IR_TIMER* timer);  // nullptr withdraws it

// Handshake with the IR adapter at 9600 baud: 1 answered, 0 not (or port
// closed, or no IR timer).
std::uint8_t InitializeIR(std::int16_t port);
// Switches the IR adapter and then the UART to 2400, 9600, 19200, 38400,
// 57600 or 115200 baud: 0 done, -1 refused or failed.
std::int16_t change_baud_rate(std::int16_t port, std::uint32_t baud_rate);

void reset_serial_state();
