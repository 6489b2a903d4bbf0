#pragma once
// The simulated receiver and IR adapter as the line on a PC's serial port:
//
//   PC UART --(SerialLine)-- Simulator: [adapter] --IR-- [receiver port]
//
// Principles of operation
// - Characters from the PC arrive through transmit() when they have left the
//   PC's UART, at machine.now(). Each hop checks the rates: the PC's line
//   settings against the adapter's rate, the adapter's against the
//   receiver's cable port. A character at a rate the other side is not set
//   to (or not 8N1) is lost or turned into another byte, by the seeded PRNG.
// - Characters to the PC take their wire time (10 bits at the sender's
//   rate), one after another on the one wire, and are handed to the PC's
//   LineReceiver when they have arrived; while its receive register is full
//   they wait and go in at receiver_ready(). The wire is one queue with one
//   machine deadline, that of its front character.
// - With latency_ms, the PC's serial port is a USB adapter: the characters
//   that have arrived wait in its buffer, from the first of a batch on,
//   until latency_ms have passed or a USB packet's worth waits, and then go
//   to the PC together.
// - Every sentence in both directions, and every change of mode, rate or
//   port, is kept in a transcript with its time: the bytes as they were,
//   put in readable form only when asked for.
// - Events scheduled on the machine hold only a weak reference, and the
//   wire's deadline leaves the machine with the simulator, so the simulator
//   may be destroyed before the machine.
//
// Errors: the constructor does not validate settings (parse_settings does);
// nothing here throws.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "pc/uart.h"
#include "sim/adapter.h"
#include "sim/byte_arena.h"
#include "sim/prng.h"
#include "sim/receiver.h"
#include "sim/settings.h"

namespace sim {

enum class Direction : std::uint8_t { to_receiver, to_pc, event };

struct TranscriptEntry {
    pc::Nanos start = 0;  // to_receiver: the "$" arrived; to_pc: the first character starts
    pc::Nanos end = 0;    // to_receiver: the LF arrived; to_pc: the last character arrives
    Direction direction = Direction::event;
    SentenceKind kind = SentenceKind::unknown;  // to_pc: the kind of sentence answered
    FrameStatus status = FrameStatus::ok;       // to_pc: bad_crc when corrupted on purpose
    // The frame's bytes as they crossed the wire, or the event's description;
    // held by the simulator until its transcript is cleared.
    std::span<const std::uint8_t> bytes;
    // describe_frame of the bytes, or the event's description.
    std::string text() const;
};

class Simulator : public pc::SerialLine, private Receiver::Host {
  public:
    Simulator(pc::Machine& machine, const Settings& settings);
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // --- SerialLine --------------------------------------------------------
    void attach(pc::LineReceiver* receiver) override;
    void set_settings(const pc::LineSettings& settings) override;
    void set_modem_lines(const pc::ModemLines& lines) override;
    void set_break(bool on) override;
    void transmit(std::uint8_t byte) override;
    void receiver_ready() override;

    // --- inspection ----------------------------------------------------------
    const Settings& settings() const { return settings_; }
    const std::vector<TranscriptEntry>& transcript() const { return transcript_; }
    // One line per entry: "<seconds>.<microseconds> <arrow> <text>", arrows
    // "PC>" (to the receiver), "<RX" (to the PC) and "--" (event).
    std::string transcript_text() const;
    void clear_transcript() {
        transcript_.clear();
        transcript_bytes_.clear();
    }

    Program program() const { return receiver_.program(); }
    bool busy() const { return receiver_.busy(); }
    int cable_port() const { return settings_.port; }
    int program_port() const { return receiver_.program_port(); }
    std::uint32_t port_baud(int port) const { return receiver_.port_baud(port); }
    std::uint32_t adapter_baud() const { return adapter_.baud(); }
    bool adapter_command_mode() const { return adapter_.command_mode(); }
    const pc::LineSettings& pc_settings() const { return pc_settings_; }
    const Flash& flash() const { return receiver_.flash(); }
    int records_stored() const { return receiver_.records_stored(); }
    // "program=boot port=B baud=115200 adapter=115200 pc=115200"
    std::string state_text() const;

    // Characters put on the wire so far: by the PC, and towards it.
    std::uint64_t characters_from_pc() const { return from_pc_; }
    std::uint64_t characters_to_pc() const { return to_pc_; }
    // Characters on their way to the PC: on the wire, or arrived and waiting
    // for it to take them.
    std::size_t waiting_for_pc() const {
        return wire_bytes_.size() - wire_next_ + pending_.size() - pending_head_;
    }
    // Characters lost or garbled so far (rate mismatch or drop fault).
    std::uint64_t characters_lost() const { return lost_; }
    std::uint64_t characters_garbled() const { return garbled_; }

  private:
    // Receiver::Host
    pc::Nanos now() const override { return machine_.now(); }
    void after(pc::Nanos delay, std::function<void()> fn) override;
    void reply(std::string_view body, SentenceKind to) override;
    void heard(const SentenceFramer::Frame& frame, const Sentence& sentence) override;
    void note(const std::string& text) override;

    // Sends bytes towards the PC; each character takes 10 bits at `baud`.
    // via_adapter: from the receiver through the adapter (else the adapter's
    // own answer). Returns the arrival time of the last character.
    pc::Nanos send_to_pc(std::string_view bytes, std::uint32_t baud, bool via_adapter,
                         pc::Nanos delay);
    [[gnu::noinline]] void transmit_in_full(std::uint8_t byte);
    void next_on_wire();
    // A run has come to the front: kept at hand in front_, its first
    // character's deadline armed.
    void arm_wire();
    // The front run has arrived: on to the next one, if any.
    void next_run();
    static void on_wire(void* self) { static_cast<Simulator*>(self)->next_on_wire(); }
    [[gnu::noinline]] void arrive(std::uint8_t byte, std::uint32_t baud, bool via_adapter);
    // A character the PC's UART may take: handed on, or held in the USB
    // adapter's buffer.
    void to_pc_port(std::uint8_t byte);
    // The USB adapter sends what it holds.
    void release_held();
    static void on_latency(void* self) { static_cast<Simulator*>(self)->release_held(); }
    void deliver();
    void record(pc::Nanos start, pc::Nanos end, Direction direction, SentenceKind kind,
                FrameStatus status, std::span<const std::uint8_t> bytes);
    // Applies a rate mismatch to byte: false when the character is lost.
    bool mismatch(std::uint8_t& byte);
    // Applies the drop and noise faults to byte: false when it is lost.
    bool line_faults(std::uint8_t& byte);
    bool pc_at(std::uint32_t baud) const {
        return settings_.any_rate || (pc_settings_.baud == baud && pc_settings_.data_bits == 8 &&
                                      pc_settings_.parity == pc::Parity::none);
    }
    void update_lines();
    // Works out the straight rates again after the PC's settings, the adapter or
    // the UART changed.
    void update_straight();

    pc::Machine& machine_;
    Settings settings_;
    std::shared_ptr<Simulator*> self_;  // events hold a weak_ptr to it
    Prng prng_;
    Adapter adapter_;
    Receiver receiver_;
    const bool line_faults_;  // drops or noise may strike a byte
    // The rate at which a byte from the PC meets no line faults and passes
    // the adapter unchanged, the PC being at it too; 0 when there is none
    // (no rate is 0, nor Receiver::kDeaf). Such a byte reaches the
    // receiver as it is if the receiver hears at that rate.
    std::uint32_t straight_baud_ = 0;
    // The same towards the PC: the rate at which a character from the receiver
    // meets no line faults, crosses the adapter and reaches the PC's UART
    // unchanged; 0 when there is none (or no UART).
    std::uint32_t to_pc_straight_baud_ = 0;
    pc::LineReceiver* pc_ = nullptr;
    // pc_ when it is a UART itself (no trace line or bridge between): its
    // offer() is then called directly, inline.
    pc::Uart* uart_ = nullptr;
    bool offer_to_pc(std::uint8_t byte) {
        return uart_ != nullptr ? uart_->offer(byte) : pc_->offer(byte);
    }
    pc::LineSettings pc_settings_{};
    void note_settings();
    static constexpr int kSettingsNotesPerSecond = 50;
    pc::Nanos settings_window_ = -pc::kSecond;  // when the last second of notes began
    int settings_noted_ = 0;                    // changes noted in it
    std::uint64_t settings_unnoted_ = 0;        // beyond them, not yet told
    pc::ModemLines modem_{};
    bool break_ = false;
    static constexpr int kBitsPerCharacter = 10;  // 8N1: start, 8 data, stop
    // Characters on the wire to the PC, in order of arrival, sent in runs:
    // a run's characters follow each other at its rate from its start, and
    // their arrivals take the machine's event sequence numbers from `first`
    // on. The deadline is the front character's; the bytes of every run are
    // in wire_bytes_, the front character's at wire_next_.
    struct Run {
        pc::Nanos start;
        std::uint64_t first;
        std::uint32_t baud;
        bool via_adapter;
        std::size_t count;
        // When character i (from 0) has arrived: exact to the nanosecond
        // from the start, so that long runs do not drift.
        pc::Nanos arrival(std::size_t i) const {
            return start + static_cast<pc::Nanos>(i + 1) * kBitsPerCharacter * pc::kSecond / baud;
        }
    };
    std::vector<Run> runs_;
    static constexpr std::size_t kRunsKeptAtMost = 64;  // arrived runs, before they go
    // Bytes of replies waiting for the wire, at most (see reply()).
    static constexpr std::size_t kTransmitBuffer = 1024;
    static constexpr std::size_t kFrameOverhead = 7;  // "*", the CRC, CR LF
    std::uint64_t replies_dropped_ = 0;               // since the buffer was last free
    Run front_{};  // runs_[run_head_] while the wire is busy, at hand
    std::size_t run_head_ = 0;
    std::size_t run_arrived_ = 0;  // characters of the front run that have arrived
    std::vector<std::uint8_t> wire_bytes_;
    std::size_t wire_next_ = 0;
    pc::DeviceTimer wire_timer_{machine_, &Simulator::on_wire, this};
    // Arrived, waiting for the PC's receive register; emptied as soon as the
    // last one is taken, so that empty() tells whether any wait.
    std::vector<std::uint8_t> pending_;
    std::size_t pending_head_ = 0;
    // The USB adapter's buffer (latency_ms): characters arrived but held,
    // until the deadline a batch's first one set.
    const pc::Nanos latency_;
    std::vector<std::uint8_t> held_;
    pc::DeviceTimer latency_timer_{machine_, &Simulator::on_latency, this};
    pc::Nanos wire_free_ = 0;  // the wire to the PC is busy until then
    std::string frame_;        // the reply last framed: framed_body_,
    std::string framed_body_;  // with a wrong CRC if framed_corrupt_
    bool framed_corrupt_ = false;
    KindFault::Counts bad_crc_seen_{};  // replies to each kind so far
    KindFault::Counts late_seen_{};
    std::vector<TranscriptEntry> transcript_;
    ByteArena transcript_bytes_;
    std::uint64_t from_pc_ = 0;
    std::uint64_t to_pc_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t garbled_ = 0;
};

}  // namespace sim
