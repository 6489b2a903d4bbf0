#pragma once
// A broken expectation of a fuzz target: the line of the check on standard
// error, then the abort that libFuzzer takes for a finding.
#include <cstdio>
#include <cstdlib>

namespace kxfuzz {

inline void Check(bool ok, unsigned line = __builtin_LINE(), const char* file = __builtin_FILE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s:%u\n", file, line);
    std::abort();
}

}  // namespace kxfuzz
