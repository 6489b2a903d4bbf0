/*
 * Splits the command line in one pass: arguments that begin with "--" are read into an Options,
 * and the others move down in argv, in their order, for the loader. Small parsers turn the text of
 * one value into a number or nothing, and lambdas inside the pass fetch a value and record what is
 * wrong with it. The first error ends the pass with argc unchanged and argv perhaps partly moved,
 * so a caller has to look at `error` before using either.
 */
#include "options.h"

#include <cctype>
#include <string_view>

#include "loader/hvloader_build.h"

namespace app {

namespace {

// --com1 .. --com4: the port number, or 0.
int com_option(std::string_view name) {
    // The size test comes first, so name[3] exists. "com0", "com5" and "com12" all give 0 and end
    // as unknown options.
    if (name.size() == 4 && name.substr(0, 3) == "com" && name[3] >= '1' && name[3] <= '4')
        return name[3] - '0';
    return 0;
}

// 1 to 4 hex digits, either case.
std::optional<std::uint16_t> parse_checksum(std::string_view text) {
    // At most 4 digits keep the value within 16 bits, so the cast at the end loses nothing: "FFFF"
    // is 65535.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        // The <cctype> functions are undefined for negative values, which a plain char outside
        // ASCII may have, hence the casts.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        // "1aF" goes 1, then 1 * 16 + 10 = 26, then 26 * 16 + 15 = 431.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// The result points into the caller's characters, so it lives no longer than they do. Only spaces
// go; tabs stay.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Takes the "clock" items out of the --sim settings (the last one counts):
// they say which clock the machine runs on, not what the receiver does.
// Returns an error message, "" when they are good.
std::string take_sim_clock(std::string& settings, bool& simulated) {
    // The kept items are collected apart because `text` and `item` are views into `settings`,
    // which must not change before the loop is done. An error return therefore leaves `settings`
    // as it was.
    std::string rest;
    std::string_view text = settings;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // Without the npos case, comma + 1 would wrap to 0 and the last item would be read again
        // without end.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t equals = item.find('=');
        // A bare "clock" with no "=" is not taken out; it stays among the receiver's settings.
        if (equals != std::string_view::npos && trimmed(item.substr(0, equals)) == "clock") {
            const std::string_view value = trimmed(item.substr(equals + 1));
            if (value != "real" && value != "simulated")
                return "--sim: clock is real or simulated, not \"" + std::string(value) + "\"";
            simulated = value == "simulated";
            continue;
        }
        // "baud=57600,clock=simulated,mode=boot" leaves "baud=57600,mode=boot": the comma goes in
        // before an item, once something has been kept.
        if (!rest.empty()) rest += ',';
        rest += item;
    }
    settings = rest;
    return "";
}

// A decimal number of data bytes that RecordBytes may be.
std::optional<int> parse_record_bytes(std::string_view text) {
    // Three digits keep the value at 999 or less, so the sum below cannot overflow.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (!RecordBytesValid(value)) return std::nullopt;
    return value;
}

}  // namespace

Options take_long_options(int& argc, char** argv) {
    Options options;
    // The next free place in argv. It never gets ahead of i, so a move overwrites only arguments
    // already read.
    int kept = 1;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Single-dash options, file names and a lone "-" pass through here, and after "--" so does
        // everything else, even "--sim".
        if (ended || arg.size() < 2 || arg.substr(0, 2) != "--") {
            argv[kept++] = argv[i];
            continue;
        }
        if (arg == "--") {
            ended = true;
            continue;
        }
        const std::string_view body = arg.substr(2);
        const std::size_t equals = body.find('=');
        // Only the first "=" splits: "--sim=baud=57600" has the name "sim" and the value
        // "baud=57600". With no "=", npos makes the name the whole body.
        const std::string_view name = body.substr(0, equals);
        const bool has_value = equals != std::string_view::npos;
        const std::string value = has_value ? std::string(body.substr(equals + 1)) : std::string();

        // A value that must be there: after "=", or as the next argument.
        auto required = [&](std::optional<std::string>& into) {
            if (has_value) {
                into = value;
            } else if (i + 1 < argc) {
                // Stepping i keeps the loop from reading the value again as an argument. Whatever
                // comes next is taken: in "--trace --batch" the trace file is "--batch".
                into = argv[++i];
            } else {
                into.reset();
            }
            // "--trace=" counts as missing, like "--trace" at the end of the line.
            if (!into || into->empty()) {
                options.error = "option --" + std::string(name) + " needs a value";
                into.reset();
            }
        };
        // A value that must be there and read as `parse` reads it.
        auto parsed = [&](auto& into, auto parse, const std::string& takes) {
            // The text needs an optional of its own, since `into` may hold a number. If it is
            // missing, the error from `required` stands and `parse` is not called.
            std::optional<std::string> text;
            required(text);
            if (!text) return;
            into = parse(*text);
            if (!into)
                options.error =
                    "option --" + std::string(name) + " takes " + takes + ", not \"" + *text + "\"";
        };
        auto flag = [&](bool& into) {
            if (has_value)
                options.error = "option --" + std::string(name) + " takes no value";
            else
                into = true;
        };

        if (name == "help") {
            flag(options.help);
        } else if (name == "version") {
            flag(options.version);
        } else if (name == "batch") {
            flag(options.batch);
        } else if (name == "list-ports") {
            flag(options.list_ports);
        } else if (name == "sim") {
            options.sim = value;  // its settings only after "=": the next argument is the loader's
            // This may assign "", which hides no earlier message, because the pass stops at the
            // first error.
            options.error = take_sim_clock(*options.sim, options.simulated_clock);
        } else if (name == "trace") {
            required(options.trace);
        } else if (name == "state-dir") {
            required(options.state_dir);
        } else if (name == "report") {
            required(options.report);
        } else if (name == "query-checksum") {
            flag(options.query_checksum);
        } else if (name == "expect-checksum") {
            parsed(options.expect_checksum, parse_checksum, "1 to 4 hex digits");
        } else if (name == "record-bytes") {
            parsed(options.record_bytes, parse_record_bytes,
                   "an even number of data bytes from " + std::to_string(kRecordBytesMin) + " to " +
                       std::to_string(kRecordBytesMax));
        } else if (const int com = com_option(name)) {
            // Ports 1 to 4 are kept at indexes 0 to 3.
            required(options.com[static_cast<std::size_t>(com - 1)]);
        } else {
            options.error = "unknown option " + std::string(arg);
        }
        if (!options.error.empty()) break;
    }
    // "kxloader --batch -c1 --com1 PATH fw.hex" becomes "kxloader -c1 fw.hex" with argc 3. The
    // null keeps argv ended as main's is, and `kept` is at most the old argc, so it fits.
    if (options.error.empty()) {
        argc = kept;
        argv[argc] = nullptr;
    }
    return options;
}

// The record sizes are written out in this text, while the error message takes them from the
// constants; a change of those needs an edit here too.
const char* long_options_help() {
    return "Options of this program (before or among the loader's own):\n"
           "  --sim[=SETTINGS]  a simulated receiver on every COM port not mapped otherwise;\n"
           "                    SETTINGS as in docs/simulator.md, e.g. baud=57600,mode=boot;\n"
           "                    clock=simulated (with --batch, every port simulated): the\n"
           "                    run on the simulated clock, as fast as the host computes it\n"
           "  --com1=PATH .. --com4=PATH\n"
           "                    the device for that COM port (default /dev/ttyS0 ..\n"
           "                    /dev/ttyS3, on Windows \\\\.\\COM1 .. \\\\.\\COM4, or\n"
           "                    $KXLOADER_COM1 ..); \"sim\": the simulated receiver;\n"
           "                    rfc2217://HOST:PORT: a network serial port\n"
           "  --list-ports      list the serial ports of this computer and exit\n"
           "  --state-dir=DIR   keep the record files kxld.rec and hvld.rec in DIR\n"
           "                    (default: the current directory)\n"
           "  --batch           no screen: lines on standard output, no key awaited, no menu\n"
           "                    (also when standard output is not a terminal)\n"
           "  --trace=FILE      write every byte sent and received to FILE\n"
           "  --expect-checksum=HEX\n"
           "                    the application checksum expected after the load (1 to 4\n"
           "                    hex digits); another one, or none, ends with status 3\n"
           "  --query-checksum  only ask the boot loader for the application checksum, as\n"
           "                    the checksum menu does, and print it; nothing is loaded\n"
           "  --record-bytes=N  join the data of consecutive lines into load records of up\n"
           "                    to N data bytes (even, 2 to 252): fewer turnarounds for\n"
           "                    files of short lines; default one record per line\n"
           "  --report=FILE     append a JSON line about the run to FILE at its end; \"-\":\n"
           "                    standard output (the batch lines then go to standard error)\n"
           "  --help            show this text;  --version  show the version\n";
}

}  // namespace app
