#pragma once
// Runs the whole loader in this process against the simulated receiver, on
// either clock, and times it. The same options give the identical scenario
// on both clocks: only the clock differs.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace kxbench {

struct LoadOptions {
    pc::ClockKind clock = pc::ClockKind::simulated;
    std::string receiver = "port=A,baud=115200,mode=boot";  // simulator settings
    std::vector<std::string> args;                          // after the program name
    // A large load would keep every sentence in the transcript; clearing it
    // now and then keeps the simulator's memory flat.
    bool keep_transcript = true;
    pc::Nanos time_limit = 4 * 3600 * pc::kSecond;
    // Every prompt is answered by a space pressed this often.
    pc::Nanos key_period = 50 * pc::kMillisecond;
    // Non-empty: after the run, check that the receiver's flash holds every
    // data byte of this file (a file whose addresses do not wrap).
    std::string verify_file;
    // As kxloader --batch runs: lines to standard output's stand-in, no key
    // awaited, the load started without its menu.
    bool batch = false;
    // Hash the whole wire transcript after the run (not timed).
    bool wire_hash = false;
    // As kxloader --record-bytes: joined records of up to this many data
    // bytes; 0, one record per line.
    int record_bytes = 0;
};

struct Times {
    double wall = 0;  // seconds of CLOCK_MONOTONIC
    double cpu = 0;   // seconds of CLOCK_PROCESS_CPUTIME_ID
    pc::Nanos machine = 0;
};

struct LoadResult {
    int status = -1;
    Times run;                          // the whole program
    Times load;                         // real clock: from the first stored record to the last
    int records = 0;                    // records the receiver stored
    std::uint64_t wire_characters = 0;  // both ways
    std::uint64_t wire_hash = 0;        // FNV-1a of the transcript text, when asked for
    // From the transcript, when it is kept: the load records the receiver
    // heard, the arrival of the first sentence's "$" and of the last
    // reply's last byte.
    int load_records_heard = 0;
    pc::Nanos first_sentence = 0;
    pc::Nanos last_reply_end = 0;
    bool image_ok = false;   // ended well, every record stored (and the flash verified)
    std::string last_lines;  // the program's last lines, for a failure's report
};

Times now_times(const pc::Machine* machine = nullptr);

LoadResult run_load(const LoadOptions& options);

}  // namespace kxbench
