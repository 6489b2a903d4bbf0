#include "loader/hvloader_records.h"

#include <cstdio>
#include <cstring>

#include "loader/hvloader_errmsg.h"
#include "pc/dos.h"
#include "pc/escaped_text.h"

char RecFileDir[kRecPathSize] = "";

namespace {
constexpr std::int16_t kDefaultPort = 1;
constexpr std::uint32_t kDefaultBaud = 9600;
// "-32768 -2147483648 " and the end byte, with room to spare.
constexpr std::size_t kRecordSize = 32;
char RecPath[kRecPathSize] = "";

// One record: the rate as a 32-bit signed long, so it reads back to the same
// bits, and the end byte 0xFF. Returns its length.
int FormatLdRecord(char (&Record)[kRecordSize], std::int16_t CommPort, std::uint32_t BaudRate) {
    // %c turns -1 into the byte 0xFF. Port 1 at 9600 gives "1 9600 " and that byte, 8 in all; a
    // rate of 4294967295 is written as -1, and the unsigned cast in GetLdRecFile restores it.
    const int n = std::snprintf(Record, sizeof Record, "%d %ld %c", CommPort,
                                static_cast<long>(static_cast<std::int32_t>(BaudRate)), -1);
    return n < 0 ? 0 : n;
}
}  // namespace

void reset_hvloader_records_state() {
    RecFileDir[0] = '\0';
    RecPath[0] = '\0';
}

int SetRecFileDir(const char* Dir) {
    // Both names have 8 characters, so a Dir of up to 246 passes: 246 + 1 + 8 + 1 = 256.
    const std::size_t longest_name = std::strlen(kLdRecFileName) > std::strlen(kHvRecFileName)
                                         ? std::strlen(kLdRecFileName)
                                         : std::strlen(kHvRecFileName);
    // Dir, a slash, the name and the NUL.
    if (std::strlen(Dir) + 1 + longest_name + 1 > kRecPathSize) return 0;
    std::snprintf(RecFileDir, sizeof RecFileDir, "%s", Dir);
    return 1;
}

const char* RecFilePath(const char* FileName) {
    // Returning here also keeps length at least 1 below, so that length - 1 is a valid index.
    if (RecFileDir[0] == '\0') return FileName;
    const std::size_t length = std::strlen(RecFileDir);
    const char* slash = RecFileDir[length - 1] == '/' ? "" : "/";
    const int n = std::snprintf(RecPath, sizeof RecPath, "%s%s%s", RecFileDir, slash, FileName);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof RecPath) return FileName;  // cannot happen
    return RecPath;
}

int SaveLdRecFile(const char* FileName, std::int16_t CommPort, std::uint32_t BaudRate) {
    char Record[kRecordSize];
    const int Length = FormatLdRecord(Record, CommPort, BaudRate);
    const char* Path = RecFilePath(FileName);
    const int Error = pc::replace_file(Path, Record, static_cast<std::size_t>(Length));
    if (Error == 0) return 1;
    char Shown[pc::kShownNameSize];
    pc::escape_controls(Path, Shown, sizeof Shown);
    pc::dos_eprintf("cannot write %s: %s\n", Shown, std::strerror(Error));
    return 0;
}

void GetLdRecFile(CONFIG_PARAMS* Config, int PortFlag, int RateFlag) {
    const char* Path = RecFilePath(kLdRecFileName);
    // Opened only when it is a regular file: a FIFO or a device in its place
    // must not hold the program up.
    pc::FileRead Why;
    std::FILE* kxld = pc::open_regular_file(Path, Why);
    if (kxld != nullptr) {
        int com_port = 0;
        long baud_read = 0;
        const int result = std::fscanf(kxld, "%d %ld", &com_port, &baud_read);
        const std::uint32_t baud = static_cast<std::uint32_t>(baud_read);
        if (result < 1) {
            if (PortFlag == 1) Config->CommPort = kDefaultPort;
            if (RateFlag == 1) Config->BaudRate = kDefaultBaud;
        } else {
            if (PortFlag == 1) Config->CommPort = static_cast<std::int16_t>(com_port);
            if (RateFlag == 1) Config->BaudRate = (result == 2) ? baud : kDefaultBaud;
        }
        std::fclose(kxld);
        return;
    }
    if (PortFlag == 1) Config->CommPort = kDefaultPort;
    if (RateFlag == 1) Config->BaudRate = kDefaultBaud;
    if (Why.result == pc::READ_FILE_NOT_REGULAR) {
        char Shown[pc::kShownNameSize];
        pc::escape_controls(Path, Shown, sizeof Shown);
        pc::dos_eprintf("%s: %s, not a record file; left alone, the defaults used\n", Shown,
                        Why.kind);
    } else {
        SaveLdRecFile(kLdRecFileName, Config->CommPort, Config->BaudRate);
    }
}

void UpdateLdRecFile(CONFIG_PARAMS Config) {
    if (SaveLdRecFile(kHvRecFileName, Config.CommPort, Config.BaudRate) == 0)
        _error_msg("Can't open hvld.rec file");
}
