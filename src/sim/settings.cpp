/*
 * Converts between comma-separated "key=value" text and a Settings object, driven in both
 * directions by one table of keys. Each table entry pairs a parser that writes into Settings with
 * a printer that returns an empty string when there is nothing to say. Parsing looks up the key
 * for each item and runs its parser; printing walks the table in order and joins the non-empty
 * results. The cable port's rate is the exception: it is held back until the other items are
 * applied, because it belongs to whichever port they leave selected.
 */
#include "sim/settings.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace sim {
namespace {

// In the order of Busy.
constexpr std::array<std::string_view, 5> kBusyNames = {"deaf", "ignore", "nak", "restart",
                                                        "queue"};

// A rate's position is its one-digit code, so inserting or reordering entries changes what
// baud_code and code_rate return. The list also decides which rates parse_rate accepts.
constexpr std::array<std::uint32_t, 10> kCodeRates = {300,  600,   1200,  2400,  4800,
                                                      9600, 19200, 38400, 57600, 115200};

// Strips spaces only; a tab or line break stays part of the name or value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

template <typename T>
bool parse_uint(std::string_view v, T& out) {
    // An empty value is an error rather than zero, so "nak=" is refused.
    if (v.empty()) return false;
    T value{};
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The end check refuses trailing text such as "5x", and ec catches values too large for T. The
    // comparison with zero matters for signed T, where from_chars accepts "-5". `out` is written
    // only after all of these pass.
    if (ec != std::errc() || end != v.data() + v.size() || value < T{}) return false;
    out = value;
    return true;
}

bool parse_bool(std::string_view v, bool& out) {
    // The comma operator stores the result and then returns true as the success flag.
    if (v == "1" || v == "yes" || v == "on" || v == "true") return out = true, true;
    if (v == "0" || v == "no" || v == "off" || v == "false") return out = false, true;
    return false;
}

bool parse_rate(std::string_view v, std::uint32_t& out) {
    std::uint32_t rate = 0;
    // baud_code doubles as the membership test: a well-formed number such as 9601 has no code and
    // is refused.
    if (!parse_uint(v, rate) || baud_code(rate) < 0) return false;
    out = rate;
    return true;
}

// Builds a fresh KindFault and stores it only on success, so a new value replaces the earlier one
// instead of adding to it, and an empty value clears it. If a kind is named twice, the later item
// wins.
bool parse_kinds(std::string_view v, KindFault& out) {
    KindFault f;
    while (!v.empty()) {
        const auto plus = v.find('+');
        std::string_view item = v.substr(0, plus);
        v = plus == std::string_view::npos ? std::string_view() : v.substr(plus + 1);
        int times = KindFault::kAlways;
        // The count is cut off before the start position, so the order "@k:n" is required.
        // "LD@3:1" gives times 1 and leaves "LD@3", which then gives from 3 and leaves "LD"; in
        // "LD:1@3" the count would be "1@3", which fails.
        if (const auto colon = item.find(':'); colon != std::string_view::npos) {
            // Zero is refused because a stored 0 means the fault is off for that kind.
            if (!parse_uint(item.substr(colon + 1), times) || times == 0) return false;
            item = item.substr(0, colon);
        }
        int from = 0;
        if (const auto at = item.find('@'); at != std::string_view::npos) {
            if (!parse_uint(item.substr(at + 1), from) || from == 0) return false;
            item = item.substr(0, at);
        }
        SentenceKind kind{};
        if (!kind_from_name(item, kind)) return false;
        f.times[static_cast<std::size_t>(kind)] = times;
        // "@1" is stored as 0, the same as no "@" at all, so that "LD@1" and "LD" compare equal
        // and print alike.
        f.from[static_cast<std::size_t>(kind)] = from > 1 ? from : 0;
    }
    out = f;
    return true;
}

std::string print_kinds(const KindFault& f) {
    std::string out;
    for (std::size_t i = 0; i < f.times.size(); ++i) {
        // Walks the kinds in enum order, so the printed order can differ from the order in the
        // text that was parsed.
        if (f.times[i] == 0) continue;
        if (!out.empty()) out += '+';
        out += kind_name(static_cast<SentenceKind>(i));
        if (f.from[i] > 1) {
            out += '@';
            out += std::to_string(f.from[i]);
        }
        // kAlways is negative and gets no suffix, matching the parser's default when ":n" is
        // absent.
        if (f.times[i] > 0) {
            out += ':';
            out += std::to_string(f.times[i]);
        }
    }
    return out;
}

// A probability as a decimal fraction ("0.05", "1") in parts per million.
bool parse_ppm(std::string_view v, std::uint32_t& out) {
    // Without a dot, find gives npos and substr takes the whole text. Digits are required before
    // the dot, so ".5" fails.
    const auto dot = v.find('.');
    std::uint32_t whole = 0;
    if (!parse_uint(v.substr(0, dot), whole) || whole > 1) return false;
    std::uint32_t ppm = whole * 1'000'000;
    if (dot != std::string_view::npos) {
        const auto frac = v.substr(dot + 1);
        if (frac.empty() || frac.size() > 6) return false;
        std::uint32_t digits = 0;
        if (!parse_uint(frac, digits)) return false;
        // Scales the fraction to six places by its length, leading zeros included: "05" parses as
        // 5 with size 2, so four multiplications give 50000 ppm for "0.05".
        for (std::size_t i = frac.size(); i < 6; ++i) digits *= 10;
        ppm += digits;
    }
    // The whole part may be 1, so this refuses sums such as "1.5" while "1.000000" still passes.
    if (ppm > 1'000'000) return false;
    out = ppm;
    return true;
}

std::string print_ppm(std::uint32_t ppm) {
    // Adding a million keeps the leading zeros that to_string would lose: 50000 becomes "1050000",
    // then "050000" without its first digit, and "05" once trailing zeros are gone, giving "0.05".
    std::string frac = std::to_string(1'000'000 + ppm % 1'000'000).substr(1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return std::to_string(ppm / 1'000'000) + (frac.empty() ? "" : "." + frac);
}

bool valid_version(std::string_view v) {
    if (v.size() != 4) return false;
    for (char c : v) {
        // The lower bound excludes the space, which trim would remove at the ends. A comma would
        // split the settings text, and "*" would end a text sentence's body early.
        if (c < 0x21 || c > 0x7E || c == ',' || c == '*' || c == '$' || c == '=') return false;
    }
    return true;
}

// One row of the table. An empty `parse` marks a key that parse_settings must handle itself;
// `print` is called for every row and must be set.
struct Key {
    std::string_view name;
    std::string_view expected;  // for the error message
    std::function<bool(std::string_view, Settings&)> parse;
    std::function<std::string(const Settings&)> print;  // "" when at its default
};

std::string if_not(std::uint64_t value, std::uint64_t dflt) {
    return value == dflt ? std::string() : std::to_string(value);
}
std::string flag(bool value) {
    // False prints as nothing, which relies on every flag that uses this being false by default.
    return value ? "1" : "";
}

template <typename T>
Key number_key(std::string_view name, T Settings::*member) {
    // Defaults come from Settings' own initializers, so changing one there also changes when the
    // key is printed. Being static, the object can be used in the lambda without a capture and
    // outlives the returned Key.
    static const Settings defaults;
    return {name, "a decimal number",
            [member](std::string_view v, Settings& s) { return parse_uint(v, s.*member); },
            [member](const Settings& s) {
                return if_not(static_cast<std::uint64_t>(s.*member),
                              static_cast<std::uint64_t>(defaults.*member));
            }};
}

Key flag_key(std::string_view name, bool Settings::*member) {
    return {name, "0 or 1",
            [member](std::string_view v, Settings& s) { return parse_bool(v, s.*member); },
            [member](const Settings& s) { return flag(s.*member); }};
}

Key kinds_key(std::string_view name, KindFault Settings::*member) {
    return {name, "sentence kinds joined by '+', each optionally '@k' and ':n'",
            [member](std::string_view v, Settings& s) { return parse_kinds(v, s.*member); },
            [member](const Settings& s) { return print_kinds(s.*member); }};
}

// `port` is the index into Settings::baud, 0 to 3, and is captured by value because the Key
// outlives this call.
Key port_rate_key(std::string_view name, std::size_t port) {
    return {name, "a rate of 300 to 115200 baud",
            [port](std::string_view v, Settings& s) { return parse_rate(v, s.baud[port]); },
            [port](const Settings& s) {
                // The selected port's rate is already printed as "baud". With port B at 19200 the
                // text has "baud=19200" and no "baud_b"; the 9600 here must match the default in
                // Settings.
                return port == static_cast<std::size_t>(s.port) ? std::string()
                                                                : if_not(s.baud[port], 9600);
            }};
}

// Built on the first call and then shared. Row order is the order of the printed text. Several
// printers below compare with literal defaults, such as "0207" and 0xF4, which must change
// together with the initializers in Settings.
const std::vector<Key>& keys() {
    static const std::vector<Key> table = {
        {"port", "A, B, C or D",
         [](std::string_view v, Settings& s) {
             if (v.size() != 1) return false;
             // Clears the bit that separates lower from upper case in ASCII: 'b' (0x62) becomes
             // 'B' (0x42), stored as port 1.
             const char c = static_cast<char>(v[0] & ~0x20);
             if (c < 'A' || c > 'D') return false;
             s.port = c - 'A';
             return true;
         },
         [](const Settings& s) { return std::string(1, port_letter(s.port)); }},
        // "baud" is handled by parse_settings itself; printed here.
        {"baud", "a rate of 300 to 115200 baud", nullptr,
         [](const Settings& s) { return std::to_string(s.cable_baud()); }},
        {"mode", "app or boot",
         [](std::string_view v, Settings& s) {
             if (v == "app") return s.mode = Program::application, true;
             if (v == "boot") return s.mode = Program::boot_loader, true;
             return false;
         },
         [](const Settings& s) {
             return std::string(s.mode == Program::application ? "app" : "boot");
         }},
        port_rate_key("baud_a", 0),
        port_rate_key("baud_b", 1),
        port_rate_key("baud_c", 2),
        port_rate_key("baud_d", 3),
        {"version", "four printable characters",
         [](std::string_view v, Settings& s) {
             if (!valid_version(v)) return false;
             s.version = std::string(v);
             return true;
         },
         [](const Settings& s) { return s.version == "0207" ? std::string() : s.version; }},
        {"boot_baud", "a rate of 300 to 115200 baud",
         [](std::string_view v, Settings& s) { return parse_rate(v, s.boot_baud); },
         [](const Settings& s) { return if_not(s.boot_baud, 0); }},
        {"ir_baud", "a rate of 300 to 115200 baud",
         [](std::string_view v, Settings& s) { return parse_rate(v, s.ir_baud); },
         [](const Settings& s) { return if_not(s.ir_baud, 0); }},
        {"ir_answer", "a hexadecimal byte (F4) or none",
         [](std::string_view v, Settings& s) {
             if (v == "none") return s.ir_answer = -1, true;
             // from_chars in base 16 does not take a "0x" prefix, so it is removed first; a bare
             // "0x" then fails the empty check.
             if (v.starts_with("0x") || v.starts_with("0X")) v.remove_prefix(2);
             unsigned value = 0;
             const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
             if (v.empty() || ec != std::errc() || end != v.data() + v.size() || value > 0xFF)
                 return false;
             s.ir_answer = static_cast<int>(value);
             return true;
         },
         [](const Settings& s) {
             if (s.ir_answer == 0xF4) return std::string();
             if (s.ir_answer < 0) return std::string("none");
             char buf[16];
             std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(s.ir_answer));
             return std::string(buf);
         }},
        flag_key("pty", &Settings::pty),
        {"latency_ms", "a number of milliseconds from 0 to 255",
         [](std::string_view v, Settings& s) {
             std::uint32_t ms = 0;
             if (!parse_uint(v, ms) || ms > Settings::kMaxLatencyMs) return false;
             s.latency_ms = ms;
             return true;
         },
         [](const Settings& s) { return if_not(s.latency_ms, 0); }},
        flag_key("any_rate", &Settings::any_rate),
        number_key("reply_ms", &Settings::reply_ms),
        number_key("fsh_ms", &Settings::fsh_ms),
        number_key("spd_ms", &Settings::spd_ms),
        number_key("erase_ms", &Settings::erase_ms),
        number_key("chksum_ms", &Settings::chksum_ms),
        number_key("gap_ms", &Settings::gap_ms),
        number_key("nak", &Settings::nak),
        number_key("nak_always", &Settings::nak_always),
        number_key("reject", &Settings::reject),
        flag_key("refuse_start", &Settings::refuse_start),
        {"reject_chksum", "calc, query, both or none",
         [](std::string_view v, Settings& s) {
             // Checked before either flag is written. Both flags are then set from the value, so
             // "calc" also switches off an earlier "query".
             if (v != "calc" && v != "query" && v != "both" && v != "none") return false;
             s.reject_calc = v == "calc" || v == "both";
             s.reject_query = v == "query" || v == "both";
             return true;
         },
         [](const Settings& s) {
             if (s.reject_calc && s.reject_query) return std::string("both");
             if (s.reject_calc) return std::string("calc");
             if (s.reject_query) return std::string("query");
             return std::string();
         }},
        flag_key("stuck_app", &Settings::stuck_app),
        kinds_key("silent", &Settings::silent),
        kinds_key("bad_crc", &Settings::bad_crc),
        kinds_key("late", &Settings::late),
        number_key("late_ms", &Settings::late_ms),
        {"drop", "a probability from 0 to 1 (at most 6 decimals)",
         [](std::string_view v, Settings& s) { return parse_ppm(v, s.drop_ppm); },
         [](const Settings& s) { return s.drop_ppm == 0 ? std::string() : print_ppm(s.drop_ppm); }},
        {"noise", "a probability from 0 to 1 (at most 6 decimals)",
         [](std::string_view v, Settings& s) { return parse_ppm(v, s.noise_ppm); },
         [](const Settings& s) {
             return s.noise_ppm == 0 ? std::string() : print_ppm(s.noise_ppm);
         }},
        flag_key("ready_twice", &Settings::ready_twice),
        {"busy", "deaf, ignore, nak, restart or queue",
         [](std::string_view v, Settings& s) {
             for (std::size_t i = 0; i < kBusyNames.size(); ++i) {
                 // The position in kBusyNames is cast straight to Busy, so the two lists must keep
                 // the same order.
                 if (v == kBusyNames[i]) return s.busy = static_cast<Busy>(i), true;
             }
             return false;
         },
         [](const Settings& s) {
             return s.busy == Busy::deaf
                        ? std::string()
                        : std::string(kBusyNames[static_cast<std::size_t>(s.busy)]);
         }},
        flag_key("busy_prt", &Settings::busy_prt),
        number_key("seed", &Settings::seed),
    };
    return table;
}

std::string bad_value(std::string_view name, std::string_view value, std::string_view expected) {
    return "bad value '" + std::string(value) + "' for simulator setting '" + std::string(name) +
           "': expected " + std::string(expected);
}

}  // namespace

bool KindFault::any() const {
    for (int t : times) {
        if (t != 0) return true;
    }
    return false;
}

int baud_code(std::uint32_t rate) {
    for (std::size_t i = 0; i < kCodeRates.size(); ++i) {
        if (kCodeRates[i] == rate) return static_cast<int>(i);
    }
    return -1;
}

std::uint32_t code_rate(int code) {
    // The bound 10 is the size of kCodeRates and must follow it.
    return code >= 0 && code < 10 ? kCodeRates[static_cast<std::size_t>(code)] : 0;
}

std::string parse_settings(std::string_view text, Settings& settings) {
    std::optional<std::string_view> pending_baud;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Empty items are skipped, so doubled or trailing commas do no harm.
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            return "simulator setting '" + std::string(item) + "' has no '=' and value";
        }
        const std::string_view name = trim(item.substr(0, eq));
        const std::string_view value = trim(item.substr(eq + 1));
        const Key* key = nullptr;
        for (const Key& k : keys()) {
            if (k.name == name) key = &k;
        }
        if (key == nullptr) return "unknown simulator setting '" + std::string(name) + "'";
        if (!key->parse) {  // "baud": applied once the final port is known
            // A repeated "baud" replaces the earlier one, and its value is not checked until the
            // loop has finished.
            pending_baud = value;
            continue;
        }
        // Returns at the first bad item: the items before it stay applied, and a pending "baud" is
        // not.
        if (!key->parse(value, settings)) return bad_value(name, value, key->expected);
    }
    // "baud=38400,port=B" therefore sets port B's rate. It also overrides a "baud_b" in the same
    // text, wherever that stands.
    if (pending_baud &&
        !parse_rate(*pending_baud, settings.baud[static_cast<std::size_t>(settings.port)])) {
        return bad_value("baud", *pending_baud, "a rate of 300 to 115200 baud");
    }
    return {};
}

// Omitted keys leave a setting untouched when parsed, so apply the text to default Settings to get
// the same state back.
std::string to_string(const Settings& settings) {
    std::string out;
    for (const Key& k : keys()) {
        const std::string value = k.print(settings);
        if (value.empty()) continue;
        if (!out.empty()) out += ',';
        out += std::string(k.name) + "=" + value;
    }
    return out;
}

}  // namespace sim
