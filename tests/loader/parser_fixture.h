#pragma once
// A PC with COM1 open on a scripted line and the tick hooked, for the reply
// reception, search and preparation tests. The line plays the IR adapter
// (0xF4 to every handshake byte 0xF0) and a receiver that hears the PC's
// sentences and answers through `answer`.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "global/cparser.h"
#include "global/serial.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_crc.h"
#include "loader/hvloader_globals.h"
#include "loader/parser.h"
#include "loader/timer.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/text_screen.h"
#include "support/test_line.h"

// The sentence with its CRC and CR LF, as the receiver frames it.
inline std::string Frame(const std::string& body) {
    char trailer[8];
    std::snprintf(trailer, sizeof trailer, "*%04X\r\n",
                  ComputeChksum(body.data(), static_cast<int>(body.size())));
    return body + trailer;
}

class ParserFixture : public ::testing::Test {
  protected:
    // A sentence the PC sent, without "*", CRC and CR LF.
    struct Heard {
        std::string body;
        pc::Nanos start;  // its first byte had left the UART
        pc::Nanos end;    // its LF had left the UART
        std::uint32_t baud;
    };
    // Given what the receiver heard, the body of its reply, or "" for none.
    using Answer = std::function<std::string(const Heard&)>;

    static constexpr pc::Nanos kReplyDelay = 20 * pc::kMillisecond;

    void SetUp() override {
        pc::Machine::set_current(&machine);
        ResetAll();
        machine.set_stdout_observer(
            [this](const char* text, std::size_t length) { console_out.append(text, length); });
        line.on_transmit = [this](pc::TestLine& l, std::uint8_t byte) { OnTransmit(l, byte); };
        machine.attach_serial_line(1, line);
        InitializeCommTimeout();
    }
    void TearDown() override {
        line.on_transmit = nullptr;
        ResetAll();
        pc::Machine::set_current(nullptr);
    }

    static void ResetAll() {
        reset_serial_state();
        reset_timer_state();
        reset_parser_state();
        reset_hvld_men_state();
        reset_hvloader_globals_state();
        reset_hvloader_state();
    }

    // For a table of cases in one test: gives back the port and the tick,
    // forgets the line's log and the receiver, and hooks the tick again.
    void Restart() {
        restore_serial(1);
        RecoverSystemTime();
        ResetAll();
        line.drop_waiting();
        line.clear_log();
        answer = nullptr;
        heard.clear();
        console_out.clear();
        in_sentence = false;
        InitializeCommTimeout();
    }

    // Opens COM1 as the loader does and sets up the configuration block.
    void Open(std::uint32_t baud) {
        portID = do_serial_hw_initialization(1, baud, 8, 1, 0, SerialInBuf, kSerialInBufSize,
                                             SerialOutBuf, kSerialOutBufSize);
        ASSERT_EQ(portID, 1);
        InitConfigBlk(&config);
        config.CommPort = 1;
        config.BaudRate = baud;
    }

    void OnTransmit(pc::TestLine& l, std::uint8_t byte) {
        if (byte == 0xF0 && !in_sentence) {
            l.deliver_after(pc::kMillisecond, {0xF4});
            return;
        }
        if (byte == '$') {
            in_sentence = true;
            partial = Heard{"", machine.now(), 0, l.settings().baud};
        }
        if (!in_sentence) return;
        partial.body.push_back(static_cast<char>(byte));
        if (byte != '\n') return;
        in_sentence = false;
        partial.end = machine.now();
        partial.baud = l.settings().baud;
        if (std::size_t star = partial.body.find('*'); star != std::string::npos)
            partial.body.erase(star);
        heard.push_back(partial);
        if (answer) {
            std::string reply = answer(partial);
            if (!reply.empty()) l.deliver_after(kReplyDelay, Frame(reply));
        }
    }

    // Lets what the PC queued leave the line (and its answer come back).
    void Drain() { machine.run_until(machine.now() + 100 * pc::kMillisecond); }

    // The bodies of the sentences heard, in order.
    std::vector<std::string> Bodies() const {
        std::vector<std::string> out;
        for (const Heard& h : heard) out.push_back(h.body);
        return out;
    }
    // Rates of the sentences with this body, in order.
    std::vector<std::uint32_t> RatesOf(const std::string& body) const {
        std::vector<std::uint32_t> out;
        for (const Heard& h : heard)
            if (h.body == body) out.push_back(h.baud);
        return out;
    }

    // The message window's four rows (screen rows 21 to 24, from column 3),
    // trailing blanks removed.
    std::vector<std::string> WindowRows() const {
        std::vector<std::string> rows;
        for (int row = 21; row <= 24; ++row) {
            std::string text = machine.screen().text_at(3, row, 76);
            text.erase(text.find_last_not_of(' ') + 1);
            rows.push_back(text);
        }
        return rows;
    }
    // The message window's non-blank rows joined with "|".
    std::string WindowText() const {
        std::string out;
        for (const std::string& row : WindowRows()) {
            if (row.empty()) continue;
            if (!out.empty()) out += "|";
            out += row;
        }
        return out;
    }
    void ClearScreen() { machine.screen().fill(1, 1, 80, 25, pc::Cell{}); }

    // Runs `body`, which must end the program; gives the exit status.
    static int ExitStatusOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const pc::ProgramExit& e) {
            return e.status;
        }
        ADD_FAILURE() << "the program did not end";
        return -1;
    }

    pc::Machine machine;  // before the line: the line schedules on it
    pc::TestLine line{machine};
    CONFIG_PARAMS config{};
    Answer answer;
    std::vector<Heard> heard;
    std::string console_out;

  private:
    bool in_sentence = false;
    Heard partial{};
};
