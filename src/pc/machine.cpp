#include "pc/machine.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/speaker.h"
#include "pc/text_screen.h"
#include "pc/uart.h"

namespace pc {

namespace {

// The host's monotonic clock.
Nanos steady_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A wait that delivers nothing for this many delivery points while the
// simulated clock stands still is a loop that forgot to wait.
constexpr std::uint64_t kSpinLimit = 10'000'000;

// BIOS interrupt 08h: time of day, then the end-of-interrupt.
void bios_timer_handler() {
    Machine& m = Machine::current();
    m.bios_count_tick();
    m.out(Pic::kCommandPort, 0x20);
}

// BIOS interrupt 09h: take the pressed keys into the key buffer.
void bios_keyboard_handler() {
    Machine& m = Machine::current();
    m.keyboard().bios_service();
    m.out(Pic::kCommandPort, 0x20);
}

// What the BIOS leaves in the other hardware interrupt vectors: acknowledge
// and return, so a stray interrupt cannot block the lines below it.
void bios_default_irq_handler() {
    Machine::current().out(Pic::kCommandPort, 0x20);
}

void bios_iret() {}

}  // namespace

// --- Machine ---------------------------------------------------------------

Machine::Machine() : Machine(Options{}) {}

Machine::Machine(Options options)
    : options_(options),
      pic_(std::make_unique<Pic>(*this)),
      keyboard_(std::make_unique<Keyboard>(*this)),
      speaker_(std::make_unique<Speaker>()),
      screen_(std::make_unique<TextScreen>()),
      console_(std::make_unique<Console>(*this, *screen_)) {
    if (current_ == nullptr) current_ = this;
    ports_.assign(0x10000, nullptr);
    map_ports(Pic::kCommandPort, 2, pic_.get());
    for (auto& v : vectors_) v = bios_iret;
    for (int irq = 0; irq < 8; ++irq) vectors_[Pic::kVectorBase + irq] = bios_default_irq_handler;
    vectors_[Pic::kVectorBase + 0] = bios_timer_handler;
    vectors_[Pic::kVectorBase + 1] = bios_keyboard_handler;
    if (options_.clock == ClockKind::real) host_epoch_ = steady_nanos();
    schedule_tick();
}

Machine::~Machine() {
    for (auto& uart : uarts_) uart.reset();
    if (current_ == this) current_ = nullptr;
}

void Machine::no_current_machine() {
    throw std::logic_error("no current pc::Machine");
}

// --- events ------------------------------------------------------------------

std::uint32_t Machine::take_slot() {
    if (free_slots_.empty()) {
        const auto first = static_cast<std::uint32_t>(slot_blocks_.size()) * kSlotBlock;
        slot_blocks_.push_back(std::make_unique<EventFn[]>(kSlotBlock));
        for (std::uint32_t slot = first + kSlotBlock; slot-- > first + 1;)
            free_slots_.push_back(slot);
        return first;
    }
    const std::uint32_t slot = free_slots_.back();
    free_slots_.pop_back();
    return slot;
}

Machine::EventId Machine::queue_event(Nanos t, std::uint32_t slot) {
    const EventId id = ++next_seq_;
    events_.push(Event{std::max(t, now_), id, slot});
    return id;
}

void Machine::cancel(EventId id) {
    if (id != 0) cancelled_.push_back(id);
}

void Machine::schedule_tick() {
    schedule_at(tick_time(static_cast<std::int64_t>(ticks_fired_) + 1), [this] {
        ++ticks_fired_;
        pic_->pulse(0, 0);
        schedule_tick();
    });
}

bool Machine::run_next_event(Nanos limit) {
    while (!events_.empty()) {
        const Nanos t = events_.top().time;
        if (t > limit) return false;
        const Event ev = events_.top();
        events_.pop();
        // The callable runs in its slot, which is freed once it returns (or
        // throws); what it schedules meanwhile takes other slots.
        struct Release {
            Machine& m;
            std::uint32_t slot;
            ~Release() {
                m.event_fn(slot).reset();
                m.free_slots_.push_back(slot);
            }
        } release{*this, ev.slot};
        if (!cancelled_.empty()) {
            auto c = std::find(cancelled_.begin(), cancelled_.end(), ev.id);
            if (c != cancelled_.end()) {
                cancelled_.erase(c);
                continue;
            }
        }
        advance_to(t);
        EventFn& fn = event_fn(ev.slot);
        if (fn) fn();
        return true;
    }
    return false;
}

void Machine::advance_to(Nanos t) {
    if (t <= now_) return;
    if (options_.clock == ClockKind::simulated && t > options_.time_limit) {
        throw SimulatedTimeLimit("simulated time passed its limit of " +
                                 std::to_string(options_.time_limit / kSecond) +
                                 " s: the program waits for something that never comes");
    }
    now_ = t;
    spin_count_ = 0;
}

Nanos Machine::host_now() const {
    return steady_nanos() - host_epoch_;
}

void Machine::run_idle_hooks() {
    for (auto& hook : idle_hooks_) hook();
}

// --- interrupts ----------------------------------------------------------

bool Machine::deliver_one() {
    if (!interrupt_flag_ || !pic_->requested()) return false;
    const int irq = pic_->deliverable();
    if (irq < 0) return false;
    pic_->acknowledge(irq);
    software_interrupt(Pic::kVectorBase + irq);
    ++interrupts_delivered_;
    return true;
}

void Machine::software_interrupt(int n) {
    // INT clears the interrupt flag; IRET restores it.
    const bool saved = interrupt_flag_;
    interrupt_flag_ = false;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{interrupt_flag_, saved};
    InterruptHandler handler = vectors_[n & 0xFF];
    if (handler != nullptr) handler();
}

void Machine::spin_limit_passed() {
    throw SimulatedTimeLimit(
        "the program runs without waiting while simulated time stands still (a loop that "
        "does not call wait_for_interrupt)");
}

// Inlined into every port access: on the simulated clock the common case is
// a count and two tests; the rest is out of line.
inline void Machine::delivery_point_inline() {
    if (!interrupt_flag_) return;  // nothing runs and nothing is delivered
    if (options_.clock == ClockKind::real) {
        real_delivery_point();
        return;
    }
    if (++spin_count_ > kSpinLimit) spin_limit_passed();
    if (pic_->requested()) deliver_pending();
}

[[gnu::noinline]] void Machine::real_delivery_point() {
    const Nanos host = host_now();
    if (host > now_) now_ = host;
    while (run_next_event(now_)) {
    }
    deliver_pending();
}

[[gnu::noinline]] void Machine::deliver_pending() {
    while (deliver_one()) {
    }
}

void Machine::delivery_point() {
    delivery_point_inline();
}

void Machine::wait_for_interrupt() {
    if (!interrupt_flag_) {
        throw std::logic_error("wait_for_interrupt with interrupts disabled would never return");
    }
    const std::uint64_t before = interrupts_delivered_;
    spin_count_ = 0;
    for (;;) {
        while (deliver_one()) {
        }
        if (interrupts_delivered_ != before) return;
        if (events_.empty() && (!host_wait_ || !host_wait_->watching())) {
            throw std::logic_error("the CPU waits, but nothing can ever interrupt it");
        }
        if (options_.clock == ClockKind::simulated) {
            run_idle_hooks();
            run_next_event(INT64_MAX);
        } else {
            wait_real(INT64_MAX);
        }
    }
}

void Machine::run_until(Nanos t) {
    for (;;) {
        while (deliver_one()) {
        }
        if (now_ >= t) return;
        if (options_.clock == ClockKind::simulated) {
            run_idle_hooks();
            if (!run_next_event(t)) advance_to(t);
        } else {
            wait_real(t);
        }
    }
}

void Machine::delay_ms(unsigned ms) {
    run_until(now_ + static_cast<Nanos>(ms) * kMillisecond);
}

// One step of a real-clock wait: run the next event if it is due (or close
// enough to be run ahead, within the lead), else block in the host's wait
// until it is, or until a watched device has something, or until `until`.
// The sleep ends a quarter of the lead before the target, not a whole lead:
// the machine is still ahead of the host when it wakes (so events keep their
// exact times), and the three quarters of a lead of events after the target
// run in one go. Waking a whole lead early would wake once per event, for
// every character on a fast line.
void Machine::wait_real(Nanos until) {
    Nanos host = host_now();
    if (host > now_) now_ = host;
    const Nanos next = events_.empty() ? INT64_MAX : events_.top().time;
    const Nanos target = std::min(next, until);
    if (target <= host + options_.real_lead) {
        if (host - last_host_look_ >= kMillisecond) wait_host(0);
        if (next <= until) {
            run_next_event(next);
        } else if (until > now_) {
            now_ = until;
        }
        return;
    }
    run_idle_hooks();
    wait_host(target == INT64_MAX ? -1 : target - host - options_.real_lead / 4);
    host = host_now();
    if (host > now_) now_ = host;
}

void Machine::wait_host(Nanos timeout) {
    if (host_wait_) {
        host_wait_->wait(timeout);
    } else if (timeout > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(timeout));
    } else if (timeout < 0) {
        throw std::logic_error("the CPU waits, but nothing can ever interrupt it");
    }
    last_host_look_ = host_now();
    // What the devices bring arrives now, not when the wait began.
    if (last_host_look_ > now_) now_ = last_host_look_;
}

// --- vectors and ports -------------------------------------------------------

InterruptHandler Machine::get_vector(int n) const {
    return vectors_[n & 0xFF];
}
void Machine::set_vector(int n, InterruptHandler handler) {
    vectors_[n & 0xFF] = handler;
}

void Machine::map_ports(std::uint16_t first, std::uint16_t count, PortDevice* device) {
    for (unsigned p = first; p < static_cast<unsigned>(first) + count && p < ports_.size(); ++p) {
        ports_[p] = device;
    }
}

void Machine::unmap_ports(std::uint16_t first, std::uint16_t count) {
    map_ports(first, count, nullptr);
}

std::uint8_t Machine::in(std::uint16_t port) {
    PortDevice* device = ports_[port];
    const std::uint8_t value = device != nullptr ? device->read_port(port) : 0xFF;
    delivery_point_inline();
    return value;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    PortDevice* device = ports_[port];
    if (device != nullptr) device->write_port(port, value);
    delivery_point_inline();
}

// --- serial lines ------------------------------------------------------------

void Machine::attach_serial_line(int com, SerialLine& line) {
    if (com < 1 || com > 4) throw std::out_of_range("COM port number must be 1 to 4");
    detach_serial_line(com);
    const ComPortInfo& info = kComPorts[com - 1];
    uarts_[com - 1] = std::make_unique<Uart>(*this, com, info.base, info.irq, line);
    map_ports(info.base, 8, uarts_[com - 1].get());
}

void Machine::detach_serial_line(int com) {
    if (com < 1 || com > 4 || !uarts_[com - 1]) return;
    unmap_ports(kComPorts[com - 1].base, 8);
    uarts_[com - 1].reset();
}

Uart* Machine::uart(int com) {
    return com >= 1 && com <= 4 ? uarts_[com - 1].get() : nullptr;
}

// --- host hooks ----------------------------------------------------------------

void Machine::add_idle_hook(IdleHook hook) {
    idle_hooks_.push_back(std::move(hook));
}

}  // namespace pc
