#include "pc/uart.h"

#include <array>
#include <cassert>

#include "pc/pic.h"

namespace pc {

namespace {

constexpr std::uint8_t kIerRda = 0x01, kIerThre = 0x02, kIerRls = 0x04, kIerMs = 0x08;
constexpr std::uint8_t kIirNone = 0x01, kIirMs = 0x00, kIirThre = 0x02, kIirRda = 0x04,
                       kIirRls = 0x06;
constexpr std::uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
constexpr std::uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrThre = 0x20, kLsrTemt = 0x40;
// CTS, DSR and DCD asserted, RI off: a cable to a device that is always ready.
constexpr std::uint8_t kMsrInputs = 0xB0;

// 1.8432 MHz crystal / 16: the rate at divisor 1.
constexpr std::uint32_t kBaseRate = 115200;

// The IIR for each set of pending, enabled causes (the IER bits: received
// data 0x01, THR empty 0x02, line status 0x04, modem status 0x08), by the
// 8250's priorities: line status, received data, THR empty, modem status.
constexpr std::uint8_t iir_for(unsigned causes) {
    if (causes & kIerRls) return kIirRls;
    if (causes & kIerRda) return kIirRda;
    if (causes & kIerThre) return kIirThre;
    if (causes & kIerMs) return kIirMs;
    return kIirNone;
}
constexpr std::array<std::uint8_t, 16> kIirByCauses = [] {
    std::array<std::uint8_t, 16> table{};
    for (unsigned causes = 0; causes < 16; ++causes) table[causes] = iir_for(causes);
    return table;
}();

}  // namespace

Uart::Uart(Machine& machine, int com, std::uint16_t base, int irq, SerialLine& line)
    : machine_(machine), com_(com), base_(base), irq_(irq), line_(line) {
    assert(irq >= 0 && irq < 8 && com >= 0 && com < 8);
    published_settings_ = settings();
    character_wire_time_ = wire_time(published_settings_);
    published_modem_ = ModemLines{};
    line_.attach(this);
    line_.set_settings(published_settings_);
    line_.set_modem_lines(published_modem_);
}

Uart::~Uart() {
    if (irq_level_) machine_.pic().set_line(irq_, com_, false);
    line_.attach(nullptr);
}

std::uint8_t uart_read(Uart& uart, std::uint16_t port) {
    return uart.read(port & 7);
}

void uart_write(Uart& uart, std::uint16_t port, std::uint8_t value) {
    uart.write(port & 7, value);
}

LineSettings Uart::settings() const {
    LineSettings s;
    s.divisor = divisor_;
    s.baud = divisor_ == 0 ? 0 : kBaseRate / divisor_;
    s.data_bits = static_cast<std::uint8_t>(5 + (lcr_ & 0x03));
    s.stop_bits = (lcr_ & 0x04) ? 2 : 1;
    if (!(lcr_ & 0x08)) {
        s.parity = Parity::none;
    } else {
        static constexpr Parity kParity[4] = {Parity::odd, Parity::even, Parity::mark,
                                              Parity::space};
        s.parity = kParity[(lcr_ >> 4) & 0x03];  // bit 4 even, bit 5 stick
    }
    return s;
}

Nanos Uart::wire_time(const LineSettings& settings) {
    // Exact to the truncated nanosecond: frame bits at 115200 / divisor bits per second.
    return static_cast<Nanos>(settings.frame_bits()) * kSecond * settings.divisor / kBaseRate;
}

Nanos Uart::character_time() const {
    return wire_time(settings());
}

bool Uart::interrupt_output() const {
    return irq_level_;
}

std::uint8_t Uart::peek_lsr() const {
    std::uint8_t lsr = 0;
    if (data_ready_) lsr |= kLsrDr;
    if (overrun_) lsr |= kLsrOe;
    if (thr_empty()) lsr |= kLsrThre;
    if (transmitter_empty()) lsr |= kLsrTemt;
    return lsr;
}

// The one place the interrupt identification and the interrupt output are
// derived, as the 8250 does: the highest-priority cause that is pending and
// enabled names the IIR, and the output to the PIC follows it, gated by OUT2
// as the PC wires it. The PIC hears only changes of the output. Every change
// of a cause, of IER or of OUT2 ends here.
void Uart::update_irq() {
    const unsigned causes = (data_ready_ ? kIerRda : 0u) | (thre_pending_ ? kIerThre : 0u) |
                            (overrun_ ? kIerRls : 0u) | (msr_delta_ != 0 ? kIerMs : 0u);
    iir_ = kIirByCauses[causes & ier_];
    const bool level = iir_ != kIirNone && (mcr_ & kMcrOut2) != 0;
    if (level != irq_level_) set_interrupt_output(level);
}

void Uart::set_interrupt_output(bool level) {
    irq_level_ = level;
    machine_.pic().set_line(irq_, com_, level);
}

std::uint8_t Uart::read(int offset) {
    assert(offset >= 0 && offset < 8);
    switch (offset) {
        case kRbrThr: {
            if (lcr_ & kLcrDlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
            const std::uint8_t value = rbr_;
            if (data_ready_) {
                data_ready_ = false;
                update_irq();
            }
            line_.receiver_ready();  // may hand in the next byte at once
            return value;
        }
        case kIer:
            if (lcr_ & kLcrDlab) return static_cast<std::uint8_t>(divisor_ >> 8);
            return ier_;
        case kIir: {
            const std::uint8_t iir = iir_;
            // As on an 8250: reading the IIR while it reports THRE acknowledges it.
            if (iir == kIirThre) {
                thre_pending_ = false;
                update_irq();
            }
            return iir;
        }
        case kLcr:
            return lcr_;
        case kMcr:
            return mcr_;
        case kLsr: {
            const std::uint8_t lsr = peek_lsr();
            if (overrun_) {
                overrun_ = false;
                update_irq();
            }
            return lsr;
        }
        case kMsr: {
            const std::uint8_t msr = kMsrInputs | msr_delta_;
            if (msr_delta_ != 0) {
                msr_delta_ = 0;
                update_irq();
            }
            return msr;
        }
        default:
            return scratch_;
    }
}

void Uart::write(int offset, std::uint8_t value) {
    assert(offset >= 0 && offset < 8);
    switch (offset) {
        case kRbrThr:
            if (lcr_ & kLcrDlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
            } else {
                write_thr(value);
            }
            break;
        case kIer:
            if (lcr_ & kLcrDlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
            } else {
                write_ier(value);
            }
            break;
        case kIir:
            break;  // FCR on a 16550; no FIFO here
        case kLcr:
            write_lcr(value);
            break;
        case kMcr:
            write_mcr(value);
            break;
        case kLsr:
        case kMsr:
            break;  // read-only here
        default:
            scratch_ = value;
            break;
    }
}

void Uart::write_thr(std::uint8_t value) {
    if (thre_pending_) {
        thre_pending_ = false;
        update_irq();
    }
    if (thr_chars() > 0) {
        // Holding register still full: the new byte replaces it, as on the chip.
        for (std::size_t i = ops_count_; i-- > 0;) {
            LineOp& op = op_at(i);
            if (op.kind == LineOp::character) {
                op.byte = value;
                break;
            }
        }
        return;
    }
    LineOp& op = append_op(LineOp::character);
    op.byte = value;
    op.wire_time = character_wire_time_;
    // Divisor 0 stops the bit clock. Rather than hold the transmitter busy for
    // ever, the character is dropped: it leaves the shift register at once and
    // never reaches the line.
    op.deliver = published_settings_.divisor != 0;
    ++chars_queued_;
    if (!shifting_) {
        // An idle transmitter has nothing queued (pump hands every change
        // on at once): the byte goes straight into the shift register.
        start_shift(op);
        update_irq();
    }
}

void Uart::write_ier(std::uint8_t value) {
    const std::uint8_t old = ier_;
    ier_ = value & 0x0F;
    if (ier_ == old) return;
    // Enabling the THRE interrupt with the holding register empty raises it at once.
    if ((old ^ ier_) & kIerThre) thre_pending_ = (ier_ & kIerThre) && thr_empty();
    update_irq();
}

void Uart::write_lcr(std::uint8_t value) {
    const std::uint8_t old = lcr_;
    lcr_ = value;
    // While the divisor latch is open the program is mid-way through a rate
    // change (and cannot write THR): the line hears the result when it closes.
    if (!(lcr_ & kLcrDlab)) publish_settings();
    if ((old ^ lcr_) & kLcrBreak) {
        append_op(LineOp::brk).on = (lcr_ & kLcrBreak) != 0;
        pump();
    }
}

void Uart::write_mcr(std::uint8_t value) {
    mcr_ = value & 0x1F;  // bit 4 (loopback) is kept but not modelled
    const ModemLines lines{(mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0};
    if (lines != published_modem_) {
        published_modem_ = lines;
        append_op(LineOp::modem).modem_lines = lines;
        pump();
    }
    update_irq();
}

void Uart::publish_settings() {
    const LineSettings s = settings();
    if (s == published_settings_) return;
    published_settings_ = s;
    character_wire_time_ = wire_time(s);
    append_op(LineOp::settings).line_settings = s;
    pump();
}

Uart::LineOp& Uart::append_op(LineOp::Kind kind) {
    if (ops_count_ == ops_.size()) {
        std::vector<LineOp> grown(ops_.size() * 2);
        for (std::size_t i = 0; i < ops_count_; ++i) grown[i] = op_at(i);
        ops_.swap(grown);
        ops_head_ = 0;
    }
    LineOp& op = ops_[(ops_head_ + ops_count_) & (ops_.size() - 1)];
    op = LineOp{kind};
    ++ops_count_;
    return op;
}

// The front character moves from THR into the shift register: THR is empty
// again unless a second character waits behind it.
void Uart::start_shift(const LineOp& op) {
    shifting_ = true;
    shift_timer_.arm(machine_.now() + op.wire_time);
    if (thr_empty()) thre_pending_ = true;
}

// Hands every operation at the front of the queue to the line, up to the next
// character, which then starts shifting.
void Uart::pump() {
    while (!shifting_ && ops_count_ != 0) {
        const LineOp& op = op_at(0);
        switch (op.kind) {
            case LineOp::character:
                start_shift(op);
                continue;
            case LineOp::settings:
                line_.set_settings(op.line_settings);
                break;
            case LineOp::modem:
                line_.set_modem_lines(op.modem_lines);
                break;
            case LineOp::brk:
                line_.set_break(op.on);
                break;
        }
        ops_head_ = (ops_head_ + 1) & (ops_.size() - 1);
        --ops_count_;
    }
    assert(thr_chars() <= 1 && (thr_chars() == 0 || shifting_));
    update_irq();
}

void Uart::shift_done() {
    assert(shifting_ && ops_count_ != 0 && op_at(0).kind == LineOp::character);
    const LineOp op = op_at(0);
    ops_head_ = (ops_head_ + 1) & (ops_.size() - 1);
    --ops_count_;
    --chars_queued_;
    shifting_ = false;
    if (op.deliver) line_.transmit(op.byte);
    pump();
}

bool Uart::can_receive() const {
    return !data_ready_;
}

void Uart::receive(std::uint8_t byte) {
    // The line waits while RBR is full; should a byte come anyway, it
    // overwrites the old one and flags an overrun as the chip would.
    if (data_ready_) overrun_ = true;
    rbr_ = byte;
    data_ready_ = true;
    update_irq();
}

}  // namespace pc
