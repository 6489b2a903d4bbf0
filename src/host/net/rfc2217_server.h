#pragma once
// kxsim's network serial port: the simulated receiver behind a Telnet
// COM-PORT-OPTION (RFC 2217) server, on a real-clock pc::Machine.
//
// Principles of operation
// - Listening: on the address given as "HOST:PORT" (a numeric IPv4 or
//   "[v6]" address, or a name looked up within kLookupTimeout; port 0 takes
//   a free one, see port()). Whatever address is given is bound: kxsim's
//   tests use 127.0.0.1 only. One client at a time: a connection that comes
//   while one is in use is closed at once (what the one in use sent is read
//   first, so a client that has just closed makes room for the next).
// - Negotiation: we accept BINARY, SGA and COM-PORT-OPTION on both sides and
//   ask for BINARY both ways and SGA on ours when a client connects; the
//   decoder and the encoder follow what BINARY ends at.
// - COM-PORT-OPTION requests are applied to a telnet::PortState and answered
//   at once with the value now in use. Their effect on the simulator (the
//   PC's line settings, DTR and RTS, break) waits in line behind the data
//   bytes before them, so the simulated adapter sees rate and line changes
//   exactly where a UART at the client would have made them; unlike on a
//   pseudo-terminal, the adapter's line-signal pattern is real.
// - Data from the client is paced as on a wire: each byte arrives one
//   character time (the frame's bits at the rate in use) after the one
//   before it, never before it was read. The descriptor callback runs with
//   the clock of before the wait, so what it reads is timed by an event run
//   right after the wait (as the pty bridge does).
// - Bytes from the simulator are escaped (IAC doubled) and written without
//   blocking at the machine's idle hook, or at once from kFlushThreshold
//   bytes on; the rest waits for POLLOUT. While kOutputLimit bytes wait,
//   can_receive() is false and the simulator keeps its bytes. With no client
//   they are dropped, like characters sent down a cable with nobody on it.
// - A client gone (end of stream or a socket error): its connection is
//   closed, the PC's lines drop (DTR, RTS and break off), what it sent that
//   has not reached the simulator is dropped (a rate change too: the port
//   keeps the simulator's format) and the server listens again;
//   sessions_ended() counts such ends. A connection that comes while the
//   one client is in use is told so in a line of text (kBusyMessage) and
//   closed.
// - Whatever a client sends, memory and CPU stay bounded: one wakeup reads
//   at most kReadPerWakeup bytes and accepts at most kAcceptsPerWakeup
//   connections; input is read only while fewer than kBacklogLimit items
//   wait for the simulator and fewer than kOutputLimit bytes for the client
//   (else the client waits in its TCP window, as at a serial port's server:
//   data faster than the line, requests whose answers it does not read).
//   A client that breaks the bounds of a serial port is dropped, with a
//   line to the log: Telnet commands beyond kCommandBurst at once or
//   kCommandsPerSecond on average, a subnegotiation longer than the codec's
//   bound, or data faster than twice the line's rate could carry (beyond a
//   burst of kDataBurst), as the loader cuts off such a server. What it
//   sends counts as it arrives, read or waiting in the socket, so a client
//   that wrote megabytes and left does not hold the port while they drain
//   at the line's pace.
//
// Error contract: the constructor throws DeviceFailure "<HOST:PORT>:
// <reason>" for a malformed address or one that cannot be bound. Nothing
// else throws: a failing client connection is closed.
//
// The machine must use the real clock and outlive the server; so must the
// simulator.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/net/rate_budget.h"
#include "host/net/telnet_codec.h"
#include "host/platform/device_failure.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/simulator.h"

namespace host {

class Rfc2217Server : private pc::LineReceiver {
  public:
    // address: "HOST:PORT".
    Rfc2217Server(pc::Machine& machine, sim::Simulator& simulator, const std::string& address);
    ~Rfc2217Server() override;
    Rfc2217Server(const Rfc2217Server&) = delete;
    Rfc2217Server& operator=(const Rfc2217Server&) = delete;

    // The port listened on (the one chosen when 0 was asked for).
    std::uint16_t port() const { return port_; }
    // The bound address, numeric, e.g. "127.0.0.1" or "::1".
    const std::string& host() const { return host_; }
    bool connected() const { return client_ >= 0; }
    int sessions_ended() const { return sessions_ended_; }
    // The port as the client's requests have set it.
    const telnet::PortState& state() const { return state_; }
    // Bytes read or buffered that have not reached the simulator or the client.
    bool busy() const { return in_flight_ > 0 || !incoming_.empty() || out_.size() > out_sent_; }
    // Items read from the client that have not reached the simulator yet.
    std::size_t backlog() const { return incoming_.size() + static_cast<std::size_t>(in_flight_); }
    // Bytes (encoded) not yet taken by the client.
    std::size_t pending_output() const { return out_.size() - out_sent_; }

    // Answers SIGNATURE.
    static constexpr const char* kSignature = "kxsim simulated receiver";
    static constexpr std::size_t kFlushThreshold = 256;
    static constexpr std::size_t kOutputLimit = 64 * 1024;
    static constexpr pc::Nanos kLookupTimeout = 5 * pc::kSecond;
    static constexpr std::size_t kReadPerWakeup = 16 * 1024;
    static constexpr std::size_t kBacklogLimit = 4096;  // items on their way to the simulator
    static constexpr int kAcceptsPerWakeup = 16;
    static constexpr std::int64_t kCommandBurst = 1000;
    static constexpr std::int64_t kCommandsPerSecond = 100;
    static constexpr std::int64_t kDataBurst = 16 * 1024;
    static constexpr const char* kBusyMessage =
        "kxsim: busy: another client has this port; try again when it is done\r\n";

    // Told of a client dropped for breaking the bounds of a serial port
    // ("client dropped: <what it did>").
    using Log = std::function<void(const std::string& line)>;
    void set_log(Log log) { log_ = std::move(log); }

  private:
    // An item from the client, in stream order: a data byte or a new state.
    struct Item {
        enum Kind : std::uint8_t { byte, settings, lines, brk } kind = byte;
        std::uint8_t value = 0;
        telnet::PortState state{};
    };

    // pc::LineReceiver: bytes from the simulator to the client.
    bool can_receive() const override;
    void receive(std::uint8_t byte) override;

    void on_listen(short revents);
    void turn_away(int fd);
    void on_client(short revents);
    bool count_offered(std::int64_t data_read);
    void follow_data_rate();
    bool room_for_input() const;
    void drop_misbehaving(const std::string& what);
    void handle(const telnet::Event& event);
    void request(const telnet::ComPortMessage& message);
    void admit();
    void apply(const Item& item);
    void flush();
    void drop_client();
    void watch_client();
    template <typename Fn>
    void later(pc::Nanos t, Fn fn);

    pc::Machine& machine_;
    sim::Simulator& simulator_;
    std::shared_ptr<Rfc2217Server*> self_;  // events and the idle hook hold it weakly
    int listen_ = -1;
    int client_ = -1;
    std::string host_;
    std::uint16_t port_ = 0;
    int sessions_ended_ = 0;

    telnet::Negotiator negotiator_;
    telnet::Decoder decoder_;
    std::vector<telnet::Event> events_;
    bool protocol_error_ = false;  // a client that breaks the protocol is dropped
    RateBudget commands_{kCommandsPerSecond, kCommandBurst};
    RateBudget data_{0, kDataBurst};  // its rate follows the line's
    std::int64_t offered_ = 0;        // bytes waiting in the socket at the last count
    bool rate_set_ = false;           // the client has set a rate
    telnet::PortState state_;         // as requested, answered at once
    telnet::PortState applied_;       // as the items queued so far leave it

    std::deque<Item> incoming_;
    bool admit_scheduled_ = false;
    pc::LineSettings pace_line_{};  // settings the queued bytes are paced at
    pc::Nanos last_arrival_ = 0;
    pc::Nanos pace_from_ = 0;
    std::int64_t paced_ = 0;
    int in_flight_ = 0;
    std::uint64_t session_ = 0;  // events of an ended session do nothing

    telnet::Bytes out_;
    std::size_t out_sent_ = 0;
    bool want_output_ = false;
    short watched_ = -1;  // the client's events as last watched
    Log log_;
};

}  // namespace host
