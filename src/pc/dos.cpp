// The DOS-like surface: CPU, ports, vectors, BIOS keyboard, time, sound and
// program end. The console functions are in dos_console.cpp.
#include "pc/dos.h"

#include "pc/keyboard.h"
#include "pc/speaker.h"

namespace pc {

// Thin calls into the current machine, apart from key input, which is layered: getch returns a
// held scan code first, else calls bios_read_key, which loops over bios_key_waiting and sleeps
// between looks.
InterruptHandler getvect(int interrupt_number) {
    return Machine::current().get_vector(interrupt_number);
}
void setvect(int interrupt_number, InterruptHandler handler) {
    Machine::current().set_vector(interrupt_number, handler);
}

void call_handler(InterruptHandler handler) {
    // The chained handler runs as an interrupt would: interrupts stay off.
    if (handler != nullptr) handler();
}

bool bios_key_waiting() {
    Machine& m = Machine::current();
    // A latched IRQ 1 must run before the look, since its handler is what fills the key buffer.
    m.delivery_point();
    return m.keyboard().key_waiting();
}

std::uint16_t bios_read_key() {
    Machine& m = Machine::current();
    while (!bios_key_waiting()) {
        // Reached only with the buffer empty, so real keys go first; the answer, Enter, packs to
        // 0x1C0D.
        if (m.keyboard().answer_waits()) {
            const Key answer = Keyboard::kWaitAnswer;
            return static_cast<std::uint16_t>(answer.scan << 8 | answer.ascii);
        }
        // Any interrupt ends this wait, a timer tick too, hence the loop. Throws if interrupts are
        // disabled.
        m.wait_for_interrupt();
    }
    const Key key = m.keyboard().take_key();
    return static_cast<std::uint16_t>(key.scan << 8 | key.ascii);
}

void delay(unsigned milliseconds) {
    Machine::current().delay_ms(milliseconds);
}

void sound(unsigned hz) {
    Machine& m = Machine::current();
    m.speaker().sound(m.now(), hz);
}

void nosound() {
    Machine& m = Machine::current();
    m.speaker().off(m.now());
}

void exit_program(int status) {
    // Unwinds the stack, so destructors run on the way out.
    throw ProgramExit{status};
}

int getch() {
    Machine& m = Machine::current();
    if (m.keyboard().has_pending_scan()) return m.keyboard().take_pending_scan();
    const std::uint16_t key = bios_read_key();
    const auto ascii = static_cast<std::uint8_t>(key & 0xFF);
    if (ascii == 0) {
        // Up arrow arrives as 0x4800: this call returns 0, the next 72.
        m.keyboard().set_pending_scan(static_cast<std::uint8_t>(key >> 8));
        return 0;
    }
    return ascii;
}

}  // namespace pc
