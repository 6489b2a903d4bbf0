#pragma once
// The table of examples/hvcode.hex loaded at 115200 baud on the simulated
// clock: one record a line and joined records (--record-bytes=252), each
// behind a USB adapter of latency 0, 1 and 16 ms, beside the ideal: the
// file's data at the line's rate and the receiver's fixed times.
#include <string>

namespace kxbench {

void bench_records(const std::string& source_dir);

}  // namespace kxbench
