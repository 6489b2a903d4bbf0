/*
 * Translates between raw Telnet bytes and events, settles options with the peer, and builds,
 * parses and answers COM-PORT-OPTION messages. It does no input or output itself: encoded bytes
 * are appended to buffers the caller passes in. Incoming bytes go through Decoder::decode(), whose
 * state lasts between calls, so a sequence may be split anywhere. Given a Negotiator, it answers
 * options as they are met, since the outcome can change how the next byte is read. A
 * subnegotiation's payload can then go to parse_com_port(), its result to apply_request(), and the
 * reply to append_com_port().
 */
#include "host/net/telnet_codec.h"

#include <algorithm>

namespace host::telnet {

namespace cpo {

// Each test gives only an upper bound and relies on those before it, so the order must follow the
// constants' ascending values. Values above kRtsOff up to 19 count as inbound flow, and 20 and up
// as other.
ControlGroup control_group(std::uint8_t value) {
    if (value <= kFlowHardware) return ControlGroup::flow;
    if (value <= kBreakOff) return ControlGroup::brk;
    if (value <= kDtrOff) return ControlGroup::dtr;
    if (value <= kRtsOff) return ControlGroup::rts;
    if (value <= 19) return ControlGroup::inbound_flow;
    return ControlGroup::other;
}

std::uint8_t parity_code(pc::Parity parity) {
    switch (parity) {
        case pc::Parity::none:
            return kParityNone;
        case pc::Parity::odd:
            return kParityOdd;
        case pc::Parity::even:
            return kParityEven;
        case pc::Parity::mark:
            return kParityMark;
        case pc::Parity::space:
            return kParitySpace;
    }
    // Reached by a value that no case names; it is encoded as no parity.
    return kParityNone;
}

// The reverse of parity_code(). An unknown code gives nullopt, which apply_request() takes as
// leaving the parity alone.
std::optional<pc::Parity> parity_from_code(std::uint8_t code) {
    switch (code) {
        case kParityNone:
            return pc::Parity::none;
        case kParityOdd:
            return pc::Parity::odd;
        case kParityEven:
            return pc::Parity::even;
        case kParityMark:
            return pc::Parity::mark;
        case kParitySpace:
            return pc::Parity::space;
        default:
            return std::nullopt;
    }
}

}  // namespace cpo

// --- encoding ----------------------------------------------------------------

void append_data(Bytes& out, std::uint8_t byte, bool binary) {
    // A data byte 255 is doubled so that it is not read as the start of a command. Outside binary
    // mode a CR is followed by NUL, so 0D 0A goes out as 0D 00 0A; data_byte() removes that NUL on
    // the way in.
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
    if (byte == kCr && !binary) out.push_back(kNul);
}

void append_data(Bytes& out, std::span<const std::uint8_t> data, bool binary) {
    for (std::uint8_t b : data) append_data(out, b, binary);
}

void append_negotiation(Bytes& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
}

void append_subnegotiation(Bytes& out, std::uint8_t option, std::span<const std::uint8_t> payload) {
    // The option as it is, 255 (EXOPL) too: the byte after IAC SB is read as
    // the option whatever it is.
    out.insert(out.end(), {kIac, kSb, option});
    // Doubles each 255 in the payload; a single one would be read as the start of the closing IAC
    // SE.
    append_data(out, payload);
    out.insert(out.end(), {kIac, kSe});
}

// --- decoding ----------------------------------------------------------------

void Decoder::data_byte(std::uint8_t byte, Bytes& run) {
    // Decided before after_cr_ is updated, as it depends on the byte before this one. The flag
    // outlasts a call, so a CR ending one buffer still drops a NUL starting the next. The CR
    // itself is kept.
    const bool drop = !binary_ && after_cr_ && byte == kNul;
    after_cr_ = byte == kCr;
    if (!drop) run.push_back(byte);
}

// Collects up to kMaxSubnegotiation bytes. The first byte beyond that discards what was gathered
// and reports one overlong event; the rest is then ignored until the subnegotiation ends.
void Decoder::sb_byte(std::uint8_t byte, std::vector<Event>& events) {
    if (sb_overlong_) return;
    if (sb_.size() < kMaxSubnegotiation) {
        sb_.push_back(byte);
        return;
    }
    sb_overlong_ = true;
    sb_.clear();
    events.push_back(Event::of_overlong(sb_option_));
}

void Decoder::command_byte(std::uint8_t byte, std::vector<Event>& events) {
    // Both callers have already dealt with 255, so what remains from kWill up is the four verbs
    // WILL, WONT, DO and DONT.
    if (byte >= kWill) {
        verb_ = byte;
        state_ = State::verb;
    } else if (byte == kSb) {
        state_ = State::sb_option;
    } else {
        events.push_back(Event::of_command(byte));
        state_ = State::data;
    }
}

// Without a negotiator nothing is answered, and binary_ stays as it is whatever the peer
// negotiates.
void Decoder::feed(std::span<const std::uint8_t> in, std::vector<Event>& events) {
    decode(in, events, nullptr, nullptr);
}

void Decoder::feed(std::span<const std::uint8_t> in, std::vector<Event>& events,
                   Negotiator& negotiator, Bytes& answers) {
    decode(in, events, &negotiator, &answers);
}

void Decoder::decode(std::span<const std::uint8_t> in, std::vector<Event>& events,
                     Negotiator* negotiator, Bytes* answers) {
    // Data runs coalesce within one call only: the caller sees each call's
    // events in order and may clear them between calls.
    const std::size_t first = events.size();
    auto data_event_open = [&] {
        return events.size() > first && events.back().kind == Event::data;
    };
    for (std::uint8_t b : in) {
        switch (state_) {
            case State::data:
                if (b == kIac) {
                    state_ = State::iac;
                } else {
                    // Opens the event before knowing whether data_byte() keeps the byte, so it may
                    // stay empty until the clean-up at the end.
                    if (!data_event_open()) events.push_back(Event::of_data({}));
                    data_byte(b, events.back().bytes);
                }
                break;
            case State::iac:
                // A doubled IAC is one data byte of 255 and joins the current run.
                if (b == kIac) {
                    if (!data_event_open()) events.push_back(Event::of_data({}));
                    data_byte(b, events.back().bytes);
                    state_ = State::data;
                } else {
                    command_byte(b, events);
                }
                break;
            case State::verb:
                events.push_back(Event::of_negotiation(verb_, b));
                if (negotiator != nullptr) {
                    negotiator->receive(verb_, b, *answers);
                    // Refreshed at once, because the switch applies from the very next byte: once
                    // WILL BINARY is accepted, a 0D 00 later in the same buffer keeps its NUL.
                    binary_ = negotiator->remote_enabled(kOptBinary);
                }
                state_ = State::data;
                break;
            case State::sb_option:
                sb_option_ = b;
                sb_.clear();
                sb_overlong_ = false;
                state_ = State::sb;
                break;
            case State::sb:
                if (b == kIac) {
                    state_ = State::sb_iac;
                } else {
                    sb_byte(b, events);
                }
                break;
            case State::sb_iac:
                if (b == kIac) {
                    sb_byte(b, events);
                    state_ = State::sb;
                    break;
                }
                // IAC SE ends it; any other command ends it too (a peer that
                // forgot the SE), and is then taken as that command.
                if (!sb_overlong_) events.push_back(Event::of_subnegotiation(sb_option_, sb_));
                sb_.clear();
                // Set before command_byte(), which may move on to State::verb or State::sb_option;
                // the other order would undo that.
                state_ = State::data;
                if (b != kSe) command_byte(b, events);
                break;
        }
    }
    // Empty data events come from a dropped NUL after CR.
    std::erase_if(events, [](const Event& e) { return e.kind == Event::data && e.bytes.empty(); });
}

// --- negotiation -------------------------------------------------------------

void Negotiator::request_local(std::uint8_t option, Bytes& out) {
    Side& side = local_[option];
    side.accept = true;
    if (side.state != Q::off) return;
    side.state = Q::asked;
    append_negotiation(out, kWill, option);
}

// The same for an option on the peer's side, asked for with DO.
void Negotiator::request_remote(std::uint8_t option, Bytes& out) {
    Side& side = remote_[option];
    side.accept = true;
    if (side.state != Q::off) return;
    side.state = Q::asked;
    append_negotiation(out, kDo, option);
}

// Sends an answer only while `said` is false, then sets it. A peer that keeps repeating a refused
// request gets one refusal, and the two ends cannot answer each other endlessly.
void Negotiator::answer(bool& said, std::uint8_t verb, std::uint8_t option, Bytes& out) {
    if (said) return;
    said = true;
    append_negotiation(out, verb, option);
}

// Handles the peer's WILL or DO. Only the off state can produce an answer. After request_local()
// has sent WILL, the peer's DO moves asked to on in silence, and a second DO changes nothing;
// answering either could start a loop of confirmations.
void Negotiator::on_enable(Side& side, std::uint8_t yes, std::uint8_t no, std::uint8_t option,
                           Bytes& out) {
    switch (side.state) {
        case Q::on:
            return;
        case Q::asked:
            side.state = Q::on;
            return;  // the answer to our request
        case Q::off:
            if (side.accept) {
                side.state = Q::on;
                answer(side.said_yes, yes, option, out);
            } else {
                answer(side.said_no, no, option, out);
            }
            return;
    }
}

// Handles the peer's WONT or DONT, which cannot be declined: the side ends up off in every state.
// An answer is due only if the option was on. `accept` is untouched, so the peer may still enable
// the option later.
void Negotiator::on_disable(Side& side, std::uint8_t no, std::uint8_t option, Bytes& out) {
    switch (side.state) {
        case Q::off:
            return;
        case Q::asked:
            side.state = Q::off;
            return;  // our request refused
        case Q::on:
            side.state = Q::off;
            answer(side.said_no, no, option, out);
            return;
    }
}

// WILL and WONT speak of the peer's own side and are answered with DO or DONT; DO and DONT speak
// of ours and are answered with WILL or WONT.
void Negotiator::receive(std::uint8_t verb, std::uint8_t option, Bytes& out) {
    switch (verb) {
        case kWill:
            on_enable(remote_[option], kDo, kDont, option, out);
            break;
        case kWont:
            on_disable(remote_[option], kDont, option, out);
            break;
        case kDo:
            on_enable(local_[option], kWill, kWont, option, out);
            break;
        case kDont:
            on_disable(local_[option], kWont, option, out);
            break;
        default:
            break;
    }
}

// --- COM-PORT-OPTION ---------------------------------------------------------

std::size_t com_port_value_size(std::uint8_t command) {
    switch (command) {
        case cpo::kSetBaudrate:
            return 4;
        case cpo::kFlowcontrolSuspend:
        case cpo::kFlowcontrolResume:
            return 0;
        default:
            return 1;
    }
}

void append_com_port(Bytes& out, const ComPortMessage& message) {
    Bytes payload{message.wire_command()};
    if (message.command == cpo::kSignature) {
        payload.insert(payload.end(), message.text.begin(), message.text.end());
    } else {
        const std::size_t n = com_port_value_size(message.command);
        // Highest byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00. The test takes
        // place before the decrement, so the unsigned index stops correctly at 0 and a size of 0
        // writes nothing.
        for (std::size_t i = n; i-- > 0;) {
            payload.push_back(static_cast<std::uint8_t>(message.value >> (8 * i)));
        }
    }
    append_subnegotiation(out, kOptComPort, payload);
}

std::optional<ComPortMessage> parse_com_port(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    ComPortMessage m;
    std::uint8_t code = payload[0];
    // Replies use the request's code plus kServerOffset. Taking it off leaves one set of command
    // codes, with the direction kept in from_server.
    if (code >= cpo::kServerOffset) {
        m.from_server = true;
        code = static_cast<std::uint8_t>(code - cpo::kServerOffset);
    }
    if (code > cpo::kPurgeData) return std::nullopt;
    m.command = code;
    const auto value = payload.subspan(1);
    if (code == cpo::kSignature) {
        m.text.assign(value.begin(), value.end());
        return m;
    }
    // The length must match exactly; short and overlong values are both rejected. This also limits
    // the loop below to four bytes, which fit a 32-bit value.
    if (value.size() != com_port_value_size(code)) return std::nullopt;
    for (std::uint8_t b : value) m.value = (m.value << 8) | b;
    return m;
}

// Builds a client's request. A rate of 0 changes nothing in apply_request(), which answers with
// the current rate, so it serves as a query.
ComPortMessage set_baudrate(std::uint32_t baud) {
    return {cpo::kSetBaudrate, false, baud, {}};
}
ComPortMessage set_datasize(std::uint8_t bits) {
    return {cpo::kSetDatasize, false, bits, {}};
}
ComPortMessage set_parity(pc::Parity parity) {
    return {cpo::kSetParity, false, cpo::parity_code(parity), {}};
}
// Takes the protocol's code (kStop1, kStop2, kStop15), not a number of bits.
ComPortMessage set_stopsize(std::uint8_t code) {
    return {cpo::kSetStopsize, false, code, {}};
}
ComPortMessage set_control(std::uint8_t value) {
    return {cpo::kSetControl, false, value, {}};
}

ComPortMessage reply_to(const ComPortMessage& request, std::uint32_t value_in_use) {
    ComPortMessage reply = request;
    reply.from_server = true;
    reply.value = value_in_use;
    return reply;
}

// Plays the server's part: changes `state` where the value is acceptable and replies with the
// value now in use, which may differ from the one asked for. An unacceptable setting thus gets the
// old value back, and nullopt means that no reply is to be sent.
std::optional<ComPortMessage> apply_request(const ComPortMessage& request, PortState& state,
                                            const std::string& signature) {
    using namespace cpo;
    // A reply is not answered, or two ends could go on replying to each other.
    if (request.from_server) return std::nullopt;
    pc::LineSettings& s = state.settings;
    const std::uint32_t v = request.value;
    switch (request.command) {
        case kSignature:
            // An empty signature asks for ours; one with text is the peer naming itself and needs
            // no reply.
            if (!request.text.empty()) return std::nullopt;
            return ComPortMessage{kSignature, true, 0, signature};
        case kSetBaudrate:
            if (v != 0) {
                s.baud = v;
                // 115200 / v rounded to the nearest whole number: 9600 gives 12, and 70000 gives
                // 150200 / 70000 = 2. The clamp keeps at least 1 for high rates (300000 would give
                // 0) and at most 65535 for very low ones. `baud` keeps the exact rate asked for.
                s.divisor = static_cast<std::uint16_t>(
                    std::clamp<std::uint32_t>((115200 + v / 2) / v, 1, 65535));
            }
            return reply_to(request, s.baud);
        case kSetDatasize:
            if (v >= 5 && v <= 8) s.data_bits = static_cast<std::uint8_t>(v);
            return reply_to(request, s.data_bits);
        case kSetParity:
            if (const auto p = parity_from_code(static_cast<std::uint8_t>(v))) s.parity = *p;
            return reply_to(request, parity_code(s.parity));
        case kSetStopsize:
            if (v == kStop1) s.stop_bits = 1;
            // One and a half stop bits are stored as 2, so the reply to kStop15 is kStop2.
            if (v == kStop2 || v == kStop15) s.stop_bits = 2;
            return reply_to(request, s.stop_bits == 1 ? kStop1 : kStop2);
        case kSetControl:
            switch (control_group(static_cast<std::uint8_t>(v))) {
                case ControlGroup::flow:
                    // Whatever flow control is asked for, the reply is none, and the state is left
                    // alone.
                    return reply_to(request, kFlowNone);
                case ControlGroup::brk:
                    // The group holds just request, on and off, so a value that is neither the
                    // request nor on means off. DTR and RTS below work the same way.
                    if (v != kBreakRequest) state.brk = v == kBreakOn;
                    return reply_to(request, state.brk ? kBreakOn : kBreakOff);
                case ControlGroup::dtr:
                    if (v != kDtrRequest) state.lines.dtr = v == kDtrOn;
                    return reply_to(request, state.lines.dtr ? kDtrOn : kDtrOff);
                case ControlGroup::rts:
                    if (v != kRtsRequest) state.lines.rts = v == kRtsOn;
                    return reply_to(request, state.lines.rts ? kRtsOn : kRtsOff);
                case ControlGroup::inbound_flow:
                    return reply_to(request, kInboundFlowNone);
                case ControlGroup::other:
                    return std::nullopt;
            }
            return std::nullopt;
        case kSetLinestateMask:
        case kSetModemstateMask:
        case kPurgeData:
            // Echoed as accepted; neither the masks nor the purge touch `state`.
            return reply_to(request, v);
        default:
            return std::nullopt;
    }
}

std::string describe(const ComPortMessage& m) {
    static const char* const names[] = {
        "SIGNATURE",           "SET-BAUDRATE",       "SET-DATASIZE",       "SET-PARITY",
        "SET-STOPSIZE",        "SET-CONTROL",        "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",
        "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
        "PURGE-DATA"};
    // The table is indexed by command code, so its entries must stay in numeric order up to
    // kPurgeData.
    std::string s = m.command <= cpo::kPurgeData ? names[m.command] : "COM-PORT command";
    if (m.command == cpo::kSetControl) {
        static const char* const controls[] = {"flow control?",
                                               "no flow control",
                                               "XON/XOFF flow control",
                                               "hardware flow control",
                                               "break?",
                                               "break on",
                                               "break off",
                                               "DTR?",
                                               "DTR on",
                                               "DTR off",
                                               "RTS?",
                                               "RTS on",
                                               "RTS off"};
        // The texts are indexed by value and end at kRtsOff; higher values fall through and are
        // shown as a number.
        if (m.value <= cpo::kRtsOff) return s + " " + controls[m.value];
    }
    if (m.command == cpo::kSignature) return s + " \"" + m.text + "\"";
    if (com_port_value_size(m.command) == 0) return s;
    return s + " " + std::to_string(m.value);
}

}  // namespace host::telnet
