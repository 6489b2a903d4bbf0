// The load records built from an arbitrary data file, one per line and
// joined. For a file the start-up check accepts: the joined records write
// the receiver exactly the bytes, at exactly the addresses and in exactly
// the order, that the records of one line each write; no record holds more
// than the size asked for (its pad included) or more than DownloadArr; the
// lines the records end add up to the file's data lines, each counted once;
// the progress never goes back nor past the lines read; and the stream ends
// at the end of the file.
//
// Input: one byte for the record size (2 to 252, even), then the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz_machine.h"
#include "loader/hvloader.h"
#include "loader/hvloader_build.h"
#include "loader/hvloader_check.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

using Writes = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

struct Stream {
    Writes writes;
    long records = 0;
    long lines = 0;
};

// Every record of the file at this size (0: one per line), as the receiver
// would write it.
Stream Build(SREC_FILE* file, int record_bytes) {
    reset_hvloader_build_state();
    RecordBytes = record_bytes;
    pDnloadFile = file;
    file->Pos = 0;
    LineCnt = 0;
    Stream out;
    long progress = 0;
    int built;
    while ((built = BuildLoadRecord()) == RECORD_BUILT) {
        ++out.records;
        Check(DownloadByteCnt >= 4 && DownloadByteCnt <= static_cast<int>(sizeof DownloadArr));
        if (record_bytes > 0) Check(DownloadByteCnt - 4 <= record_bytes);
        Check(RecordLines >= 0 && (record_bytes > 0 || RecordLines == 1));
        out.lines += RecordLines;
        Check(RecordProgress >= progress && RecordProgress <= LineCnt);
        progress = RecordProgress;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(DownloadArr);
        const std::uint32_t address =
            static_cast<std::uint32_t>(DownloadArr[0]) << 16 | DownloadArr[1];
        for (int i = 4; i < DownloadByteCnt; ++i)
            out.writes.emplace_back(address + static_cast<std::uint32_t>(i - 4), bytes[i]);
    }
    Check(built == RECORD_FILE_END);  // the check refuses every line the load would stop at
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::MessageMachine();
    if (size < 1) return 0;
    const int record_bytes = kRecordBytesMin + 2 * (data[0] % (kRecordBytesMax / 2));
    Check(RecordBytesValid(record_bytes));
    SREC_FILE file = {reinterpret_cast<const char*>(data + 1), size - 1, 0};
    FILE_FAULT fault{};
    if (CheckDataFile(&file, &fault) == 0) return 0;

    const Stream per_line = Build(&file, 0);
    const Stream joined = Build(&file, record_bytes);
    Check(joined.writes == per_line.writes);
    Check(joined.lines == per_line.records);
    // A record ends a line or is full.
    Check(joined.records <=
          per_line.records + static_cast<long>(per_line.writes.size()) / record_bytes);
    reset_hvloader_build_state();
    pDnloadFile = nullptr;
    return 0;
}
