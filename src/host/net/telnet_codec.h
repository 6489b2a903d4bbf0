#pragma once
// Telnet (RFC 854/855) with BINARY (856), SUPPRESS-GO-AHEAD (858) and the
// COM-PORT-OPTION of RFC 2217, as pure functions and small state machines:
// no sockets, no clock. Both ends of a serial-over-network link are built on
// it (the client line of the loader, the simulator's server).
//
// Principles of operation
// - Encoding: data bytes are appended with 0xFF doubled (IAC IAC); without
//   BINARY in the sending direction a CR goes out as CR NUL, as NVT asks.
//   Subnegotiation payloads are escaped the same way (the option byte is
//   not: the decoder reads the byte after IAC SB as the option).
// - Decoding: `Decoder` takes the stream in pieces of any size (an IAC or a
//   subnegotiation may be split across reads) and yields events: runs of
//   data, negotiation commands, subnegotiations, other commands. Without
//   BINARY in the receiving direction a NUL after CR is dropped; fed with
//   the end's Negotiator, each negotiation command is answered as it is
//   decoded, so that what BINARY then is decides how the very next byte is
//   read (a peer may agree BINARY and send data in one piece). A
//   subnegotiation longer than any this protocol has is a protocol error
//   (one `overlong` event); its bytes are dropped up to its end.
// - Negotiation: `Negotiator` keeps, per option, our side and the peer's
//   side (off, asked for, on) and answers the peer the way RFC 1143 allows
//   without loops: a request we made and the peer's own request for the same
//   state both end in "on" with no further reply; a refusal of our request
//   gets no reply; an unacceptable request is declined. Each answer is sent
//   at most once per side and option, so a peer that changes an option back
//   and forth, or repeats a request, cannot make the answers pile up.
// - COM-PORT-OPTION: `ComPortMessage` is one subnegotiation, in either
//   direction (a server's reply carries the client's command code + 100).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pc/serial_line.h"

namespace host::telnet {

using Bytes = std::vector<std::uint8_t>;

// Commands (RFC 854).
constexpr std::uint8_t kSe = 240, kNop = 241, kDataMark = 242, kBreak = 243, kGoAhead = 249,
                       kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kIac = 255;
constexpr std::uint8_t kCr = 13, kNul = 0;

// Options.
constexpr std::uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptComPort = 44;

// COM-PORT-OPTION commands as the client sends them (RFC 2217).
namespace cpo {
constexpr std::uint8_t kSignature = 0, kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3,
                       kSetStopsize = 4, kSetControl = 5, kNotifyLinestate = 6,
                       kNotifyModemstate = 7, kFlowcontrolSuspend = 8, kFlowcontrolResume = 9,
                       kSetLinestateMask = 10, kSetModemstateMask = 11, kPurgeData = 12;
// A server's command is the client's + 100.
constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY values (0 asks for the current one).
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                       kParitySpace = 5;
// SET-STOPSIZE values.
constexpr std::uint8_t kStop1 = 1, kStop2 = 2, kStop15 = 3;
// SET-CONTROL values.
constexpr std::uint8_t kFlowRequest = 0, kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3,
                       kBreakRequest = 4, kBreakOn = 5, kBreakOff = 6, kDtrRequest = 7, kDtrOn = 8,
                       kDtrOff = 9, kRtsRequest = 10, kRtsOn = 11, kRtsOff = 12,
                       kInboundFlowRequest = 13, kInboundFlowNone = 14;

// The group a SET-CONTROL value belongs to: a reply answers the request of
// its group (a DTR request is answered by DTR on or off).
enum class ControlGroup : std::uint8_t { flow, brk, dtr, rts, inbound_flow, other };
ControlGroup control_group(std::uint8_t value);

std::uint8_t parity_code(pc::Parity parity);
std::optional<pc::Parity> parity_from_code(std::uint8_t code);
}  // namespace cpo

// --- encoding ----------------------------------------------------------------

// Appends data bytes, IAC doubled; CR as CR NUL unless `binary`.
void append_data(Bytes& out, std::span<const std::uint8_t> data, bool binary = true);
void append_data(Bytes& out, std::uint8_t byte, bool binary = true);
// IAC <verb> <option> (verb: kWill, kWont, kDo, kDont).
void append_negotiation(Bytes& out, std::uint8_t verb, std::uint8_t option);
// IAC SB <option> <payload, IAC doubled> IAC SE.
void append_subnegotiation(Bytes& out, std::uint8_t option, std::span<const std::uint8_t> payload);

// --- decoding ----------------------------------------------------------------

struct Event {
    enum Kind : std::uint8_t {
        data,            // bytes: a run of data bytes, unescaped
        negotiation,     // verb (kWill..kDont), option
        subnegotiation,  // option, bytes: the payload, unescaped
        command,         // verb: any other command (NOP, GA, BRK, ...)
        overlong,        // option: a subnegotiation passed kMaxSubnegotiation
    } kind;
    std::uint8_t verb = 0;
    std::uint8_t option = 0;
    Bytes bytes;
    bool operator==(const Event&) const = default;

    static Event of_data(Bytes bytes) { return {data, 0, 0, std::move(bytes)}; }
    static Event of_negotiation(std::uint8_t verb, std::uint8_t option) {
        return {negotiation, verb, option, {}};
    }
    static Event of_subnegotiation(std::uint8_t option, Bytes payload) {
        return {subnegotiation, 0, option, std::move(payload)};
    }
    static Event of_command(std::uint8_t verb) { return {command, verb, 0, {}}; }
    static Event of_overlong(std::uint8_t option) { return {overlong, 0, option, {}}; }
};

class Negotiator;

class Decoder {
  public:
    // Longest subnegotiation payload (COM-PORT-OPTION's longest is a
    // signature); a longer one gives an `overlong` event and no payload.
    static constexpr std::size_t kMaxSubnegotiation = 256;

    // Decodes `in`, appending events to `events` (consecutive data bytes of
    // one call form one event). State carries over to the next call.
    void feed(std::span<const std::uint8_t> in, std::vector<Event>& events);
    // The same, handing each negotiation command to `negotiator` as it is
    // decoded (its answers appended to `answers`); the peer's BINARY as it
    // then stands decides how the bytes after the command are read. The
    // commands are among the events still, already answered.
    void feed(std::span<const std::uint8_t> in, std::vector<Event>& events, Negotiator& negotiator,
              Bytes& answers);
    // Whether the peer sends in BINARY (decides the CR NUL rule).
    void set_binary(bool binary) { binary_ = binary; }

  private:
    enum class State : std::uint8_t { data, iac, verb, sb_option, sb, sb_iac };
    void decode(std::span<const std::uint8_t> in, std::vector<Event>& events,
                Negotiator* negotiator, Bytes* answers);
    void data_byte(std::uint8_t byte, Bytes& run);
    void sb_byte(std::uint8_t byte, std::vector<Event>& events);
    // The byte after an IAC that is neither IAC nor SE.
    void command_byte(std::uint8_t byte, std::vector<Event>& events);

    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::uint8_t sb_option_ = 0;
    Bytes sb_;
    bool sb_overlong_ = false;
    bool binary_ = false;
    bool after_cr_ = false;
};

// --- negotiation -------------------------------------------------------------

class Negotiator {
  public:
    // What this end accepts: options it will enable on its side (asked by
    // DO) and options it lets the peer enable (asked by WILL).
    void accept_local(std::uint8_t option) { local_[option].accept = true; }
    void accept_remote(std::uint8_t option) { remote_[option].accept = true; }

    // Asks to enable an option on our side (WILL) / on the peer's side (DO);
    // the option is accepted too. Appends nothing when already on or asked.
    void request_local(std::uint8_t option, Bytes& out);
    void request_remote(std::uint8_t option, Bytes& out);

    // Handles IAC <verb> <option> from the peer, appending any answer.
    void receive(std::uint8_t verb, std::uint8_t option, Bytes& out);

    bool local_enabled(std::uint8_t option) const { return local_[option].state == Q::on; }
    bool remote_enabled(std::uint8_t option) const { return remote_[option].state == Q::on; }
    // True once a request of ours has been answered (or none was made).
    bool local_settled(std::uint8_t option) const { return local_[option].state != Q::asked; }
    bool remote_settled(std::uint8_t option) const { return remote_[option].state != Q::asked; }

  private:
    enum class Q : std::uint8_t { off, asked, on };
    struct Side {
        Q state = Q::off;
        bool accept = false;
        bool said_yes = false;  // answered "on" (DO / WILL) once already
        bool said_no = false;   // answered "off" (DONT / WONT) once already
    };
    static void answer(bool& said, std::uint8_t verb, std::uint8_t option, Bytes& out);
    // One side: `enable` is WILL (remote) / DO (local), the answers the
    // matching verbs for that side.
    static void on_enable(Side& side, std::uint8_t yes, std::uint8_t no, std::uint8_t option,
                          Bytes& out);
    static void on_disable(Side& side, std::uint8_t no, std::uint8_t option, Bytes& out);

    Side local_[256];
    Side remote_[256];
};

// --- COM-PORT-OPTION ---------------------------------------------------------

struct ComPortMessage {
    std::uint8_t command = 0;  // the client's code (cpo::k...), without the +100
    bool from_server = false;  // a server's message: sent as command + 100
    std::uint32_t value = 0;   // SET-BAUDRATE: the rate (4 bytes); others: 1 byte
    std::string text;          // SIGNATURE only
    bool operator==(const ComPortMessage&) const = default;

    std::uint8_t wire_command() const {
        return static_cast<std::uint8_t>(command + (from_server ? cpo::kServerOffset : 0));
    }
};

// Bytes of the value that follow a command code: 4 for SET-BAUDRATE, 0 for
// FLOWCONTROL-SUSPEND/RESUME, 1 for the others; SIGNATURE is text.
std::size_t com_port_value_size(std::uint8_t command);

// IAC SB COM-PORT-OPTION <command> <value> IAC SE, escaped.
void append_com_port(Bytes& out, const ComPortMessage& message);
// The payload of a COM-PORT-OPTION subnegotiation (after the option byte,
// unescaped) as a message; nullopt for an unknown command or a wrong size.
std::optional<ComPortMessage> parse_com_port(std::span<const std::uint8_t> payload);

// Builders for the client's requests (a server's reply: set from_server).
ComPortMessage set_baudrate(std::uint32_t baud);
ComPortMessage set_datasize(std::uint8_t bits);
ComPortMessage set_parity(pc::Parity parity);
ComPortMessage set_stopsize(std::uint8_t code);
ComPortMessage set_control(std::uint8_t value);
// The server's answer to a request: same command, the value now in use.
ComPortMessage reply_to(const ComPortMessage& request, std::uint32_t value_in_use);

// --- the server's side --------------------------------------------------------

// The state of a server's port as the client's requests set it.
struct PortState {
    pc::LineSettings settings{.baud = 9600, .divisor = 12};  // 8N1
    pc::ModemLines lines{};
    bool brk = false;
    bool operator==(const PortState&) const = default;
};

// Applies a client's request to `state` and returns the answer to send:
// the same command with the value now in use. Value 0 of SET-BAUDRATE,
// -DATASIZE, -PARITY, -STOPSIZE and the "request" values of SET-CONTROL only
// ask for the state. A value the port cannot take leaves the state as it
// is (the answer tells the client). Flow control is always "none"; 1.5 stop
// bits are taken as 2; the divisor is the nearest to 115200 / rate.
// SIGNATURE without text is answered with `signature`; a SIGNATURE with
// text, the NOTIFY commands and FLOWCONTROL-SUSPEND/RESUME need no answer
// (nullopt). A server's message (from_server) is not a request: nullopt.
std::optional<ComPortMessage> apply_request(const ComPortMessage& request, PortState& state,
                                            const std::string& signature = {});

// A readable name of a message, for notices ("SET-CONTROL DTR on").
std::string describe(const ComPortMessage& message);

}  // namespace host::telnet
