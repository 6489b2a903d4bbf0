// The checks of the hot path's caches: in a build with assertions a cache
// that disagrees with its state stops the run at the next port access or
// step of a wait, whichever comes first, and says which cache it was.
#include "pc/cache_check.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/test_line.h"

namespace pc {

// Breaks one cache at a time, behind the back of the code that keeps it.
struct CacheCorruption {
    static void uart_interrupt_output(Uart& uart) { uart.irq_level_ = !uart.irq_level_; }
    static void uart_lsr(Uart& uart, std::uint8_t lsr) { uart.lsr_ = lsr; }
    static void uart_wire_time(Uart& uart, Nanos t) { uart.character_wire_time_ = t; }
    static void pic_requests(Pic& pic, std::uint8_t requests) { pic.requests_ = requests; }
    static void pic_holders(Pic& pic, int irq) { ++pic.holders_[irq]; }
    static void machine_next_timer(Machine& m) { m.next_timer_ = nullptr; }
    static void machine_fuse(Machine& m, std::int64_t fuse) { m.bus_.fuse = fuse; }
    static void machine_bus(Machine& m, std::uint16_t port) {
        m.bus_.read[port] = Uart::register_reader(Uart::kLsr);
    }
};

namespace {

constexpr std::uint16_t kBase = 0x3F8;  // COM1, IRQ 4

class CacheCheckTest : public ::testing::Test {
  protected:
    // 9600 8N1, OUT2, a character in the shift register: its deadline is
    // armed beside the tick's event.
    CacheCheckTest() {
        Machine::set_current(&m);
        m.attach_serial_line(1, line);
        uart = m.uart(1);
        m.out(kBase + Uart::kLcr, 0x83);
        m.out(kBase + Uart::kRbrThr, 12);
        m.out(kBase + Uart::kLcr, 0x03);
        m.out(kBase + Uart::kMcr, 0x0B);
        m.out(kBase + Uart::kRbrThr, 'x');
    }
    ~CacheCheckTest() override { Machine::set_current(nullptr); }

    Machine m;
    TestLine line{m};
    Uart* uart = nullptr;
};

TEST_F(CacheCheckTest, ABrokenCacheStopsTheRunAndIsNamed) {
#ifdef NDEBUG
    GTEST_SKIP() << "a Release build has no cache checks";
#endif
    struct Case {
        const char* name;
        void (*corrupt)(Machine& m, Uart& uart);
        // Where it is found: a port access (of a port of no UART's), or a wait.
        bool at_port;
        const char* message;
    };
    const Case cases[] = {
        {"interrupt output", [](Machine&, Uart& u) { CacheCorruption::uart_interrupt_output(u); },
         false, "UART of COM1: the cached interrupt output is 1, its state gives 0"},
        {"data ready without its cause",
         [](Machine&, Uart& u) { CacheCorruption::uart_lsr(u, 0x21); }, false,
         "UART of COM1: the cached received-data cause is 0, its state gives 1"},
        {"wire time", [](Machine&, Uart& u) { CacheCorruption::uart_wire_time(u, 1); }, true,
         "UART of COM1: the cached wire time of a character is 1, its state gives 1041666"},
        {"port bus", [](Machine& m, Uart&) { CacheCorruption::machine_bus(m, kBase); }, true,
         "UART of COM1: the port bus's functions at offset 0 are not this UART's"},
        {"PIC's unmasked requests",
         [](Machine& m, Uart&) { CacheCorruption::pic_requests(m.pic(), 0x10); }, true,
         "PIC: the cached unmasked requests is 16, its state gives 0"},
        {"PIC's holders of a line",
         [](Machine& m, Uart&) { CacheCorruption::pic_holders(m.pic(), 4); }, false,
         "PIC: the cached count of the devices holding a line is 1, its state gives 0"},
        {"earliest deadline", [](Machine& m, Uart&) { CacheCorruption::machine_next_timer(m); },
         false, "machine: the cached earliest deadline"},
        {"fuse left unlit by a request",
         [](Machine& m, Uart&) {
             m.pic().pulse(0);  // the tick's request, unmasked: the fuse is lit
             CacheCorruption::machine_fuse(m, 1000);
         },
         false, "machine: the cached fuse, which must be lit, is 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                c.corrupt(m, *uart);
                if (c.at_port) {
                    (void)m.in(Pic::kMaskPort);
                } else {
                    m.run_until(m.now() + 1);
                }
            },
            c.message);
    }
}

}  // namespace
}  // namespace pc
