#pragma once
// The loads on the real clock: in-process, and end to end at the wire, kxsim
// on a pty with kxloader --batch (and kxloader.exe under Wine) on its slave,
// one record a line and joined (--record-bytes=252), each held against the
// same load on the simulated clock.
#include <string>

namespace kxbench {

struct WireOptions {
    bool quick = false;
    int runs = 5;
    std::string kxsim, kxloader;  // the binaries built beside kxbench
    std::string source_dir;       // for the Windows tests' Wine library
    // The Windows program, "" for none; the wrapper that runs it under Wine
    // in place of kxloader, and where the prefix template goes.
    std::string windows_exe, wine_wrapper, wine_template;
};

void bench_wire(const WireOptions& options);

}  // namespace kxbench
