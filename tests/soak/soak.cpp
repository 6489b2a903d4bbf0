/*
 * Turns a seed into a plan, plays the plan and judges how the load ended. make_plan() and
 * make_noise_plan() draw the S-record file first, then the receiver's settings text, then the COM
 * port and the starting rate, all from one Dice, so adding, removing or moving a draw changes what
 * existing seeds mean. joined() adds a record size from a stream of its own. run_plan() plays the
 * plan in a kxtest::Scenario, then compares the flash with plan.image or looks for the closing
 * message to sort the run into complete, ended or failure.
 */
#include "soak/soak.h"

#include <cstdio>
#include <exception>
#include <sstream>

#include "loader/hvloader_build.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "sim/prng.h"
#include "support/scenario.h"

namespace kxsoak {
namespace {

using pc::kSecond;

// Every choice of a run comes from here, in a fixed order.
class Dice {
  public:
    explicit Dice(std::uint64_t seed) : prng_(seed ^ 0x5EEDF00D5EEDF00Dull) {}
    std::uint64_t next() { return prng_.next(); }
    // A range of 0 gives 0 without taking a number from the stream.
    std::uint32_t below(std::uint32_t n) {
        return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n);
    }
    // Both ends are included: between(1, 3) is 1 + below(3), so 1, 2 or 3. hi must not lie below
    // lo, or the unsigned difference wraps.
    std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
    // Takes one number whether it comes out true or not; percent(30) holds for 0 to 29.
    bool percent(std::uint32_t p) { return below(100) < p; }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

  private:
    sim::Prng prng_;
};

constexpr std::uint32_t kUsualRates[] = {9600, 19200, 38400, 57600, 115200};
constexpr std::uint32_t kOtherRates[] = {1200, 2400, 4800};
constexpr std::uint32_t kLoadRates[] = {9600, 19200, 38400, 57600, 115200};
constexpr const char* kKinds[] = {
    "PRT",    "RID",        "SID",           "QCHKSUM",        "REC", "FSH", "SPD",
    "CHKSUM", "START_LOAD", "LOAD_COMPLETE", "TERMINATE_LOAD", "LD"};

// Takes two numbers either way, one for the group and one for the rate in it.
std::uint32_t receiver_rate(Dice& d) {
    return d.percent(80) ? d.pick(kUsualRates) : d.pick(kOtherRates);
}

// A few kinds joined by "+", each on its first 1 to 3 sentences or (unless
// `few`) always.
std::string kinds(Dice& d, bool few = false) {
    std::string text;
    // The same kind can come up twice. A typical result is "SID:2+FSH": SID with a count of 2, FSH
    // without one.
    const std::uint32_t n = d.between(1, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!text.empty()) text += "+";
        text += d.pick(kKinds);
        // With `few` set the percent draw is skipped, not just ignored, so the flag also shifts
        // the draws that follow.
        if (few || d.percent(85)) {
            text += ':';
            text += std::to_string(d.between(1, 3));
        }
    }
    return text;
}

// Segments in ascending order with a gap of at least one byte after each,
// so the pad byte of an odd last record lands where the file defines
// nothing. S1 lines where a segment lies below 64 KiB.
void make_file(Dice& d, Plan& plan) {
    const char* eol = d.percent(50) ? "\r\n" : "\n";
    std::string& f = plan.file;
    if (d.percent(60)) f += kxtest::srec_line(0, 0, {'S', 'O', 'A', 'K'}) + eol;
    const std::uint32_t segments = d.between(1, 3);
    // The low range, taken 30% of the time, makes segments that fit below 64 KiB, and so S1 lines,
    // common enough to be tested.
    std::uint32_t address = d.percent(30) ? d.below(0x8000) : d.below(0xF00000);
    for (std::uint32_t s = 0; s < segments; ++s) {
        const std::uint32_t size = d.percent(80) ? d.between(1, 1200) : d.between(1, 3000);
        const int per_line =
            static_cast<int>(d.percent(85) ? d.between(1, 32) : d.between(33, 250));
        // The even chance of S1 is drawn only when the whole segment ends by 0x10000, since an S1
        // address has 16 bits.
        const int type = (address + size <= 0x10000 && d.percent(50)) ? 1 : 2;
        // An odd S1 line's pad byte 00 would fall on the next line's first
        // byte, a file the loader refuses: S1 lines hold an even number of
        // bytes, all but the segment's last.
        const int line_bytes = type == 1 && (per_line % 2) != 0 ? per_line + 1 : per_line;
        // The last line takes what is left: an S1 segment of 10 bytes with per_line 3 has
        // line_bytes 4 and gives lines of 4, 4 and 2 bytes.
        for (std::uint32_t offset = 0; offset < size;
             offset += static_cast<std::uint32_t>(line_bytes)) {
            std::vector<std::uint8_t> data;
            for (std::uint32_t i = offset;
                 i < size && i < offset + static_cast<std::uint32_t>(line_bytes); ++i) {
                const auto byte = static_cast<std::uint8_t>(d.next());
                // The same byte goes into the line and into the image, so the image is what
                // run_plan() must find in flash.
                data.push_back(byte);
                plan.image.emplace_back(address + i, byte);
            }
            f += kxtest::srec_line(type, address + offset, data) + eol;
            ++plan.records;
        }
        address += size + d.between(1, 4096);
        // A segment starting at 0xFF0000 with the largest size, 3000, ends at 0xFF0BB8, still
        // within the 24-bit address of an S2 line.
        if (address > 0xFF0000) break;
    }
    f += kxtest::srec_line(9, 0, {}) + eol;
}

// Needs plan.records from make_file(). The values of an optional setting are drawn only when its
// percent draw holds, so changing a percentage can also shift the draws after it.
void make_receiver(Dice& d, Plan& plan) {
    std::string& r = plan.receiver;
    const int port = static_cast<int>(d.below(4));
    r += "port=";
    r += static_cast<char>('A' + port);
    r += d.percent(70) ? ",mode=app" : ",mode=boot";
    for (int p = 0; p < 4; ++p) {
        r += ",baud_";
        r += static_cast<char>('a' + p);
        r += '=';
        r += std::to_string(receiver_rate(d));
    }
    auto add = [&r](const std::string& item) { r += "," + item; };
    const int records = plan.records;
    // Timings.
    if (d.percent(30)) add("reply_ms=" + std::to_string(d.between(1, 40)));
    if (d.percent(20)) add("erase_ms=" + std::to_string(d.between(200, 4000)));
    if (d.percent(20)) add("chksum_ms=" + std::to_string(d.between(200, 5000)));
    if (d.percent(10)) add("fsh_ms=" + std::to_string(d.between(50, 550)));
    if (d.percent(10)) add("spd_ms=" + std::to_string(d.between(20, 450)));
    // Faults.
    if (d.percent(50)) {
        char drop[16];
        // Drawn in millionths: 2500 becomes "0.002500". Six decimals keep the smallest draw,
        // 0.000001, from printing as zero.
        std::snprintf(drop, sizeof drop, "%.6f", d.between(1, 10000) / 1e6);  // up to 1%
        add(std::string("drop=") + drop);
    }
    // records is at least 1, because a segment has at least one byte and so one line; the range
    // from 1 to records is never empty.
    if (d.percent(30))
        add("nak=" + std::to_string(d.between(1, static_cast<std::uint32_t>(records))));
    if (d.percent(4)) {
        add("nak_always=" + std::to_string(d.between(1, static_cast<std::uint32_t>(records))));
    }
    if (d.percent(8))
        add("reject=" + std::to_string(d.between(1, static_cast<std::uint32_t>(records))));
    if (d.percent(5)) add("refuse_start=1");
    if (d.percent(10)) {
        constexpr const char* kWhich[] = {"calc", "query", "both"};
        add(std::string("reject_chksum=") + d.pick(kWhich));
    }
    if (d.percent(3)) add("stuck_app=1");
    if (d.percent(15)) add("silent=" + kinds(d));
    if (d.percent(20)) add("bad_crc=" + kinds(d));
    // Late replies; now and then a few later than the read time-out (about
    // 9.9 s), when the sentence has gone again: a receiver that stalls.
    if (d.percent(20)) {
        // A stall passes `few` to kinds(), so each kind it names carries a count and the long
        // delay is not set for all its sentences. About 5% of plans get one.
        const bool stall = d.percent(25);
        const std::uint32_t late = stall ? d.between(10000, 15000) : d.between(1, 900);
        add("late=" + kinds(d, stall) + ",late_ms=" + std::to_string(late));
    }
    // The simulator's own seed also comes from the plan's stream, so the settings text alone
    // carries it into the run.
    add("seed=" + std::to_string(d.next() % 1000000000));
}

std::string trimmed(std::string text) {
    // Strips trailing spaces only; for a blank row find_last_not_of() gives npos and the whole
    // text is erased.
    const auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

bool is_prompt(const std::string& line) {
    return line.rfind("Type any key", 0) == 0 || line.rfind("Press any key", 0) == 0;
}

// The message the program ended on: the first screen row, else the last
// line it showed before its closing prompt.
std::string ending_message(const kxtest::Scenario& s) {
    std::string message = trimmed(s.row(1));
    if (!message.empty()) return message;
    // Goes from the newest line back, past blank lines and key prompts. If nothing is left the
    // result is empty, which run_plan() counts as a failure.
    for (auto line = s.lines().rbegin(); line != s.lines().rend(); ++line) {
        message = trimmed(*line);
        if (!message.empty() && !is_prompt(message)) return message;
    }
    return "";
}

constexpr const char* kFlashIncomplete = "The receiver's flash holds an incomplete program";

bool erased_flash(kxtest::Scenario& s) {
    // Relies on the exact event text the simulator writes to its transcript; if that wording
    // changes, the check for an unsaid erase stops working.
    for (const sim::TranscriptEntry& e : s.receiver().transcript())
        if (e.direction == sim::Direction::event && e.text() == "flash erased") return true;
    return false;
}

std::string tail(const std::string& text, std::size_t lines) {
    // Steps back one newline at a time, lines + 1 times, as the text's final newline takes the
    // first step. For "a\nb\nc\n" and 2 lines, pos goes 5, 3, 1 and the result is "b\nc\n".
    std::size_t pos = text.size();
    for (std::size_t n = 0; n <= lines && pos != std::string::npos && pos > 0; ++n)
        pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the
        // hash where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

}  // namespace

Plan make_plan(std::uint64_t seed) {
    Dice d(seed);
    Plan plan;
    plan.seed = seed;
    // The file comes before the receiver, whose fault settings are drawn from the number of data
    // lines.
    make_file(d, plan);
    make_receiver(d, plan);
    plan.com = static_cast<int>(d.between(1, 4));
    const std::uint32_t rate = d.percent(90) ? d.pick(kLoadRates) : d.pick(kOtherRates);
    // The name must be the one run_plan() writes the file under, and the port the one it puts the
    // receiver on.
    plan.args = {"-c" + std::to_string(plan.com), "-r" + std::to_string(rate), "fw.hex"};
    return plan;
}

Plan make_noise_plan(std::uint64_t seed, std::uint32_t noise_ppm) {
    Dice d(seed);
    Plan plan;
    plan.seed = seed;
    // Up to the mode the draws are those of make_plan(), so a seed has the same file, port and
    // mode in both soaks.
    make_file(d, plan);
    std::string& r = plan.receiver;
    r = "port=";
    r += static_cast<char>('A' + d.below(4));
    r += d.percent(70) ? ",mode=app" : ",mode=boot";
    char item[48];
    for (int p = 0; p < 4; ++p) {
        std::snprintf(item, sizeof item, ",baud_%c=%u", 'a' + p,
                      static_cast<unsigned>(d.pick(kUsualRates)));
        r += item;
    }
    // Whole and fractional parts are printed as integers, with no rounding: 1000 ppm gives
    // "0.001000", 1000000 gives "1.000000".
    std::snprintf(item, sizeof item, ",noise=%u.%06u,seed=%llu", noise_ppm / 1000000,
                  noise_ppm % 1000000, static_cast<unsigned long long>(d.next() % 1000000000));
    r += item;
    plan.com = static_cast<int>(d.between(1, 4));
    const std::uint32_t rate = d.pick(kLoadRates);
    plan.args = {"-c" + std::to_string(plan.com), "-r" + std::to_string(rate), "fw.hex"};
    return plan;
}

Plan joined(Plan plan) {
    // A separate stream, keyed by another constant, leaves the draws of the plan itself untouched.
    Dice d(plan.seed ^ 0x4A4F494E4A4F494Eull);
    plan.record_bytes = d.percent(50) ? kRecordBytesMax : 2 * static_cast<int>(d.between(1, 125));
    return plan;
}

Outcome run_plan(const Plan& plan) {
    // Starts as a failure with status -1; just the two passing branches below change the kind, so
    // a new branch that forgets to set it fails the run.
    Outcome out;
    kxtest::Scenario s(plan.receiver, plan.com);
    s.write_file("fw.hex", plan.file);
    s.answer_prompts();
    // The record size reaches the loader through this variable and not through plan.args;
    // describe() shows it as an option.
    s.before_run([record_bytes = plan.record_bytes] { RecordBytes = record_bytes; });
    try {
        out.status = s.run(plan.args);
    } catch (const pc::SimulatedTimeLimit& e) {
        out.what = std::string("hang: ") + e.what();
    } catch (const std::exception& e) {
        out.what = std::string("exception: ") + e.what();
    }
    out.took = s.machine().now();
    if (out.what.empty()) {
        if (out.status == 0) {
            std::size_t wrong = 0;
            std::uint32_t first = 0;
            for (const auto& [address, byte] : plan.image) {
                const auto& flash = s.receiver().flash();
                // An address never written is wrong whatever it reads as, so a blank cell that
                // happens to match the file does not pass. Flash outside the image is not looked
                // at.
                if (!flash.written(address) || flash.read(address) != byte) {
                    if (wrong++ == 0) first = address;
                }
            }
            if (wrong == 0) {
                out.kind = Outcome::Kind::complete;
                out.what = "complete";
            } else {
                out.what = "completed with a wrong image: " + std::to_string(wrong) + " of " +
                           std::to_string(plan.image.size()) + " bytes differ, the first at " +
                           hex(first);
            }
        } else {
            const std::string message = ending_message(s);
            // Comes before the checks of the message: an erase left unsaid fails even when the
            // program ended on a proper message.
            if (erased_flash(s) && s.screen_text().find(kFlashIncomplete) == std::string::npos) {
                out.what = "ended with \"" + message +
                           "\" after the flash was erased, without saying it holds part of a "
                           "program";
            } else if (message.empty()) {
                out.what = "exit status " + std::to_string(out.status) + " without a message";
            } else if (message == "Done!") {
                out.what = "exit status " + std::to_string(out.status) + " with \"Done!\"";
            } else {
                out.kind = Outcome::Kind::ended;
                out.what = message;
            }
        }
    }
    {
        const std::string wire = s.receiver().transcript_text();
        // The hash covers the whole wire, while the details keep its last 40 lines, so two runs
        // can have equal details and different hashes.
        out.wire_hash = fnv1a(wire);
        out.details = "--- receiver: " + s.receiver().state_text() + ", characters lost " +
                      std::to_string(s.receiver().characters_lost()) + ", garbled " +
                      std::to_string(s.receiver().characters_garbled()) + "\n--- program lines\n" +
                      tail(s.lines_text(), 40) + "--- screen\n" + s.screen_text() +
                      "\n--- wire (last 40)\n" + tail(wire, 40);
    }
    return out;
}

std::string describe(const Plan& plan) {
    std::ostringstream text;
    text << "seed " << plan.seed << ": receiver on COM" << plan.com << " \"" << plan.receiver
         << "\"\n  kxloader";
    if (plan.record_bytes > 0) text << " --record-bytes=" << plan.record_bytes;
    for (const auto& a : plan.args) text << " " << a;
    text << "\n  file: " << plan.records << " data lines, " << plan.image.size() << " bytes, "
         << plan.file.size() << " characters\n";
    return text.str();
}

}  // namespace kxsoak
