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
// Delivery points between two looks at the spin count when nothing is
// pending: small beside the limit, large beside the work of one look.
constexpr std::int64_t kFuseLength = 1 << 16;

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

PortBus Machine::no_bus_{&Machine::read_no_machine, &Machine::write_no_machine};

Machine::Machine() : Machine(Options{}) {}

Machine::Machine(Options options)
    : options_(options),
      time_limit_(options.clock == ClockKind::simulated ? options.time_limit : INT64_MAX),
      bus_storage_(std::make_unique<PortBus>(&Machine::read_absent, &Machine::write_absent)),
      bus_(*bus_storage_),
      pic_(bus_),
      keyboard_(*this),
      speaker_(std::make_unique<Speaker>()),
      screen_(std::make_unique<TextScreen>()),
      console_(std::make_unique<Console>(*this, *screen_)) {
    bus_.machine = this;
    if (current_ == nullptr) set_current(this);
    ports_.resize(PortBus::kPorts);
    for (std::size_t port = 0; port < ports_.size(); ++port)
        ports_[port].port = static_cast<std::uint16_t>(port);
    map_ports(Pic::kCommandPort, 2, &pic_);
    for (auto& v : vectors_) v = bios_iret;
    for (int irq = 0; irq < 8; ++irq) vectors_[Pic::kVectorBase + irq] = bios_default_irq_handler;
    vectors_[Pic::kVectorBase + 0] = bios_timer_handler;
    vectors_[Pic::kVectorBase + 1] = bios_keyboard_handler;
    if (options_.clock == ClockKind::real) host_epoch_ = steady_nanos();
    schedule_tick();
}

Machine::~Machine() {
    for (auto& uart : uarts_) uart.reset();
    // Deadlines of devices that outlive the machine no longer call back.
    for (DeviceTimer* timer : timers_) {
        timer->machine_ = nullptr;
        timer->armed_ = false;
    }
    if (current_ == this) set_current(nullptr);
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
    first_event_time_ = events_.top().time;
    return id;
}

void Machine::cancel(EventId id) {
    if (id != 0) cancelled_.push_back(id);
}

void Machine::schedule_tick() {
    schedule_at(tick_time(static_cast<std::int64_t>(ticks_fired_) + 1), [this] {
        ++ticks_fired_;
        pic_.pulse(0);
        schedule_tick();
    });
}

// --- device deadlines -----------------------------------------------------------

DeviceTimer::DeviceTimer(Machine& machine, Callback callback, void* context)
    : machine_(&machine), callback_(callback), context_(context) {
    machine.timers_.push_back(this);
}

DeviceTimer::~DeviceTimer() {
    if (machine_ == nullptr) return;
    disarm();
    auto& timers = machine_->timers_;
    timers.erase(std::find(timers.begin(), timers.end(), this));
}

void DeviceTimer::disarm() {
    if (!armed_ || machine_ == nullptr) return;
    armed_ = false;
    --machine_->armed_timers_;
    machine_->timer_disarmed(*this);
}

void Machine::timer_disarmed(DeviceTimer& timer) {
    if (next_timer_ == &timer) find_next_timer();
}

void Machine::find_next_timer() {
    next_timer_ = nullptr;
    if (armed_timers_ == 0) return;
    for (DeviceTimer* timer : timers_) {
        if (timer->armed_ && (next_timer_ == nullptr || timer->before(*next_timer_)))
            next_timer_ = timer;
    }
}

Nanos Machine::next_time() const {
    Nanos t = first_event_time_;
    if (next_timer_ != nullptr && next_timer_->time_ < t) t = next_timer_->time_;
    return t;
}

void Machine::fire(DeviceTimer& timer) {
    timer.armed_ = false;
    --armed_timers_;
    find_next_timer();
    advance_to(timer.time_);  // behind now only when the real clock runs late
    timer.callback_(timer.context_);
}

bool Machine::run_next(Nanos limit) {
    for (;;) {
        // The one place that tells which comes first. Most steps of a load
        // are a device's deadline ahead of every event.
        DeviceTimer* timer = next_timer_;
        if (timer != nullptr && deadline_first(*timer)) {
            if (timer->time_ > limit) return false;
            fire(*timer);
            return true;
        }
        if (events_.empty() || first_event_time_ > limit) return false;
        if (run_first_event()) return true;
    }
}

bool Machine::run_first_event() {
    const Event ev = events_.top();
    events_.pop();
    first_event_time_ = events_.empty() ? INT64_MAX : events_.top().time;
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
            return false;
        }
    }
    advance_to(ev.time);
    EventFn& fn = event_fn(ev.slot);
    if (fn) fn();
    return true;
}

void Machine::time_limit_passed() {
    throw SimulatedTimeLimit("simulated time passed its limit of " +
                             std::to_string(options_.time_limit / kSecond) +
                             " s: the program waits for something that never comes");
}

Nanos Machine::host_now() const {
    return steady_nanos() - host_epoch_;
}

void Machine::run_idle_hooks() {
    if (idle_hooks_) idle_hooks_();
}

// --- interrupts ----------------------------------------------------------

// An interrupt the PIC delivers: the interrupt flag is set (else nothing is
// delivered), so IRET sets it again.
void Machine::hardware_interrupt(int n) {
    interrupt_flag_ = false;
    set_fuse(kFuseLength);
    struct Restore {
        Machine& m;
        ~Restore() {
            m.interrupt_flag_ = true;
            // The fuse counts on; lit again at once while a request waits
            // (it may not be deliverable yet), and always on the real clock.
            if (m.options_.clock == ClockKind::real || m.pic_.requested()) m.light_fuse();
        }
    } restore{*this};
    if (InterruptHandler handler = vectors_[n & 0xFF]) handler();
}

void Machine::set_interrupt_flag(bool on) {
    interrupt_flag_ = on;
    if (on) {
        rearm_fuse();
    } else {
        // Until IRET nothing is delivered and nothing runs: delivery points
        // have nothing to look at.
        set_fuse(kFuseLength);
    }
}

void Machine::software_interrupt(int n) {
    // INT clears the interrupt flag; IRET restores it.
    const bool saved = interrupt_flag_;
    set_interrupt_flag(false);
    struct Restore {
        Machine& m;
        bool value;
        ~Restore() { m.set_interrupt_flag(value); }
    } restore{*this, saved};
    InterruptHandler handler = vectors_[n & 0xFF];
    if (handler != nullptr) handler();
}

void Machine::spin_limit_passed() {
    throw SimulatedTimeLimit(
        "the program runs without waiting while simulated time stands still (a loop that "
        "does not call wait_for_interrupt)");
}

// The fuse ran out or was lit: count the delivery points it covered, then
// deliver (or, on the real clock, run what is due and deliver).
void Machine::delivery_point_slow() {
    set_fuse(0);
    if (!interrupt_flag_) {
        rearm_fuse();
        return;  // nothing runs and nothing is delivered
    }
    if (options_.clock == ClockKind::real) {
        real_delivery_point();
        return;
    }
    if (spin_count() > static_cast<std::int64_t>(kSpinLimit)) spin_limit_passed();
    if (pic_.requested()) deliver_pending();
    rearm_fuse();
}

void Machine::rearm_fuse() {
    // Lit again at once while a request waits (it may not be deliverable
    // yet: its line or a higher one in service); never on the real clock.
    const bool waiting = interrupt_flag_ && pic_.requested();
    set_fuse(options_.clock == ClockKind::real || waiting ? 0 : kFuseLength);
}

void Machine::real_delivery_point() {
    const Nanos host = host_now();
    if (host > now_) now_ = host;
    while (run_next(now_)) {
    }
    deliver_pending();
}

void Machine::deliver_pending() {
    while (interrupt_flag_ && pic_.requested()) {
        const int irq = pic_.take_deliverable();
        if (irq < 0) return;  // behind a line in service
        hardware_interrupt(Pic::kVectorBase + irq);
        ++interrupts_delivered_;
    }
}

void Machine::wait_for_interrupt() {
    if (!interrupt_flag_) {
        throw std::logic_error("wait_for_interrupt with interrupts disabled would never return");
    }
    wait(INT64_MAX, true);
}

void Machine::run_until(Nanos t) {
    wait(t, false);
}

void Machine::wait(Nanos until, bool for_interrupt) {
    const Nanos start = now_;
    const std::uint64_t before = interrupts_delivered_;
    for (;;) {
        check_caches_if_asserting();
        if (pic_.requested()) deliver_pending();
        if (for_interrupt ? interrupts_delivered_ != before : now_ >= until) break;
        step(until);
    }
    // A delay of no time is no wait: a loop of them still spins.
    if (for_interrupt || now_ != start) reset_spin();
}

void Machine::step(Nanos until) {
    if (options_.clock == ClockKind::real) {
        if (until == INT64_MAX && nothing_can_interrupt()) waits_for_nothing();
        wait_real(until);
        return;
    }
    run_idle_hooks();
    if (run_next(until)) return;
    if (until == INT64_MAX && nothing_can_interrupt()) waits_for_nothing();
    advance_to(until);  // past the time limit, when nothing comes first, it throws
}

void Machine::waits_for_nothing() {
    throw std::logic_error("the CPU waits, but nothing can ever interrupt it");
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
    const Nanos next = next_time();
    const Nanos target = std::min(next, until);
    if (target <= host + options_.real_lead) {
        if (host - last_host_look_ >= kMillisecond) wait_host(0);
        if (next <= until) {
            run_next(next);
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
    // The port fast path sends the command port to the PIC without a look-up.
    if (device != &pic_ && first <= Pic::kMaskPort &&
        static_cast<unsigned>(first) + count > Pic::kCommandPort) {
        throw std::logic_error("the PIC's ports cannot be mapped to another device");
    }
    for (unsigned p = first; p < static_cast<unsigned>(first) + count && p < ports_.size(); ++p) {
        ports_[p].device = device;
        // Whatever is mapped now answers here, through its PortDevice.
        const auto port = static_cast<std::uint16_t>(p);
        if (device == nullptr) {
            bus_.set(port, &Machine::read_absent, &Machine::write_absent, nullptr);
        } else if (device == &pic_ && port == Pic::kCommandPort) {
            bus_.set(port, &Machine::read_device, &Pic::write_command, device);
        } else {
            bus_.set(port, &Machine::read_device, &Machine::write_device, &ports_[p]);
        }
    }
}

void Machine::unmap_ports(std::uint16_t first, std::uint16_t count) {
    map_ports(first, count, nullptr);
}

std::uint8_t Machine::read_device(void* device_port) {
    const DevicePort& at = *static_cast<const DevicePort*>(device_port);
    return at.device->read_port(at.port);
}

void Machine::write_device(void* device_port, std::uint8_t value) {
    const DevicePort& at = *static_cast<const DevicePort*>(device_port);
    at.device->write_port(at.port, value);
}

std::uint8_t Machine::read_absent(void*) {
    return 0xFF;
}

void Machine::write_absent(void*, std::uint8_t) {}

std::uint8_t Machine::read_no_machine(void*) {
    no_current_machine();
}

void Machine::write_no_machine(void*, std::uint8_t) {
    no_current_machine();
}

// --- serial lines ------------------------------------------------------------

void Machine::attach_serial_line(int com, SerialLine& line) {
    if (com < 1 || com > 4) throw std::out_of_range("COM port number must be 1 to 4");
    detach_serial_line(com);
    const ComPortInfo& info = kComPorts[com - 1];
    uarts_[com - 1] = std::make_unique<Uart>(*this, com, info.base, info.irq, line);
    Uart* uart = uarts_[com - 1].get();
    map_ports(info.base, 8, uart);
    for (int offset = 0; offset < 8; ++offset) {
        bus_.set(static_cast<std::uint16_t>(info.base + offset), Uart::register_reader(offset),
                 Uart::register_writer(offset), uart);
    }
}

void Machine::detach_serial_line(int com) {
    if (com < 1 || com > 4 || !uarts_[com - 1]) return;
    unmap_ports(kComPorts[com - 1].base, 8);
    uarts_[com - 1].reset();
}

Uart* Machine::uart(int com) {
    return com >= 1 && com <= 4 ? uarts_[com - 1].get() : nullptr;
}

// --- the checks of the caches ---------------------------------------------------

void Machine::check_caches() const {
    // The devices first: the machine's fuse follows the PIC's requests.
    pic_.check_caches();
    int holders[8] = {};
    for (const auto& uart : uarts_) {
        if (!uart) continue;
        uart->check_caches(bus_);
        if (uart->interrupt_output()) ++holders[uart->irq()];
    }
    // The UARTs are the only devices that hold a line.
    for (int irq = 0; irq < 8; ++irq) {
        if (pic_.holders(irq) != holders[irq])
            cache_broken("PIC", "count of the devices holding a line", pic_.holders(irq),
                         holders[irq]);
    }
    const char* const owner = "machine";
    const DeviceTimer* earliest = nullptr;
    std::size_t armed = 0;
    for (const DeviceTimer* timer : timers_) {
        if (!timer->armed_) continue;
        ++armed;
        if (earliest == nullptr || timer->before(*earliest)) earliest = timer;
    }
    if (next_timer_ != earliest) {
        const auto index = [this](const DeviceTimer* timer) -> std::int64_t {
            const auto at = std::find(timers_.begin(), timers_.end(), timer);
            return at == timers_.end() ? -1 : at - timers_.begin();
        };
        cache_broken(owner, "earliest deadline (by index, -1 for none)", index(next_timer_),
                     index(earliest));
    }
    const Nanos first_event = events_.empty() ? INT64_MAX : events_.top().time;
    if (first_event_time_ != first_event)
        cache_broken(owner, "time of the first event", first_event_time_, first_event);
    if (armed_timers_ != armed) {
        cache_broken(owner, "count of armed deadlines", static_cast<std::int64_t>(armed_timers_),
                     static_cast<std::int64_t>(armed));
    }
    // A request may be deliverable (and on the real clock something due):
    // the next delivery point looks.
    if (interrupt_flag_ && (options_.clock == ClockKind::real || pic_.requested()) && bus_.fuse > 0)
        cache_broken(owner, "fuse, which must be lit,", bus_.fuse, 0);
    if (current_ == this && current_bus_ != &bus_)
        cache_broken(owner, "the current bus is not the current machine's");
}

// --- host hooks ----------------------------------------------------------------

void Machine::add_idle_hook(IdleHook hook) {
    if (!idle_hooks_) {
        idle_hooks_ = std::move(hook);
        return;
    }
    idle_hooks_ = [before = std::move(idle_hooks_), hook = std::move(hook)] {
        before();
        hook();
    };
}

}  // namespace pc
