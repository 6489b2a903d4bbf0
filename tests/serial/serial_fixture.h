#pragma once
// A PC with a scripted line on COM1 and the tick hook installed, and the
// loader's buffer sizes.
#include <gtest/gtest.h>

#include <cstdint>

#include "global/serial.h"
#include "loader/timer.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/test_line.h"

class SerialFixture : public ::testing::Test {
  protected:
    static constexpr std::int16_t kInLen = 1024;
    static constexpr std::int16_t kOutLen = 2048;

    void SetUp() override {
        pc::Machine::set_current(&machine);
        reset_serial_state();
        reset_timer_state();
        machine.attach_serial_line(1, line);
        InitializeCommTimeout();
    }
    void TearDown() override {
        reset_serial_state();
        reset_timer_state();
        pc::Machine::set_current(nullptr);
    }

    std::int16_t open(std::int16_t port, std::uint32_t baud = 115200, std::int16_t data = 8,
                      std::int16_t stop = 1, std::int16_t parity = 0) {
        return do_serial_hw_initialization(port, baud, data, stop, parity, in_buf, kInLen, out_buf,
                                           kOutLen);
    }
    pc::Uart& uart() { return *machine.uart(1); }
    // Lets simulated time pass, delivering interrupts.
    void run_for(pc::Nanos duration) { machine.run_until(machine.now() + duration); }

    pc::Machine machine;  // before the line: the line schedules on it
    pc::TestLine line{machine};
    std::uint8_t in_buf[kInLen] = {};
    std::uint8_t out_buf[kOutLen] = {};
};
