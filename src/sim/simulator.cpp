#include "sim/simulator.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

constexpr std::uint16_t kCrcFault = 0x5A5A;

// Seconds with six decimals; anything below a microsecond is cut off, not rounded.
std::string time_text(pc::Nanos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(t / pc::kSecond),
                  static_cast<long long>(t % pc::kSecond / pc::kMicrosecond));
    return buf;
}

// The parity letter is picked by the enum's numeric value, so this table must keep the enum's
// order.
std::string settings_text(const pc::LineSettings& s) {
    static const char parity[] = {'N', 'O', 'E', 'M', 'S'};
    return std::to_string(s.baud) + " " + std::to_string(s.data_bits) +
           parity[static_cast<int>(s.parity)] + std::to_string(s.stop_bits);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string TranscriptEntry::text() const {
    if (direction == Direction::event) return std::string(bytes.begin(), bytes.end());
    return describe_frame(bytes);
}

Simulator::Simulator(pc::Machine& machine, const Settings& settings)
    : machine_(machine),
      settings_(settings),
      self_(std::make_shared<Simulator*>(this)),
      prng_(settings.seed),
      adapter_(AdapterOptions{settings.adapter_start_baud(), settings.ir_answer, settings.pty,
                              settings.any_rate,
                              static_cast<pc::Nanos>(settings.gap_ms) * pc::kMillisecond},
               [this](const std::string& text) { note(text); }),
      receiver_(settings, *this),
      line_faults_(settings.drop_ppm != 0 || settings.noise_ppm != 0),
      latency_(static_cast<pc::Nanos>(settings.latency_ms) * pc::kMillisecond) {
    update_straight();
    note("start: " + state_text());
}

Simulator::~Simulator() = default;

void Simulator::attach(pc::LineReceiver* receiver) {
    pc_ = receiver;
    uart_ = dynamic_cast<pc::Uart*>(receiver);
    update_straight();
    // Bytes that were waiting are offered to the new port, or dropped if it is null.
    deliver();
}

void Simulator::set_settings(const pc::LineSettings& settings) {
    const bool changed = settings != pc_settings_;
    pc_settings_ = settings;
    update_straight();
    if (changed) note_settings();
}

// A far end may change the settings as fast as it can ask (a pty's
// tcsetattr, RFC 2217's SET-BAUDRATE), far faster than a UART is set up:
// the changes are noted kSettingsNotesPerSecond a second at most, so that a
// flood of them cannot fill the log; the rest are counted, and the count is
// noted a second after the window opened, with the settings they left.
void Simulator::note_settings() {
    const pc::Nanos at = now();
    if (at - settings_window_ >= pc::kSecond) {
        settings_window_ = at;
        settings_noted_ = 0;
    }
    if (settings_noted_ < kSettingsNotesPerSecond) {
        ++settings_noted_;
        note("pc: " + settings_text(pc_settings_));
        return;
    }
    if (settings_unnoted_++ > 0) return;
    after(settings_window_ + pc::kSecond - at, [this] {
        note("pc: " + std::to_string(settings_unnoted_) +
             " more setting changes, too fast to note each; now " + settings_text(pc_settings_));
        settings_unnoted_ = 0;
    });
}

void Simulator::set_modem_lines(const pc::ModemLines& lines) {
    modem_ = lines;
    update_lines();
}

void Simulator::set_break(bool on) {
    break_ = on;
    update_lines();
}

void Simulator::update_lines() {
    adapter_.set_lines(modem_.dtr, modem_.rts, break_);
    update_straight();
}

void Simulator::update_straight() {
    const bool straight = !line_faults_ && adapter_.passes_all() && pc_at(adapter_.baud());
    straight_baud_ = straight ? adapter_.baud() : 0;
    to_pc_straight_baud_ =
        !line_faults_ && latency_ == 0 && pc_ != nullptr && pc_at(adapter_.baud()) ? adapter_.baud()
                                                                                   : 0;
}

void Simulator::transmit(std::uint8_t byte) {
    ++from_pc_;
    // Most bytes pass straight through: no line faults to draw, the adapter
    // transparent, the PC, the adapter and the receiver's port at one rate.
    if (straight_baud_ == receiver_.hearing_baud()) {
        receiver_.take(byte, machine_.now());
        return;
    }
    transmit_in_full(byte);
}

// A byte lost on the line does not reach the adapter, and a changed one reaches it changed. The
// rates are compared after the adapter has acted on the byte, so if that alters its rate, the new
// one counts.
void Simulator::transmit_in_full(std::uint8_t byte) {
    if (!line_faults(byte)) return;
    const pc::Nanos at = machine_.now();
    const Adapter::Result r = adapter_.from_pc(byte, pc_settings_, at);
    update_straight();
    if (r.answer >= 0) {
        const char answer = static_cast<char>(r.answer);
        send_to_pc(std::string_view(&answer, 1), Adapter::kCommandBaud, false, 0);
    }
    if (!r.forward) return;
    // Each link can lose or garble the byte on its own: first PC to adapter, then adapter to
    // receiver port. mismatch returns false for a lost byte.
    if (!pc_at(adapter_.baud()) && !mismatch(byte)) return;
    if (adapter_.baud() != receiver_.port_baud(settings_.port) && !mismatch(byte)) return;
    receiver_.hear(byte, at);
}

void Simulator::receiver_ready() {
    if (!pending_.empty()) deliver();
}

// The callback is tied to the simulator by a weak pointer: once self_ is gone with the simulator,
// lock fails and fn is skipped instead of running on a destroyed object.
void Simulator::after(pc::Nanos delay, std::function<void()> fn) {
    std::weak_ptr<Simulator*> self = self_;
    machine_.schedule_after(delay, [self, fn = std::move(fn)] {
        if (self.lock()) fn();
    });
}

void Simulator::reply(std::string_view body, SentenceKind to) {
    // The receiver's replies leave through a transmit buffer of its own. Asked
    // faster than they leave (queries shorter than their answers, back to
    // back), it drops a reply that finds the buffer full instead of falling
    // ever further behind: what waits for the wire stays bounded, and so
    // does how late the answer to the next query comes.
    if (wire_bytes_.size() - wire_next_ + body.size() + kFrameOverhead > kTransmitBuffer) {
        if (replies_dropped_++ == 0)
            note("transmit buffer full: reply to " + std::string(kind_name(to)) + " dropped");
        return;
    }
    if (replies_dropped_ > 0) {
        note(std::to_string(replies_dropped_) + " replies dropped: the transmit buffer was full");
        replies_dropped_ = 0;
    }
    const bool corrupt = settings_.bad_crc.acts(bad_crc_seen_, to);
    pc::Nanos delay = static_cast<pc::Nanos>(settings_.reply_ms) * pc::kMillisecond;
    if (settings_.late.acts(late_seen_, to)) {
        delay += static_cast<pc::Nanos>(settings_.late_ms) * pc::kMillisecond;
        note("fault: reply to " + std::string(kind_name(to)) + " late by " +
             std::to_string(settings_.late_ms) + " ms");
    }
    if (corrupt) note("fault: reply to " + std::string(kind_name(to)) + " with a wrong CRC");
    // Replies repeat (every record is answered with ACK): a body framed just
    // as last time is not framed again.
    if (frame_.empty() || body != framed_body_ || corrupt != framed_corrupt_) {
        framed_body_.assign(body);
        framed_corrupt_ = corrupt;
        frame_.clear();
        append_frame(frame_, body, corrupt ? kCrcFault : 0);
    }
    const pc::Nanos start = std::max(now() + delay, wire_free_);
    const pc::Nanos end = send_to_pc(frame_, receiver_.port_baud(settings_.port), true, delay);
    record(start, end, Direction::to_pc, to, corrupt ? FrameStatus::bad_crc : FrameStatus::ok,
           bytes_of(frame_));
}

void Simulator::heard(const SentenceFramer::Frame& frame, const Sentence& sentence) {
    record(frame.start, frame.end, Direction::to_receiver, sentence.kind, sentence.status,
           frame.bytes);
}

void Simulator::note(const std::string& text) {
    record(now(), now(), Direction::event, SentenceKind::unknown, FrameStatus::ok, bytes_of(text));
}

void Simulator::record(pc::Nanos start, pc::Nanos end, Direction direction, SentenceKind kind,
                       FrameStatus status, std::span<const std::uint8_t> bytes) {
    // Entries stand in the order they were recorded, not by time. A reply is entered when it is
    // queued, with times that can lie ahead, so an event noted before its first byte starts is
    // listed after it.
    transcript_.push_back({start, end, direction, kind, status, transcript_bytes_.store(bytes)});
}

pc::Nanos Simulator::send_to_pc(std::string_view bytes, std::uint32_t baud, bool via_adapter,
                                pc::Nanos delay) {
    // The later of the delay and the free wire decides, so runs do not overlap: with the wire busy
    // for 5 ms more and a delay of 2 ms, the first byte starts in 5 ms.
    const pc::Nanos start = std::max(now() + delay, wire_free_);
    wire_free_ = start;
    if (bytes.empty()) return start;
    // Each character's arrival takes its turn among the machine's events as
    // if it were scheduled now, one after the other.
    const Run run{start, machine_.reserve_sequence(bytes.size()), baud, via_adapter, bytes.size()};
    runs_.push_back(run);
    wire_bytes_.insert(wire_bytes_.end(), bytes.begin(), bytes.end());
    // An armed timer belongs to an earlier run; next_run reaches this one in its turn.
    if (!wire_timer_.armed()) arm_wire();
    wire_free_ = run.arrival(run.count - 1);
    to_pc_ += bytes.size();
    return wire_free_;
}

void Simulator::arm_wire() {
    front_ = runs_[run_head_];
    wire_timer_.arm(front_.arrival(0), front_.first);
}

void Simulator::next_run() {
    run_arrived_ = 0;
    if (++run_head_ < runs_.size()) {
        // A wire that never empties would keep every run it ever carried:
        // what has arrived goes once it is the greater part.
        if (run_head_ >= kRunsKeptAtMost && 2 * run_head_ >= runs_.size()) {
            runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(run_head_));
            wire_bytes_.erase(wire_bytes_.begin(),
                              wire_bytes_.begin() + static_cast<std::ptrdiff_t>(wire_next_));
            run_head_ = 0;
            wire_next_ = 0;
        }
        arm_wire();
        return;
    }
    runs_.clear();  // the wire is empty
    wire_bytes_.clear();
    run_head_ = 0;
    wire_next_ = 0;
}

// The front character has arrived; the deadline moves on to the next.
void Simulator::next_on_wire() {
    const std::uint8_t byte = wire_bytes_[wire_next_++];
    // Copied out first, because next_run can replace front_ with a run of another rate. The queue
    // moves on before the byte is handed over, so anything sent in response finds it in order.
    const std::uint32_t baud = front_.baud;
    const bool via_adapter = front_.via_adapter;
    if (++run_arrived_ < front_.count) {
        wire_timer_.arm(front_.arrival(run_arrived_), front_.first + run_arrived_);
    } else {
        next_run();
    }
    // Most characters arrive at the rates they were sent at, with no line
    // faults to draw and nothing ahead of them: offered at once, a refused
    // one waits for receiver_ready().
    if (via_adapter && baud == to_pc_straight_baud_ && pending_.empty()) {
        if (!offer_to_pc(byte)) pending_.push_back(byte);
        return;
    }
    arrive(byte, baud, via_adapter);
}

void Simulator::arrive(std::uint8_t byte, std::uint32_t baud, bool via_adapter) {
    if (!line_faults(byte)) return;
    // From the receiver the character crosses the IR link into the adapter
    // and leaves it at the adapter's rate; the adapter's own answer leaves at
    // its command rate.
    const std::uint32_t out_baud = via_adapter ? adapter_.baud() : baud;
    if (via_adapter && baud != adapter_.baud() && !mismatch(byte)) return;
    if (!pc_at(out_baud) && !mismatch(byte)) return;
    to_pc_port(byte);
}

void Simulator::to_pc_port(std::uint8_t byte) {
    if (latency_ == 0) {
        pending_.push_back(byte);
        deliver();
        return;
    }
    held_.push_back(byte);
    if (held_.size() == 1) latency_timer_.arm(machine_.now() + latency_);
    if (held_.size() >= Settings::kUsbPacketBytes) release_held();
}

void Simulator::release_held() {
    latency_timer_.disarm();
    pending_.insert(pending_.end(), held_.begin(), held_.end());
    held_.clear();
    deliver();
}

void Simulator::deliver() {
    if (pc_ == nullptr) {
        pending_.clear();  // no UART on this end of the cable
        pending_head_ = 0;
        return;
    }
    while (pending_head_ < pending_.size() && pc_->can_receive()) {
        const std::uint8_t byte = pending_[pending_head_++];
        // Emptied before the hand-over, so a call that comes back here during receive does not see
        // the byte again. It also keeps pending_.empty() a true test for waiting bytes, which
        // next_on_wire and receiver_ready rely on.
        if (pending_head_ == pending_.size()) {
            pending_.clear();
            pending_head_ = 0;
        }
        pc_->receive(byte);
    }
}

// One draw serves both choices: bit 0 decides between lost and garbled, and bits 8 to 15 become
// the new byte, which may by chance equal the old one.
bool Simulator::mismatch(std::uint8_t& byte) {
    const std::uint64_t r = prng_.next();
    if (r & 1) {
        ++lost_;
        return false;
    }
    byte = static_cast<std::uint8_t>(r >> 8);
    ++garbled_;
    return true;
}

bool Simulator::line_faults(std::uint8_t& byte) {
    if (prng_.chance_ppm(settings_.drop_ppm)) {
        ++lost_;
        return false;
    }
    if (!prng_.chance_ppm(settings_.noise_ppm)) return true;
    const std::uint64_t r = prng_.next();
    if (r & 1) {
        ++lost_;
        return false;
    }
    // Any other byte: one in 255 for each.
    byte = static_cast<std::uint8_t>(byte ^ (1 + (r >> 8) % 255));
    ++garbled_;
    return true;
}

std::string Simulator::transcript_text() const {
    std::string out;
    for (const auto& e : transcript_) {
        const char* arrow = e.direction == Direction::to_receiver ? " PC> "
                            : e.direction == Direction::to_pc     ? " <RX "
                                                                  : " --  ";
        out += time_text(e.start) + arrow + e.text();
        // A reply corrupted on purpose is marked too, since reply records it as bad_crc.
        if (e.status != FrameStatus::ok) out += " [" + std::string(status_name(e.status)) + "]";
        out += '\n';
    }
    return out;
}

// The constructor calls this for its first note, so it may rely only on members its initialisers
// have set up.
std::string Simulator::state_text() const {
    std::string out =
        std::string("program=") + (receiver_.program() == Program::application ? "app" : "boot");
    if (receiver_.busy()) out += "(busy)";
    out += std::string(" port=") + port_letter(receiver_.program_port()) +
           " baud=" + std::to_string(receiver_.port_baud(receiver_.program_port())) +
           " adapter=" + std::to_string(adapter_.baud()) +
           " pc=" + std::to_string(pc_settings_.baud);
    return out;
}

}  // namespace sim
