// Bringing the receiver into its boot loader at the loading rate.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader/ld_codes.h"
#include "parser_fixture.h"

namespace {

using pc::kMillisecond;
using pc::tick_time;

class LdModeTest : public ParserFixture {};

TEST_F(LdModeTest, AsksRidUpToThreeTimes) {
    struct Case {
        const char* what;
        std::vector<std::string> replies;  // one per RID query; "" for silence
        int result;
        std::size_t queries;
        const char* version;
    };
    const Case cases[] = {
        {"boot loader", {"$PQNDR,HV_LDR"}, 2, 1, "ZZZZZZZ"},
        {"application", {"$PQNDR,RID,HVAPP,0107,x"}, 1, 1, "0107"},
        {"application, data too short for a version", {"$PQNDR,RID,HVAPP"}, 1, 1, ""},
        {"another reply", {"$PQNDR,ACK"}, 0, 1, "ZZZZZZZ"},
        {"silent", {}, -1, 3, "ZZZZZZZ"},
        {"garbled each time", {"$PQNDR,RID*", "$PQNDR,RID*", "$PQNDR,RID*"}, -2, 3, "ZZZZZZZ"},
        {"garbled, then the boot loader", {"$PQNDR,RID*", "$PQNDR,HV_LDR"}, 2, 2, "ZZZZZZZ"},
        {"garbled, then silent", {"$PQNDR,HV_LDR*"}, -1, 3, "ZZZZZZZ"},
        // The receiver's answer to a query noise garbled: asked again.
        {"NAK, then the boot loader", {"$PQNDR,NAK", "$PQNDR,HV_LDR"}, 2, 2, "ZZZZZZZ"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) Restart();
        first = false;
        Open(9600);
        ClearScreen();
        std::size_t next = 0;
        answer = [&](const Heard&) -> std::string {
            return next < c.replies.size() ? c.replies[next++] : "";
        };
        char version[8] = "ZZZZZZZ";
        // Mode 0: the reply checks print on the console; the window holds only
        // the step's own line.
        EXPECT_EQ(DetermineLdMode(1, 0, version), c.result);
        EXPECT_STREQ(version, c.version);
        EXPECT_EQ(Bodies(), std::vector<std::string>(c.queries, "$PQNDQ,RID"));
        EXPECT_EQ(WindowText(), "Checking the Loading Mode...");
        if (c.replies.empty()) {
            for (std::size_t i = 1; i < heard.size(); ++i) {
                const pc::Nanos gap = heard[i].start - heard[i - 1].start;
                EXPECT_GE(gap, tick_time(180)) << i;
                EXPECT_LE(gap, tick_time(181) + 5 * kMillisecond) << i;
            }
        }
    }
}

// A receiver with an application and a boot loader on its port B.
class PrepareTest : public ParserFixture {
  protected:
    struct Receiver {
        bool boot = false;
        std::uint32_t rate = 9600;
        bool answers_rec = false;       // the application acknowledges REC,S
        bool boot_at_fsh_rate = false;  // the boot loader starts at the rate FSH names
        bool boot_silent = false;
        std::string prt_reply_data;  // "" : "B," and the code of its rate
        // Noise on the way: the first n FSH or SPD arrive garbled (NAK) or
        // not at all (no reply, no action).
        int fsh_naks = 0, fsh_lost = 0, spd_naks = 0, spd_lost = 0;
    };

    static std::uint32_t RateOfCode(char code) { return DetermineBaudRateValue(code - '0'); }
    static char CodeOf(std::uint32_t rate) {
        switch (rate) {
            case 19200:
                return '6';
            case 38400:
                return '7';
            case 57600:
                return '8';
            case 115200:
                return '9';
            default:
                return '5';
        }
    }

    void Play(Receiver& r) {
        answer = [&r](const Heard& h) -> std::string {
            if (h.baud != r.rate) return "";  // garbled at the other end
            if (!r.boot) {
                if (h.body == "$PQNDS,REC,S") return r.answers_rec ? "$PQNDR,ACK" : "";
                if (h.body == "$PQNDQ,RID") return "$PQNDR,RID,HVAPP,0107";
                if (h.body.rfind("$PQNDS,FSH,", 0) == 0) {
                    if (r.fsh_naks > 0) return --r.fsh_naks, "$PQNDR,NAK";
                    if (r.fsh_lost > 0) return --r.fsh_lost, "";
                    r.boot = true;
                    if (r.boot_at_fsh_rate) r.rate = RateOfCode(h.body.back());
                    return "$PQNDR,ACK";
                }
                if (h.body.rfind("$PQNDS,SPD,", 0) == 0) return "$PQNDR,NAK";
                if (h.body == "$PQNDQ,PRT") return std::string("$PQNDR,PRT,B,") + CodeOf(r.rate);
                return "";
            }
            if (r.boot_silent) return "";
            if (h.body == "$PQNDQ,PRT")
                return "$PQNDR,PRT," + (r.prt_reply_data.empty()
                                            ? std::string("B,") + CodeOf(r.rate)
                                            : r.prt_reply_data);
            if (h.body.rfind("$PQNDS,SPD,B,", 0) == 0) {
                if (r.spd_naks > 0) return --r.spd_naks, "$PQNDR,NAK";
                if (r.spd_lost > 0) return --r.spd_lost, "";
                r.rate = RateOfCode(h.body.back());
                return "";
            }
            return "";
        };
    }

    void SetUp() override {
        ParserFixture::SetUp();
        Open(9600);
        config.RcvrPort = 1;
        LdBaudRate = 115200;
    }

    const Heard& Find(const std::string& body, std::uint32_t baud) {
        for (const Heard& h : heard)
            if (h.body == body && h.baud == baud) return h;
        ADD_FAILURE() << body << " at " << baud << " not sent";
        return heard.front();
    }
};

TEST_F(PrepareTest, FromTheApplicationWhenTheBootLoaderKeepsTheOldRate) {
    Receiver r;
    Play(r);
    EXPECT_EQ(PrepareLoadFromApp(1, &config), 1);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"$PQNDS,REC,S", "$PQNDS,REC,S", "$PQNDS,FSH,1,9",
                                                  "$PQNDQ,PRT", "$PQNDS,SPD,B,9", "$PQNDQ,PRT"}));
    EXPECT_EQ(RatesOf("$PQNDQ,PRT"), (std::vector<std::uint32_t>{9600, 115200}));
    ASSERT_EQ(heard.size(), 6u);
    // Two unanswered REC,S of 18 ticks each, then FSH.
    for (std::size_t i : {1u, 2u}) {
        const pc::Nanos gap = heard[i].start - heard[i - 1].start;
        EXPECT_GE(gap, tick_time(17)) << i;
        EXPECT_LE(gap, tick_time(18) + 5 * kMillisecond) << i;
    }
    // 600 ms of silence after FSH, 500 ms after SPD (sent at the old rate).
    EXPECT_GE(heard[3].start - heard[2].start, 600 * kMillisecond - 2 * kMillisecond);
    EXPECT_LT(heard[3].start - heard[2].start, 620 * kMillisecond);
    EXPECT_EQ(heard[4].baud, 9600u);
    EXPECT_GE(heard[5].start - heard[4].end, 500 * kMillisecond - 30 * kMillisecond);
    EXPECT_EQ(config.BaudRate, 115200u);
    EXPECT_EQ(config.RcvrPort, 1);
    EXPECT_EQ(line.settings().baud, 115200u);
    EXPECT_NE(WindowText().find("Searching the baudrate of the Receiver..."), std::string::npos);
}

TEST_F(PrepareTest, FromTheApplicationWhenTheBootLoaderIsAtTheLoadingRate) {
    Receiver r;
    r.answers_rec = true;
    r.boot_at_fsh_rate = true;
    Play(r);
    EXPECT_EQ(PrepareLoadFromApp(1, &config), 1);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"$PQNDS,REC,S", "$PQNDS,FSH,1,9", "$PQNDQ,PRT",
                                                  "$PQNDQ,PRT"}));
    EXPECT_EQ(RatesOf("$PQNDQ,PRT"), (std::vector<std::uint32_t>{9600, 115200}));
    EXPECT_EQ(config.BaudRate, 115200u);
    EXPECT_EQ(line.settings().baud, 115200u);
}

TEST_F(PrepareTest, FromTheApplicationFailsWhenTheBootLoaderIsSilent) {
    Receiver r;
    r.boot_silent = true;
    Play(r);
    EXPECT_EQ(PrepareLoadFromApp(1, &config), 0);
    // Searched twice: a receiver that answered moments ago is not given up
    // after one silent pass.
    EXPECT_EQ(RatesOf("$PQNDQ,PRT").size(), 22u);
    EXPECT_EQ(RatesOf("$PQNDS,SPD,B,9").size(), 0u);
    EXPECT_EQ(line.settings().baud, 9600u);
}

TEST_F(PrepareTest, AWrongReplyDuringTheSearchEndsTheProgram) {
    Receiver r;
    r.prt_reply_data = "b,9";
    Play(r);
    // The key that ends the wait; just before it, what the window shows.
    const pc::Nanos key_at = 20 * pc::kSecond;
    std::string shown;
    machine.schedule_at(key_at, [&] { shown = WindowText(); });
    machine.keyboard().press_at(key_at + kMillisecond, pc::keys::enter);
    EXPECT_EQ(ExitStatusOf([&] { PrepareLoadFromApp(1, &config); }), EXIT_FAILED);
    EXPECT_EQ(shown,
              "->>> Incorrect reply from receiver <<<-| Make sure there is no activity on that "
              "port| Verify connection and try again|Type any key to exit!");
    EXPECT_GE(machine.now(), key_at);
    EXPECT_EQ(DCBArr[1].uart_base, 0);
}

// Noise spoils FSH or SPD: the receiver says NAK, or nothing and does not
// act. Each is sent again, and the receiver ends at the loading rate.
TEST_F(PrepareTest, AGarbledOrLostCommandIsSentAgain) {
    struct Case {
        const char* what;
        Receiver r;
        int fsh, spd;  // sentences sent
    };
    const auto with = [](auto set) {
        Receiver r;
        r.answers_rec = true;
        set(r);
        return r;
    };
    const Case cases[] = {
        {"FSH garbled", with([](Receiver& r) { r.fsh_naks = 1; }), 2, 1},
        {"SPD garbled", with([](Receiver& r) { r.spd_naks = 2; }), 1, 3},
        // The application is found after FSH and refuses SPD: FSH again.
        {"FSH lost", with([](Receiver& r) { r.fsh_lost = 1; }), 2, 4},
        // The boot loader stays at the old rate: searched, then SPD again.
        {"SPD lost", with([](Receiver& r) { r.spd_lost = 1; }), 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Open(9600);
        config.RcvrPort = 1;
        LdBaudRate = 115200;
        Receiver r = c.r;
        Play(r);
        EXPECT_EQ(PrepareLoadFromApp(1, &config), 1);
        EXPECT_EQ(RatesOf("$PQNDS,FSH,1,9").size(), static_cast<std::size_t>(c.fsh));
        EXPECT_EQ(RatesOf("$PQNDS,SPD,B,9").size(), static_cast<std::size_t>(c.spd));
        EXPECT_EQ(r.rate, 115200u);
        EXPECT_EQ(line.settings().baud, 115200u);
        EXPECT_EQ(config.BaudRate, 115200u);
    }
}

TEST_F(PrepareTest, FromTheBootLoaderSwitchesAfterSpd) {
    Receiver r;
    r.boot = true;
    r.rate = 9600;
    Play(r);
    EXPECT_EQ(PrepareLoadFromBoot(1, &config), 1);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"$PQNDS,SPD,B,9", "$PQNDQ,PRT"}));
    EXPECT_EQ(Find("$PQNDS,SPD,B,9", 9600).baud, 9600u);
    // Nothing on the line (no adapter signals either) for 500 ms after SPD.
    const pc::Nanos spd_end = Find("$PQNDS,SPD,B,9", 9600).end;
    for (const pc::TestLine::Event& e : line.events()) {
        if (e.time <= spd_end || e.kind == pc::TestLine::Event::rx) continue;
        EXPECT_GE(e.time, spd_end + 500 * kMillisecond - 15 * kMillisecond)
            << pc::TestLine::describe(e);
        break;
    }
    EXPECT_EQ(config.BaudRate, 115200u);
}

TEST_F(PrepareTest, FromTheBootLoaderGivesUpAfterThreePrtQueriesAndASilentSearch) {
    Receiver r;
    r.boot = true;
    r.boot_silent = true;
    Play(r);
    EXPECT_EQ(PrepareLoadFromBoot(1, &config), 0);
    const std::vector<std::uint32_t> prt = RatesOf("$PQNDQ,PRT");
    ASSERT_EQ(prt.size(), 3u + 22u);
    EXPECT_EQ(std::vector<std::uint32_t>(prt.begin(), prt.begin() + 3),
              (std::vector<std::uint32_t>{115200, 115200, 115200}));
    EXPECT_EQ(RatesOf("$PQNDS,SPD,B,9").size(), 1u);  // nothing found: no second switch
    ASSERT_GE(heard.size(), 4u);
    for (std::size_t i : {2u, 3u}) {
        const pc::Nanos gap = heard[i].start - heard[i - 1].start;
        EXPECT_GE(gap, tick_time(90)) << i;
        EXPECT_LE(gap, tick_time(91) + 5 * kMillisecond) << i;
    }
    EXPECT_EQ(config.BaudRate, 9600u);  // unchanged without a PRT reply
}

}  // namespace
