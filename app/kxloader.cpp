// kxloader: runs the loader on an emulated PC whose time is the host's, with
// its COM ports on host devices or simulated receivers, drawn in the
// terminal or, without one, written as plain lines.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/version.h"
#include "host/output/run_report.h"
#include "host/output/sha256.h"
#include "host/output/trace_file.h"
#include "host/platform/device_failure.h"
#include "host/platform/platform.h"
#include "host/platform/signals.h"
#include "host/screen/batch_output.h"
#include "host/screen/cleared_lines.h"
#include "host/screen/closing_report.h"
#include "host/screen/cp437.h"
#include "host/screen/last_message.h"
#include "host/screen/terminal_check.h"
#include "host/screen/terminal_view.h"
#include "host/serial/com_ports.h"
#include "host/serial/device_advice.h"
#include "host/serial/port_list.h"
#include "loader/hvloader_build.h"
#include "loader/hvloader_direct.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_help.h"
#include "loader/hvloader_main.h"
#include "loader/hvloader_records.h"
#include "loader/hvloader_verify.h"
#include "options.h"
#include "pc/escaped_text.h"
#include "pc/machine.h"
#include "report.h"
#include "run_advice.h"
#include "sim/settings.h"

namespace {

constexpr int kUsageStatus = 255;
constexpr int kHostFailureStatus = 1;
constexpr int kSignalStatusBase = 128;
constexpr pc::Nanos kSimulatedTimeLimit = 30LL * 24 * 3600 * pc::kSecond;

// A line, whatever names it holds: none can split it, nor reach the
// terminal as a control.
void print_stderr(const std::string& message) {
    std::fprintf(stderr, "kxloader: %s\n", pc::escape_controls(message).c_str());
}

// Our long options, then the loader's own usage text (printed by the loader
// on a machine of its own, as it prints it for -h): on standard output when
// asked for, after a refused command line on standard error with the
// error, so that standard output holds nothing a pipeline would take for
// its data (--report=-).
void print_usage(std::FILE* out) {
    std::fputs(app::long_options_help(), out);
    pc::Machine machine;
    pc::Machine::set_current(&machine);
    machine.set_stdout_observer(
        [out](const char* text, std::size_t length) { std::fwrite(text, 1, length, out); });
    DispCmdLineHelp();
    pc::Machine::set_current(nullptr);
    std::fflush(out);
}

void print_version() {
    std::printf("kxloader %s\n", app::kVersion);
}

// One serial port of this computer a line. A device's name and description
// (a USB product string among them) are the device's to choose. A list that
// could not be read whole is a failure, not an empty one.
int list_ports() {
    std::vector<std::string> unreadable;
    for (const host::SerialPortInfo& port : host::list_serial_ports(unreadable))
        std::puts(pc::escape_controls(host::format_serial_port(port)).c_str());
    std::fflush(stdout);
    for (const std::string& where : unreadable)
        print_stderr("--list-ports: cannot read " + where + ": ports may be missing");
    return unreadable.empty() ? 0 : 1;
}

// The directory of the record files: its paths must fit, and it must exist.
int use_state_dir(const std::string& dir) {
    if (SetRecFileDir(dir.c_str()) == 0) {
        print_stderr("--state-dir: " + dir + ": too long for the record files' paths (at most " +
                     std::to_string(kRecPathSize - 1) + " characters with the file name)");
        return kUsageStatus;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        print_stderr("--state-dir: " + dir + ": " + std::strerror(errno));
        return kHostFailureStatus;
    }
    if (!S_ISDIR(st.st_mode)) {
        print_stderr("--state-dir: " + dir + ": not a directory");
        return kHostFailureStatus;
    }
    return 0;
}

struct Run {
    app::Options options;
    sim::Settings simulator;
    bool batch = false;
    // Where the batch lines and the last line about the flash go: standard
    // error while the report takes standard output.
    std::FILE* lines = stdout;
    std::unique_ptr<host::TraceFile> trace;
    std::unique_ptr<host::ReportFile> report;  // with --report
    std::time_t start_time = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::array<host::PortChoice, host::kComPortCount> ports;
    std::string last_message;                 // for the report
    std::optional<std::string> port_failure;  // why the port could not be opened
    std::optional<std::string> file_sha256;   // of the data file as the loader read it
};

// Why the run cannot be on the simulated clock, "" when it can: the screen
// and the keys, a device and a network port all live in the host's time.
std::string simulated_clock_refusal(const Run& run) {
    if (!run.batch) {
        return "--sim=clock=simulated runs without a screen (the screen and the keys need the "
               "real clock): add --batch";
    }
    for (int com = 1; com <= host::kComPortCount; ++com) {
        const host::PortChoice& port = run.ports[static_cast<std::size_t>(com - 1)];
        if (port.kind == host::PortChoice::Kind::simulator) continue;
        return "--sim=clock=simulated: COM" + std::to_string(com) + " is " + port.path +
               ", not a simulated receiver, and a " +
               (port.kind == host::PortChoice::Kind::network ? "network port" : "device") +
               " needs the real clock (--com" + std::to_string(com) + "=sim puts one there)";
    }
    return "";
}

// What a run ended with, for its report: a host failure's reason, the
// signal, the program's closing message or else the last line it showed.
std::string end_message(int status, const std::optional<std::string>& failure,
                        const host::LastMessage& last) {
    if (failure) return *failure;
    if (status > kSignalStatusBase && status < kUsageStatus) {
        return "Ended by " + host::signal_name(status - kSignalStatusBase);
    }
    return last.message(host::cp437_to_utf8(ClosingMsg));
}

// Appends the run's line to the report file. A line that cannot be written
// is told, and a run that had succeeded then fails: its record is missing.
int write_report(Run& run, int status) {
    app::RunEnd end;
    end.start = run.start_time;
    end.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    end.status = status;
    end.message = run.last_message;
    end.detail = run.port_failure;
    end.file_sha256 = run.file_sha256;
    const std::string error =
        run.report->append(host::report_line(app::make_report(end, run.ports)));
    if (error.empty()) return status;
    print_stderr("--report: " + error);
    return status == 0 ? kHostFailureStatus : status;
}

// On the simulated clock the machine never blocks in the host's wait, where
// a signal is seen: it looks there, without blocking, at most once a
// millisecond of the host's time.
void look_at_host_now_and_then(pc::Machine& machine) {
    using std::chrono::steady_clock;
    machine.add_idle_hook([&machine, next = steady_clock::now()]() mutable {
        const steady_clock::time_point now = steady_clock::now();
        if (now < next || machine.host_wait() == nullptr) return;
        next = now + std::chrono::milliseconds(1);
        machine.host_wait()->wait(0);
    });
}

int run_program(Run& run, int argc, char** argv) {
    pc::Machine::Options machine_options;
    machine_options.clock =
        run.options.simulated_clock ? pc::ClockKind::simulated : pc::ClockKind::real;
    // Every wait of the program has its time-out: a limit only for a fault.
    machine_options.time_limit = kSimulatedTimeLimit;
    pc::Machine machine(machine_options);
    pc::Machine::set_current(&machine);
    if (run.options.simulated_clock) look_at_host_now_and_then(machine);

    // What the user must read on standard error: at once without a screen,
    // else once the terminal is restored.
    host::ClosingReport report(print_stderr);
    report.take_standard_error(machine);
    // The bytes checked and loaded, not the file as it stands at the end: it
    // may have changed since, or be gone.
    if (run.report) {
        machine.set_file_read_observer([&run](const char* data, std::size_t size) {
            run.file_sha256 = host::sha256_hex(data, size);
        });
    }
    if (run.trace) run.trace->set_failure_handler([&](const std::string& m) { report.add(m); });
    std::optional<std::string> failure;
    std::string failure_advice;  // what to try after it
    int status = 0;
    // Caught to the very end: a signal that comes while the program ends
    // (another Ctrl-C, a second SIGTERM) must not kill it before the last
    // lines and the report line are out.
    // Without it (no descriptor left for its pipe) nothing else is tried.
    std::optional<host::SignalGuard> signals;
    try {
        signals.emplace(machine);
    } catch (const std::exception& error) {
        failure = error.what();
        status = kHostFailureStatus;
        run.last_message = *failure;
    }
    if (signals) {
        std::unique_ptr<host::TerminalView> view;
        std::unique_ptr<host::ClearedLines> cleared;
        report.hold_while([&view] { return view && view->active(); });

        host::ComPorts::Options port_options;
        port_options.simulator = run.simulator;
        port_options.trace = run.trace ? &run.trace->stream() : nullptr;
        // A device that cannot be opened, a network port's notices.
        port_options.report = [&](const std::string& message) { report.add(message); };
        host::ComPorts ports(machine, run.ports, std::move(port_options));

        host::LastMessage last;
        std::unique_ptr<host::BatchOutput> batch;
        if (run.batch) {
            batch = std::make_unique<host::BatchOutput>(
                machine, [&last, out = run.lines](const std::string& line) {
                    std::fputs(line.c_str(), out);
                    std::fputc('\n', out);
                    std::fflush(out);
                    last.line(line);
                });
            DirectLoad = 1;
        } else {
            view = std::make_unique<host::TerminalView>(machine);
            // The screen shows the lines; the report still needs the last one.
            cleared = std::make_unique<host::ClearedLines>(
                machine, [&last](const std::string& line) { last.line(line); });
        }

        try {
            status = loader_main(argc, argv);
            if (status == -1) status = kUsageStatus;
        } catch (const pc::ProgramExit& exit) {
            status = exit.status;
        } catch (const host::DeviceFailure& error) {
            failure = error.what();
            status = kHostFailureStatus;
            const int com = RunConfig.CommPort;
            if (com >= 1 && com <= host::kComPortCount) {
                failure_advice = host::device_advice(
                    error, run.ports[static_cast<std::size_t>(com - 1)].path, com);
            }
        } catch (const std::exception& error) {
            failure = error.what();
            status = kHostFailureStatus;
        }
        if (batch && !failure) {
            std::vector<std::string> closing;
            for (int i = 0; i < ClosingLineCount(); ++i) closing.emplace_back(ClosingLine(i));
            batch->finish(closing);
        }
        // A fatal end cleared the screen: its reasons would go with it.
        if (status != 0 && cleared) {
            for (const std::string& line : cleared->taken_away()) report.add(line);
        }
        // The view goes first, restoring the terminal; then the ports.
        view.reset();
        batch.reset();
        cleared.reset();
        run.last_message = end_message(status, failure, last);
        run.port_failure = ports.open_failure(RunConfig.CommPort);
        if (!failure) {
            for (const std::string& line : app::run_advice(status, run.ports)) report.add(line);
        }
        std::fflush(stdout);
        report.release();
    }
    if (run.trace) run.trace->close();
    if (failure) report.add(*failure);
    if (!failure_advice.empty()) report.add(failure_advice);
    // A signal, or a failure of the host's side (a device unplugged, a
    // connection lost), ends the program from inside its waits, past the last
    // screen: what the load left in the receiver is told here, last.
    if (status >= 128 || failure) {
        if (const char* state = FlashStateMsg()) {
            std::fputs(state, run.lines);
            std::fputc('\n', run.lines);
        }
        std::fflush(run.lines);
    }
    if (run.report) status = write_report(run, status);
    pc::Machine::set_current(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (!host::prepare_platform()) return kHostFailureStatus;  // nowhere to tell it
    Run run;
    run.start_time = std::time(nullptr);
    run.options = app::take_long_options(argc, argv);
    if (!run.options.error.empty()) {
        print_stderr(run.options.error);
        print_usage(stderr);
        return kUsageStatus;
    }
    if (run.options.help) {
        print_usage(stdout);
        return 0;
    }
    if (run.options.version) {
        print_version();
        return 0;
    }
    if (run.options.list_ports) return list_ports();
    if (run.options.state_dir) {
        if (const int status = use_state_dir(*run.options.state_dir)) return status;
    }
    if (run.options.sim && !run.options.sim->empty()) {
        const std::string error = sim::parse_settings(*run.options.sim, run.simulator);
        if (!error.empty()) {
            print_stderr("--sim: " + error);
            return kUsageStatus;
        }
    }
    run.batch = run.options.batch || !host::TerminalView::terminal_available();
    host::PortRequests requests;
    requests.option = run.options.com;
    requests.sim_all = run.options.sim.has_value();
    run.ports = host::map_com_ports(
        requests, [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    if (run.options.simulated_clock) {
        if (const std::string refused = simulated_clock_refusal(run); !refused.empty()) {
            print_stderr(refused);
            return kUsageStatus;
        }
    }
    if (!run.batch) {
        // Before anything is opened: the screen could not be drawn, nor a key read.
        const std::string reason = host::unusable_terminal_reason();
        if (!reason.empty()) {
            print_stderr(reason + "; use --batch to run without a screen");
            return kHostFailureStatus;
        }
    }
    if (run.options.report) {
        // Opened now: a report that cannot be kept stops the run before it starts.
        run.report = std::make_unique<host::ReportFile>();
        if (*run.options.report == host::kReportToStandardOutput) run.lines = stderr;
        const std::string error = run.report->open(*run.options.report);
        if (!error.empty()) {
            print_stderr("--report: " + error);
            return kHostFailureStatus;
        }
    }
    if (run.options.trace) {
        try {
            run.trace = std::make_unique<host::TraceFile>(*run.options.trace);
        } catch (const std::runtime_error& error) {
            print_stderr(std::string("--trace: ") + error.what());
            return kHostFailureStatus;
        }
    }
    if (run.options.expect_checksum) ExpectedChkSum = *run.options.expect_checksum;
    ChkSumQueryOnly = run.options.query_checksum ? 1 : 0;
    if (run.options.record_bytes) RecordBytes = *run.options.record_bytes;
    return run_program(run, argc, argv);
}
