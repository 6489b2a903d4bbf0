/*
 * Plays the far end of a serial line from a script, with every action timed by the machine's
 * clock. Scripted bytes wait in a queue ordered by due time, and each batch books a machine event
 * that tries to hand over what is due. A try stops when the receiver is full, the front byte is
 * not yet due or pacing holds it back; a later event, receiver_ready() or attach() starts it
 * again. In the other direction, whatever the UART does is logged with the time and the settings
 * in force.
 */
#include "support/test_line.h"

#include <algorithm>
#include <cstdio>

#include "pc/uart.h"

namespace pc {

TestLine::TestLine(Machine& machine) : machine_(machine) {}

TestLine::~TestLine() {
    // Pending events hold a pointer to this object, so they are cancelled before it goes away.
    // Those that have fired removed themselves from the map.
    for (const auto& [token, id] : scheduled_) machine_.cancel(id);
    scheduled_.clear();
    if (receiver_ == nullptr) return;
    // Take our UART off the machine so it never calls a dead line.
    for (int com = 1; com <= 4; ++com) {
        // The line keeps no port number, so it looks for the port whose UART is the receiver
        // attached here.
        Uart* uart = machine_.uart(com);
        if (uart != nullptr && static_cast<LineReceiver*>(uart) == receiver_) {
            machine_.detach_serial_line(com);
            break;
        }
    }
}

void TestLine::deliver_at(Nanos t, std::initializer_list<std::uint8_t> bytes) {
    enqueue(t, bytes.begin(), bytes.size());
}

void TestLine::deliver_at(Nanos t, const std::vector<std::uint8_t>& bytes) {
    enqueue(t, bytes.data(), bytes.size());
}

void TestLine::deliver_at(Nanos t, std::string_view bytes) {
    // The view's length sets the count, so zero bytes inside it are delivered too.
    enqueue(t, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void TestLine::deliver_after(Nanos delay, std::initializer_list<std::uint8_t> bytes) {
    deliver_at(machine_.now() + delay, bytes);
}

void TestLine::deliver_after(Nanos delay, const std::vector<std::uint8_t>& bytes) {
    deliver_at(machine_.now() + delay, bytes);
}

void TestLine::deliver_after(Nanos delay, std::string_view bytes) {
    deliver_at(machine_.now() + delay, bytes);
}

void TestLine::drop_waiting() {
    // Events already booked stay booked; they find the queue empty and do nothing.
    waiting_.clear();
}

void TestLine::enqueue(Nanos t, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    t = std::max(t, machine_.now());
    // upper_bound puts the batch behind bytes with the same due time. With bytes due at 10, 20 and
    // 30, a batch for 20 goes in just before the 30.
    auto pos = std::upper_bound(waiting_.begin(), waiting_.end(), t,
                                [](Nanos due, const Waiting& w) { return due < w.due; });
    std::vector<Waiting> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) items.push_back({t, bytes[i]});
    waiting_.insert(pos, items.begin(), items.end());
    schedule_try(t);
}

void TestLine::schedule_try(Nanos t) {
    // The callback needs a key to erase its own entry, but the event id exists only once
    // schedule_at() has returned, hence the separate token.
    const std::uint64_t token = next_token_++;
    scheduled_[token] = machine_.schedule_at(t, [this, token] {
        scheduled_.erase(token);
        try_deliver();
    });
}

void TestLine::try_deliver() {
    while (!waiting_.empty() && receiver_ != nullptr && receiver_->can_receive()) {
        const Nanos now = machine_.now();
        if (waiting_.front().due > now) return;  // its own event comes later
        // With a wire time of 1041666 ns, two bytes due at 0 go in at 0 and at 1041666: the second
        // try books an event for next_free_ and leaves.
        if (paced_ && next_free_ > now) {
            schedule_try(next_free_);
            return;
        }
        // The byte leaves the queue and next_free_ moves on before receive() runs, so a call back
        // into receiver_ready() from there can't deliver it twice.
        const std::uint8_t byte = waiting_.front().byte;
        waiting_.pop_front();
        next_free_ = now + Uart::wire_time(settings_);
        Event e{Event::rx};
        e.byte = byte;
        e.line_settings = settings_;
        record(e);
        receiver_->receive(byte);
    }
}

void TestLine::record(Event event) {
    // Callers leave the time unset; it is stamped here.
    event.time = machine_.now();
    events_.push_back(event);
}

void TestLine::attach(LineReceiver* receiver) {
    receiver_ = receiver;
    // Not from inside the UART's constructor: bytes already due go in at the next event.
    if (receiver_ != nullptr && !waiting_.empty()) schedule_try(machine_.now());
}

void TestLine::set_settings(const LineSettings& settings) {
    settings_ = settings;
    Event e{Event::settings};
    e.line_settings = settings;
    record(e);
}

void TestLine::set_modem_lines(const ModemLines& lines) {
    modem_ = lines;
    Event e{Event::modem};
    e.modem_lines = lines;
    record(e);
}

void TestLine::set_break(bool on) {
    break_ = on;
    Event e{Event::brk};
    e.on = on;
    record(e);
}

void TestLine::transmit(std::uint8_t byte) {
    Event e{Event::tx};
    e.byte = byte;
    e.line_settings = settings_;
    record(e);
    // Both logs are filled before the callback, so a script can already see this character in
    // sent().
    sent_.push_back({machine_.now(), byte, settings_});
    if (on_transmit) on_transmit(*this, byte);
}

void TestLine::receiver_ready() {
    try_deliver();
}

std::vector<std::uint8_t> TestLine::sent_bytes() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(sent_.size());
    for (const Sent& s : sent_) bytes.push_back(s.byte);
    return bytes;
}

std::string TestLine::sent_string() const {
    std::string text;
    text.reserve(sent_.size());
    for (const Sent& s : sent_) text.push_back(static_cast<char>(s.byte));
    return text;
}

void TestLine::clear_log() {
    events_.clear();
    sent_.clear();
}

std::string TestLine::describe(const LineSettings& settings) {
    // Indexed by the parity's numeric value, so the letters must keep the order of that
    // enumeration.
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    char text[48];
    std::snprintf(text, sizeof text, "%u %u%c%u", static_cast<unsigned>(settings.baud),
                  static_cast<unsigned>(settings.data_bits),
                  kParity[static_cast<int>(settings.parity)],
                  static_cast<unsigned>(settings.stop_bits));
    return text;
}

std::string TestLine::describe(const Event& event) {
    // The longest text is a settings event: with 32-bit fields it needs at most 83 characters and
    // the terminator.
    char text[96];
    const long long t = static_cast<long long>(event.time);
    switch (event.kind) {
        case Event::settings:
            std::snprintf(text, sizeof text, "%lld settings %s (divisor %u)", t,
                          describe(event.line_settings).c_str(),
                          static_cast<unsigned>(event.line_settings.divisor));
            break;
        case Event::modem:
            std::snprintf(text, sizeof text, "%lld modem dtr=%d rts=%d", t,
                          event.modem_lines.dtr ? 1 : 0, event.modem_lines.rts ? 1 : 0);
            break;
        case Event::brk:
            std::snprintf(text, sizeof text, "%lld break %s", t, event.on ? "on" : "off");
            break;
        case Event::tx:
        case Event::rx:
            std::snprintf(text, sizeof text, "%lld %s %02X %s", t,
                          event.kind == Event::tx ? "tx" : "rx", static_cast<unsigned>(event.byte),
                          describe(event.line_settings).c_str());
            break;
    }
    return text;
}

std::string TestLine::trace() const {
    std::string text;
    for (const Event& e : events_) {
        text += describe(e);
        text += '\n';
    }
    return text;
}

}  // namespace pc
