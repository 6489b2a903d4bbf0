// GetLdRecFile reading an arbitrary "kxld.rec". The file is written into a
// private temporary directory, the current directory during each run only
// (libFuzzer reads and writes its corpus relative to the directory it was
// started in).
// Both fields are asked for: they must be what the C library's own scan of
// the same text gives (port 1 and 9600 when nothing reads).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_machine.h"
#include "global/cparser.h"
#include "loader/hvloader_records.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Enters the temporary directory; gives back a handle on the directory left.
int EnterTempDir() {
    static char dir[] = "/tmp/kxfuzz-ldrec-XXXXXX";
    static bool made = false;
    if (!made) {
        if (mkdtemp(dir) == nullptr) std::abort();
        made = true;
        std::atexit([] {
            const std::string file = std::string(dir) + "/" + kLdRecFileName;
            unlink(file.c_str());
            rmdir(dir);
        });
    }
    const int previous = open(".", O_RDONLY | O_DIRECTORY);
    if (previous < 0 || chdir(dir) != 0) std::abort();
    return previous;
}

void LeaveTempDir(int previous) {
    if (fchdir(previous) != 0) std::abort();
    close(previous);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::MessageMachine();
    const int previous = EnterTempDir();
    std::FILE* file = std::fopen(kLdRecFileName, "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    CONFIG_PARAMS config;
    std::memset(&config, 0x5A, sizeof config);
    InitConfigBlk(&config);
    GetLdRecFile(&config, 1, 1);
    LeaveTempDir(previous);

    // A NUL ends the scan of the file as it ends the scan of a string.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    int port = 0;
    long baud = 0;
    const int read = std::sscanf(text, "%d %ld", &port, &baud);
    std::free(text);
    const std::int16_t want_port = read < 1 ? 1 : static_cast<std::int16_t>(port);
    const std::uint32_t want_baud = read == 2 ? static_cast<std::uint32_t>(baud) : 9600u;
    Check(config.CommPort == want_port);
    Check(config.BaudRate == want_baud);
    return 0;
}
