#pragma once
// 8250/16450 UART model (no FIFO): receive buffer / transmit holding register,
// interrupt enable, interrupt identification, line control (with the divisor
// latch and the break bit), modem control (DTR, RTS, OUT1, OUT2; OUT2 gates
// the interrupt output as on the PC), line status, modem status, scratch.
// The line side is a SerialLine; line settings and modem-line changes reach
// it only after every character transmitted before them has left the line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/device_timer.h"
#include "pc/port_device.h"
#include "pc/serial_line.h"
#include "pc/time.h"

namespace pc {

class Machine;

class Uart final : public PortDevice, public LineReceiver {
  public:
    // Register offsets.
    static constexpr int kRbrThr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                         kScratch = 7;

    Uart(Machine& machine, int com, std::uint16_t base, int irq, SerialLine& line);
    ~Uart() override;

    std::uint8_t read_port(std::uint16_t port) override { return read(port - base_); }
    void write_port(std::uint16_t port, std::uint8_t value) override { write(port - base_, value); }
    // The register at `offset` from the base (0 to 7). Inline for what the
    // serial driver's interrupt handler touches for every character (IIR,
    // LSR, IER); the rest is out of line.
    std::uint8_t read(int offset) {
        switch (offset) {
            case kIer:
                return (lcr_ & kLcrDlab) ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
            case kIir: {
                const std::uint8_t iir = iir_;
                // As on an 8250: reading the IIR while it reports THRE acknowledges it.
                if (iir == kIirThre) {
                    thre_pending_ = false;
                    update_irq();
                }
                return iir;
            }
            case kLsr: {
                const std::uint8_t lsr = lsr_;
                if (lsr & kLsrOe) {
                    lsr_ &= static_cast<std::uint8_t>(~kLsrOe);
                    update_irq();
                }
                return lsr;
            }
            default:
                return read_other(offset);
        }
    }
    void write(int offset, std::uint8_t value) {
        if (offset == kIer && !(lcr_ & kLcrDlab)) {
            write_ier(value);
        } else if (offset == kRbrThr && !(lcr_ & kLcrDlab)) {
            write_thr(value);
        } else {
            write_other(offset, value);
        }
    }

    bool can_receive() const override;
    void receive(std::uint8_t byte) override;

    // Inspection for tests (none of these has a side effect).
    std::uint16_t base() const { return base_; }
    int com() const { return com_; }
    int irq() const { return irq_; }
    std::uint8_t ier() const { return ier_; }
    std::uint8_t lcr() const { return lcr_; }
    std::uint8_t mcr() const { return mcr_; }
    std::uint16_t divisor() const { return divisor_; }
    // What reading the IIR / LSR would return now, without clearing anything.
    std::uint8_t peek_iir() const { return iir_; }
    std::uint8_t peek_lsr() const { return lsr_; }
    bool data_ready() const { return (lsr_ & kLsrDr) != 0; }
    bool thr_empty() const { return (lsr_ & kLsrThre) != 0; }
    bool transmitter_empty() const { return (lsr_ & kLsrTemt) != 0; }
    // Settings from the registers as they stand (LCR format bits, divisor).
    LineSettings settings() const;
    bool interrupt_output() const;  // the IRQ line as the PIC sees it (after OUT2)
    // Wire time of one character at the current settings (simulated clock).
    Nanos character_time() const;
    // Wire time of one character at `settings`: frame bits at 115200 / divisor
    // bits per second, truncated to the nanosecond; 0 for divisor 0.
    static Nanos wire_time(const LineSettings& settings);
    // Line-side operations not yet handed to the line (the shifting character included).
    std::size_t line_ops_pending() const { return ops_count_; }

  private:
    static constexpr std::uint8_t kIerRda = 0x01, kIerThre = 0x02, kIerRls = 0x04, kIerMs = 0x08;
    static constexpr std::uint8_t kIirNone = 0x01, kIirMs = 0x00, kIirThre = 0x02, kIirRda = 0x04,
                                  kIirRls = 0x06;
    static constexpr std::uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
    static constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
    static constexpr std::uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrThre = 0x20, kLsrTemt = 0x40;

    // The IIR for each set of pending, enabled causes (the IER bits), by the
    // 8250's priorities: line status, received data, THR empty, modem status.
    static constexpr std::uint8_t iir_for(unsigned causes) {
        if (causes & kIerRls) return kIirRls;
        if (causes & kIerRda) return kIirRda;
        if (causes & kIerThre) return kIirThre;
        if (causes & kIerMs) return kIirMs;
        return kIirNone;
    }
    static constexpr std::array<std::uint8_t, 16> iir_table() {
        std::array<std::uint8_t, 16> table{};
        for (unsigned causes = 0; causes < 16; ++causes) table[causes] = iir_for(causes);
        return table;
    }

    struct LineOp {
        enum Kind : std::uint8_t { character, settings, modem, brk } kind;
        std::uint8_t byte = 0;
        bool deliver = true;  // character: false when sent with divisor 0 (no bit clock)
        bool on = false;
        ModemLines modem_lines{};
        LineSettings line_settings{};
        Nanos wire_time = 0;  // character: time on the wire at the settings ahead of it
    };

    // The one place the interrupt identification and the interrupt output are
    // derived, as the 8250 does: the highest-priority cause that is pending
    // and enabled names the IIR, and the output to the PIC follows it, gated
    // by OUT2 as the PC wires it. The PIC hears only changes of the output.
    // Every change of a cause, of IER or of OUT2 ends here.
    void update_irq() {
        // LSR's DR and OE are the causes of IER's bits 0 and 2.
        const unsigned causes = (lsr_ & kLsrDr) | (lsr_ & kLsrOe) << 1 |
                                (thre_pending_ ? kIerThre : 0u) | (msr_delta_ != 0 ? kIerMs : 0u);
        static constexpr std::array<std::uint8_t, 16> kIirByCauses = iir_table();
        iir_ = kIirByCauses[causes & ier_];
        const bool level = iir_ != kIirNone && (mcr_ & kMcrOut2) != 0;
        if (level != irq_level_) set_interrupt_output(level);
    }
    void set_interrupt_output(bool level);  // inline, in machine.h
    std::uint8_t read_other(int offset);
    void write_other(int offset, std::uint8_t value);
    void write_thr(std::uint8_t value);
    void write_ier(std::uint8_t value) {
        const std::uint8_t old = ier_;
        ier_ = value & 0x0F;
        if (ier_ == old) return;
        // Enabling the THRE interrupt with the holding register empty raises it at once.
        if ((old ^ ier_) & kIerThre) thre_pending_ = (ier_ & kIerThre) && thr_empty();
        update_irq();
    }
    void write_lcr(std::uint8_t value);
    void write_mcr(std::uint8_t value);
    void publish_settings();
    // A new operation at the back of the queue (a character is counted by
    // the caller); pump() then hands on what can go.
    LineOp& append_op(LineOp::Kind kind);
    // A slot at the back of the queue, its fields left as they were.
    LineOp& append_slot() {
        if (ops_count_ == ops_.size()) grow_ops();
        LineOp& op = ops_[(ops_head_ + ops_count_) & (ops_.size() - 1)];
        ++ops_count_;
        return op;
    }
    void grow_ops();
    void start_shift(const LineOp& op) {
        shifting_ = true;
        shift_timer_.arm(now() + op.wire_time);
        transmitter_changed();
        if (thr_empty()) thre_pending_ = true;
    }
    // LSR's THRE and TEMT after the holding or the shift register changed.
    void transmitter_changed() {
        lsr_ = static_cast<std::uint8_t>((lsr_ & ~(kLsrThre | kLsrTemt)) |
                                         (thr_chars() == 0 ? kLsrThre : 0) |
                                         (chars_queued_ == 0 ? kLsrTemt : 0));
    }
    Nanos now() const;
    void pump();
    void shift_done();
    static void on_shift_done(void* uart) { static_cast<Uart*>(uart)->shift_done(); }
    int thr_chars() const { return chars_queued_ - (shifting_ ? 1 : 0); }
    LineOp& op_at(std::size_t i) { return ops_[(ops_head_ + i) & (ops_.size() - 1)]; }

    Machine& machine_;
    int com_;
    std::uint16_t base_;
    int irq_;
    SerialLine& line_;
    const bool paces_itself_;  // the line paces its characters itself

    std::uint8_t rbr_ = 0;
    // Data ready and overrun are kept here, THRE and TEMT follow the
    // transmitter (transmitter_changed).
    std::uint8_t lsr_ = kLsrThre | kLsrTemt;
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t scratch_ = 0;
    std::uint8_t msr_delta_ = 0;  // delta bits 0-3; the inputs themselves never change
    std::uint16_t divisor_ = 0;
    bool thre_pending_ = false;  // THRE interrupt armed (cleared by IIR read or THR write)
    std::uint8_t iir_ = 0x01;    // derived by update_irq() from the state above
    bool irq_level_ = false;

    // What the line has been (or will be, once the queue ahead has drained) told.
    LineSettings published_settings_{};
    Nanos character_wire_time_ = 0;  // of one character at published_settings_
    ModemLines published_modem_{};

    // Line-side queue in program order (a front character is shifting): a
    // ring of a power-of-two size, grown when full, as the program may queue
    // any number of control changes behind a character.
    std::vector<LineOp> ops_ = std::vector<LineOp>(8);
    std::size_t ops_head_ = 0;
    std::size_t ops_count_ = 0;
    bool shifting_ = false;
    DeviceTimer shift_timer_{machine_, &Uart::on_shift_done, this};
    int chars_queued_ = 0;  // characters in ops_ (THR + shift register, at most 2)
};

}  // namespace pc
