#pragma once
// The keyboard and the BIOS key buffer. A key press raises IRQ 1; the BIOS
// handler in vector 09h moves it into the 16-entry key buffer (a full buffer
// drops the key, as the BIOS does). Keys without an ASCII code are stored as
// ASCII 0 with their scan code, and conio's getch returns them as two reads.
#include <cstdint>
#include <deque>

#include "pc/time.h"

namespace pc {

class Machine;

struct Key {
    std::uint8_t ascii = 0;
    std::uint8_t scan = 0;
    bool operator==(const Key&) const = default;
};

namespace keys {
constexpr Key enter{13, 0x1C};
constexpr Key escape{27, 0x01};
constexpr Key up{0, 72};
constexpr Key down{0, 80};
constexpr Key f1{0, 59};
constexpr Key ascii(char c) {
    return Key{static_cast<std::uint8_t>(c), 0};
}
}  // namespace keys

class Keyboard {
  public:
    static constexpr int kIrq = 1;
    static constexpr std::size_t kBufferSize = 16;

    explicit Keyboard(Machine& machine) : machine_(machine) {}

    // A key is pressed now / at time t (scripted keys for tests).
    void press(Key key);
    void press_at(Nanos t, Key key);

    // BIOS interrupt 09h work: move pressed keys into the key buffer.
    void bios_service();

    // BIOS interrupt 16h: is a key waiting, take it.
    bool key_waiting() const { return !buffer_.empty(); }
    Key take_key();

    // conio's getch split of extended keys: a pending scan code to return.
    bool has_pending_scan() const { return pending_scan_ != 0; }
    std::uint8_t take_pending_scan();
    void set_pending_scan(std::uint8_t scan) { pending_scan_ = scan; }

    std::uint64_t dropped() const { return dropped_; }

    // Runs without a user (batch): a key read that would wait is answered at
    // once with kWaitAnswer instead, while kbhit still sees no key, so every
    // "press any key" prompt goes on and nothing ever reads as ESC.
    static constexpr Key kWaitAnswer = keys::enter;
    void set_answer_waits(bool on) { answer_waits_ = on; }
    bool answer_waits() const { return answer_waits_; }

  private:
    Machine& machine_;
    std::deque<Key> controller_;  // pressed, not yet taken by the BIOS
    std::deque<Key> buffer_;      // the BIOS key buffer
    std::uint8_t pending_scan_ = 0;
    std::uint64_t dropped_ = 0;
    bool answer_waits_ = false;
};

}  // namespace pc
