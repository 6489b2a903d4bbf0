// The receiver's port and rate: the PRT question, and the search over the
// PC's rates.
#include <cstdint>
#include <string>
#include <vector>

#include "loader/ld_codes.h"
#include "parser_fixture.h"

namespace {

using Rates = std::vector<std::uint32_t>;

TEST(BaudCodes, RateAndPortFromTheirCodes) {
    // Only codes 6 to 9 select a rate of their own; anything else falls back to 9600. The code is
    // a number, not a digit character, so '9' falls back as well.
    const std::pair<int, std::uint32_t> rates[] = {{-1, 9600}, {0, 9600},  {3, 9600},  {5, 9600},
                                                   {6, 19200}, {7, 38400}, {8, 57600}, {9, 115200},
                                                   {10, 9600}, {'9', 9600}};
    for (const auto& [code, rate] : rates) EXPECT_EQ(DetermineBaudRateValue(code), rate) << code;
    // Only capital A to D are ports, numbered from 0; -1 stands for no valid port.
    const std::pair<char, int> ports[] = {{'A', 0},  {'B', 1},  {'C', 2},  {'D', 3},
                                          {'E', -1}, {'a', -1}, {'@', -1}, {'\0', -1}};
    for (const auto& [letter, port] : ports) EXPECT_EQ(DetermineRcvrPort(letter), port) << letter;
}

class SearchTest : public ParserFixture {
  protected:
    // A receiver that answers PRT with `data` at `rate` only.
    void ReceiverAt(std::uint32_t rate, std::string data) {
        // Both values are captured by copy because the callback is used after this function has
        // returned. A query at another rate gets silence, and a rate of 0 matches no query, which
        // makes the receiver silent throughout.
        answer = [rate, data](const Heard& h) -> std::string {
            if (h.body != "$PQNDQ,PRT" || h.baud != rate) return "";
            return "$PQNDR,PRT," + data;
        };
    }
};

TEST_F(SearchTest, TriesTheRatesInTurn) {
    struct Case {
        std::uint32_t start;
        std::uint32_t receiver_rate;  // 0: silent
        const char* data;
        int result;
        // The start rate comes first, then the rates from 115200 downwards. Where the next one
        // would be the start rate, the query is repeated at the rate in use: from 19200 the fifth
        // query is a second one at 38400, and from 115200 the second is again at 115200. A silent
        // search ends after eleven queries.
        Rates tried;
        std::int16_t rcvr_port;
        // On success this is the rate at which the receiver answered. After a silent search both
        // the configuration and the port are back at the start rate, whatever was tried last.
        std::uint32_t baud;  // Config->BaudRate afterwards, and the PC port's rate
    };
    const Case cases[] = {
        {38400, 38400, "B,7", 0, {38400}, 1, 38400},
        {9600, 9600, "C,3", 0, {9600}, 2, 9600},
        {9600, 57600, "B,8", 0, {9600, 115200, 57600}, 1, 57600},
        {115200, 38400, "A,7", 0, {115200, 115200, 57600, 38400}, 0, 38400},
        {9600, 38400, "D,7", 0, {9600, 115200, 57600, 38400}, 3, 38400},
        {19200, 38400, "D,7", 0, {19200, 115200, 57600, 38400}, 3, 38400},
        {9600,
         0,
         "",
         -2,
         {9600, 115200, 57600, 38400, 19200, 19200, 19200, 19200, 19200, 19200, 19200},
         -1,
         9600},
        {19200,
         0,
         "",
         -2,
         {19200, 115200, 57600, 38400, 38400, 9600, 9600, 9600, 9600, 9600, 9600},
         -1,
         19200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", receiver " << c.receiver_rate);
        Restart();
        Open(c.start);
        ReceiverAt(c.receiver_rate, c.data);
        EXPECT_EQ(SearchRcvrBaud(&config, 0), c.result);
        EXPECT_EQ(RatesOf("$PQNDQ,PRT"), c.tried);
        EXPECT_EQ(config.RcvrPort, c.rcvr_port);
        EXPECT_EQ(config.BaudRate, c.baud);
        EXPECT_EQ(line.settings().baud, c.baud);
    }
}

TEST_F(SearchTest, ASilentSearchWaits91TicksPerQuery) {
    Open(9600);
    const pc::Nanos start = machine.now();
    EXPECT_EQ(SearchRcvrBaud(&config, 0), -2);
    ASSERT_EQ(heard.size(), 11u);
    // Silence costs about 5 s a query, so the full search takes at least 990 ticks.
    for (std::size_t i = 1; i < heard.size(); ++i) {
        // Each wait is 91 ticks; a switch of the PC port's rate comes on top.
        const pc::Nanos gap = heard[i].start - heard[i - 1].start;
        EXPECT_GE(gap, pc::tick_time(90)) << i;
        EXPECT_LE(gap, pc::tick_time(91 + 12)) << i;
    }
    EXPECT_GE(machine.now() - start, pc::tick_time(11 * 90));
}

TEST_F(SearchTest, AWrongReplyEndsTheSearchAtOnce) {
    struct Case {
        const char* what;
        std::string reply;
        int result;
    };
    // Silence moves the search on to the next rate, but any of these replies proves that something
    // answers at this rate. The search then stops with -3 after one query and leaves the port's
    // rate alone.
    const Case cases[] = {
        {"lower-case port letter", "$PQNDR,PRT,a,5", -3},
        {"ACK to PRT", "$PQNDR,ACK", -3},
        {"PRT without a baud code", "$PQNDR,PRT,A", -3},
        {"unknown token", "$PQNDR,BUSY", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Open(9600);
        answer = [&c](const Heard&) { return c.reply; };
        EXPECT_EQ(SearchRcvrBaud(&config, 0), c.result);
        EXPECT_EQ(heard.size(), 1u);
        EXPECT_EQ(line.settings().baud, 9600u);
    }
}

TEST_F(SearchTest, FindBaudRepeatsUntilAValidPortOrTheLastAttempt) {
    struct Case {
        const char* what;
        std::vector<std::string> replies;  // one per PRT query; "" for silence
        int tries;
        // 0 means a valid port was found, 1 that the attempts ran out without one, -2 that the
        // last attempt met silence, and -3 that another reply or too much noise ended the search.
        int result;
        std::size_t queries;
        std::int16_t rcvr_port;
        // The rate comes from the code in the PRT reply, not from the rate of the query, and is
        // stored even when the port letter is invalid: "X,8" leaves 57600 with port -1.
        std::uint32_t baud;
    };
    // In "garbled, then silent" the noise is free and two silent attempts follow, which makes
    // three queries. In "garbled beyond three" the first silence uses one attempt; the second
    // attempt allows three repeats, and the fourth bad reply gives -3 after five queries.
    const Case cases[] = {
        {"invalid letter, then a valid one",
         {"$PQNDR,PRT,E,9", "$PQNDR,PRT,B,9"},
         3,
         0,
         2,
         1,
         115200},
        {"only invalid letters", {"$PQNDR,PRT,X,8", "$PQNDR,PRT,X,8"}, 2, 1, 2, -1, 57600},
        {"silent on the last attempt", {"$PQNDR,PRT,X,8", ""}, 2, -2, 2, -1, 57600},
        // Noise is asked again at the same rate, without using up an attempt.
        {"garbled, then silent", {"$PQNDR,PRT,A,9*", ""}, 2, -2, 3, -1, 9600},
        {"garbled, then found", {"$PQNDR,PRT,A,9*", "$PQNDR,PRT,A,9"}, 1, 0, 2, 0, 115200},
        {"a NAK is a garbled query", {"$PQNDR,NAK", "$PQNDR,PRT,C,7"}, 1, 0, 2, 2, 38400},
        {"garbled beyond three asks again",
         {"", "$PQNDR,NAK*", "$PQNDR,NAK*", "$PQNDR,NAK*", "$PQNDR,NAK*"},
         2,
         -3,
         5,
         -1,
         9600},
        {"another device stops at once", {"$PQNDR,ACK", "$PQNDR,PRT,A,9"}, 2, -3, 1, -1, 9600},
        {"an unknown sentence is no noise", {"$PQNDR,BUSY", "$PQNDR,PRT,A,9"}, 1, -3, 1, -1, 9600},
        {"no attempt", {}, 0, 1, 0, -1, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Open(9600);
        // One reply is used up per query heard; once the list is empty the receiver is silent.
        std::size_t next = 0;
        answer = [&](const Heard&) -> std::string {
            return next < c.replies.size() ? c.replies[next++] : "";
        };
        // A reply with its own '*' is cut there: its CRC text is missing.
        EXPECT_EQ(FindBaud(1, &config, 0, c.tries), c.result);
        EXPECT_EQ(heard.size(), c.queries);
        EXPECT_EQ(config.RcvrPort, c.rcvr_port);
        EXPECT_EQ(config.BaudRate, c.baud);
    }
}

}  // namespace
