#pragma once
// A scripted peer on a UART's line side, for tests. It records everything the
// UART sends it (characters, settings, modem lines, break) with the machine
// time, and hands bytes to the UART at scripted times. A byte whose time has
// come waits while the UART's receive register is full and goes in when the
// register is read (receiver_ready), so nothing is lost.
//
// Declare the Machine before the TestLine: the TestLine schedules events on
// the machine, and its destructor detaches its UART from the machine if it is
// still attached.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace pc {

class TestLine : public SerialLine {
  public:
    struct Event {
        enum Kind { settings, modem, brk, tx, rx } kind;
        Nanos time = 0;
        std::uint8_t byte = 0;         // tx (sent by the UART), rx (handed to the UART)
        LineSettings line_settings{};  // settings; for tx and rx the settings in force
        ModemLines modem_lines{};      // modem
        bool on = false;               // brk
        bool operator==(const Event&) const = default;
    };
    struct Sent {
        Nanos time;  // when the character had completely left the UART
        std::uint8_t byte;
        LineSettings line_settings;  // in force when it left
        bool operator==(const Sent&) const = default;
    };

    explicit TestLine(Machine& machine);
    ~TestLine() override;
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;

    // --- scripting ---------------------------------------------------------
    // Bytes due at time t (a time already past means now), in order, after any
    // bytes already due at or before t.
    void deliver_at(Nanos t, std::initializer_list<std::uint8_t> bytes);
    void deliver_at(Nanos t, const std::vector<std::uint8_t>& bytes);
    void deliver_at(Nanos t, std::string_view bytes);
    // The same, relative to now().
    void deliver_after(Nanos delay, std::initializer_list<std::uint8_t> bytes);
    void deliver_after(Nanos delay, const std::vector<std::uint8_t>& bytes);
    void deliver_after(Nanos delay, std::string_view bytes);
    // Paced (off by default): consecutive bytes go in at least one character
    // time apart at the line's current settings, as a real sender's would.
    void set_paced(bool paced) { paced_ = paced; }
    // Drops bytes not yet handed to the UART.
    void drop_waiting();

    // Called after each transmitted character has been recorded: the place
    // for a scripted answer (e.g. line.deliver_after(0, {0xF4}) on 0xF0).
    std::function<void(TestLine&, std::uint8_t byte)> on_transmit;

    // --- SerialLine ------------------------------------------------------
    void attach(LineReceiver* receiver) override;
    void set_settings(const LineSettings& settings) override;
    void set_modem_lines(const ModemLines& lines) override;
    void set_break(bool on) override;
    void transmit(std::uint8_t byte) override;
    void receiver_ready() override;

    // --- inspection --------------------------------------------------------
    Machine& machine() { return machine_; }
    bool attached() const { return receiver_ != nullptr; }
    const LineSettings& settings() const { return settings_; }
    const ModemLines& modem_lines() const { return modem_; }
    bool break_on() const { return break_; }
    // Every event in order: settings, modem, break, tx and rx.
    const std::vector<Event>& events() const { return events_; }
    // Transmitted characters only.
    const std::vector<Sent>& sent() const { return sent_; }
    std::vector<std::uint8_t> sent_bytes() const;
    std::string sent_string() const;
    // Bytes scripted but not yet handed to the UART.
    std::size_t waiting() const { return waiting_.size(); }
    // One line per event: "<time ns> <what>", e.g. "1041666 tx 41 9600 8N1".
    std::string trace() const;
    // Forgets the recorded events and characters (not the current line state).
    void clear_log();

    static std::string describe(const LineSettings& settings);  // "9600 8N1"
    static std::string describe(const Event& event);

  private:
    struct Waiting {
        Nanos due;
        std::uint8_t byte;
    };

    void enqueue(Nanos t, const std::uint8_t* bytes, std::size_t count);
    void schedule_try(Nanos t);
    void try_deliver();
    void record(Event event);

    Machine& machine_;
    LineReceiver* receiver_ = nullptr;
    LineSettings settings_{};
    ModemLines modem_{};
    bool break_ = false;
    bool paced_ = false;
    Nanos next_free_ = 0;  // paced: earliest time of the next byte

    std::deque<Waiting> waiting_;  // ordered by due time
    std::map<std::uint64_t, Machine::EventId> scheduled_;
    std::uint64_t next_token_ = 0;

    std::vector<Event> events_;
    std::vector<Sent> sent_;
};

}  // namespace pc
