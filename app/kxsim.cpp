// kxsim: plays the simulated receiver and IR adapter, in real time, on a
// pseudo-terminal it creates, on a serial device, or behind an RFC 2217
// server.
//
// Standard output, first line: the path of the pty's slave (or the device,
// or "rfc2217://HOST:PORT" with the port actually bound), alone, for scripts
// to read (`path=$(head -n1)`); then a line saying what runs there.
// The log of every sentence goes to --log=FILE or standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/version.h"
#include "host/net/rfc2217_server.h"
#include "host/output/image_writer.h"
#include "host/platform/platform.h"
#include "host/platform/signals_posix.h"
#include "host/serial/pty_bridge.h"
#include "host/serial/serial_device_posix.h"
#include "pc/escaped_text.h"
#include "pc/machine.h"
#include "sim/settings.h"
#include "sim/simulator.h"

namespace {

constexpr const char* kUsage =
    "usage: kxsim [--settings=TEXT | KEY=VALUE ...] [--device=PATH | --rfc2217=HOST:PORT]\n"
    "             [--log=FILE] [--io-log=FILE] [--image=BASENAME] [--once]\n"
    "  --settings=TEXT   simulator settings, e.g. port=B,baud=38400,erase_ms=100,nak=3\n"
    "  KEY=VALUE         the same, one setting an argument\n"
    "  --device=PATH     play the receiver on this serial device instead of a new pty\n"
    "  --rfc2217=HOST:PORT  serve it as a network serial port (RFC 2217) on this\n"
    "                    address, e.g. 127.0.0.1:7000 (port 0: a free one), with the\n"
    "                    PC's real rates and DTR, RTS and break\n"
    "  --log=FILE        the log of every sentence (default: standard error)\n"
    "  --io-log=FILE     on a pty: every read from and write to it, with the host's\n"
    "                    monotonic time, for timing the loader at the far end\n"
    "  --image=BASENAME  on exit, once a load has started, write BASENAME.bin and\n"
    "                    BASENAME.s19 (default: kxsim-flash)\n"
    "  --once            end when the loader closes the pty (or the connection)\n"
    "  --version         show the version\n";

// One line on standard error, whatever names it holds: none can split it,
// nor reach the terminal as a control.
void tell(const std::string& line) {
    std::fprintf(stderr, "kxsim: %s\n", pc::escape_controls(line).c_str());
}

struct Options {
    std::string settings;
    std::string device;
    std::string rfc2217;
    std::string log;
    std::string io_log;
    std::string image = "kxsim-flash";
    bool once = false;
};

bool value_of(std::string_view arg, std::string_view option, std::string& out) {
    if (arg.substr(0, option.size()) != option) return false;
    out = std::string(arg.substr(option.size()));
    return true;
}

// Returns an error message, "" when the arguments are good.
std::string parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string text;
        if (value_of(arg, "--settings=", text)) {
            o.settings += (o.settings.empty() ? "" : ",") + text;
        } else if (value_of(arg, "--device=", o.device) || value_of(arg, "--rfc2217=", o.rfc2217) ||
                   value_of(arg, "--log=", o.log) || value_of(arg, "--io-log=", o.io_log) ||
                   value_of(arg, "--image=", o.image)) {
        } else if (arg == "--once") {
            o.once = true;
        } else if (arg.substr(0, 2) != "--" && arg.find('=') != std::string_view::npos) {
            o.settings += (o.settings.empty() ? "" : ",") + std::string(arg);
        } else {
            return "unknown argument '" + std::string(arg) + "'";
        }
    }
    if (o.image.empty()) return "--image needs a base name";
    if (!o.device.empty() && !o.rfc2217.empty()) return "--device and --rfc2217 exclude each other";
    if (!o.io_log.empty() && (!o.device.empty() || !o.rfc2217.empty()))
        return "--io-log is for the pty only";
    return "";
}

// Writes the transcript lines as they come, then forgets them. A write that
// fails is told once on standard error (unless the log is standard error).
class SentenceLog {
  public:
    SentenceLog(sim::Simulator& simulator, std::FILE* out, std::string name)
        : simulator_(simulator), out_(out), name_(std::move(name)) {}
    void flush() {
        if (simulator_.transcript().empty()) return;
        write(simulator_.transcript_text());
        simulator_.clear_transcript();
    }
    // A line of kxsim's own, in its place among the sentences.
    void line(const std::string& text) {
        flush();
        write(text + "\n");
    }

  private:
    void write(const std::string& text) {
        errno = 0;
        const bool written =
            std::fwrite(text.data(), 1, text.size(), out_) == text.size() && std::fflush(out_) == 0;
        if (written || told_ || out_ == stderr) return;
        told_ = true;
        tell("cannot write the log " + name_ + ": " + std::strerror(errno != 0 ? errno : EIO));
    }

    sim::Simulator& simulator_;
    std::FILE* out_;
    std::string name_;
    bool told_ = false;
};

// The log named by --log, opened to be written as the run goes: a symbolic
// link at that name is refused rather than followed onto a file the user did
// not name, and a FIFO nobody reads is refused rather than waited for.
// Regular files are emptied; a FIFO with a reader and devices (/dev/null, a
// terminal) are taken as they are. nullptr with the reason in `error`.
std::FILE* open_log(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            error = "a symbolic link (name the file it points to)";
        else if (errno == ENXIO)
            error = "a FIFO nobody reads";
        else
            error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        error = "not a file, a FIFO or a device";
        ::close(fd);
        return nullptr;
    }
    // Blocking again for the writes: a slow reader must not cost lines.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

// One line per chunk that crossed the pty: the host's CLOCK_MONOTONIC in
// seconds, R (read from the loader) or W (written to it), the byte count and
// the bytes, printable ASCII as it is and the rest as \xHH. Buffered: it
// costs the pty loop no system call per chunk. At the end, a line that
// begins with "#": how late the writes were, the last byte of each against
// its time on the wire (no byte goes before it).
class IoLog {
  public:
    explicit IoLog(std::FILE* out) : out_(out) {}
    void chunk(char direction, const std::uint8_t* bytes, std::size_t count, pc::Nanos late) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(out_, "%lld.%06ld %c %zu ", static_cast<long long>(ts.tv_sec),
                     ts.tv_nsec / 1000, direction, count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t c = bytes[i];
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                std::fputc(c, out_);
            } else {
                std::fprintf(out_, "\\x%02X", c);
            }
        }
        std::fputc('\n', out_);
        if (direction == 'W') count_late(late);
    }
    void summary() {
        if (writes_ == 0) return;
        std::fprintf(out_,
                     "# %llu writes, the last byte of each late by: p50 %lld us, p99 %lld us, "
                     "at most %lld us\n",
                     static_cast<unsigned long long>(writes_), late_percentile(0.50),
                     late_percentile(0.99), static_cast<long long>(max_late_ / pc::kMicrosecond));
    }

  private:
    void count_late(pc::Nanos late) {
        ++writes_;
        max_late_ = std::max(max_late_, late);
        const pc::Nanos us = late / pc::kMicrosecond;
        ++late_us_[static_cast<std::size_t>(std::clamp<pc::Nanos>(us, 0, kLateBuckets - 1))];
    }
    // Microseconds (the last bucket holds everything from it on).
    long long late_percentile(double fraction) const {
        const auto rank = static_cast<std::uint64_t>(std::ceil(fraction * writes_));
        std::uint64_t seen = 0;
        for (std::size_t us = 0; us < late_us_.size(); ++us) {
            seen += late_us_[us];
            if (seen >= rank) return static_cast<long long>(us);
        }
        return kLateBuckets - 1;
    }

    static constexpr pc::Nanos kLateBuckets = 10'000;  // 1 us each
    std::FILE* out_;
    std::uint64_t writes_ = 0;
    pc::Nanos max_late_ = 0;
    std::vector<std::uint64_t> late_us_ = std::vector<std::uint64_t>(kLateBuckets);
};

// The address to listen on, whose name is looked up outside the machine's
// wait, where the signals' pipe is not read: meanwhile a signal ends the
// lookup, and kxsim with it (null).
std::unique_ptr<host::Rfc2217Server> listen_unless_signalled(pc::Machine& machine,
                                                             sim::Simulator& simulator,
                                                             const std::string& address) {
    try {
        const host::SignalGuard during_lookup(machine);
        return std::make_unique<host::Rfc2217Server>(machine, simulator, address);
    } catch (const pc::ProgramExit&) {
        return nullptr;
    }
}

int run(const Options& o, std::FILE* log_file, std::FILE* io_file) {
    sim::Settings settings;
    const std::string error = sim::parse_settings(o.settings, settings);
    if (!error.empty()) {
        tell(error);
        return 2;
    }
    // Neither a pty nor kxsim's device shows the PC's DTR, RTS or break; a
    // network port carries them.
    if (o.rfc2217.empty()) settings.pty = true;

    pc::Machine::Options machine_options;
    machine_options.clock = pc::ClockKind::real;
    // kxsim is the wire: the simulator's events may run this far ahead of
    // the host's clock, but no byte reaches the pty before its time (the
    // bridge holds it until then), and what is read is timed by the host's
    // clock. A lead short beside a record lets a sentence's last byte be
    // handed on at its time even when the machine had run ahead.
    machine_options.real_lead = 2 * pc::kMillisecond;
    pc::Machine machine(machine_options);
    sim::Simulator simulator(machine, settings);
    SentenceLog log(simulator, log_file, o.log);
    auto log_at_idle = std::make_shared<SentenceLog*>(&log);
    IoLog io_log(io_file);

    bool stop = false;
    host::SignalPipe signals(machine, {SIGINT, SIGTERM, SIGHUP}, [&stop](int) { stop = true; });

    std::optional<host::PtyMaster> pty;
    std::unique_ptr<host::PtyBridge> pty_bridge;
    std::unique_ptr<host::DeviceBridge> device_bridge;
    std::unique_ptr<host::Rfc2217Server> server;
    int status = 0;
    try {
        if (!o.rfc2217.empty()) {
            server = listen_unless_signalled(machine, simulator, o.rfc2217);
            stop = !server;
            if (server) {
                server->set_log([&log](const std::string& line) { log.line("kxsim: " + line); });
                const std::string host = server->host().find(':') != std::string::npos
                                             ? "[" + server->host() + "]"
                                             : server->host();
                const std::string url = "rfc2217://" + host + ":" + std::to_string(server->port());
                std::printf("%s\nkxsim: receiver on %s (%s)\n", url.c_str(), url.c_str(),
                            sim::to_string(settings).c_str());
            }
        } else if (o.device.empty()) {
            pty.emplace(host::PtyMaster::create());
            pty_bridge = std::make_unique<host::PtyBridge>(machine, simulator, pty->fd());
            pty_bridge->set_log([&log](const std::string& line) { log.line("kxsim: " + line); });
            if (io_file != nullptr) {
                pty_bridge->set_io_observer(
                    [&io_log](char direction, const std::uint8_t* bytes, std::size_t count,
                              pc::Nanos late) { io_log.chunk(direction, bytes, count, late); });
            }
            std::printf("%s\nkxsim: receiver on %s (%s)\n", pty->slave_path().c_str(),
                        pty->slave_path().c_str(), sim::to_string(settings).c_str());
        } else {
            device_bridge = std::make_unique<host::DeviceBridge>(machine, simulator, o.device);
            device_bridge->set_log([&log](const std::string& line) { log.line("kxsim: " + line); });
            std::printf("%s\nkxsim: receiver on %s (%s)\n", o.device.c_str(), o.device.c_str(),
                        sim::to_string(settings).c_str());
        }
        std::fflush(stdout);
        // After the line's own hook: the bytes for the loader go out before
        // the log is written.
        machine.add_idle_hook([weak = std::weak_ptr<SentenceLog*>(log_at_idle)] {
            if (auto l = weak.lock()) (*l)->flush();
        });

        while (!stop) {
            machine.run_until(machine.now() + 50 * pc::kMillisecond);
            log.flush();
            if (o.once && pty_bridge && pty_bridge->hung_up()) break;
            if (o.once && server && server->sessions_ended() > 0) break;
        }
    } catch (const host::DeviceFailure& e) {
        tell(e.what());
        status = 1;
    } catch (const std::system_error& e) {
        tell(e.what());
        status = 1;
    }
    log.flush();
    if (io_file != nullptr) io_log.summary();
    pty_bridge.reset();
    device_bridge.reset();
    server.reset();

    // The files keep the last image until a loader has started a new one:
    // a run that served none (or failed to start) leaves them as they are.
    if (simulator.flash().erase_count() == 0) {
        tell("no load was started; " + o.image + ".bin and " + o.image + ".s19 left as they were");
        return status;
    }
    const std::string written = host::write_image_files(o.image, simulator.flash());
    if (!written.empty()) {
        tell("cannot write the flash image: " + written);
        return 1;
    }
    tell(std::to_string(simulator.flash().written_count()) + " bytes written to flash; image in " +
         o.image + ".bin and " + o.image + ".s19");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit (ulimit -f) reached by the log or the image must
    // fail that write, which is told and leaves no part of a file behind
    // (SIGXFSZ ignored); the image is flushed to the disk.
    if (!host::prepare_platform()) return 1;
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kxsim %s\n", app::kVersion);
            return 0;
        }
    }
    const std::string error = parse_options(argc, argv, o);
    if (!error.empty()) {
        tell(error);
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A log that cannot be opened is told, naming its option.
    const auto open_named_log = [](const char* option, const std::string& path) {
        std::string why;
        std::FILE* file = open_log(path, why);
        if (file == nullptr) tell(std::string(option) + ": " + path + ": " + why);
        return file;
    };
    std::FILE* log_file = stderr;
    if (!o.log.empty()) {
        log_file = open_named_log("--log", o.log);
        if (log_file == nullptr) return 2;
    }
    std::FILE* io_file = nullptr;
    if (!o.io_log.empty()) {
        io_file = open_named_log("--io-log", o.io_log);
        if (io_file == nullptr) {
            if (log_file != stderr) std::fclose(log_file);
            return 2;
        }
        std::setvbuf(io_file, nullptr, _IOFBF, 1 << 16);
    }
    const int status = run(o, log_file, io_file);
    if (log_file != stderr) std::fclose(log_file);
    if (io_file != nullptr && std::fclose(io_file) != 0) {
        tell(o.io_log + ": " + std::strerror(errno));
        return 1;
    }
    return status;
}
