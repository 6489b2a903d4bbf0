/*
 * Runs the UARTs through one record per port in DCBArr, which callers and the interrupt handler
 * share. do_serial_hw_initialization fills the record, programs the chip and hooks the vector, and
 * has to come before any traffic. putchar_serial puts bytes into the send ring and enables the
 * transmit interrupt, on which serial_handler drains it; received bytes go from the handler into
 * the other ring until getchar_serial takes them. restore_serial unhooks the port and marks it
 * closed.
 */
#include "global/serial.h"

#include <cstdint>

#include "global/serial_port.h"

using namespace serial_detail;

SERIAL_DCB DCBArr[5] = {};
std::uint16_t serial_detail::port_divisor[5] = {};
std::uint8_t line_status = 0;

namespace {

// What the PC hardware fixes for each port. The interrupt numbers follow from the IRQ: for IRQ 4
// the vector is 8 + 4 = 0x0C, the mask bit 1 << 4 = 0x10 and the acknowledge value 0x60 + 4 =
// 0x64.
struct PortAssignment {
    std::int16_t uart_base;
    std::int16_t com_vector;
    std::int16_t pic_bit_to_use;
    std::int16_t pic_ack_value;
    pc::InterruptHandler isr_vector;
};

// COM1/COM3 share IRQ 4, COM2/COM4 share IRQ 3.
const PortAssignment kPortTable[5] = {
    {0, 0, 0, 0, nullptr},
    {0x3F8, 0x0C, 0x10, 0x64, COM1_handler},
    {0x2F8, 0x0B, 0x08, 0x63, COM2_handler},
    {0x3E8, 0x0C, 0x10, 0x64, COM3_handler},
    {0x2E8, 0x0B, 0x08, 0x63, COM4_handler},
};

// BIOS parameter byte: 9600 baud, no parity, 1 stop bit, 8 data bits.
constexpr std::uint8_t kBiosInit9600N81 = 0xE3;

// Steps a ring position by one and wraps at the end: with len 8, start + 7 would become start + 8,
// which is past the buffer, so start is returned.
std::uint8_t* advance(std::uint8_t* position, std::uint8_t* start, std::int16_t len) {
    std::uint8_t* next = position + 1;
    return next == start + len ? start : next;
}

// Head one step behind tail counts as full, because head equal to tail already means empty. One
// slot therefore stays unused: a buffer of 8 holds 7 bytes.
bool rx_full(const SERIAL_DCB& dcb) {
    return advance(dcb.serial_in_head_ptr, dcb.serial_incoming_bufferp, dcb.serial_in_buff_len) ==
           dcb.serial_in_tail_ptr;
}

bool tx_full(const SERIAL_DCB& dcb) {
    return advance(dcb.serial_out_head_ptr, dcb.serial_outgoing_bufferp, dcb.serial_out_buff_len) ==
           dcb.serial_out_tail_ptr;
}

// Word length bits 0-1; parity bits 3-5 (none, odd, even, mark, space); stop
// bits in bit 2. Values outside the tables mean 8 bits and no parity.
std::uint8_t line_control_value(std::int16_t data_length, std::int16_t stop_bits,
                                std::int16_t parity) {
    static constexpr std::uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
    // Example: 7 data bits, 2 stop bits and parity 2 (even) give 0x02 | 0x18 | 0x04 = 0x1E.
    std::uint8_t value =
        data_length >= 5 && data_length <= 7 ? static_cast<std::uint8_t>(data_length - 5) : 0x03;
    if (parity >= 0 && parity <= 4) value |= kParityBits[parity];
    if (stop_bits != 1) value |= 0x04;
    return value;
}

// Holds the port's interrupt line masked at the PIC over a flush, so the
// handler never sees head, tail and counter half reset. A request raised
// meanwhile stays latched and is delivered when the mask is restored. A
// closed port has no handler running, so nothing needs holding off.
class HandlerHold {
  public:
    explicit HandlerHold(std::int16_t port) {
        if (DCBArr[port].uart_base <= 0) return;
        bit_ = static_cast<std::uint8_t>(DCBArr[port].pic_bit_to_use);
        saved_ = pc::inportb(kPicMask);
        if ((saved_ & bit_) == 0) {
            pc::outportb(kPicMask, static_cast<std::uint8_t>(saved_ | bit_));
            held_ = true;
        }
    }
    ~HandlerHold() {
        if (held_) pc::outportb(kPicMask, saved_);
    }
    HandlerHold(const HandlerHold&) = delete;
    HandlerHold& operator=(const HandlerHold&) = delete;

  private:
    std::uint8_t bit_ = 0;
    std::uint8_t saved_ = 0;
    bool held_ = false;
};

// Entered on a received-data interrupt, so the first byte is read without asking the status
// register. It is read even when the ring is full, since the read clears the request; the byte is
// then dropped and counted.
void receive_bytes(SERIAL_DCB& dcb) {
    do {
        std::uint8_t byte = pc::inportb(reg(dcb, kRbrThr));
        if (rx_full(dcb)) {
            ++dcb.buffer_in_overflows;
        } else {
            *dcb.serial_in_head_ptr = byte;
            dcb.serial_in_head_ptr = advance(dcb.serial_in_head_ptr, dcb.serial_incoming_bufferp,
                                             dcb.serial_in_buff_len);
            ++dcb.serial_rx_buff_char_cnt;
        }
    } while (pc::inportb(reg(dcb, kLsr)) & kLsrDataReady);
}

// Feeds the chip while it takes bytes and the ring has some. Once the ring is empty the transmit
// interrupt goes off, and receiving, which putchar_serial switched off, comes back on.
void send_bytes(std::int16_t port, SERIAL_DCB& dcb) {
    while ((pc::inportb(reg(dcb, kLsr)) & kLsrThrEmpty) &&
           dcb.serial_out_tail_ptr != dcb.serial_out_head_ptr) {
        pc::outportb(reg(dcb, kRbrThr), *dcb.serial_out_tail_ptr);
        dcb.serial_out_tail_ptr =
            advance(dcb.serial_out_tail_ptr, dcb.serial_outgoing_bufferp, dcb.serial_out_buff_len);
        --dcb.serial_tx_buff_char_cnt;
    }
    if (dcb.serial_out_tail_ptr == dcb.serial_out_head_ptr) {
        std::uint8_t ier = pc::inportb(reg(dcb, kIer));
        pc::outportb(reg(dcb, kIer), static_cast<std::uint8_t>(ier & ~kIerTxEmpty));
        EnableReceiving(port);
    }
}

}  // namespace

// Fills the record before an interrupt can reach the handler, and hooks the vector before enabling
// interrupts in the chip and then in the controller. Both buffers remain the caller's and must
// outlive the open port, because the handler uses them directly.
std::int16_t do_serial_hw_initialization(std::int16_t port, std::uint32_t baud_rate,
                                         std::int16_t data_length, std::int16_t stop_bits,
                                         std::int16_t parity, std::uint8_t* serial_incoming_bufferp,
                                         std::int16_t serial_in_buff_len,
                                         std::uint8_t* serial_outgoing_bufferp,
                                         std::int16_t serial_out_buff_len) {
    // A port number out of range is refused rather than taken as COM1: the
    // firmware commands must not reach whatever sits on another port.
    if (!valid_port(port) || baud_rate == 0) return -1;
    SERIAL_DCB& dcb = DCBArr[port];
    if (dcb.uart_base != 0) return -1;

    const PortAssignment& assigned = kPortTable[port];
    dcb.com_vector = assigned.com_vector;
    dcb.uart_base = assigned.uart_base;
    dcb.pic_bit_to_use = assigned.pic_bit_to_use;
    dcb.pic_ack_value = assigned.pic_ack_value;
    dcb.isr_vector = assigned.isr_vector;

    dcb.serial_incoming_bufferp = serial_incoming_bufferp;
    dcb.serial_in_buff_len = serial_in_buff_len;
    dcb.serial_outgoing_bufferp = serial_outgoing_bufferp;
    dcb.serial_out_buff_len = serial_out_buff_len;
    dcb.serial_in_head_ptr = serial_incoming_bufferp;
    dcb.serial_in_tail_ptr = serial_incoming_bufferp;
    dcb.serial_out_head_ptr = serial_outgoing_bufferp;
    dcb.serial_out_tail_ptr = serial_outgoing_bufferp;
    dcb.serial_rx_buff_char_cnt = 0;
    dcb.serial_tx_buff_char_cnt = 0;
    dcb.line_error_cnt = 0;
    dcb.serial_stat_intrs = 0;
    dcb.buffer_in_overflows = 0;

    pc::bios_serial_init(port - 1, kBiosInit9600N81);
    dcb.old_vector = pc::getvect(dcb.com_vector);

    // While DLAB is set, offsets 0 and 1 address the divisor; writing the line format without that
    // bit gives them back to data and interrupt enable. 9600 baud gives 115200 / 9600 = 12.
    pc::outportb(reg(dcb, kLcr), kLcrDlab);
    write_divisor(port, dcb, baud_divisor(baud_rate));
    dcb.line_control_register = line_control_value(data_length, stop_bits, parity);
    pc::outportb(reg(dcb, kLcr), dcb.line_control_register);
    // No UART at the address (nothing there reads back as all ones): refuse
    // the port before its vector or the interrupt controller is touched, so
    // the program says it cannot open the port instead of searching for a
    // receiver on nothing.
    if (pc::inportb(reg(dcb, kLcr)) != dcb.line_control_register) {
        dcb = SERIAL_DCB{};
        return -1;
    }

    // 0x0B raises DTR, RTS and OUT2; on a PC, OUT2 connects the UART's interrupt output to the IRQ
    // line, so without it no handler would run.
    dcb.modem_control_register = static_cast<std::uint8_t>(pc::inportb(reg(dcb, kMcr)) | 0x0B);
    pc::outportb(reg(dcb, kMcr), dcb.modem_control_register);

    pc::setvect(dcb.com_vector, dcb.isr_vector);
    pc::outportb(reg(dcb, kIer), kIerRxData);

    // A set bit in the controller's mask blocks that line. set_pic_bit records whether this call
    // cleared it, so that closing does not mask a line that was already open before.
    std::uint8_t mask = pc::inportb(kPicMask);
    if (mask & dcb.pic_bit_to_use) {
        pc::outportb(kPicMask, static_cast<std::uint8_t>(mask & ~dcb.pic_bit_to_use));
        dcb.set_pic_bit = 1;
    } else {
        dcb.set_pic_bit = 0;
    }

    pc::inportb(reg(dcb, kRbrThr));
    pc::inportb(reg(dcb, kRbrThr));
    pc::inportb(reg(dcb, kIir));
    pc::inportb(reg(dcb, kIir));
    pc::inportb(reg(dcb, kLsr));
    pc::inportb(reg(dcb, kMsr));

    pc::outportb(kPicCommand, static_cast<std::uint8_t>(dcb.pic_ack_value));
    return port;
}

// Silences the chip before unhooking. If another handler sits on the vector, it returns -1 with
// the UART's interrupts off but uart_base still set, so the call can be repeated once that handler
// is gone.
std::int16_t restore_serial(std::int16_t port) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr) return -1;

    pc::outportb(reg(*dcb, kIer), 0);
    pc::inportb(reg(*dcb, kRbrThr));
    pc::inportb(reg(*dcb, kRbrThr));
    pc::inportb(reg(*dcb, kIir));
    pc::inportb(reg(*dcb, kIir));

    // Someone hooked the vector after us: unhooking now would cut them off.
    if (pc::getvect(dcb->com_vector) != dcb->isr_vector) return -1;

    if (dcb->set_pic_bit == 1) {
        std::uint8_t mask = pc::inportb(kPicMask);
        pc::outportb(kPicMask, static_cast<std::uint8_t>(mask | dcb->pic_bit_to_use));
    }
    pc::setvect(dcb->com_vector, dcb->old_vector);
    dcb->uart_base = 0;
    return 0;
}

std::uint8_t putchar_serial(std::int16_t port, std::uint8_t out_value) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr || tx_full(*dcb)) return 0;

    *dcb->serial_out_head_ptr = out_value;
    // Counted before head moves: once head has moved, the handler may send the byte and decrement
    // the counter.
    ++dcb->serial_tx_buff_char_cnt;
    dcb->serial_out_head_ptr =
        advance(dcb->serial_out_head_ptr, dcb->serial_outgoing_bufferp, dcb->serial_out_buff_len);

    DisableReceiving(port);
    // With the holding register empty this interrupts at once and the
    // handler starts sending.
    std::uint8_t ier = pc::inportb(reg(*dcb, kIer));
    pc::outportb(reg(*dcb, kIer), static_cast<std::uint8_t>(ier | kIerTxEmpty));
    return 1;
}

void puts_serial(std::int16_t port, const char* output_string) {
    for (const char* p = output_string; *p != '\0'; ++p) {
        putchar_serial(port, static_cast<std::uint8_t>(*p));
    }
}

// The 16-bit result keeps a received 0xFF, returned as 0x00FF, distinct from the 0xFFFF that means
// empty.
std::uint16_t getchar_serial(std::int16_t port) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr || dcb->serial_in_tail_ptr == dcb->serial_in_head_ptr) return 0xFFFF;

    std::uint8_t byte = *dcb->serial_in_tail_ptr;
    dcb->serial_in_tail_ptr =
        advance(dcb->serial_in_tail_ptr, dcb->serial_incoming_bufferp, dcb->serial_in_buff_len);
    --dcb->serial_rx_buff_char_cnt;
    return byte;
}

std::int16_t serial_rx_char_cnt(std::int16_t port) {
    const SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr) return 0;
    return dcb->serial_rx_buff_char_cnt;
}

std::int16_t serial_tx_char_cnt(std::int16_t port) {
    const SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr) return 0;
    return dcb->serial_tx_buff_char_cnt;
}

std::int16_t serial_tx_buff_free_space(std::int16_t port) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr) return 0;
    return static_cast<std::int16_t>(dcb->serial_out_buff_len - dcb->serial_tx_buff_char_cnt);
}

// Looks ahead without removing anything; char_count is an offset from the oldest byte. With 3
// bytes waiting, 0 gives the next one, 2 the newest and 3 gives 0xFFFF.
std::uint16_t get_desired_char_serial(std::int16_t port, std::int16_t char_count) {
    SERIAL_DCB* dcb = open_dcb(port);
    if (dcb == nullptr || char_count < 0 || char_count >= dcb->serial_rx_buff_char_cnt) {
        return 0xFFFF;
    }
    std::uint8_t* p = dcb->serial_in_tail_ptr;
    for (std::int16_t i = 0; i < char_count; ++i) {
        p = advance(p, dcb->serial_incoming_bufferp, dcb->serial_in_buff_len);
    }
    return *p;
}

// Works on a closed port too, where only the record changes. The hold lasts until the function
// returns, after all three fields are reset.
void flush_rx_serial_buffer(std::int16_t port) {
    if (!valid_port(port)) return;
    SERIAL_DCB& dcb = DCBArr[port];
    HandlerHold hold(port);
    dcb.serial_in_head_ptr = dcb.serial_incoming_bufferp;
    dcb.serial_in_tail_ptr = dcb.serial_incoming_bufferp;
    dcb.serial_rx_buff_char_cnt = 0;
}

void flush_tx_serial_buffer(std::int16_t port) {
    if (!valid_port(port)) return;
    SERIAL_DCB& dcb = DCBArr[port];
    HandlerHold hold(port);
    dcb.serial_out_head_ptr = dcb.serial_outgoing_bufferp;
    dcb.serial_out_tail_ptr = dcb.serial_outgoing_bufferp;
    dcb.serial_tx_buff_char_cnt = 0;
}

void DisableReceiving(std::int16_t port) {
    const SERIAL_DCB& dcb = DCBArr[port];
    std::uint8_t ier = pc::inportb(reg(dcb, kIer));
    pc::outportb(reg(dcb, kIer), static_cast<std::uint8_t>(ier & ~kIerRxData));
}

void EnableReceiving(std::int16_t port) {
    const SERIAL_DCB& dcb = DCBArr[port];
    std::uint8_t ier = pc::inportb(reg(dcb, kIer));
    pc::outportb(reg(dcb, kIer), static_cast<std::uint8_t>(ier | kIerRxData));
}

// Loops until the chip reports nothing pending, because the controller reacts to the line's rising
// edge: a cause left unserved would hold the line up and no further interrupt would come.
void serial_handler(std::int16_t port) {
    SERIAL_DCB& dcb = DCBArr[port];
    bool was_pending = false;
    for (;;) {
        std::uint8_t iir = pc::inportb(reg(dcb, kIir));
        if (iir & 0x01) break;  // nothing (more) pending
        was_pending = true;
        // Bits 1 and 2 name the cause: 0x06 gives 3, 0x04 gives 2, 0x02 gives 1 and 0x00 gives 0.
        switch ((iir >> 1) & 0x03) {
            case 3:  // receiver line status
                ++dcb.line_error_cnt;
                line_status = pc::inportb(reg(dcb, kLsr));
                break;
            case 2:  // received data available
                receive_bytes(dcb);
                break;
            case 1:  // transmit holding register empty
                send_bytes(port, dcb);
                break;
            default:  // modem status
                pc::inportb(reg(dcb, kMsr));
                ++dcb.serial_stat_intrs;
                break;
        }
    }
    if (!was_pending && dcb.old_vector != nullptr) {
        // Not ours: the other port on this shared line, or whoever was here
        // before; that handler sends its own end-of-interrupt.
        pc::call_handler(dcb.old_vector);
        return;
    }
    // Ours, or nobody to pass it to: acknowledge so the line is not blocked.
    pc::outportb(kPicCommand, static_cast<std::uint8_t>(dcb.pic_ack_value));
}

void COM1_handler() {
    serial_handler(1);
}
void COM2_handler() {
    serial_handler(2);
}
void COM3_handler() {
    serial_handler(3);
}
void COM4_handler() {
    serial_handler(4);
}

// Clears memory only; the chip, the vector and the controller mask stay as they are. An open port
// loses its old_vector here, so restore_serial has to come first.
void reset_serial_state() {
    for (SERIAL_DCB& dcb : DCBArr) dcb = SERIAL_DCB{};
    for (std::uint16_t& divisor : serial_detail::port_divisor) divisor = 0;
    line_status = 0;
    serial_detail::ir_timer = nullptr;
}

std::uint32_t serial_baud_rate(std::int16_t port) {
    // Closing leaves port_divisor untouched, so without the uart_base check a closed port would
    // report its last rate.
    if (port < 1 || port > 4 || DCBArr[port].uart_base <= 0) return 0;
    const std::uint16_t divisor = serial_detail::port_divisor[port];
    // The stored divisor was truncated, so the result can differ from the rate asked for: 7000
    // gives divisor 16 and reads back as 7200.
    return divisor == 0 ? 0 : 115200u / divisor;
}
