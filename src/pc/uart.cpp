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

Uart::Uart(Machine& machine, int com, std::uint16_t base, int irq, SerialLine& line)
    : machine_(machine),
      com_(com),
      base_(base),
      irq_(irq),
      pic_(machine.pic()),
      irq_bit_(static_cast<std::uint8_t>(1u << irq)),
      source_bit_(static_cast<std::uint8_t>(1u << com)),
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
    if (irq_level_) machine_.pic().set_line(irq_, com_, false);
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

void Uart::set_interrupt_output(bool level) {
    irq_level_ = level;
    pic_.drive(irq_, irq_bit_, source_bit_, level);
}

void Uart::clear_overrun() {
    lsr_ &= static_cast<std::uint8_t>(~kLsrOe);
    switch_lsr_port();
    clear_cause(kIerRls);
}

std::uint8_t Uart::read_rbr() {
    const std::uint8_t value = rbr_;
    if (lsr_ & kLsrDr) {
        lsr_ &= static_cast<std::uint8_t>(~kLsrDr);
        clear_cause(kIerRda);
    }
    if (line_waits_) {
        line_waits_ = false;
        line_.receiver_ready();  // may hand in the next byte at once
    }
    return value;
}

void Uart::change_ier(std::uint8_t value) {
    const std::uint8_t old = ier_;
    ier_ = value;
    const unsigned changed = (old ^ value) & 0x0F;
    // Enabling or disabling a cause that is not pending changes nothing else
    // (the driver turns received data off and on around every character).
    if ((changed & (causes_ | kIerThre)) == 0) return;
    // Enabling the THRE interrupt with the holding register empty raises it
    // at once; disabling it forgets it.
    if (changed & kIerThre) {
        causes_ = static_cast<std::uint8_t>((causes_ & ~kIerThre) |
                                            ((ier_ & kIerThre) && thr_empty() ? kIerThre : 0));
    }
    update_irq();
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
    if ((offset & 7) == kRbrThr) return &read_rbr_port;
    if ((offset & 7) == kIer) return &read_ier_port;
    if ((offset & 7) == kLsr) return &read_lsr_port;
    return kReaders[static_cast<std::size_t>(offset & 7)];
}

Uart::RegisterWriter Uart::register_writer(int offset) {
    static constexpr auto kWriters = writers(std::make_integer_sequence<int, 8>{});
    if ((offset & 7) == kRbrThr) return &write_thr_port;
    if ((offset & 7) == kIer) return &write_ier_port;
    return kWriters[static_cast<std::size_t>(offset & 7)];
}

std::uint8_t Uart::read_rbr_port(void* uart) {
    return static_cast<Uart*>(uart)->read_rbr();
}

std::uint8_t Uart::read_ier_port(void* uart) {
    return static_cast<Uart*>(uart)->ier();
}

void Uart::write_thr_port(void* uart, std::uint8_t value) {
    static_cast<Uart*>(uart)->write_thr(value);
}

void Uart::write_ier_port(void* uart, std::uint8_t value) {
    static_cast<Uart*>(uart)->write_ier(value);
}

std::uint8_t Uart::read_dll_port(void* uart) {
    return static_cast<std::uint8_t>(static_cast<Uart*>(uart)->divisor_ & 0xFF);
}

std::uint8_t Uart::read_dlm_port(void* uart) {
    return static_cast<std::uint8_t>(static_cast<Uart*>(uart)->divisor_ >> 8);
}

void Uart::write_dll_port(void* uart, std::uint8_t value) {
    Uart& u = *static_cast<Uart*>(uart);
    u.divisor_ = static_cast<std::uint16_t>((u.divisor_ & 0xFF00) | value);
}

void Uart::write_dlm_port(void* uart, std::uint8_t value) {
    Uart& u = *static_cast<Uart*>(uart);
    u.divisor_ = static_cast<std::uint16_t>((u.divisor_ & 0x00FF) | (value << 8));
}

std::uint8_t Uart::read_lsr_port(void* uart) {
    return static_cast<Uart*>(uart)->lsr_;
}

void Uart::switch_lsr_port() {
    static constexpr auto kOverrunReader = &read_register<kLsr>;
    machine_.switch_port_functions(static_cast<std::uint16_t>(base_ + kLsr), this,
                                   (lsr_ & kLsrOe) ? kOverrunReader : &read_lsr_port,
                                   register_writer(kLsr));
}

void Uart::switch_latch_ports() {
    const bool open = (lcr_ & kLcrDlab) != 0;
    machine_.switch_port_functions(base_, this, open ? &read_dll_port : &read_rbr_port,
                                   open ? &write_dll_port : &write_thr_port);
    machine_.switch_port_functions(static_cast<std::uint16_t>(base_ + 1), this,
                                   open ? &read_dlm_port : &read_ier_port,
                                   open ? &write_dlm_port : &write_ier_port);
}

bool Uart::interrupt_output() const {
    return irq_level_;
}

std::uint8_t Uart::read_other(int offset) {
    assert(offset >= 0 && offset < 8);
    switch (offset) {
        case kLcr:
            return lcr_;
        case kMcr:
            return mcr_;
        case kMsr: {
            const std::uint8_t msr = kMsrInputs | msr_delta_;
            if (msr_delta_ != 0) {
                msr_delta_ = 0;
                causes_ &= static_cast<std::uint8_t>(~kIerMs);
                update_irq();
            }
            return msr;
        }
        default:  // the scratch register (the others are read inline)
            return scratch_;
    }
}

void Uart::write_other(int offset, std::uint8_t value) {
    assert(offset >= 0 && offset < 8);
    switch (offset) {
        case kRbrThr:
            if (lcr_ & kLcrDlab) {
                write_dll_port(this, value);
            } else {
                write_thr(value);
            }
            break;
        case kIer:
            if (lcr_ & kLcrDlab) {
                write_dlm_port(this, value);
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

// What write_thr leaves to here: the byte replacing the one in a full
// holding register, or going straight into the idle shift register, or
// queued behind line changes.
void Uart::write_thr_other(std::uint8_t value) {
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
    const bool deliver = character_delivered_;
    const Nanos wire_time = character_wire_time_;
    if (!(tx_ & kTxShifting)) {
        // An idle transmitter has nothing queued: the byte goes straight into
        // the shift register.
        start_shift(value, deliver, wire_time);
        update_irq();
        return;
    }
    LineOp& op = append_slot();
    op.kind = LineOp::character;
    op.byte = value;
    op.deliver = deliver;
    op.wire_time = wire_time;
    tx_ |= kTxThrFull;
    lsr_ &= static_cast<std::uint8_t>(~(kLsrThre | kLsrTemt));
}

void Uart::write_lcr(std::uint8_t value) {
    const std::uint8_t old = lcr_;
    lcr_ = value;
    if ((old ^ lcr_) & kLcrDlab) switch_latch_ports();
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
    out2_gate_ = (mcr_ & kMcrOut2) ? 0x0F : 0;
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
    update_irq();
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
        raise_cause(kIerThre);
        return;
    }
    if (tx_ == kTxThrFull && op_at(0).kind == LineOp::character) {
        // Only the holding register's character waits: straight on.
        tx_ = 0;
        start_shift(op_at(0).byte, op_at(0).deliver, op_at(0).wire_time);
        pop_op();
        update_irq();
        return;
    }
    pump();
}

bool Uart::can_receive() const {
    if (data_ready()) {
        line_waits_ = true;
        return false;
    }
    return true;
}

void Uart::receive(std::uint8_t byte) {
    // The line waits while RBR is full; should a byte come anyway, it
    // overwrites the old one and flags an overrun as the chip would.
    if (lsr_ & kLsrDr) {
        lsr_ |= kLsrOe;
        switch_lsr_port();
        causes_ |= kIerRls;
    }
    rbr_ = byte;
    lsr_ |= kLsrDr;
    raise_cause(kIerRda);
}

void Uart::check_caches(const PortBus& bus) const {
    const auto owner = [this] { return "UART of COM" + std::to_string(com_); };
    const auto expect = [&owner](const char* cache, std::int64_t cached, std::int64_t live) {
        if (cached != live) cache_broken(owner(), cache, cached, live);
    };
    const unsigned enabled = causes_ & ier_ & 0x0Fu;
    const bool out2 = (mcr_ & kMcrOut2) != 0;
    expect("IIR", iir_, iir_for(enabled));
    expect("interrupt output", irq_level_, enabled != 0 && out2);
    expect("OUT2 gate", out2_gate_, out2 ? 0x0F : 0);
    expect("input of the PIC", pic_.input(irq_, com_), irq_level_);
    expect("received-data cause", (causes_ & kIerRda) != 0, (lsr_ & kLsrDr) != 0);
    expect("line-status cause", (causes_ & kIerRls) != 0, (lsr_ & kLsrOe) != 0);
    expect("modem-status cause", (causes_ & kIerMs) != 0, msr_delta_ != 0);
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

    // The bus's functions for the registers that move with DLAB and with an overrun.
    const bool open = (lcr_ & kLcrDlab) != 0;
    const RegisterReader readers[8] = {open ? &read_dll_port : &read_rbr_port,
                                       open ? &read_dlm_port : &read_ier_port,
                                       register_reader(kIir),
                                       register_reader(kLcr),
                                       register_reader(kMcr),
                                       (lsr_ & kLsrOe) ? &read_register<kLsr> : &read_lsr_port,
                                       register_reader(kMsr),
                                       register_reader(kScratch)};
    const RegisterWriter writers[8] = {open ? &write_dll_port : &write_thr_port,
                                       open ? &write_dlm_port : &write_ier_port,
                                       register_writer(kIir),
                                       register_writer(kLcr),
                                       register_writer(kMcr),
                                       register_writer(kLsr),
                                       register_writer(kMsr),
                                       register_writer(kScratch)};
    for (int offset = 0; offset < 8; ++offset) {
        const auto port = static_cast<std::uint16_t>(base_ + offset);
        if (bus.device[port] != this) continue;  // mapped to another device since
        if (bus.read[port] != readers[offset] || bus.write[port] != writers[offset]) {
            cache_broken(owner(), "the port bus's functions at offset " + std::to_string(offset) +
                                      " are not those of the registers' state");
        }
    }
}

}  // namespace pc
