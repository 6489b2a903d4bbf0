#pragma once
// What a serial device of either platform (serial_device_posix.h,
// serial_device_w32.h) keeps between the UART and the device: the output
// queue, in which bytes and line changes (settings, DTR/RTS, break) wait in
// the order the UART produced them, and the input queue of bytes read but not
// yet taken by the UART. The platform writes, reads and applies.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/serial_line.h"

namespace host {

class QueuedSerialLine : public pc::SerialLine {
  public:
    // pc::SerialLine
    void attach(pc::LineReceiver* receiver) override;
    void set_settings(const pc::LineSettings& settings) override;
    void set_modem_lines(const pc::ModemLines& lines) override;
    void set_break(bool on) override;
    void transmit(std::uint8_t byte) override;
    void receiver_ready() override;

    // Bytes transmitted but not yet handed to the device.
    std::size_t pending_output() const;
    // Bytes read from the device that the UART has not taken yet.
    std::size_t pending_input() const { return in_.size(); }

    // What the device turned out to be, as it is found: a line it lacks
    // ("the device has no break (Operation not supported)"), the latency
    // it was set to. Notes found before a handler is set are handed to it
    // when it is.
    using NoteHandler = std::function<void(const std::string& note)>;
    void set_note_handler(NoteHandler handler);
    // Found at open, for the user to act on (one line each): e.g. an
    // adapter's latency timer set high where the program cannot change it.
    const std::vector<std::string>& advice() const { return advice_; }

    // Buffered bytes are written at once, not at the idle hook, from this many.
    static constexpr std::size_t kFlushThreshold = 256;
    // Received bytes held for the UART before input is paused.
    static constexpr std::size_t kInputQueueLimit = 1024;

  protected:
    // A queued line change, applied once the bytes ahead of it have gone out.
    struct Change {
        enum Kind { settings, modem, brk } kind;
        pc::LineSettings line_settings{};
        pc::ModemLines modem_lines{};
        bool on = false;
    };
    // An item of the output queue: bytes to write, or a change.
    struct OutItem {
        std::vector<std::uint8_t> bytes;  // not yet written; empty for a change
        bool is_change = false;
        Change change{};
    };

    // Applies the changes at the head of the output queue, up to its first
    // bytes (or its end).
    void apply_leading_changes();
    // Hands queued input to the UART while it can take a byte.
    void deliver();

    // The platform's part.
    // Writes queued bytes and applies changes until the queue is empty or
    // the device would block; true when the queue is empty.
    virtual bool flush() = 0;
    // A write is still waiting for the device: flush() would not get further.
    virtual bool output_blocked() const = 0;
    // The UART can take bytes again: look for input.
    virtual void watch_input() = 0;
    virtual void apply_settings(const pc::LineSettings& settings) = 0;
    virtual void apply_modem_lines(const pc::ModemLines& lines) = 0;
    virtual void apply_break(bool on) = 0;

    void note(const std::string& text);

    bool failed_ = false;  // the device failed: every call is ignored
    pc::LineReceiver* receiver_ = nullptr;
    std::deque<std::uint8_t> in_;
    std::deque<OutItem> out_;

    std::vector<std::string> advice_;

  private:
    void queue_change(const Change& change);
    void apply_change(const Change& change);

    NoteHandler note_handler_;
    std::vector<std::string> early_notes_;
};

}  // namespace host
