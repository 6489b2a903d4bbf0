// The Telnet codec on an arbitrary stream, as either end of a network
// serial port receives it. Beyond memory safety:
// - decoding does not depend on where the stream is cut into reads;
// - the events encoded again decode to the same events (what the encoder
//   writes, the decoder reads back), the CR NUL rule included;
// - no subnegotiation payload passes the decoder's bound;
// - a COM-PORT-OPTION message parsed from a payload is written back as
//   exactly that payload, and a server's answer to it leaves a port state
//   a UART can have, and says the value it put in use;
// - two negotiators, each told to want some options, answer each other to
//   an end within a few rounds and then agree on every option.
//
// Input: a set-up byte (the decoder's BINARY, the seed of the cuts), then the
// stream. Its first four bytes also say what each negotiator accepts and
// requests, one byte for each of four options.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "host/net/telnet_codec.h"

namespace {

using namespace host::telnet;
using kxfuzz::Check;

// Events as the caller of several feeds sees them: data runs of
// consecutive calls merged into one.
void Merge(std::vector<Event>& into, std::vector<Event>& events) {
    for (Event& e : events) {
        if (e.kind == Event::data && !into.empty() && into.back().kind == Event::data) {
            into.back().bytes.insert(into.back().bytes.end(), e.bytes.begin(), e.bytes.end());
        } else {
            into.push_back(std::move(e));
        }
    }
    events.clear();
}

std::vector<Event> DecodeWhole(std::span<const std::uint8_t> stream, bool binary) {
    Decoder decoder;
    decoder.set_binary(binary);
    std::vector<Event> events;
    decoder.feed(stream, events);
    std::vector<Event> merged;
    Merge(merged, events);
    return merged;
}

std::vector<Event> DecodeInPieces(std::span<const std::uint8_t> stream, bool binary,
                                  std::uint32_t seed) {
    Decoder decoder;
    decoder.set_binary(binary);
    std::vector<Event> merged;
    std::vector<Event> events;
    std::size_t at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(1 + (seed >> 16) % 9, stream.size() - at);
        decoder.feed(stream.subspan(at, piece), events);
        for (const Event& e : events) Check(e.kind != Event::data || !e.bytes.empty());
        Merge(merged, events);
        at += piece;
    }
    return merged;
}

Bytes Encode(const std::vector<Event>& events, bool binary) {
    Bytes out;
    for (const Event& e : events) {
        switch (e.kind) {
            case Event::data:
                append_data(out, e.bytes, binary);
                break;
            case Event::negotiation:
                append_negotiation(out, e.verb, e.option);
                break;
            case Event::subnegotiation:
                append_subnegotiation(out, e.option, e.bytes);
                break;
            case Event::command:
                out.insert(out.end(), {kIac, e.verb});
                break;
            case Event::overlong:
                break;  // its payload is gone
        }
    }
    return out;
}

void CheckComPort(std::span<const std::uint8_t> payload) {
    const auto message = parse_com_port(payload);
    if (!message) return;
    Bytes wire;
    append_com_port(wire, *message);
    const std::vector<Event> back = DecodeWhole(wire, true);
    Check(back.size() == 1 && back[0].kind == Event::subnegotiation &&
          back[0].option == kOptComPort);
    Check(std::equal(payload.begin(), payload.end(), back[0].bytes.begin(), back[0].bytes.end()));
    (void)describe(*message);

    PortState state;
    const auto answer = apply_request(*message, state, "sig");
    const pc::LineSettings& s = state.settings;
    Check(s.baud > 0 && s.divisor >= 1);
    Check(s.data_bits >= 5 && s.data_bits <= 8);
    Check(s.stop_bits == 1 || s.stop_bits == 2);
    if (!answer) return;
    Check(answer->from_server && answer->command == message->command);
    if (message->command == cpo::kSetBaudrate) Check(answer->value == s.baud);
    if (message->command == cpo::kSetDatasize) Check(answer->value == s.data_bits);
    Bytes answer_wire;
    append_com_port(answer_wire, *answer);
    const std::vector<Event> answered = DecodeWhole(answer_wire, true);
    Check(answered.size() == 1 && parse_com_port(answered[0].bytes) == answer);
}

// Two ends that each accept and request some of four options (one byte of
// `wants` each: bits 0-3 for A, 4-7 for B: accept local, accept remote,
// request local, request remote) answer each other until neither has more
// to say; then each option is on at one end exactly when the other end has
// it on for the peer.
void CheckNegotiation(std::span<const std::uint8_t> wants) {
    constexpr std::uint8_t kOptions[4] = {kOptBinary, kOptEcho, kOptSga, kOptComPort};
    Negotiator a;
    Negotiator b;
    Bytes to_b;
    Bytes to_a;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t w = i < wants.size() ? wants[i] : 0;
        const std::uint8_t option = kOptions[i];
        if (w & 1) a.accept_local(option);
        if (w & 2) a.accept_remote(option);
        if (w & 4) a.request_local(option, to_b);
        if (w & 8) a.request_remote(option, to_b);
        if (w & 16) b.accept_local(option);
        if (w & 32) b.accept_remote(option);
        if (w & 64) b.request_local(option, to_a);
        if (w & 128) b.request_remote(option, to_a);
    }
    const auto deliver = [](Negotiator& to, const Bytes& wire, Bytes& answers) {
        std::vector<Event> events = DecodeWhole(wire, true);
        for (const Event& e : events) {
            Check(e.kind == Event::negotiation);
            to.receive(e.verb, e.option, answers);
        }
    };
    int rounds = 0;
    while (!to_a.empty() || !to_b.empty()) {
        Check(++rounds <= 4);
        Bytes next_to_a;
        Bytes next_to_b;
        deliver(b, to_b, next_to_a);
        deliver(a, to_a, next_to_b);
        to_a = std::move(next_to_a);
        to_b = std::move(next_to_b);
    }
    for (std::uint8_t option : kOptions) {
        Check(a.local_settled(option) && a.remote_settled(option));
        Check(b.local_settled(option) && b.remote_settled(option));
        Check(a.local_enabled(option) == b.remote_enabled(option));
        Check(b.local_enabled(option) == a.remote_enabled(option));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool binary = (data[0] & 1) != 0;
    const std::uint32_t seed = data[0] >> 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    const std::vector<Event> whole = DecodeWhole(stream, binary);
    Check(DecodeInPieces(stream, binary, seed) == whole);

    // Without the overlong subnegotiations (their payloads are gone), the
    // data around each one a single run again.
    std::vector<Event> others;
    for (const Event& e : whole) {
        if (e.kind == Event::subnegotiation) {
            Check(e.bytes.size() <= Decoder::kMaxSubnegotiation);
            if (e.option == kOptComPort) CheckComPort(e.bytes);
        }
        if (e.kind != Event::overlong) others.push_back(e);
    }
    std::vector<Event> kept;
    Merge(kept, others);
    Check(DecodeWhole(Encode(kept, binary), binary) == kept);

    CheckNegotiation(stream.first(std::min<std::size_t>(4, stream.size())));
    return 0;
}
