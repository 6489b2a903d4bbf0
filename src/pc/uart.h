#pragma once
// The PC's serial port chip: an 8250/16450 UART without FIFO, one per COM
// port, as the loader's driver programs it.
//
// Principles of operation
// - Eight registers from the base: receive buffer / transmit holding
//   register (RBR/THR), interrupt enable (IER, its four bits), interrupt
//   identification (IIR), line control (LCR: the frame, the break bit and
//   DLAB), modem control (MCR: DTR, RTS, OUT1, OUT2; loopback kept but not
//   modelled), line status (LSR), modem status (MSR: CTS, DSR and DCD on,
//   RI off, never changing, so no modem-status interrupt) and scratch. A
//   write to offset 2 (a 16550's FIFO control), LSR or MSR does nothing.
// - The divisor latch: while DLAB is set, offsets 0 and 1 are the divisor's
//   low and high byte. The line hears the settings (115200 / divisor bits
//   per second and the frame) when DLAB is cleared again, never a rate half
//   written. At divisor 0 there is no bit clock: a character written then
//   leaves the shift register at once and never reaches the line.
// - Interrupts are derived, not stored: the pending causes are received
//   data (LSR's DR), overrun (LSR's OE) and THR empty (set when THR
//   empties, or when its enable bit is set while THR is empty; cleared by a
//   THR write or by an IIR read that reports it). IIR
//   is the highest of the causes pending and enabled in IER (line status,
//   then received data, then THR empty), and the interrupt output is "any
//   cause pending and enabled" gated by OUT2, as the PC wires it. Every
//   change of a cause, of IER or of OUT2 goes through update_interrupt(),
//   which tells the PIC only when the output changes.
// - Transmitting: a character written to THR goes into the idle shift
//   register (THRE at once, TEMT clear) or waits in THR. The shift register
//   holds it for one character's wire time at its settings, a deadline on
//   the machine's clock, then hands it to the line; a line that paces its
//   characters itself (a host device, a network port) gets it at once.
// - The line side is a SerialLine (a test peer, the simulated IR adapter, a
//   host device or network port). Settings, DTR and RTS and the break reach
//   it in program order: each waits in a queue behind the characters
//   written before it, and goes when they have left the shift register.
// - Receiving: the line hands in a character only while RBR is free;
//   reading RBR frees it and asks the line for the next. A character that
//   comes anyway replaces the one in RBR and sets OE, as on the chip.
// - Values kept beside the registers for the path of every character (the
//   interrupt output, the causes, THRE and TEMT, the shift deadline, what
//   the line was told, a character's wire time, the port bus's functions
//   for each register) are checked by check_caches(), which builds with
//   assertions run at every port access and every step of a wait: each is
//   worked out again from the live state, and the first that differs aborts
//   with its name (cache_check.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/cache_check.h"
#include "pc/device_timer.h"
#include "pc/pic.h"
#include "pc/port_device.h"
#include "pc/serial_line.h"
#include "pc/time.h"

namespace pc {

class Machine;
struct PortBus;

// LineReceiver first: the line's calls for every received character then
// reach the UART without adjusting the pointer.
class Uart final : public LineReceiver, public PortDevice {
  public:
    // Register offsets.
    static constexpr int kRbrThr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                         kScratch = 7;

    Uart(Machine& machine, int com, std::uint16_t base, int irq, SerialLine& line);
    ~Uart() override;

    // The register at `offset` from the base (0 to 7), as the CPU reads and
    // writes it: every way to a register goes through these two.
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);
    std::uint8_t read_port(std::uint16_t port) override;
    void write_port(std::uint16_t port, std::uint8_t value) override;
    // What a machine's port bus calls for the register at `offset`: read()
    // and write() at that offset, so that the offset is known where they are
    // compiled and an access runs only its register's code, without the
    // virtual call of a PortDevice.
    using RegisterReader = std::uint8_t (*)(void* uart);
    using RegisterWriter = void (*)(void* uart, std::uint8_t value);
    static RegisterReader register_reader(int offset);
    static RegisterWriter register_writer(int offset);

    bool can_receive() const override { return !data_ready(); }
    void receive(std::uint8_t byte) override;
    // Inline for the simulator's straight path, which offers every
    // character it sends to the PC here (part of the simulated clock's speed).
    bool offer(std::uint8_t byte) final {
        if (data_ready()) return false;
        rbr_ = byte;
        lsr_ |= kLsrDr;
        causes_ |= kIerRda;
        update_interrupt();
        return true;
    }

    // Inspection for tests (none of these has a side effect).
    std::uint16_t base() const { return base_; }
    int com() const { return com_; }
    int irq() const { return irq_; }
    std::uint8_t ier() const { return ier_; }
    std::uint8_t lcr() const { return lcr_; }
    std::uint8_t mcr() const { return mcr_; }
    std::uint16_t divisor() const { return divisor_; }
    // What reading the IIR / LSR would return now, without clearing anything.
    std::uint8_t peek_iir() const { return iir(); }
    std::uint8_t peek_lsr() const { return lsr_; }
    bool data_ready() const { return (lsr_ & kLsrDr) != 0; }
    bool thr_empty() const { return (lsr_ & kLsrThre) != 0; }
    bool transmitter_empty() const { return (lsr_ & kLsrTemt) != 0; }
    // Settings from the registers as they stand (LCR format bits, divisor).
    LineSettings settings() const;
    bool interrupt_output() const { return irq_level_; }  // as the PIC sees it (after OUT2)
    // Wire time of one character at the current settings (simulated clock).
    Nanos character_time() const;
    // Wire time of one character at `settings`: frame bits at 115200 / divisor
    // bits per second, truncated to the nanosecond; 0 for divisor 0.
    static Nanos wire_time(const LineSettings& settings);
    // Line-side operations not yet handed to the line (the shifting character included).
    std::size_t line_ops_pending() const {
        return ops_count_ + ((tx_ & kTxShifting) ? 1 : 0) + ((tx_ & kTxHeld) ? 1 : 0);
    }

    // Aborts unless every value kept beside the registers (the interrupt
    // output, the causes, the line status of the transmitter, what the line
    // was told) is what the registers give, and `bus` reaches each register
    // of this UART through register_reader() and register_writer() (see
    // cache_check.h).
    void check_caches(const PortBus& bus) const;

  private:
    friend struct CacheCorruption;
    static constexpr std::uint8_t kIerRda = 0x01, kIerThre = 0x02, kIerRls = 0x04;
    static constexpr std::uint8_t kIirNone = 0x01, kIirThre = 0x02, kIirRda = 0x04, kIirRls = 0x06;
    static constexpr std::uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
    static constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
    static constexpr std::uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrThre = 0x20, kLsrTemt = 0x40;

    // The IIR for the causes pending and enabled (their IER bits), by the
    // 8250's priorities: line status, received data, THR empty. (Modem
    // status never arises: the modem inputs never change.)
    static constexpr std::uint8_t iir_for(unsigned causes) {
        if (causes & kIerRls) return kIirRls;
        if (causes & kIerRda) return kIirRda;
        if (causes & kIerThre) return kIirThre;
        return kIirNone;
    }
    // iir_for() of every set of causes, to look up.
    static const std::array<std::uint8_t, 16> kIirByCauses;
    std::uint8_t iir() const { return kIirByCauses[causes_ & ier_]; }
    // The interrupt output, derived as the 8250 does from the causes pending
    // and enabled, gated by OUT2 as the PC wires it. Every change of the
    // causes, of IER or of OUT2 ends here; the PIC hears only changes.
    void update_interrupt() {
        const bool level = (causes_ & ier_) != 0 && (mcr_ & kMcrOut2) != 0;
        if (level == irq_level_) return;
        irq_level_ = level;
        pic_.set_line(irq_, level);
    }

    // A line-side operation waiting behind the shift register: the holding
    // register's character, or a change of the line.
    struct LineOp {
        enum Kind : std::uint8_t { character, settings, modem, brk } kind;
        std::uint8_t byte = 0;
        bool deliver = true;  // character: false when sent with divisor 0 (no bit clock)
        bool on = false;
        ModemLines modem_lines{};
        LineSettings line_settings{};
        Nanos wire_time = 0;  // character: time on the wire at the settings ahead of it
    };

    std::uint8_t read_rbr();
    std::uint8_t read_iir();
    std::uint8_t read_lsr();
    void write_thr(std::uint8_t value);
    void write_ier(std::uint8_t value);
    void write_lcr(std::uint8_t value);
    void write_mcr(std::uint8_t value);
    void publish_settings();
    // What the line is told from now on, and what a character written then takes.
    void settings_published(const LineSettings& settings);
    // The held character into the front of the queue, with the settings it
    // was written at, before they change.
    void queue_held();
    // A new operation at the back of the queue; pump() then hands on what can go.
    LineOp& append_op(LineOp::Kind kind);
    // A slot at the back of the queue, its fields left as they were.
    LineOp& append_slot() {
        if (ops_count_ == ops_mask_ + 1) grow_ops();
        LineOp& op = ops_[(ops_head_ + ops_count_) & ops_mask_];
        ++ops_count_;
        return op;
    }
    void grow_ops();
    // A character goes into the shift register, which was idle: the holding
    // register is empty and asks for the next (THRE), the transmitter is busy.
    void start_shift(std::uint8_t byte, bool deliver, Nanos wire_time) {
        tx_ |= kTxShifting;
        shift_byte_ = byte;
        shift_deliver_ = deliver;
        shift_timer_.arm(now() + wire_time);
        lsr_ = static_cast<std::uint8_t>((lsr_ & ~kLsrTemt) | kLsrThre);
        causes_ |= kIerThre;
    }
    Nanos now() const;
    // Hands every operation at the front of the queue to the line, up to the
    // next character, which then starts shifting.
    void pump();
    void shift_done();
    static void on_shift_done(void* uart) { static_cast<Uart*>(uart)->shift_done(); }
    LineOp& op_at(std::size_t i) { return ops_[(ops_head_ + i) & ops_mask_]; }
    void pop_op() {
        ops_head_ = (ops_head_ + 1) & ops_mask_;
        --ops_count_;
    }

    Machine& machine_;
    int com_;
    std::uint16_t base_;
    int irq_;
    Pic& pic_;  // where the interrupt output goes, to line irq_
    SerialLine& line_;
    const bool paces_itself_;  // the line paces its characters itself

    std::uint8_t rbr_ = 0;
    // Data ready and overrun are kept here, THRE and TEMT follow the
    // transmitter.
    std::uint8_t lsr_ = kLsrThre | kLsrTemt;
    std::uint8_t ier_ = 0;  // the four enable bits; the others read as 0
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t scratch_ = 0;
    std::uint16_t divisor_ = 0;
    // The pending interrupt causes by their IER bits: received data (LSR's
    // DR), THR empty (armed by an empty holding register, cleared by an IIR
    // read that reports it or a THR write), line status (LSR's OE).
    std::uint8_t causes_ = 0;
    bool irq_level_ = false;  // the interrupt output, as update_interrupt() left it

    // What the line has been (or will be, once the queue ahead has drained) told.
    LineSettings published_settings_{};
    // A character written now: its time in the shift register at
    // published_settings_ (0 when the line paces its characters itself), and
    // whether it reaches the line (no bit clock at divisor 0).
    Nanos character_wire_time_ = 0;
    bool character_delivered_ = false;
    ModemLines published_modem_{};

    // The transmitter: the shift register, and behind it in program order
    // the operations that wait for it (at most one character, the holding
    // register's; line changes queue without bound). Nothing waits while the
    // shift register is idle: pump() hands every change on at once. Its
    // state is one byte, so that the paths of every character test it once.
    static constexpr std::uint8_t kTxShifting = 0x01;  // a character in the shift register
    static constexpr std::uint8_t kTxThrFull = 0x02;   // a character in THR
    // That character is held_byte_, written when nothing else waited: it
    // goes first, ahead of whatever queues after it, at character_wire_time_
    // (queue_held() queues it before the settings change). Without this bit
    // THR's character is in the queue.
    static constexpr std::uint8_t kTxHeld = 0x04;
    std::uint8_t tx_ = 0;
    std::uint8_t shift_byte_ = 0;
    bool shift_deliver_ = false;
    std::uint8_t held_byte_ = 0;
    DeviceTimer shift_timer_{machine_, &Uart::on_shift_done, this};
    // A ring of a power-of-two size, grown when full.
    std::vector<LineOp> ops_ = std::vector<LineOp>(8);
    std::size_t ops_mask_ = 7;
    std::size_t ops_head_ = 0;
    std::size_t ops_count_ = 0;
};

}  // namespace pc
