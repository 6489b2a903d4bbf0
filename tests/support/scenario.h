#pragma once
// Runs the whole kxloader program on the simulated clock against the
// simulated receiver: command line, files in a temporary directory, scripted
// keys, and what a user and the receiver would see afterwards (screen cells,
// the program's lines, the wire transcript, the files, the exit status).
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen/program_lines.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "sim/simulator.h"

namespace kxtest {

// A fresh temporary directory, the current directory while it lives.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

class Scenario {
  public:
    // receiver: the simulator's settings text; std::nullopt for no receiver
    // at all (a COM port with nothing attached reads as absent).
    explicit Scenario(std::optional<std::string> receiver = std::string(), int com = 1);
    ~Scenario();

    pc::Machine& machine() { return machine_; }
    const pc::Machine& machine() const { return machine_; }
    sim::Simulator& receiver() { return *receiver_; }
    bool has_receiver() const { return receiver_ != nullptr; }
    const std::string& dir() const { return dir_.path(); }

    void write_file(const std::string& name, std::string_view content);
    std::optional<std::string> read_file(const std::string& name) const;

    void key_at(pc::Nanos t, pc::Key key);
    // Presses `key` every `period` from `start` on: answers every "type any
    // key" prompt without knowing when it comes (other waits drop it).
    void press_every(pc::Nanos period, pc::Key key, pc::Nanos start = 0);
    // A space every 20 s from 20 s on: the prompts of a run answered.
    void answer_prompts() { press_every(20 * pc::kSecond, pc::keys::ascii(' '), 20 * pc::kSecond); }

    // Runs `set` before each run, after the loader's modules are reset: what
    // the host sets from its own options (ExpectedChkSum, ChkSumQueryOnly).
    void before_run(std::function<void()> set) { before_run_ = std::move(set); }

    // Runs kxloader with these arguments (the program name is added) and
    // returns its exit status.
    int run(std::initializer_list<std::string> args);
    int run(const std::vector<std::string>& args);

    // Message-window and standard-output lines, in the order shown.
    const std::vector<std::string>& lines() const { return lines_; }
    std::string lines_text() const;
    bool has_line(std::string_view text) const;
    const std::string& stdout_text() const { return stdout_; }

    // Screen text of one row (80 bytes), and the whole screen for messages.
    std::string row(int r) const;
    std::string screen_text() const;

  private:
    pc::Machine machine_;
    TempDir dir_;
    std::unique_ptr<sim::Simulator> receiver_;
    std::unique_ptr<host::ProgramLines> program_lines_;
    std::function<void()> before_run_;
    std::vector<std::string> lines_;
    std::string stdout_;
};

// An S-record file of `size` data bytes from `base` in lines of `per_line`
// bytes (S0 header, S2 data, S9 end), and the image it defines.
struct Firmware {
    std::string text;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
};
Firmware make_firmware(std::uint32_t size, std::uint32_t base = 0x010000, int per_line = 32,
                       std::uint32_t seed = 7);
// One S-record line of any type (S5/S6 carry the count in `address`).
std::string srec_line(int type, std::uint32_t address, const std::vector<std::uint8_t>& data);

}  // namespace kxtest
