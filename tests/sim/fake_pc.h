#pragma once
// A scripted PC on the simulator's line, standing in for the UART and the
// loader: it sends characters at its rate, drives DTR, RTS and break, and
// collects what arrives. Time passes on the machine's simulated clock.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "sim/sentence.h"
#include "sim/simulator.h"

namespace sim_test {

using pc::kMillisecond;
using pc::kSecond;
using pc::Nanos;

// The rate command bytes the loader sends for each rate it offers.
inline std::string rate_command(std::uint32_t baud) {
    switch (baud) {
        case 2400:
            return "\x46\x8F\x95\x11";
        case 9600:
            return "\x11";
        case 19200:
            return "\x8B\x90\x11";
        case 38400:
            return "\x85\x90\x11";
        case 57600:
            return "\x83\x90\x11";
        case 115200:
            return "\x51\x81\x90\x11";
    }
    return {};
}
inline const std::string kSetupSequence = "\x36\x64\x42\x12\x58\xA6\x73\xE5\x66\x35\x86";

// "$PQNDLD," count "," and the raw bytes, as the loader builds a record body.
inline std::string record_body(const std::vector<std::uint8_t>& bytes) {
    char count[8];
    std::snprintf(count, sizeof count, "%03X", static_cast<unsigned>(bytes.size()));
    return std::string("$PQNDLD,") + count + "," + std::string(bytes.begin(), bytes.end());
}

class FakePc : public pc::LineReceiver {
  public:
    struct Reply {
        sim::Sentence sentence;
        std::string bytes;
        Nanos end;  // arrival of its LF
    };

    FakePc(pc::Machine& machine, sim::Simulator& simulator) : m(machine), sim(simulator) {
        sim.attach(this);
        set_baud(9600);
        lines(true, true);
    }

    // --- LineReceiver ------------------------------------------------------
    bool can_receive() const override { return !hold; }
    void receive(std::uint8_t byte) override { received.push_back({m.now(), byte}); }

    // --- the PC's side of the line -------------------------------------------
    void set_baud(std::uint32_t baud) {
        settings.baud = baud;
        settings.divisor = static_cast<std::uint16_t>(115200 / baud);
        sim.set_settings(settings);
    }
    void lines(bool dtr, bool rts) { sim.set_modem_lines({dtr, rts}); }
    void brk(bool on) { sim.set_break(on); }
    void wait(Nanos t) { m.run_until(m.now() + t); }

    // Sends bytes back to back at the current rate; returns when the last
    // one has left.
    void send(std::string_view bytes) {
        Nanos t = m.now();
        for (char c : bytes) {
            t += 10 * kSecond / settings.baud;
            m.schedule_at(t, [this, c] { sim.transmit(static_cast<std::uint8_t>(c)); });
        }
        m.run_until(t);
    }
    void send_sentence(std::string_view body) { send(sim::frame_sentence(body)); }

    // The next complete line (through LF) that arrives within `limit`.
    std::optional<Reply> reply(Nanos limit = 10 * kSecond) {
        const Nanos deadline = m.now() + limit;
        for (;;) {
            for (std::size_t i = read_pos; i < received.size(); ++i) {
                if (received[i].byte != '\n') continue;
                std::string line;
                for (std::size_t j = read_pos; j <= i; ++j)
                    line.push_back(static_cast<char>(received[j].byte));
                read_pos = i + 1;
                const auto start = line.rfind('$');
                const std::string frame = start == std::string::npos ? line : line.substr(start);
                return Reply{sim::parse_sentence(frame), frame, received[i].time};
            }
            if (m.now() >= deadline) return std::nullopt;
            m.run_until(std::min(deadline, m.now() + kMillisecond));
        }
    }
    // Sends a sentence and returns its reply, if one comes within `limit`.
    std::optional<Reply> ask(std::string_view body, Nanos limit = 10 * kSecond) {
        send_sentence(body);
        return reply(limit);
    }
    // The reply's token and data as one text ("PRT,B,7"), "" for none.
    std::string ask_text(std::string_view body, Nanos limit = 10 * kSecond) {
        return text_of(ask(body, limit));
    }
    static std::string text_of(const std::optional<Reply>& r) {
        if (!r) return "";
        if (r->sentence.status != sim::FrameStatus::ok) return "bad:" + r->bytes;
        std::string out;
        for (const auto& f : r->sentence.fields) out += (out.empty() ? "" : ",") + f;
        return out;
    }

    // The loader's adapter rate change: the handshake (up to 10 trials),
    // set-up sequence, DTR pulse, rate command, DTR, then the PC's own rate.
    // Returns the handshake answer taken, or -1 when none came.
    int change_rate(std::uint32_t baud) {
        set_baud(9600);
        lines(true, true);
        int answer = -1;
        for (int trial = 0; trial < 10 && answer != 0xF4 && answer != 0xF5; ++trial) {
            brk(false);
            lines(true, true);
            wait(150 * kMillisecond);
            lines(true, false);
            brk(true);
            wait(30 * kMillisecond);
            brk(false);
            lines(true, true);
            wait(30 * kMillisecond);
            lines(false, true);
            const std::size_t before = received.size();
            send("\xF0");
            wait(55 * kMillisecond);
            answer = received.size() > before ? received[before].byte : -1;
        }
        read_pos = received.size();
        if (answer != 0xF4 && answer != 0xF5) return answer;
        send(kSetupSequence);
        wait(55 * kMillisecond);
        lines(true, true);
        wait(55 * kMillisecond);
        lines(false, true);
        send(rate_command(baud));
        wait(55 * kMillisecond);
        lines(true, true);
        set_baud(baud);
        return answer;
    }

    struct Received {
        Nanos time;
        std::uint8_t byte;
    };

    pc::Machine& m;
    sim::Simulator& sim;
    pc::LineSettings settings{};
    bool hold = false;
    std::vector<Received> received;
    std::size_t read_pos = 0;
};

}  // namespace sim_test
