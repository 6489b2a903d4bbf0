#pragma once
// A network serial port (Telnet COM-PORT-OPTION, RFC 2217) as the line side
// of an emulated UART: `rfc2217://HOST:PORT`.
//
// Principles of operation
// - Open: a TCP connection (a numeric address, or a name looked up within
//   the connect time-out, see name_lookup.h),
//   then negotiation: we offer BINARY, SGA and COM-PORT-OPTION and ask for
//   BINARY and SGA from the server (and accept its ECHO). open() waits, up
//   to the connect time-out, until the connection stands and the server has
//   answered COM-PORT-OPTION and both BINARY requests. This is the only
//   blocking step; it happens before the machine runs the line.
// - Order on the wire: transmitted bytes (0xFF doubled) and line changes
//   (SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL for
//   DTR, RTS and break) go into one output stream in the order the UART
//   produced them, so the server applies each change after the bytes
//   before it, as a local device would. Only what changed is sent. Bytes are
//   written without blocking at the machine's idle hook (or at once when the
//   buffer is large); when the socket would block, the rest waits for
//   the socket to be writable. A server's FLOWCONTROL-SUSPEND holds the output until RESUME.
// - Answers: each request is noted with a deadline (answer time-out on the
//   machine's clock); nothing waits for it. A server answers with the value
//   it put in use; some answer a run of requests with the state after the
//   last of them, so an answer that matches a later request settles the
//   earlier ones of its kind too, and any answer about the break counts as
//   carried out (servers differ in the state they report after one). A
//   DTR or RTS control answered with another state (a server in front of a
//   pseudo-terminal cannot drive DTR) or any control not answered in time
//   marks that line as missing, like a device without it: a notice, not a
//   failure. A rate or format the server did not take is a notice too.
// - Received bytes: decoded as they are read, queued and handed to the UART
//   while it can take one; the rest follow as its receive register is read.
//   While the queue is full the socket is not polled for input.
// - Whatever the server sends, memory and CPU stay bounded: one wakeup reads
//   at most kReadPerWakeup bytes and hands control back to the machine (so
//   its time-outs fire); the Telnet codec answers a repeated option change
//   once; and a server that breaks the bounds of a serial port is cut off:
//   Telnet commands beyond kCommandBurst at once or kCommandsPerSecond on
//   average (answers to our own requests do not count), data faster than
//   twice the line's rate could carry (beyond a burst of kDataBurst; the
//   rate the server reports counts up to kFastestBaud), a subnegotiation
//   longer than the codec's bound, or a server that takes nothing while
//   kOutputLimit bytes wait for it.
//
// Error contract
// - open() throws DeviceFailure: "<url>: <reason>" for a malformed address,
//   a refused or timed-out connection, a server that refuses
//   COM-PORT-OPTION or does not answer it in time, or one that closes the
//   connection first (with its first line, when it wrote one: `the server
//   closed the connection, saying "<line>"`, as a port in use tells it).
// - A connection lost while in use (end of stream, ECONNRESET, EPIPE, any
//   socket error) throws DeviceFailure "<name>: <url>: connection lost:
//   <reason>" from the descriptor callback during a wait or from the UART's
//   calls; a server cut off for the bounds above "<name>: <url>: server
//   misbehaves: <what it did>" (at open, without the name). Afterwards the
//   line ignores further calls and the socket is not watched.
// - A termination signal (SIGINT, SIGTERM, SIGHUP) caught by a SignalGuard
//   ends the name lookup, the connect and the negotiation at once:
//   pc::ProgramExit.
// - The destructor never throws: it sends what is still buffered (waiting at
//   most briefly) and closes the connection.
//
// The machine must use the real clock and outlive the line; a UART attached
// to the line must be detached (or destroyed) before it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/net/rate_budget.h"
#include "host/net/tcp_socket.h"
#include "host/net/telnet_codec.h"
#include "host/platform/device_failure.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "pc/time.h"

namespace host {

struct Rfc2217Address {
    std::string host;  // without brackets for an IPv6 literal
    std::uint16_t port = 0;
};

// True when `spec` names a network port ("rfc2217://...").
bool is_rfc2217_url(std::string_view spec);
// "rfc2217://HOST:PORT" (HOST may be "[v6]"); throws DeviceFailure when it
// is not of that form.
Rfc2217Address parse_rfc2217_url(std::string_view url);

class Rfc2217Line : public pc::SerialLine {
  public:
    struct Options {
        pc::Nanos connect_timeout = 5 * pc::kSecond;
        pc::Nanos answer_timeout = 2 * pc::kSecond;
        std::string name{};  // e.g. "COM1": starts the failures of the line in use
    };
    // Told of each notice as it happens (they are also kept, see notices()).
    using NoticeHandler = std::function<void(const std::string& notice)>;

    static std::unique_ptr<Rfc2217Line> open(pc::Machine& machine, const std::string& url);
    static std::unique_ptr<Rfc2217Line> open(pc::Machine& machine, const std::string& url,
                                             Options options);
    ~Rfc2217Line() override;
    Rfc2217Line(const Rfc2217Line&) = delete;
    Rfc2217Line& operator=(const Rfc2217Line&) = delete;

    // pc::SerialLine
    void attach(pc::LineReceiver* receiver) override;
    void set_settings(const pc::LineSettings& settings) override;
    void set_modem_lines(const pc::ModemLines& lines) override;
    void set_break(bool on) override;
    void transmit(std::uint8_t byte) override;
    void receiver_ready() override;
    // The server's serial port puts the bytes on its wire at the set rate.
    bool paces_itself() const override { return true; }

    const std::string& url() const { return url_; }
    // Lines the server turned out not to drive (false once refused or unanswered).
    bool has_dtr() const { return has_dtr_; }
    bool has_rts() const { return has_rts_; }
    bool has_modem_lines() const { return has_dtr_ && has_rts_; }
    bool has_break() const { return has_break_; }
    // The rate the server last reported in use (0 before any answer).
    std::uint32_t server_baud() const { return server_baud_; }
    // Requests not answered yet (and not timed out).
    std::size_t pending_answers() const { return pending_.size(); }
    // Bytes (encoded) not yet taken by the socket.
    std::size_t pending_output() const { return out_.size() - out_sent_; }
    // Received data bytes the UART has not taken yet.
    std::size_t pending_input() const { return in_.size(); }
    // What went other than asked, one line each, e.g.
    // "rfc2217://127.0.0.1:7000: the server does not drive DTR; going on without it".
    const std::vector<std::string>& notices() const { return notices_; }
    void set_notice_handler(NoticeHandler handler) { notice_handler_ = std::move(handler); }

    static constexpr std::size_t kFlushThreshold = 256;
    static constexpr std::size_t kInputQueueLimit = 4096;
    static constexpr std::size_t kReadPerWakeup = 16 * 1024;
    static constexpr std::size_t kOutputLimit = 1024 * 1024;
    static constexpr std::int64_t kCommandBurst = 1000;
    static constexpr std::int64_t kCommandsPerSecond = 100;
    static constexpr std::int64_t kDataBurst = 16 * 1024;
    static constexpr std::uint32_t kFastestBaud = 921600;  // a UART's fastest standard rate

  private:
    struct Pending {
        telnet::ComPortMessage request;
        std::uint64_t serial;        // names the request to its time-out event
        pc::Machine::EventId timer;  // the time-out event
    };

    Rfc2217Line(pc::Machine& machine, std::string url, Options options,
                std::unique_ptr<TcpSocket> socket);

    void negotiate();  // blocking, at open
    void start();      // registers with the machine
    void send_request(const telnet::ComPortMessage& request);
    void answer(const telnet::ComPortMessage& reply);
    void expire(std::uint64_t serial);
    void refused(const telnet::ComPortMessage& request, const char* why);
    void notice(const std::string& text);
    void handle_input(std::span<const std::uint8_t> bytes);
    void handle_subnegotiation(const telnet::ComPortMessage& message);
    // Reads what the socket has (until it would block, the input queue is
    // full or kReadPerWakeup bytes came); end of stream or an error is a
    // lost connection.
    void read_socket();
    void count_commands(std::size_t n);
    void count_data(std::size_t n);
    void update_data_rate();
    void check_output();
    // Sends what is buffered until all is out or the socket would block;
    // the result of the send that did not go (would block, or its error).
    TcpSocket::Io send_buffered();
    bool flush();  // true when everything went out
    void flush_for_close() noexcept;
    void on_events(TcpSocket::Ready ready);
    void deliver();
    void update_watch();
    [[noreturn]] void lost(const std::string& reason);
    std::string said_before_open() const;
    [[noreturn]] void misbehaves(const std::string& what);
    [[noreturn]] void fail(const std::string& message);
    std::string prefix() const;  // "<name>: <url>" once started, else "<url>"

    pc::Machine& machine_;
    std::string url_;
    Options options_;
    std::unique_ptr<TcpSocket> socket_;
    bool started_ = false;
    bool failed_ = false;

    telnet::Negotiator negotiator_;
    telnet::Decoder decoder_;
    std::vector<telnet::Event> events_;

    telnet::Bytes out_;
    std::size_t out_sent_ = 0;
    bool blocked_ = false;     // the last send would have blocked: waiting to be writable
    bool suspended_ = false;   // the server asked us to hold the output
    int watched_events_ = -1;  // 1 readable, 2 writable: as last watched

    pc::LineReceiver* receiver_ = nullptr;
    std::deque<std::uint8_t> in_;

    std::optional<pc::LineSettings> sent_settings_;
    std::optional<pc::ModemLines> sent_lines_;
    std::optional<bool> sent_break_;
    std::deque<Pending> pending_;
    std::uint64_t request_serial_ = 0;
    bool has_dtr_ = true;
    bool has_rts_ = true;
    bool has_break_ = true;
    std::uint32_t server_baud_ = 0;

    RateBudget commands_{kCommandsPerSecond, kCommandBurst};
    RateBudget data_{0, kDataBurst};  // its rate follows the line's

    std::vector<std::string> notices_;
    NoticeHandler notice_handler_;
    // The machine's idle hooks cannot be removed: the hook holds this weakly.
    std::shared_ptr<Rfc2217Line*> self_;
};

}  // namespace host
