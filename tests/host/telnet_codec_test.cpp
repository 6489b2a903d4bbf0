// The Telnet / COM-PORT-OPTION codec: escaping, decoding in pieces,
// negotiation answers, and the exact bytes of each subnegotiation.
#include "host/net/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace host::telnet {
namespace {

// Feeds `pieces` one after another; data events of consecutive calls are
// merged, so the result does not depend on where the stream was split.
std::vector<Event> decode(const std::vector<Bytes>& pieces, bool binary = true) {
    // One decoder takes all the pieces, so a command cut between two of them can only come out
    // right if the decoder keeps its state from one feed() to the next. The mode is set before the
    // first byte, as it decides what happens to a NUL after a CR.
    Decoder decoder;
    decoder.set_binary(binary);
    std::vector<Event> merged;
    for (const Bytes& piece : pieces) {
        std::vector<Event> events;
        decoder.feed(piece, events);
        for (Event& e : events) {
            // Joins data only to data directly before it. With 'a' and 'b' in two pieces the
            // decoder reports two data events, which become one event "ab"; a command between them
            // stays in the list and keeps them apart, so the order of data and commands is still
            // checked.
            if (e.kind == Event::data && !merged.empty() && merged.back().kind == Event::data) {
                merged.back().bytes.insert(merged.back().bytes.end(), e.bytes.begin(),
                                           e.bytes.end());
            } else {
                merged.push_back(std::move(e));
            }
        }
    }
    return merged;
}

// Every way of cutting `stream` in two, and byte by byte.
std::vector<std::vector<Bytes>> splits(const Bytes& stream) {
    std::vector<std::vector<Bytes>> out;
    // The cut runs from 0 up to and including the size, so the first and the last pair each have
    // an empty piece, and feeding nothing must change nothing. A stream of 24 bytes gives 25 pairs
    // and one byte-by-byte list, 26 ways in all.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        out.push_back({Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                       Bytes(stream.begin() + static_cast<long>(cut), stream.end())});
    }
    std::vector<Bytes> single;
    for (std::uint8_t b : stream) single.push_back({b});
    out.push_back(single);
    return out;
}

// Each row is checked in both directions: `data` must encode to exactly `wire`, and `wire` must
// decode to `data` again. In the row without binary, CR x CR goes out as CR NUL x CR NUL, and the
// decoder has to drop both NULs; the last row holds the same CR NUL pair in binary mode, where the
// NUL is data and must survive.
TEST(TelnetCodec, DataEscapingBothWays) {
    struct Case {
        const char* name;
        Bytes data;
        bool binary;
        Bytes wire;
    } cases[] = {
        {"plain", {'A', 'B'}, true, {'A', 'B'}},
        {"0xFF in the middle", {'A', 0xFF, 'B'}, true, {'A', 0xFF, 0xFF, 'B'}},
        {"0xFF twice and last", {0xFF, 0xFF}, true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"CR in binary", {'\r', '\n'}, true, {'\r', '\n'}},
        {"CR without binary", {'\r', 'x', '\r'}, false, {'\r', 0, 'x', '\r', 0}},
        {"NUL after CR is data in binary", {'\r', 0}, true, {'\r', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wire;
        // append_data() adds to the end of its buffer, so each row starts with an empty one.
        append_data(wire, c.data, c.binary);
        EXPECT_EQ(wire, c.wire);
        // Back again, cut anywhere: an IAC IAC or CR NUL split across reads.
        for (const auto& pieces : splits(wire)) {
            // The decoder must run in the mode the data was encoded in. The comparison wants
            // exactly one event, so a stray command or an empty extra event fails as well.
            EXPECT_EQ(decode(pieces, c.binary), std::vector<Event>{Event::of_data(c.data)});
        }
    }
}

TEST(TelnetCodec, DecodesCommandsBetweenDataInAnyPieces) {
    // The run of IACs after 'b' reads in pairs: IAC NOP, then IAC IAC for one data byte 0xFF, then
    // IAC SB. Inside the subnegotiation the doubled 0xFF is one payload byte too, so 101 00 00 FF
    // FF 00 arrives as 101 00 00 FF 00. A cut can fall between the two halves of any of these.
    const Bytes stream = {'a',  kIac, kWill, kOptBinary,  'b', kIac, kNop,  kIac,
                          kIac, kIac, kSb,   kOptComPort, 101, 0x00, 0x00,  0xFF,
                          0xFF, 0x00, kIac,  kSe,         'c', kIac, kDont, kOptEcho};
    // The escaped 0xFF is an event of its own here, because the NOP stands between it and the 'b'.
    const std::vector<Event> expected = {
        Event::of_data({'a'}),
        Event::of_negotiation(kWill, kOptBinary),
        Event::of_data({'b'}),
        Event::of_command(kNop),
        Event::of_data({0xFF}),
        Event::of_subnegotiation(kOptComPort, {101, 0x00, 0x00, 0xFF, 0x00}),
        Event::of_data({'c'}),
        Event::of_negotiation(kDont, kOptEcho),
    };
    for (const auto& pieces : splits(stream)) EXPECT_EQ(decode(pieces), expected);
}

// The option code goes as it is, 255 (EXOPL) too: the decoder takes the byte
// after IAC SB as the option whatever it is. Only the payload is escaped.
TEST(TelnetCodec, SubnegotiationOptionIsSentAsItIs) {
    for (const std::uint8_t option : {kOptComPort, std::uint8_t{255}}) {
        SCOPED_TRACE(int(option));
        Bytes wire;
        append_subnegotiation(wire, option, Bytes{1, 0xFF});
        EXPECT_EQ(wire, (Bytes{kIac, kSb, option, 1, 0xFF, 0xFF, kIac, kSe}));
        for (const auto& pieces : splits(wire)) {
            EXPECT_EQ(decode(pieces),
                      std::vector<Event>{Event::of_subnegotiation(option, {1, 0xFF})});
        }
    }
}

// An IAC followed by something other than IAC or SE ends the open subnegotiation. What was
// gathered so far, 102 8, is still delivered, and the WILL that ended it is handled as a
// negotiation instead of being lost in the payload; the 'z' after it is plain data again.
TEST(TelnetCodec, SubnegotiationWithoutSeEndsAtTheNextCommand) {
    const Bytes stream = {kIac, kSb, kOptComPort, 102, 8, kIac, kWill, kOptSga, 'z'};
    EXPECT_EQ(decode({stream}), (std::vector<Event>{
                                    Event::of_subnegotiation(kOptComPort, {102, 8}),
                                    Event::of_negotiation(kWill, kOptSga),
                                    Event::of_data({'z'}),
                                }));
}

// Fed with its end's Negotiator, the decoder answers each negotiation as it
// comes, and the peer's BINARY rules from that command on: a NUL after CR
// is data while the peer is in BINARY, the NUL of CR NUL once it has left.
TEST(TelnetCodec, NegotiationWithinAPieceRulesTheBytesAfterIt) {
    Negotiator negotiator;
    Bytes answers;
    negotiator.request_remote(kOptBinary, answers);
    answers.clear();
    Decoder decoder;
    std::vector<Event> events;
    decoder.feed(
        Bytes{'\r', 0, kIac, kWill, kOptBinary, '\r', 0, kIac, kWont, kOptBinary, '\r', 0, 'x'},
        events, negotiator, answers);
    EXPECT_EQ(events, (std::vector<Event>{
                          Event::of_data({'\r'}),
                          Event::of_negotiation(kWill, kOptBinary),
                          Event::of_data({'\r', 0}),
                          Event::of_negotiation(kWont, kOptBinary),
                          Event::of_data({'\r', 'x'}),
                      }));
    EXPECT_EQ(answers, (Bytes{kIac, kDont, kOptBinary}));  // WILL answered our DO
}

TEST(TelnetCodec, OverlongSubnegotiationIsOneErrorWithoutPayload) {
    Bytes stream = {kIac, kSb, kOptComPort};
    // The payload is 100 bytes over the limit and holds no IAC, so the decoder has to skip the
    // surplus by itself until IAC SE. Only then may it return to data, which the 'z' shows.
    stream.insert(stream.end(), Decoder::kMaxSubnegotiation + 100, 'a');
    stream.insert(stream.end(), {kIac, kSe, 'z', kIac, kSb, kOptComPort, 106, 1, kIac, kSe});
    const std::vector<Event> expected = {
        Event::of_overlong(kOptComPort), Event::of_data({'z'}),
        Event::of_subnegotiation(kOptComPort, {106, 1}),  // the next one is whole again
    };
    // Most cuts fall inside the long payload, so the single error must not be repeated when the
    // skipping goes on in the next piece.
    for (const auto& pieces : splits(stream)) EXPECT_EQ(decode(pieces), expected);
}

// One end's negotiation as a table: what it receives, what it answers.
TEST(TelnetCodec, NegotiatorAnswers) {
    // One command received and the exact bytes sent back; an empty answer means that nothing may
    // be sent.
    struct Step {
        std::uint8_t verb, option;
        Bytes answer;
    };
    // The steps of a row share one negotiator, so a later answer depends on the earlier ones. In
    // the back-and-forth row the peer's first WILL and first WONT are answered with DO and DONT;
    // the three after them get no answer, yet the state still follows the peer and ends enabled.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool local_on, remote_on;  // of the option of the last step
    } cases[] = {
        {"our WILL agreed: no answer", {{kDo, kOptComPort, {}}}, true, false},
        {"our WILL refused: no answer", {{kDont, kOptComPort, {}}}, false, false},
        {"our DO agreed", {{kWill, kOptBinary, {}}}, false, true},
        {"accepted WILL answered once",
         {{kWill, kOptEcho, {kIac, kDo, kOptEcho}}, {kWill, kOptEcho, {}}},
         false,
         true},
        {"unknown options declined",
         {{kDo, 24, {kIac, kWont, 24}}, {kWill, 24, {kIac, kDont, 24}}},
         false,
         false},
        {"enabled, then switched off by the peer",
         {{kDo, kOptComPort, {}},
          {kDont, kOptComPort, {kIac, kWont, kOptComPort}},
          {kDont, kOptComPort, {}}},
         false,
         false},
        {"peer stops echoing",
         {{kWill, kOptEcho, {kIac, kDo, kOptEcho}}, {kWont, kOptEcho, {kIac, kDont, kOptEcho}}},
         false,
         false},
        // A peer repeating itself cannot make the answers pile up.
        {"a refusal is not repeated", {{kDo, 24, {kIac, kWont, 24}}, {kDo, 24, {}}}, false, false},
        {"back and forth: each answer once",
         {{kWill, kOptEcho, {kIac, kDo, kOptEcho}},
          {kWont, kOptEcho, {kIac, kDont, kOptEcho}},
          {kWill, kOptEcho, {}},
          {kWont, kOptEcho, {}},
          {kWill, kOptEcho, {}}},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Negotiator n;
        // Echo is the one option accepted here without being asked for. That is why WILL ECHO is
        // answered with DO, while option 24 is refused in both directions.
        n.accept_remote(kOptEcho);
        Bytes requests;
        n.request_local(kOptComPort, requests);
        n.request_remote(kOptBinary, requests);
        // These two requests are open when the steps begin. A DO for COM-PORT or a WILL for BINARY
        // is therefore the peer's reply to them and must not be answered again, or both ends could
        // go on confirming each other for ever.
        EXPECT_EQ(requests, (Bytes{kIac, kWill, kOptComPort, kIac, kDo, kOptBinary}));
        for (const Step& s : c.steps) {
            // A fresh buffer for each step keeps an earlier answer from being counted again.
            Bytes answer;
            n.receive(s.verb, s.option, answer);
            EXPECT_EQ(answer, s.answer);
        }
        const std::uint8_t option = c.steps.back().option;
        EXPECT_EQ(n.local_enabled(option), c.local_on);
        EXPECT_EQ(n.remote_enabled(option), c.remote_on);
        // Settled means that no request of our own is waiting for a reply. It holds for a refused
        // option and for one never requested as well as for an agreed one.
        EXPECT_TRUE(n.local_settled(option));
    }
}

// A client and a server that both ask for everything at once settle without
// a loop, and each ends up with what the other accepts.
TEST(TelnetCodec, ClientAndServerSettle) {
    Negotiator client, server;
    Bytes to_server, to_client;
    client.accept_remote(kOptEcho);
    // Both ends put their requests on the way before reading anything, so the requests for BINARY
    // and SGA cross. Each end must then take the other's request as the reply to its own.
    for (std::uint8_t o : {kOptBinary, kOptSga, kOptComPort}) client.request_local(o, to_server);
    for (std::uint8_t o : {kOptBinary, kOptSga, kOptEcho}) client.request_remote(o, to_server);
    for (std::uint8_t o : {kOptBinary, kOptSga}) server.request_local(o, to_client);
    for (std::uint8_t o : {kOptBinary, kOptSga, kOptComPort}) server.request_remote(o, to_client);
    Decoder at_server, at_client;
    int rounds = 0;
    while (!to_server.empty() || !to_client.empty()) {
        // Up to nine rounds may pass; the tenth stops the test, so a loop shows up as a failure
        // and not as a hang.
        ASSERT_LT(++rounds, 10) << "negotiation loops";
        std::vector<Event> events;
        at_server.feed(to_server, events);
        // Each buffer is emptied once it has been decoded and before the receiving end's answers
        // are processed. The server's answers join its opening requests in `to_client` and are
        // read in this same round; the client's answers wait in `to_server` for the next one.
        to_server.clear();
        // Both buffers carry nothing but three-byte negotiations, so the verb and option of each
        // event can be used without looking at its kind.
        for (const Event& e : events) server.receive(e.verb, e.option, to_client);
        events.clear();
        at_client.feed(to_client, events);
        to_client.clear();
        for (const Event& e : events) client.receive(e.verb, e.option, to_server);
    }
    for (std::uint8_t o : {kOptBinary, kOptSga}) {
        EXPECT_TRUE(client.local_enabled(o) && client.remote_enabled(o)) << int(o);
        EXPECT_TRUE(server.local_enabled(o) && server.remote_enabled(o)) << int(o);
    }
    EXPECT_TRUE(client.local_enabled(kOptComPort));
    EXPECT_TRUE(server.remote_enabled(kOptComPort));
    EXPECT_FALSE(client.remote_enabled(kOptEcho));  // the server does not offer it
    // A refusal is a reply too: the client's DO ECHO is no longer open although the option stayed
    // off.
    EXPECT_TRUE(client.remote_settled(kOptEcho));
}

TEST(TelnetCodec, ComPortMessagesExactBytesAndBack) {
    using namespace cpo;
    // Marks a copy as coming from the server. The command keeps its client number in the message,
    // and only the payload shows the difference: 1 becomes 101.
    auto server = [](ComPortMessage m) {
        m.from_server = true;
        return m;
    };
    // Built by a call rather than braced in the table: GCC 12 takes the
    // string of a braced member in an array of aggregates for uninitialized.
    auto message = [](std::uint8_t command, std::uint32_t value, std::string text = {}) {
        ComPortMessage m;
        m.command = command;
        m.value = value;
        m.text = std::move(text);
        return m;
    };
    // The command fixes the length of what follows it. A baud rate takes four bytes, highest
    // first, so 115200 = 0x0001C200 becomes 00 01 C2 00; the sizes, control values and masks take
    // one byte, suspend and resume take none, and a signature is followed by its text.
    struct Case {
        ComPortMessage message;
        Bytes payload;  // after IAC SB 44, before IAC SE, unescaped
    } cases[] = {
        {set_baudrate(115200), {1, 0x00, 0x01, 0xC2, 0x00}},
        {set_baudrate(9600), {1, 0x00, 0x00, 0x25, 0x80}},
        {set_baudrate(255), {1, 0x00, 0x00, 0x00, 0xFF}},  // escaped on the wire
        {set_datasize(7), {2, 7}},
        {set_parity(pc::Parity::none), {3, 1}},
        {set_parity(pc::Parity::odd), {3, 2}},
        {set_parity(pc::Parity::even), {3, 3}},
        {set_parity(pc::Parity::mark), {3, 4}},
        {set_parity(pc::Parity::space), {3, 5}},
        {set_stopsize(kStop1), {4, 1}},
        {set_stopsize(kStop2), {4, 2}},
        {set_control(kBreakOn), {5, 5}},
        {set_control(kBreakOff), {5, 6}},
        {set_control(kDtrOn), {5, 8}},
        {set_control(kDtrOff), {5, 9}},
        {set_control(kRtsOn), {5, 11}},
        {set_control(kRtsOff), {5, 12}},
        {server(set_baudrate(57600)), {101, 0x00, 0x00, 0xE1, 0x00}},
        {server(set_datasize(8)), {102, 8}},
        {server(set_parity(pc::Parity::none)), {103, 1}},
        {server(set_stopsize(kStop1)), {104, 1}},
        {reply_to(set_control(kDtrOn), kDtrOff), {105, 9}},
        {server(message(kFlowcontrolSuspend, 0)), {108}},
        {server(message(kNotifyModemstate, 0x30)), {107, 0x30}},
        {message(kSignature, 0, "kx"), {0, 'k', 'x'}},
        {server(message(kNotifyLinestate, 0x60)), {106, 0x60}},
        {server(message(kFlowcontrolResume, 0)), {109}},
        {message(kSetLinestateMask, 0xFF), {10, 0xFF}},  // escaped on the wire
        {message(kSetModemstateMask, 0x30), {11, 0x30}},
        {message(kPurgeData, 3), {12, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.message));
        Bytes wire;
        append_com_port(wire, c.message);
        Bytes expected = {kIac, kSb, kOptComPort};
        // The payload in the table is unescaped, so the frame expected is built through the
        // escaping that the first test checks on its own. For 255 baud the final FF is doubled
        // between SB and SE.
        append_data(expected, c.payload);
        expected.insert(expected.end(), {kIac, kSe});
        EXPECT_EQ(wire, expected);
        const auto events = decode({wire});
        // Has to hold before events[0] may be read.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], Event::of_subnegotiation(kOptComPort, c.payload));
        // The parser gets the payload with the command byte in front and without the option. It
        // must take the 100 off a server's command again: 101 comes back as command 1 with
        // from_server set.
        EXPECT_EQ(parse_com_port(events[0].bytes), c.message);
    }
}

TEST(TelnetCodec, MalformedComPortPayloadsAreRejected) {
    // In order: no command at all, a baud rate with three bytes instead of four, a data size with
    // no value and one with two, an unknown command from either side, and a suspend with a byte
    // too many. The parser must refuse surplus bytes as well as missing ones.
    const Bytes bad[] = {{}, {1, 0, 0, 0x25}, {2}, {2, 8, 8}, {13, 0}, {113, 0}, {108, 0}};
    for (const Bytes& payload : bad) {
        EXPECT_EQ(parse_com_port(payload), std::nullopt) << payload.size();
    }
}

TEST(TelnetCodec, ControlGroupsAndParityCodes) {
    using namespace cpo;
    // On, off and the question about the state belong to one group, so that a message can be
    // matched by what it concerns rather than by its exact value.
    EXPECT_EQ(control_group(kDtrOn), control_group(kDtrOff));
    EXPECT_EQ(control_group(kDtrRequest), ControlGroup::dtr);
    EXPECT_EQ(control_group(kRtsOff), ControlGroup::rts);
    EXPECT_EQ(control_group(kBreakOn), ControlGroup::brk);
    EXPECT_EQ(control_group(kFlowNone), ControlGroup::flow);
    for (pc::Parity p : {pc::Parity::none, pc::Parity::odd, pc::Parity::even, pc::Parity::mark,
                         pc::Parity::space}) {
        // Going there and back also proves that no two parities share a code.
        EXPECT_EQ(parity_from_code(parity_code(p)), p);
    }
    // The codes begin at 1 for no parity; 0 is kept for asking which parity is in use, so it must
    // not turn into a setting.
    EXPECT_EQ(parity_from_code(0), std::nullopt);
}

}  // namespace
}  // namespace host::telnet

namespace host::telnet {
namespace {

// The server's side: a client's session of requests, each answer, and the
// port's state at the end.
TEST(TelnetCodec, ServerAppliesRequestsAndAnswersWithTheValueInUse) {
    using namespace cpo;
    // Builds a request from a bare number, for values that the typed helpers have no parity for,
    // such as codes 0 and 6.
    const auto ask = [](std::uint8_t command, std::uint32_t value) {
        return ComPortMessage{command, false, value, {}};
    };
    // The rows are one session on one port state, so their order matters. Data size 9 is answered
    // with 7 because the row before it set 7, and the DTR question gets "on" from the step three
    // rows above. 1.5 stop bits are answered with 2, and hardware flow control with none.
    struct Step {
        ComPortMessage request;
        std::optional<std::uint32_t> answer;  // nullopt: no answer
    } steps[] = {
        {set_baudrate(0), 9600},  // a query
        {set_baudrate(115200), 115200},
        {set_baudrate(14400), 14400},
        {set_datasize(7), 7},
        {set_datasize(9), 7},  // not possible: stays
        {set_parity(pc::Parity::even), kParityEven},
        {ask(kSetParity, 0), kParityEven},
        {ask(kSetParity, 6), kParityEven},
        {set_stopsize(kStop15), kStop2},
        {set_control(kDtrOn), kDtrOn},
        {set_control(kRtsOn), kRtsOn},
        {set_control(kRtsOff), kRtsOff},
        {set_control(kDtrRequest), kDtrOn},
        {set_control(kBreakOn), kBreakOn},
        {set_control(kFlowHardware), kFlowNone},
        {set_control(kInboundFlowRequest), kInboundFlowNone},
        {set_control(20), std::nullopt},
        {ask(kPurgeData, 3), 3},
        {ask(kFlowcontrolSuspend, 0), std::nullopt},
        {reply_to(set_datasize(5), 5), std::nullopt},  // a server's message
    };
    PortState state;
    for (const Step& s : steps) {
        SCOPED_TRACE(describe(s.request));
        const auto answer = apply_request(s.request, state);
        // Stops the test if only one of the two has a value, so that neither is read while empty
        // below.
        ASSERT_EQ(answer.has_value(), s.answer.has_value());
        if (!answer) continue;
        EXPECT_TRUE(answer->from_server);
        EXPECT_EQ(answer->command, s.request.command);
        EXPECT_EQ(answer->value, *s.answer);
    }
    PortState expected;
    // What the session leaves behind: 14400 baud gives the divisor 115200 / 14400 = 8, the stop
    // bits are the 2 used in place of 1.5, and DTR stays on while RTS was switched off again. The
    // break was never ended, so it is still on.
    expected.settings = {
        .baud = 14400, .divisor = 8, .data_bits = 7, .parity = pc::Parity::even, .stop_bits = 2};
    expected.lines = {.dtr = true, .rts = false};
    expected.brk = true;
    EXPECT_EQ(state, expected);
    // A signature request is answered with the server's text.
    EXPECT_EQ(apply_request({kSignature, false, 0, ""}, state, "kxsim"),
              (ComPortMessage{kSignature, true, 0, "kxsim"}));
    // A signature that carries text tells a name instead of asking for one; answering it could
    // start an exchange without end.
    EXPECT_EQ(apply_request({kSignature, false, 0, "peer"}, state), std::nullopt);
}

}  // namespace
}  // namespace host::telnet
