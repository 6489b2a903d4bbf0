/*
 * Records the traffic between a UART and its inner line while passing each call on. Bytes from
 * transmit and receive gather in two separate buffers, one per direction, and become text when a
 * line ends, the direction falls quiet or flush is called. Changes of settings, modem lines or
 * break flush both buffers first, so bytes sent under the old state stand above the change in the
 * trace. The machine's clock supplies the time stamps, and one scheduled event at a time looks for
 * silence.
 */
#include "host/serial/trace_line.h"

#include <cstdio>

namespace host {

namespace {

char parity_letter(pc::Parity parity) {
    switch (parity) {
        case pc::Parity::none:
            return 'N';
        case pc::Parity::odd:
            return 'O';
        case pc::Parity::even:
            return 'E';
        case pc::Parity::mark:
            return 'M';
        case pc::Parity::space:
            return 'S';
    }
    return '?';
}

std::string hex_and_text(const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    std::string text;
    char buffer[8];
    for (std::uint8_t b : bytes) {
        // The buffer is empty only for the first byte, which therefore gets no leading space; 24
        // 0D comes out as 24 0D, two spaces, then "$\r" in quotes.
        std::snprintf(buffer, sizeof buffer, hex.empty() ? "%02X" : " %02X", b);
        hex += buffer;
        if (b == '\r') {
            text += "\\r";
        } else if (b == '\n') {
            text += "\\n";
        } else if (b == '"' || b == '\\') {
            text += '\\';
            text += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", b);
            text += buffer;
        }
    }
    return hex + "  \"" + text + "\"";
}

}  // namespace

std::string settings_text(const pc::LineSettings& s) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%lu %u%c%u", static_cast<unsigned long>(s.baud),
                  static_cast<unsigned>(s.data_bits), parity_letter(s.parity),
                  static_cast<unsigned>(s.stop_bits));
    return buffer;
}

TraceLine::TraceLine(pc::Machine& machine, pc::SerialLine& inner, std::ostream& out,
                     std::string name)
    : machine_(machine),
      inner_(inner),
      out_(out),
      name_(std::move(name)),
      self_(std::make_shared<TraceLine*>(this)) {}

// The flush writes to out_ and the cancel calls the machine, so both must still exist here.
TraceLine::~TraceLine() {
    machine_.cancel(quiet_event_);
    flush();
}

void TraceLine::write_header(std::ostream& out) {
    out << "# kxloader trace: seconds since start, port, TX sent by the PC, RX received,\n"
           "# -- a line change; [rate format modem lines] at the first byte, the bytes in\n"
           "# hex, then as text\n";
    out.flush();
}

// Detaching with null also detaches this object from the inner line.
void TraceLine::attach(pc::LineReceiver* receiver) {
    uart_ = receiver;
    inner_.attach(receiver != nullptr ? static_cast<pc::LineReceiver*>(this) : nullptr);
}

void TraceLine::set_settings(const pc::LineSettings& settings) {
    // The flag gets the first settings written even when they equal the defaults in settings_.
    // Repeated settings leave no trace line but still reach the inner line.
    if (!have_settings_ || settings != settings_) {
        flush();
        have_settings_ = true;
        settings_ = settings;
        write_change("settings " + settings_text(settings));
    }
    inner_.set_settings(settings);
}

void TraceLine::set_modem_lines(const pc::ModemLines& lines) {
    if (!have_modem_ || lines != modem_) {
        flush();
        have_modem_ = true;
        modem_ = lines;
        write_change(std::string("DTR=") + (lines.dtr ? "1" : "0") +
                     " RTS=" + (lines.rts ? "1" : "0"));
    }
    inner_.set_modem_lines(lines);
}

void TraceLine::set_break(bool on) {
    // There is no first-call flag here: break_ starts false, so an initial "off" is not written.
    if (on != break_) {
        flush();
        break_ = on;
        write_change(on ? "break on" : "break off");
    }
    inner_.set_break(on);
}

void TraceLine::transmit(std::uint8_t byte) {
    // Recorded before forwarding, so that anything the inner line delivers during the call is
    // traced after this byte.
    add(tx_, byte);
    inner_.transmit(byte);
}

void TraceLine::receiver_ready() {
    inner_.receiver_ready();
}

bool TraceLine::can_receive() const {
    return uart_ != nullptr && uart_->can_receive();
}

void TraceLine::receive(std::uint8_t byte) {
    add(rx_, byte);
    if (uart_ != nullptr) uart_->receive(byte);
}

// TX goes out before RX even if the RX bytes began earlier, so the stamps in the trace can step
// backwards.
void TraceLine::flush() {
    write_bytes(tx_);
    write_bytes(rx_);
}

void TraceLine::note(const std::string& what) {
    flush();
    write_change(what);
}

void TraceLine::add(Pending& pending, std::uint8_t byte) {
    const pc::Nanos now = machine_.now();
    // A late byte closes the old line itself instead of relying on the quiet check, and then
    // starts a new one with its own time and state.
    if (!pending.bytes.empty() && now - pending.last >= kQuietGap) write_bytes(pending);
    if (pending.bytes.empty()) {
        pending.start = now;
        pending.state = state_text();
    }
    pending.bytes.push_back(byte);
    pending.last = now;
    if (byte == '\n' || pending.bytes.size() >= kMaxLineBytes) {
        write_bytes(pending);
    } else {
        watch_quiet();
    }
}

void TraceLine::write_bytes(Pending& pending) {
    if (pending.bytes.empty()) return;
    out_ << stamp(pending.start) << ' ' << name_ << ' ' << pending.direction << " ["
         << pending.state << "] " << hex_and_text(pending.bytes) << '\n';
    out_.flush();
    pending.bytes.clear();
}

void TraceLine::write_change(const std::string& what) {
    out_ << stamp(machine_.now()) << ' ' << name_ << " -- " << what << '\n';
    out_.flush();
}

// One check at a time: it writes out a direction that has been quiet long
// enough and looks again later for one that is still gathering.
void TraceLine::watch_quiet() {
    // A nonzero id means a check is already pending, and that one serves both directions.
    if (quiet_event_ != 0) return;
    std::weak_ptr<TraceLine*> weak = self_;
    quiet_event_ = machine_.schedule_after(kQuietGap, [weak] {
        if (auto self = weak.lock()) (*self)->on_quiet_check();
    });
}

void TraceLine::on_quiet_check() {
    // Cleared first, because watch_quiet would otherwise return without scheduling the next check.
    quiet_event_ = 0;
    const pc::Nanos now = machine_.now();
    for (Pending* p : {&tx_, &rx_}) {
        if (!p->bytes.empty() && now - p->last >= kQuietGap) write_bytes(*p);
    }
    // The next check comes a full gap later, so a line can wait longer than kQuietGap: with bytes
    // at 0 and 60 ms, the check at 100 ms sees 40 ms of silence and the one at 200 ms writes them.
    if (!tx_.bytes.empty() || !rx_.bytes.empty()) watch_quiet();
}

std::string TraceLine::state_text() const {
    std::string text = have_settings_ ? settings_text(settings_) : "? 8N1";
    text += modem_.dtr ? " DTR=1" : " DTR=0";
    text += modem_.rts ? " RTS=1" : " RTS=0";
    if (break_) text += " BREAK";
    return text;
}

std::string TraceLine::stamp(pc::Nanos t) const {
    char buffer[32];
    // The remainder is cut, not rounded, to microseconds: 1512345678 ns gives 1.512345, padded on
    // the left.
    std::snprintf(buffer, sizeof buffer, "%6lld.%06lld", static_cast<long long>(t / pc::kSecond),
                  static_cast<long long>(t % pc::kSecond / 1000));
    return buffer;
}

}  // namespace host
