#pragma once
// The emulated PC that the loader runs on.
//
// Principles of operation
// - One Machine is the PC: its clock, its devices and its interrupt system.
//   There are no threads: interrupt handlers run to completion on the
//   caller's stack with the CPU's interrupt flag clear, exactly like a single
//   CPU, so every run is deterministic.
// - Devices raise interrupt lines on the 8259A model; pending interrupts are
//   delivered at delivery points only: every port access and every wait.
// - Time advances only while the CPU waits (wait_for_interrupt, delay_ms,
//   run_until). On the simulated clock it jumps to the next scheduled event;
//   on the real clock the wait blocks in the host's wait (pc::HostWait: the
//   host's devices) until the next event is due.
// - The loader's code never sees this class: it calls the DOS-like surface
//   of dos.h, which acts on Machine::current().
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <queue>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pc/cache_check.h"
#include "pc/device_timer.h"
#include "pc/host_wait.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/port_bus.h"
#include "pc/port_device.h"
#include "pc/time.h"

namespace pc {

class Console;
class Machine;
class SerialLine;
class Speaker;
class TextScreen;
class Uart;

using InterruptHandler = void (*)();

enum class ClockKind { simulated, real };

// Thrown by exit_program(): the loader's exits all end here; the real main()
// and the test harness catch it at the top.
struct ProgramExit {
    int status;
};

// Thrown when the simulated clock passes its limit: a loop that forgot to
// wait, or a scenario that never ends, fails loudly instead of hanging.
class SimulatedTimeLimit : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Standard COM port I/O addresses and interrupt lines.
struct ComPortInfo {
    std::uint16_t base;
    int irq;
};
constexpr ComPortInfo kComPorts[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// The callable of one scheduled event. Small callables (a lambda holding a
// few pointers, or a std::function) live inside it, so scheduling the event
// of every character allocates nothing; larger ones go to the heap.
class EventFn {
  public:
    EventFn() = default;
    EventFn(const EventFn&) = delete;
    EventFn& operator=(const EventFn&) = delete;
    ~EventFn() { reset(); }

    template <class F>
    void emplace(F&& fn) {
        using Fn = std::decay_t<F>;
        reset();
        if constexpr (sizeof(Fn) <= kCapacity && alignof(Fn) <= alignof(std::max_align_t)) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(fn));
            call_ = [](void* p) { (*static_cast<Fn*>(p))(); };
            if constexpr (!std::is_trivially_destructible_v<Fn>) {
                destroy_ = [](void* p) { static_cast<Fn*>(p)->~Fn(); };
            }
        } else {
            Fn* held = new Fn(std::forward<F>(fn));
            ::new (static_cast<void*>(storage_)) Fn*(held);
            call_ = [](void* p) { (**static_cast<Fn**>(p))(); };
            destroy_ = [](void* p) { delete *static_cast<Fn**>(p); };
        }
    }
    explicit operator bool() const { return call_ != nullptr; }
    void operator()() { call_(storage_); }
    void reset() {
        if (destroy_ != nullptr) destroy_(storage_);
        call_ = nullptr;
        destroy_ = nullptr;
    }

  private:
    static constexpr std::size_t kCapacity = 64;
    alignas(std::max_align_t) unsigned char storage_[kCapacity];
    void (*call_)(void*) = nullptr;
    void (*destroy_)(void*) = nullptr;
};

class Machine {
  public:
    struct Options {
        ClockKind clock = ClockKind::simulated;
        // Simulated clock only: passing this time throws SimulatedTimeLimit.
        Nanos time_limit = 3600 * kSecond;
        // Real clock only: how far the machine may run ahead of the host
        // clock before it sleeps. Events closer than this are run at once,
        // so a line running at 115200 baud costs about a hundred wake-ups a
        // second, not one per character. The average pace still equals real
        // time; a wait of the program may end up to this much early, well
        // inside the tick (55 ms) its waits are counted in.
        Nanos real_lead = 10 * kMillisecond;
    };

    Machine();
    explicit Machine(Options options);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine the DOS-like surface acts on. Set by the harness or main().
    // Inline: every port access of the program starts here.
    static Machine& current() {
        if (current_ == nullptr) no_current_machine();
        return *current_;
    }
    static Machine* current_or_null() { return current_; }
    static void set_current(Machine* machine) {
        current_ = machine;
        current_bus_ = machine != nullptr ? &machine->bus_ : &no_bus_;
    }
    // The port accesses of the DOS surface, on the current machine.
    static std::uint8_t current_in(std::uint16_t port);
    static void current_out(std::uint16_t port, std::uint8_t value);

    // --- time and events -------------------------------------------------
    Nanos now() const { return now_; }
    ClockKind clock() const { return options_.clock; }
    // Real clock: the host's steady clock on the machine's scale (now() runs
    // ahead of it by up to real_lead), and the steady clock's reading at the
    // machine's time 0, for a host timer set to a machine time.
    Nanos host_now() const;
    Nanos host_epoch() const { return host_epoch_; }
    const Options& options() const { return options_; }

    using EventId = std::uint64_t;
    // Runs fn at time t (not before now()). Events at equal times run in the
    // order they were scheduled.
    // fn is any callable (a lambda, a std::function); it is stored in the
    // event itself when small.
    template <class F>
    EventId schedule_at(Nanos t, F&& fn) {
        const std::uint32_t slot = take_slot();
        event_fn(slot).emplace(std::forward<F>(fn));
        return queue_event(t, slot);
    }
    template <class F>
    EventId schedule_after(Nanos delay, F&& fn) {
        return schedule_at(now_ + (delay > 0 ? delay : 0), std::forward<F>(fn));
    }
    void cancel(EventId id);
    // Sequence numbers for `count` events or deadlines yet to come, in the
    // order of scheduling as of now: the first of them.
    EventId reserve_sequence(std::uint64_t count) {
        const EventId first = next_seq_ + 1;
        next_seq_ += count;
        return first;
    }

    // --- CPU ---------------------------------------------------------------
    bool interrupts_enabled() const { return interrupt_flag_; }
    // Delivery point: runs due events (real clock) and delivers every pending
    // interrupt that the PIC and the interrupt flag allow.
    void delivery_point() { delivery_point_inline(); }
    // The platform's HLT: returns after the next interrupt was delivered.
    void wait_for_interrupt();
    // Lets time pass until now() >= t, delivering interrupts on the way.
    void run_until(Nanos t);
    void delay_ms(unsigned ms);

    InterruptHandler get_vector(int n) const;
    void set_vector(int n, InterruptHandler handler);
    // Calls the handler in vector n the way the INT instruction would.
    void software_interrupt(int n);

    // --- I/O ports -------------------------------------------------------
    void map_ports(std::uint16_t first, std::uint16_t count, PortDevice* device);
    void unmap_ports(std::uint16_t first, std::uint16_t count);
    // Inline (below): every port access of the program comes here, to the
    // port bus's function for the port, then the delivery point.
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);

    // --- devices -----------------------------------------------------------
    Pic& pic() { return pic_; }
    Keyboard& keyboard() { return keyboard_; }
    Speaker& speaker() { return *speaker_; }
    TextScreen& screen() { return *screen_; }
    Console& console() { return *console_; }
    const TextScreen& screen() const { return *screen_; }
    const Speaker& speaker() const { return *speaker_; }
    const Keyboard& keyboard() const { return keyboard_; }

    // Puts an 8250 at the standard address of COM1..COM4 with `line` on its
    // line side. A COM address without a line reads as an absent UART (0xFF).
    void attach_serial_line(int com, SerialLine& line);
    void detach_serial_line(int com);
    Uart* uart(int com);

    // Aborts unless every value the machine, its PIC and its UARTs keep
    // beside their state is what that state gives (see cache_check.h). Run at
    // every port access and every step of a wait in builds with assertions.
    void check_caches() const;

    // BIOS time-of-day count (ticks since power-on, as INT 08h keeps it).
    std::uint32_t bios_tick_count() const { return bios_ticks_; }
    std::uint64_t ticks_elapsed() const { return ticks_fired_; }

    // --- host hooks (used by src/host; tests need none of them) ------------
    // The host's wait, which the real clock blocks in (the machine owns it).
    // Without one the real clock sleeps until the next event.
    void set_host_wait(std::unique_ptr<HostWait> wait) { host_wait_ = std::move(wait); }
    HostWait* host_wait() { return host_wait_.get(); }
    // Called each time the machine is about to block or jump in time: the
    // place to render the screen or flush buffered output.
    using IdleHook = std::function<void()>;
    void add_idle_hook(IdleHook hook);

    // Standard output of the program (DOS handle 1) also goes here, so the
    // host can print it when no screen is shown.
    using StdoutObserver = std::function<void(const char* text, std::size_t length)>;
    void set_stdout_observer(StdoutObserver observer) { stdout_observer_ = std::move(observer); }
    void notify_stdout(const char* text, std::size_t length) {
        if (stdout_observer_) stdout_observer_(text, length);
    }
    // Standard error of the program (DOS handle 2) goes only here: it is
    // never drawn, so that the host can tell it after the screen has closed.
    void set_stderr_observer(StdoutObserver observer) { stderr_observer_ = std::move(observer); }
    void notify_stderr(const char* text, std::size_t length) {
        if (stderr_observer_) stderr_observer_(text, length);
    }

    // Used by the BIOS tick handler.
    void bios_count_tick() { ++bios_ticks_; }

    // The bytes of the file the program read whole (pc::read_file); the
    // machine holds them for it, as DOS would hold a memory block.
    std::vector<char>& file_image() { return file_image_; }
    // Called with those bytes each time a file has been read whole, so that
    // the host can tell which bytes the program used.
    using FileReadObserver = std::function<void(const char* data, std::size_t size)>;
    void set_file_read_observer(FileReadObserver observer) {
        file_read_observer_ = std::move(observer);
    }
    void notify_file_read(const char* data, std::size_t size) {
        if (file_read_observer_) file_read_observer_(data, size);
    }

  private:
    friend class DeviceTimer;
    friend struct CacheCorruption;
    static inline Machine* current_ = nullptr;
    static PortBus no_bus_;
    static inline PortBus* current_bus_ = &no_bus_;

    // The queue orders small plain entries; the callables stay put in slots,
    // so a heap step moves 24 bytes. Slots come in fixed blocks: a slot keeps
    // its place while the event in it runs and schedules more.
    struct Event {
        Nanos time;
        EventId id;  // also the order of scheduling among equal times
        std::uint32_t slot;
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const {
            return a.time != b.time ? a.time > b.time : a.id > b.id;
        }
    };
    [[noreturn]] static void no_current_machine();
    std::uint32_t take_slot();
    EventId queue_event(Nanos t, std::uint32_t slot);
    void schedule_tick();

    // What the port bus calls for a port of no UART's.
    // A port of a PortDevice: what read_device and write_device act on.
    struct DevicePort {
        PortDevice* device = nullptr;
        std::uint16_t port = 0;
    };
    static std::uint8_t read_device(void* device_port);
    static void write_device(void* device_port, std::uint8_t value);
    static std::uint8_t read_absent(void* device);
    static void write_absent(void* device, std::uint8_t value);
    static std::uint8_t read_no_machine(void* device);
    static void write_no_machine(void* device, std::uint8_t value);

    void delivery_point_inline() {
        if (--bus_.fuse < 0) delivery_point_slow();
    }
    void check_caches_if_asserting() const {
        if constexpr (kCheckCaches) check_caches();
    }
    void delivery_point_slow();
    void set_fuse(std::int64_t length) { bus_.set_fuse(length); }
    void light_fuse() { bus_.light_fuse(); }
    void rearm_fuse();
    // Every wait ends with the count at zero: a program that waits does not
    // spin, however many delivery points its handlers ran meanwhile.
    void reset_spin() { bus_.spin_base = bus_.fuse; }
    std::int64_t spin_count() const { return bus_.spin_base - bus_.fuse; }
    void real_delivery_point();
    void deliver_pending();
    // The wait of wait_for_interrupt (for_interrupt: until an interrupt has
    // been delivered) and of run_until (until now() >= until), on either
    // clock: delivers what is pending, else takes a step, and again.
    void wait(Nanos until, bool for_interrupt);
    // One step: the next deadline or event due by `until` (the idle hooks
    // first), else time moves to `until`; on the real clock, wait_real.
    void step(Nanos until);
    // Nothing but the host could ever interrupt a wait, and it watches nothing.
    bool nothing_can_interrupt() const {
        return events_.empty() && next_timer_ == nullptr &&
               (!host_wait_ || !host_wait_->watching());
    }
    [[noreturn]] static void waits_for_nothing();
    [[noreturn]] void spin_limit_passed();
    void hardware_interrupt(int n);
    void set_interrupt_flag(bool on);
    // Deadlines: the earliest armed one, kept up to date as they change.
    void timer_armed(DeviceTimer& timer) {
        ++armed_timers_;
        if (next_timer_ == nullptr || timer.before(*next_timer_)) next_timer_ = &timer;
    }
    void timer_disarmed(DeviceTimer& timer);
    void find_next_timer();
    // The time of the next event or deadline, INT64_MAX when there is none.
    Nanos next_time() const;
    // Runs the earliest deadline or event (at equal times, the one scheduled
    // first) if it is due by `limit`, time advancing to it; whether one ran.
    bool run_next(Nanos limit);
    // Whether `timer` comes before every queued event (at equal times, the
    // one scheduled first).
    bool deadline_first(const DeviceTimer& timer) const {
        if (timer.time_ != first_event_time_) return timer.time_ < first_event_time_;
        return events_.empty() || timer.sequence_ < events_.top().id;
    }
    void fire(DeviceTimer& timer);
    // Takes the first event off the queue and runs it, unless it was
    // cancelled (false).
    bool run_first_event();
    void advance_to(Nanos t) {
        if (t <= now_) return;
        // The real clock has no limit: it is INT64_MAX there.
        if (t > time_limit_) time_limit_passed();
        now_ = t;
    }
    [[noreturn]] void time_limit_passed();
    void wait_real(Nanos until);
    void wait_host(Nanos timeout);  // -1 = no time-out
    void run_idle_hooks();

    Options options_;
    Nanos time_limit_;  // options_.time_limit on the simulated clock, else none
    Nanos now_ = 0;
    Nanos host_epoch_ = 0;
    Nanos last_host_look_ = 0;
    // On the heap: its tables are too large for a machine on a thread's stack.
    std::unique_ptr<PortBus> bus_storage_;
    PortBus& bus_;
    bool interrupt_flag_ = true;
    std::uint64_t next_seq_ = 0;
    std::priority_queue<Event, std::vector<Event>, Later> events_;
    // The time of the first queued event, INT64_MAX when there is none.
    // Kept for the device deadlines: most steps of a load are a deadline,
    // told ahead of the queue by this one comparison (6 instructions per
    // wire character on the simulated clock, scripts/instructions).
    Nanos first_event_time_ = INT64_MAX;
    static constexpr std::uint32_t kSlotBlock = 64;
    EventFn& event_fn(std::uint32_t slot) {
        return slot_blocks_[slot / kSlotBlock][slot % kSlotBlock];
    }
    std::vector<std::unique_ptr<EventFn[]>> slot_blocks_;  // by Event::slot
    std::vector<std::uint32_t> free_slots_;
    std::vector<EventId> cancelled_;
    InterruptHandler vectors_[256] = {};
    std::vector<DevicePort> ports_;      // by port
    std::vector<DeviceTimer*> timers_;   // every deadline of a device, armed or not
    DeviceTimer* next_timer_ = nullptr;  // the earliest armed one
    std::size_t armed_timers_ = 0;       // how many are armed
    std::uint32_t bios_ticks_ = 0;
    std::uint64_t ticks_fired_ = 0;
    std::uint64_t interrupts_delivered_ = 0;

    Pic pic_;            // in place: every delivery looks at it
    Keyboard keyboard_;  // in place: the waiting loops look at it each time round
    std::unique_ptr<Speaker> speaker_;
    std::unique_ptr<TextScreen> screen_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<Uart> uarts_[4];

    std::unique_ptr<HostWait> host_wait_;
    // Every hook added, as one callable: each new one chained after the
    // ones before it.
    IdleHook idle_hooks_;
    StdoutObserver stdout_observer_;
    StdoutObserver stderr_observer_;
    std::vector<char> file_image_;
    FileReadObserver file_read_observer_;
};

// The port bus pays for itself in the simulated clock's speed: an access
// calls the function of its port's register, without a virtual call or a
// look-up (the serial driver makes about nine a wire character).
inline std::uint8_t Machine::in(std::uint16_t port) {
    const std::uint8_t value = bus_.read[port](bus_.device[port]);
    delivery_point_inline();
    check_caches_if_asserting();
    return value;
}

inline void Machine::out(std::uint16_t port, std::uint8_t value) {
    bus_.write[port](bus_.device[port], value);
    delivery_point_inline();
    check_caches_if_asserting();
}

inline std::uint8_t Machine::current_in(std::uint16_t port) {
    PortBus& bus = *current_bus_;
    const std::uint8_t value = bus.read[port](bus.device[port]);
    if (--bus.fuse < 0) bus.machine->delivery_point_slow();
    bus.machine->check_caches_if_asserting();
    return value;
}

inline void Machine::current_out(std::uint16_t port, std::uint8_t value) {
    PortBus& bus = *current_bus_;
    bus.write[port](bus.device[port], value);
    if (--bus.fuse < 0) bus.machine->delivery_point_slow();
    bus.machine->check_caches_if_asserting();
}

inline void DeviceTimer::arm(Nanos t) {
    if (machine_ != nullptr) arm(t, machine_->reserve_sequence(1));
}

inline void DeviceTimer::arm(Nanos t, std::uint64_t sequence) {
    if (machine_ == nullptr) return;
    const bool was = armed_;
    time_ = t > machine_->now_ ? t : machine_->now_;
    sequence_ = sequence;
    armed_ = true;
    if (was) {
        machine_->find_next_timer();
    } else {
        machine_->timer_armed(*this);
    }
}

inline void DeviceTimer::rearm_after(Nanos delay) {
    assert(!armed_ && machine_ != nullptr && delay >= 0);
    time_ = machine_->now_ + delay;
    sequence_ = machine_->reserve_sequence(1);
    armed_ = true;
    machine_->timer_armed(*this);
}

}  // namespace pc
