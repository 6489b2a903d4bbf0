#pragma once
// The fault soak: one seed makes one whole load on the simulated clock, with
// the receiver, the starting rates and port, the firmware file and the
// receiver's faults all drawn from a PRNG seeded by it. The same seed gives
// the same run, so a failing seed replays exactly.
//
// A run passes when it ends in one of two ways:
// - complete: exit status 0 and the receiver's flash equal to the file at
//   every address the file defines;
// - ended: a non-zero exit status with the message the program ended on,
//   and, when the receiver erased its flash, the line that says the flash
//   holds part of a program.
// Anything else fails: a completed load with a wrong image, a non-zero exit
// without its message, an erased flash left unsaid, a hang (the simulated
// clock passed its limit, or the program ran without waiting), an exception
// out of the program. No run may need a key to end: every one ends by
// itself.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pc/time.h"

namespace kxsoak {

struct Plan {
    std::uint64_t seed = 0;
    std::string receiver;           // the simulator's settings text
    int com = 1;                    // COM port the receiver is on
    std::vector<std::string> args;  // kxloader's arguments
    std::string file;               // the S-record file
    // Every address the file defines, with its byte, in file order.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> image;
    int records = 0;       // data lines in the file
    int record_bytes = 0;  // RecordBytes of the run; 0: one record per line
};

Plan make_plan(std::uint64_t seed);
// The noise soak: the same draws of receiver, rates, port and file, but no
// fault except line noise: each byte, either way, lost or corrupted with
// probability noise_ppm per million. Every rate drawn is one the loader can
// reach, so without noise every run completes.
Plan make_noise_plan(std::uint64_t seed, std::uint32_t noise_ppm);
// The plan with joined records: a record size drawn from its seed (252 half
// the time, else any even size from 2), the rest of the plan as it was.
Plan joined(Plan plan);

struct Outcome {
    enum class Kind { complete, ended, failure };
    Kind kind = Kind::failure;
    int status = -1;
    std::string what;     // "complete", the ending message, or what went wrong
    pc::Nanos took = 0;   // simulated time of the run
    std::string details;  // program lines, last screen and end of the wire transcript
    // FNV-1a (64 bits) of the whole wire transcript, every sentence with its
    // simulated times: equal hashes, equal wires.
    std::uint64_t wire_hash = 0;
};

Outcome run_plan(const Plan& plan);
inline Outcome run_seed(std::uint64_t seed) {
    return run_plan(make_plan(seed));
}

// How to see a run again: the plan in words.
std::string describe(const Plan& plan);

}  // namespace kxsoak
