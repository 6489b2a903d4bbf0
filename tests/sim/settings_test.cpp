// The settings' text form: every key parses and prints back the same, and
// unknown keys and bad values are reported.
#include "sim/settings.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// Input order does not matter to the result: baud comes before port here, yet 38400 lands on port
// B, while port A keeps its 9600. Printing uses its own fixed order, so port leads in the text
// that comes back.
TEST(Settings, TextFormRoundTrips) {
    Settings s;
    ASSERT_EQ(parse_settings("baud=38400,port=B,mode=app,erase_ms=3000,nak=5", s), "");
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.baud[1], 38400u);  // "baud" applies to the final port
    EXPECT_EQ(s.baud[0], 9600u);
    EXPECT_EQ(s.erase_ms, 3000u);
    EXPECT_EQ(s.nak, 5);
    EXPECT_EQ(to_string(s), "port=B,baud=38400,mode=app,erase_ms=3000,nak=5");

    // Written exactly as to_string prints it, since the text is compared whole: same key order,
    // same spelling of values. Settings left at their defaults are not printed, apart from port,
    // baud and mode, so a key added here needs a value other than its default. Port C's rate
    // appears as plain baud, which is why there is no baud_c.
    const char* every =
        "port=C,baud=115200,mode=boot,baud_a=300,baud_b=57600,baud_d=19200,version=1.23,"
        "boot_baud=9600,ir_baud=2400,ir_answer=F6,pty=1,latency_ms=16,any_rate=1,reply_ms=7,"
        "fsh_ms=550,spd_ms=450,erase_ms=9000,chksum_ms=12000,gap_ms=200,nak=3,nak_always=4,"
        "reject=6,refuse_start=1,reject_chksum=both,stuck_app=1,silent=RID:2+LD@3:1,"
        "bad_crc=PRT@2,late=QCHKSUM:1,late_ms=11000,drop=0.0125,noise=0.001,ready_twice=1,"
        "busy=restart,busy_prt=1,seed=42";
    Settings all;
    ASSERT_EQ(parse_settings(every, all), "");
    EXPECT_EQ(to_string(all), every);
    Settings again;
    ASSERT_EQ(parse_settings(to_string(all), again), "");
    EXPECT_EQ(again, all);
    // Fractions are held as parts per million: 0.0125 * 1000000 = 12500.
    EXPECT_EQ(all.drop_ppm, 12500u);
    EXPECT_EQ(all.noise_ppm, 1000u);
    // In RID:2+LD@3:1 the plus separates kinds, the number after the colon is how many times, and
    // the one after @ is the first sentence affected. So LD is silent once, at the third record.
    EXPECT_EQ(all.silent.times[static_cast<int>(SentenceKind::rid_query)], 2);
    EXPECT_EQ(all.silent.times[static_cast<int>(SentenceKind::load_record)], 1);
    EXPECT_EQ(all.silent.from[static_cast<int>(SentenceKind::load_record)], 3);

    // The space after the comma is accepted. The single value of reject_chksum sets two separate
    // flags, so query must leave the calc one clear.
    Settings none;
    ASSERT_EQ(parse_settings("ir_answer=none, reject_chksum=query", none), "");
    EXPECT_EQ(none.ir_answer, -1);
    EXPECT_TRUE(none.reject_query && !none.reject_calc);
    EXPECT_EQ(to_string(Settings{}), "port=A,baud=9600,mode=app");
}

TEST(Settings, ErrorsNameTheKeyOrValue) {
    struct Case {
        const char* text;
        // Only the start of the message, cut to this length before comparing, so an entry may
        // leave out the tail. Text that parses without error still fails, as its empty result
        // cannot match.
        const char* error;
    };
    const Case cases[] = {
        {"colour=red", "unknown simulator setting 'colour'"},
        {"port", "simulator setting 'port' has no '=' and value"},
        {"port=E", "bad value 'E' for simulator setting 'port': expected A, B, C or D"},
        {"baud=14400", "bad value '14400' for simulator setting 'baud': expected a rate"},
        {"mode=run", "bad value 'run' for simulator setting 'mode'"},
        {"erase_ms=-1", "bad value '-1' for simulator setting 'erase_ms'"},
        {"nak=x", "bad value 'x' for simulator setting 'nak'"},
        {"silent=BEEP", "bad value 'BEEP' for simulator setting 'silent'"},
        {"silent=RID:0", "bad value 'RID:0'"},
        {"silent=RID@0", "bad value 'RID@0'"},
        {"bad_crc=RID@x:1", "bad value 'RID@x:1'"},
        {"drop=1.5", "bad value '1.5' for simulator setting 'drop'"},
        {"version=12345", "bad value '12345' for simulator setting 'version'"},
        {"ir_answer=1FF", "bad value '1FF'"},
        {"latency_ms=256",
         "bad value '256' for simulator setting 'latency_ms': expected a number of milliseconds "
         "from 0 to 255"},
        {"busy=asleep", "bad value 'asleep' for simulator setting 'busy'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s;
        const std::string error = parse_settings(c.text, s);
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
    }
}

TEST(Settings, BaudCodes) {
    EXPECT_EQ(baud_code(300), 0);
    EXPECT_EQ(baud_code(9600), 5);
    EXPECT_EQ(baud_code(115200), 9);
    EXPECT_EQ(baud_code(14400), -1);
    // Going from code to rate and back must give the same code, so no two of the ten codes may
    // share a rate.
    for (int code = 0; code < 10; ++code) EXPECT_EQ(baud_code(code_rate(code)), code);
    // One past the last code gives rate 0, whereas an unknown rate gives code -1, because 0 is a
    // valid code (300 baud).
    EXPECT_EQ(code_rate(10), 0u);
}

}  // namespace
}  // namespace sim
