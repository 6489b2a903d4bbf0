#pragma once
// A serial line that writes down everything that passes through it.
//
// TraceLine sits between a UART and its real line (a host device, the
// simulated receiver) and forwards every call unchanged, writing a text
// trace as it goes:
//
//   # kxloader trace ...
//        0.000000 COM1 -- settings 9600 8N1
//        0.000000 COM1 -- DTR=1 RTS=1
//        0.512345 COM1 TX [9600 8N1 DTR=1 RTS=1] 24 52 49 44 ...  "$RID...\r\n"
//        0.530012 COM1 RX [9600 8N1 DTR=1 RTS=1] 24 52 49 44 ...  "$RID,...\r\n"
//
// - Time: seconds since the machine started, to the microsecond, of the
//   line's first byte. TX: sent by the PC; RX: received by it; "--": a
//   change of the line's settings, modem lines or break.
// - Bytes are gathered into one line per sentence: a line ends with its LF,
//   after a silence of kQuietGap in that direction, before a line change,
//   or at kMaxLineBytes. The state in brackets is the line's state at the
//   first byte; the bytes follow in hex, then as text (printable ASCII as
//   it is, CR, LF, quote and backslash escaped, other bytes as \xHH).
// - A change is written only when it differs from what was in force.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace host {

class TraceLine : public pc::SerialLine, private pc::LineReceiver {
  public:
    static constexpr pc::Nanos kQuietGap = 100 * pc::kMillisecond;
    static constexpr std::size_t kMaxLineBytes = 128;

    // `name` (e.g. "COM1") starts every line's port field. `out` and `inner`
    // must outlive this line.
    TraceLine(pc::Machine& machine, pc::SerialLine& inner, std::ostream& out, std::string name);
    ~TraceLine() override;
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    // The comment lines that open a trace file.
    static void write_header(std::ostream& out);

    // pc::SerialLine
    void attach(pc::LineReceiver* receiver) override;
    void set_settings(const pc::LineSettings& settings) override;
    void set_modem_lines(const pc::ModemLines& lines) override;
    void set_break(bool on) override;
    void transmit(std::uint8_t byte) override;
    void receiver_ready() override;
    bool paces_itself() const override { return inner_.paces_itself(); }

    // Writes the bytes still gathered.
    void flush();
    // A line of its own about the line ("the device has no break ..."),
    // written as a change is.
    void note(const std::string& what);

  private:
    struct Pending {
        const char* direction;
        std::vector<std::uint8_t> bytes;
        pc::Nanos start = 0;
        pc::Nanos last = 0;
        std::string state;
    };

    // pc::LineReceiver, facing the inner line.
    bool can_receive() const override;
    void receive(std::uint8_t byte) override;

    void add(Pending& pending, std::uint8_t byte);
    void write_bytes(Pending& pending);
    void write_change(const std::string& what);
    void watch_quiet();
    void on_quiet_check();
    std::string state_text() const;
    std::string stamp(pc::Nanos t) const;

    pc::Machine& machine_;
    pc::SerialLine& inner_;
    std::ostream& out_;
    std::string name_;
    pc::LineReceiver* uart_ = nullptr;

    bool have_settings_ = false;
    bool have_modem_ = false;
    pc::LineSettings settings_{};
    pc::ModemLines modem_{};
    bool break_ = false;

    Pending tx_{"TX", {}, 0, 0, {}};
    Pending rx_{"RX", {}, 0, 0, {}};
    pc::Machine::EventId quiet_event_ = 0;
    // Events hold this weakly, so the line may go before the machine.
    std::shared_ptr<TraceLine*> self_;
};

// "9600 8N1" ("0 8N1" for a stopped bit clock).
std::string settings_text(const pc::LineSettings& settings);

}  // namespace host
