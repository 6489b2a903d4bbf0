#pragma once
// The line side of an emulated UART: what sits at the other end of the
// RS-232 cable (a scripted test peer, the simulated IR adapter, a host serial
// device). The UART calls the line; the line hands received characters back
// through the UART's LineReceiver interface, at most one per free receive
// register, so nothing is lost in the emulated hardware.
#include <cstdint>

namespace pc {

enum class Parity : std::uint8_t { none, odd, even, mark, space };

struct LineSettings {
    std::uint32_t baud = 0;  // bits per second from the divisor (115200 / divisor); 0 = divisor 0
    std::uint16_t divisor = 0;
    std::uint8_t data_bits = 8;  // 5..8
    Parity parity = Parity::none;
    std::uint8_t stop_bits = 1;  // 1 or 2 (1.5 for 5 data bits is reported as 2)

    // Bits on the wire for one character: start + data + parity + stop.
    int frame_bits() const { return 1 + data_bits + (parity == Parity::none ? 0 : 1) + stop_bits; }
    bool operator==(const LineSettings&) const = default;
};

struct ModemLines {
    bool dtr = false;
    bool rts = false;
    bool operator==(const ModemLines&) const = default;
};

// Implemented by the UART: the way in for received characters.
class LineReceiver {
  public:
    virtual ~LineReceiver() = default;
    // True while the receive buffer register is free to take a character.
    virtual bool can_receive() const = 0;
    // A character has arrived (call only when can_receive()).
    virtual void receive(std::uint8_t byte) = 0;
    // Asking and handing over in one call: the character goes in when the
    // register is free (true); else it is refused (false). A line may use
    // either way.
    virtual bool offer(std::uint8_t byte) {
        if (!can_receive()) return false;
        receive(byte);
        return true;
    }
};

class SerialLine {
  public:
    virtual ~SerialLine() = default;

    // The UART this line delivers to; called when the line is attached.
    virtual void attach(LineReceiver* receiver) = 0;

    // Each of these takes effect after every character transmitted before it
    // has left the line (the UART orders them behind its shift register).
    virtual void set_settings(const LineSettings& settings) = 0;
    virtual void set_modem_lines(const ModemLines& lines) = 0;
    virtual void set_break(bool on) = 0;

    // One character has completely left the UART's shift register.
    virtual void transmit(std::uint8_t byte) = 0;

    // The receive register was read and is free again (called at every read
    // that empties it): deliver the next character if one is waiting.
    virtual void receiver_ready() = 0;

    // True when the line puts the characters on the wire at their pace
    // itself: a host device (its kernel and UART), a network serial
    // port's server. The UART then hands each character on as soon as it
    // is written, without holding its transmitter busy for the wire time a
    // second time. False for a simulated line, to which the UART is the
    // wire.
    virtual bool paces_itself() const { return false; }
};

}  // namespace pc
