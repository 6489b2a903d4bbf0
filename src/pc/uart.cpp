#include "pc/uart.h"

#include <array>
#include <cassert>
#include <string>
#include <utility>

#include "pc/cache_check.h"
#include "pc/machine.h"
#include "pc/pic.h"

namespace pc {

namespace {

// CTS, DSR and DCD asserted, RI off: a cable to a device that is always ready.
constexpr std::uint8_t kMsrInputs = 0xB0;

// 1.8432 MHz crystal / 16: the rate at divisor 1.
constexpr std::uint32_t kBaseRate = 115200;

}  // namespace

constexpr std::array<std::uint8_t, 16> Uart::kIirByCauses = [] {
    std::array<std::uint8_t, 16> table{};
    for (unsigned causes = 0; causes < 16; ++causes) table[causes] = iir_for(causes);
    return table;
}();

Uart::Uart(Machine& machine, int com, std::uint16_t base, int irq, SerialLine& line)
    : machine_(machine),
      com_(com),
      base_(base),
      irq_(irq),
      pic_(machine.pic()),
      line_(line),
      paces_itself_(line.paces_itself()) {
    assert(irq >= 0 && irq < 8 && com >= 0 && com < 8);
    settings_published(settings());
    published_modem_ = ModemLines{};
    line_.attach(this);
    line_.set_settings(published_settings_);
    line_.set_modem_lines(published_modem_);
}

Uart::~Uart() {
    if (irq_level_) pic_.set_line(irq_, false);
    line_.attach(nullptr);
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

std::uint8_t Uart::read(int offset) {
    assert(offset >= 0 && offset < 8);
    const bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (offset) {
        case kRbrThr:
            return dlab ? static_cast<std::uint8_t>(divisor_ & 0xFF) : read_rbr();
        case kIer:
            return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
        case kIir:
            return read_iir();
        case kLcr:
            return lcr_;
        case kMcr:
            return mcr_;
        case kLsr:
            return read_lsr();
        case kMsr:
            return kMsrInputs;  // no delta bits: the inputs never change
        default:
            return scratch_;
    }
}

void Uart::write(int offset, std::uint8_t value) {
    assert(offset >= 0 && offset < 8);
    const bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (offset) {
        case kRbrThr:
            if (dlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
            } else {
                write_thr(value);
            }
            break;
        case kIer:
            if (dlab) {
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

std::uint8_t Uart::read_port(std::uint16_t port) {
    return read(port - base_);
}

void Uart::write_port(std::uint16_t port, std::uint8_t value) {
    write(port - base_, value);
}

namespace {

template <int Offset>
std::uint8_t read_register(void* uart) {
    return static_cast<Uart*>(uart)->read(Offset);
}

template <int Offset>
void write_register(void* uart, std::uint8_t value) {
    static_cast<Uart*>(uart)->write(Offset, value);
}

template <int... Offsets>
constexpr std::array<Uart::RegisterReader, 8> readers(std::integer_sequence<int, Offsets...>) {
    return {&read_register<Offsets>...};
}

template <int... Offsets>
constexpr std::array<Uart::RegisterWriter, 8> writers(std::integer_sequence<int, Offsets...>) {
    return {&write_register<Offsets>...};
}

}  // namespace

Uart::RegisterReader Uart::register_reader(int offset) {
    static constexpr auto kReaders = readers(std::make_integer_sequence<int, 8>{});
    return kReaders[static_cast<std::size_t>(offset & 7)];
}

Uart::RegisterWriter Uart::register_writer(int offset) {
    static constexpr auto kWriters = writers(std::make_integer_sequence<int, 8>{});
    return kWriters[static_cast<std::size_t>(offset & 7)];
}

std::uint8_t Uart::read_rbr() {
    const std::uint8_t value = rbr_;
    if (data_ready()) {
        lsr_ &= static_cast<std::uint8_t>(~kLsrDr);
        causes_ &= static_cast<std::uint8_t>(~kIerRda);
        update_interrupt();
        line_.receiver_ready();  // may hand in the next byte at once
    }
    return value;
}

std::uint8_t Uart::read_iir() {
    const std::uint8_t iir = this->iir();
    // As on an 8250: reading the IIR while it reports THRE acknowledges it.
    if (iir == kIirThre) {
        causes_ &= static_cast<std::uint8_t>(~kIerThre);
        update_interrupt();
    }
    return iir;
}

std::uint8_t Uart::read_lsr() {
    const std::uint8_t lsr = lsr_;
    // Reading LSR clears an overrun.
    if (lsr & kLsrOe) {
        lsr_ &= static_cast<std::uint8_t>(~kLsrOe);
        causes_ &= static_cast<std::uint8_t>(~kIerRls);
        update_interrupt();
    }
    return lsr;
}

void Uart::write_ier(std::uint8_t value) {
    value &= 0x0F;
    if (value == ier_) return;  // as the driver's second write of a character
    // Enabling the THRE interrupt with the holding register empty raises it
    // at once; disabling it forgets it.
    if ((value ^ ier_) & kIerThre) {
        causes_ = static_cast<std::uint8_t>((causes_ & ~kIerThre) |
                                            ((value & kIerThre) && thr_empty() ? kIerThre : 0));
    }
    ier_ = value;
    update_interrupt();
}

// A THR write acknowledges the THRE interrupt; the byte then waits in THR
// behind the character shifting (and the line changes queued behind it),
// or goes straight into the idle shift register.
void Uart::write_thr(std::uint8_t value) {
    if (causes_ & kIerThre) {
        causes_ &= static_cast<std::uint8_t>(~kIerThre);
        update_interrupt();
    }
    if (tx_ == kTxShifting && ops_count_ == 0) {
        // Nothing waits behind the character shifting: the byte is held_byte_.
        held_byte_ = value;
        tx_ = kTxShifting | kTxThrFull | kTxHeld;
        lsr_ &= static_cast<std::uint8_t>(~(kLsrThre | kLsrTemt));
        return;
    }
    if (tx_ & kTxThrFull) {
        // Holding register still full: the new byte replaces it, as on the chip.
        if (tx_ & kTxHeld) {
            held_byte_ = value;
            return;
        }
        for (std::size_t i = ops_count_; i-- > 0;) {
            LineOp& op = op_at(i);
            if (op.kind == LineOp::character) {
                op.byte = value;
                break;
            }
        }
        return;
    }
    // Divisor 0 stops the bit clock. Rather than hold the transmitter busy for
    // ever, the character is dropped: it leaves the shift register at once and
    // never reaches the line.
    if (!(tx_ & kTxShifting)) {
        start_shift(value, character_delivered_, character_wire_time_);
        update_interrupt();
        return;
    }
    // Behind line changes in the queue.
    LineOp& op = append_slot();
    op.kind = LineOp::character;
    op.byte = value;
    op.deliver = character_delivered_;
    op.wire_time = character_wire_time_;
    tx_ |= kTxThrFull;
    lsr_ &= static_cast<std::uint8_t>(~(kLsrThre | kLsrTemt));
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
    update_interrupt();
}

void Uart::publish_settings() {
    const LineSettings s = settings();
    if (s == published_settings_) return;
    if (tx_ & kTxHeld) queue_held();
    settings_published(s);
    append_op(LineOp::settings).line_settings = s;
    pump();
}

void Uart::grow_ops() {
    std::vector<LineOp> grown(ops_.size() * 2);
    for (std::size_t i = 0; i < ops_count_; ++i) grown[i] = op_at(i);
    ops_.swap(grown);
    ops_mask_ = ops_.size() - 1;
    ops_head_ = 0;
}

void Uart::settings_published(const LineSettings& settings) {
    published_settings_ = settings;
    character_wire_time_ = paces_itself_ ? 0 : wire_time(settings);
    character_delivered_ = settings.divisor != 0;
}

void Uart::queue_held() {
    if (ops_count_ == ops_mask_ + 1) grow_ops();
    ops_head_ = (ops_head_ - 1) & ops_mask_;
    ++ops_count_;
    LineOp& op = ops_[ops_head_];
    op = LineOp{LineOp::character};
    op.byte = held_byte_;
    op.deliver = character_delivered_;
    op.wire_time = character_wire_time_;
    tx_ &= static_cast<std::uint8_t>(~kTxHeld);
}

Uart::LineOp& Uart::append_op(LineOp::Kind kind) {
    LineOp& op = append_slot();
    op = LineOp{kind};
    return op;
}

Nanos Uart::now() const {
    return machine_.now();
}

void Uart::pump() {
    while (!(tx_ & kTxShifting) && ops_count_ != 0) {
        const LineOp& op = op_at(0);
        switch (op.kind) {
            case LineOp::character:
                tx_ &= static_cast<std::uint8_t>(~kTxThrFull);
                start_shift(op.byte, op.deliver, op.wire_time);
                break;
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
        pop_op();
    }
    update_interrupt();
}

// The character in the shift register has left: the line gets it, and the
// holding register's character (after the line changes queued ahead of it)
// moves into the shift register.
void Uart::shift_done() {
    assert(tx_ & kTxShifting);
    tx_ &= static_cast<std::uint8_t>(~kTxShifting);
    // TEMT once nothing is left to send; THRE unless a character waits.
    if (!(tx_ & kTxThrFull)) lsr_ |= kLsrTemt;
    if (shift_deliver_) line_.transmit(shift_byte_);
    if (tx_ == (kTxThrFull | kTxHeld)) {
        // The common case, a character waiting in THR: it follows at once.
        // TEMT stays clear; THR is empty again and asks for the next.
        tx_ = kTxShifting;
        shift_byte_ = held_byte_;
        shift_deliver_ = character_delivered_;
        shift_timer_.rearm_after(character_wire_time_);
        lsr_ |= kLsrThre;
        causes_ |= kIerThre;
        update_interrupt();
        return;
    }
    if (tx_ == kTxThrFull && op_at(0).kind == LineOp::character) {
        // Only the holding register's character waits: straight on.
        tx_ = 0;
        start_shift(op_at(0).byte, op_at(0).deliver, op_at(0).wire_time);
        pop_op();
        update_interrupt();
        return;
    }
    pump();
}

void Uart::receive(std::uint8_t byte) {
    // The line waits while RBR is full; should a byte come anyway, it
    // overwrites the old one and flags an overrun as the chip would.
    if (lsr_ & kLsrDr) {
        lsr_ |= kLsrOe;
        causes_ |= kIerRls;
    }
    rbr_ = byte;
    lsr_ |= kLsrDr;
    causes_ |= kIerRda;
    update_interrupt();
}

void Uart::check_caches(const PortBus& bus) const {
    const auto owner = [this] { return "UART of COM" + std::to_string(com_); };
    const auto expect = [&owner](const char* cache, std::int64_t cached, std::int64_t live) {
        if (cached != live) cache_broken(owner(), cache, cached, live);
    };
    expect("interrupt output", irq_level_, (causes_ & ier_) != 0 && (mcr_ & kMcrOut2) != 0);
    expect("received-data cause", (causes_ & kIerRda) != 0, (lsr_ & kLsrDr) != 0);
    expect("line-status cause", (causes_ & kIerRls) != 0, (lsr_ & kLsrOe) != 0);
    if (causes_ & kIerThre) expect("THRE under a THR-empty cause", (lsr_ & kLsrThre) != 0, 1);
    expect("THRE", (lsr_ & kLsrThre) != 0, !(tx_ & kTxThrFull));
    expect("TEMT", (lsr_ & kLsrTemt) != 0, !(tx_ & (kTxShifting | kTxThrFull)));
    expect("shift register's deadline", shift_timer_.armed(), (tx_ & kTxShifting) != 0);
    expect("wire time of a character", character_wire_time_,
           paces_itself_ ? 0 : wire_time(published_settings_));
    expect("delivery of a character", character_delivered_, published_settings_.divisor != 0);
    // The line hears the settings when the divisor latch closes.
    if (!(lcr_ & kLcrDlab)) expect("settings told the line", published_settings_ == settings(), 1);
    expect("modem lines told the line",
           published_modem_ == ModemLines{(mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0}, 1);
    for (int offset = 0; offset < 8; ++offset) {
        const auto port = static_cast<std::uint16_t>(base_ + offset);
        if (bus.device[port] != this) continue;  // mapped to another device since
        if (bus.read[port] != register_reader(offset) ||
            bus.write[port] != register_writer(offset)) {
            cache_broken(owner(), "the port bus's functions at offset " + std::to_string(offset) +
                                      " are not this UART's");
        }
    }
}

}  // namespace pc
