/*
 * Keeps transmitted bytes and line changes in one ordered output queue, and holds received bytes
 * until the UART takes them. Bytes gather in the queue's last item, while a change gets its own
 * item and asks for a flush at once. Once failed_ is set, the UART's calls do nothing except
 * record a new receiver.
 */
#include "host/serial/queued_serial_line.h"

#include <utility>

namespace host {

void QueuedSerialLine::set_note_handler(NoteHandler handler) {
    note_handler_ = std::move(handler);
    // An empty handler leaves the early notes stored for the next one.
    if (!note_handler_) return;
    for (const std::string& text : early_notes_) note_handler_(text);
    early_notes_.clear();
}

void QueuedSerialLine::note(const std::string& text) {
    if (note_handler_) {
        note_handler_(text);
    } else {
        early_notes_.push_back(text);
    }
}

void QueuedSerialLine::attach(pc::LineReceiver* receiver) {
    receiver_ = receiver;
    if (!failed_) deliver();
}

void QueuedSerialLine::set_settings(const pc::LineSettings& settings) {
    // Divisor 0 stops the UART's bit clock: nothing is sent, nothing to set.
    if (failed_ || settings.divisor == 0) return;
    Change change{Change::settings};
    change.line_settings = settings;
    queue_change(change);
}

void QueuedSerialLine::set_modem_lines(const pc::ModemLines& lines) {
    if (failed_) return;
    Change change{Change::modem};
    change.modem_lines = lines;
    queue_change(change);
}

void QueuedSerialLine::set_break(bool on) {
    if (failed_) return;
    Change change{Change::brk};
    change.on = on;
    queue_change(change);
}

void QueuedSerialLine::transmit(std::uint8_t byte) {
    if (failed_) return;
    // A byte never joins an item ahead of a change: 3 bytes, a change and 2 bytes make three
    // items.
    if (out_.empty() || out_.back().is_change) out_.emplace_back();
    std::vector<std::uint8_t>& bytes = out_.back().bytes;
    bytes.push_back(byte);
    // While a write waits for the device, its completion goes on.
    if (!output_blocked() && bytes.size() >= kFlushThreshold) flush();
}

void QueuedSerialLine::receiver_ready() {
    if (failed_) return;
    // Delivering first makes room in the input queue before more input is looked for.
    deliver();
    watch_input();
}

std::size_t QueuedSerialLine::pending_output() const {
    std::size_t n = 0;
    for (const OutItem& item : out_) n += item.bytes.size();
    return n;
}

void QueuedSerialLine::queue_change(const Change& change) {
    OutItem item;
    item.is_change = true;
    item.change = change;
    out_.push_back(std::move(item));
    flush();
}

void QueuedSerialLine::apply_change(const Change& change) {
    switch (change.kind) {
        case Change::settings:
            apply_settings(change.line_settings);
            break;
        case Change::modem:
            apply_modem_lines(change.modem_lines);
            break;
        case Change::brk:
            apply_break(change.on);
            break;
    }
}

void QueuedSerialLine::apply_leading_changes() {
    while (!out_.empty() && out_.front().is_change) {
        // Copied because pop_front() destroys the item.
        const Change change = out_.front().change;
        out_.pop_front();
        apply_change(change);
    }
}

void QueuedSerialLine::deliver() {
    // Checked again for each byte, since receive() may fill or detach the receiver. The byte is
    // popped first, so a nested call goes on with the next one.
    while (receiver_ != nullptr && !in_.empty() && receiver_->can_receive()) {
        const std::uint8_t byte = in_.front();
        in_.pop_front();
        receiver_->receive(byte);
    }
}

}  // namespace host
