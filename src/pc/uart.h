#pragma once
// 8250/16450 UART model (no FIFO): receive buffer / transmit holding register,
// interrupt enable, interrupt identification, line control (with the divisor
// latch and the break bit), modem control (DTR, RTS, OUT1, OUT2; OUT2 gates
// the interrupt output as on the PC), line status, modem status, scratch.
// The line side is a SerialLine; line settings and modem-line changes reach
// it only after every character transmitted before them has left the line.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace pc {

class Uart final : public PortDevice, public LineReceiver {
  public:
    // Register offsets.
    static constexpr int kRbrThr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                         kScratch = 7;

    Uart(Machine& machine, int com, std::uint16_t base, int irq, SerialLine& line);
    ~Uart() override;

    std::uint8_t read_port(std::uint16_t port) override { return read(port - base_); }
    void write_port(std::uint16_t port, std::uint8_t value) override { write(port - base_, value); }
    // The register at `offset` from the base (0 to 7).
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);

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
    std::uint8_t peek_lsr() const;
    bool data_ready() const { return data_ready_; }
    bool thr_empty() const { return thr_chars() == 0; }
    bool transmitter_empty() const { return chars_queued_ == 0; }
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
    struct LineOp {
        enum Kind { character, settings, modem, brk } kind;
        std::uint8_t byte = 0;
        Nanos wire_time = 0;  // character: time on the wire at the settings ahead of it
        bool deliver = true;  // character: false when sent with divisor 0 (no bit clock)
        LineSettings line_settings{};
        ModemLines modem_lines{};
        bool on = false;
    };

    void update_irq();
    void set_interrupt_output(bool level);
    void write_thr(std::uint8_t value);
    void write_ier(std::uint8_t value);
    void write_lcr(std::uint8_t value);
    void write_mcr(std::uint8_t value);
    void publish_settings();
    // A new operation at the back of the queue (a character is counted by
    // the caller); pump() then hands on what can go.
    LineOp& append_op(LineOp::Kind kind);
    void start_shift(const LineOp& op);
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

    std::uint8_t rbr_ = 0;
    bool data_ready_ = false;
    bool overrun_ = false;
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
