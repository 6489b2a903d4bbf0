#include "loader/hvloader_build.h"

#include <cstddef>
#include <cstdint>

#include "loader/hvloader.h"
#include "loader/hvloader_crc.h"
#include "loader/hvloader_lines.h"

int RecordBytes = 0;
int RecordLines = 0;
long RecordProgress = 0;

namespace {

constexpr int kFileStrSize = kSRecLineSize;
constexpr int kAddressBytes = 4;
// A record of the most data bytes fits, its pad included.
static_assert(kAddressBytes + kRecordBytesMax <= static_cast<int>(sizeof DownloadArr));

// Reads the next line into FileStr without its line end, by the rule the
// start-up check reads the file with. 0 at end of file; -1 for a piece that
// is not a whole line, 1 for a line.
int ReadLine(char* FileStr) {
    const int got = ReadSRecLine(pDnloadFile, FileStr, kFileStrSize);
    if (got != SREC_LINE_END) ++LineCnt;
    return got;
}

// The next data line, header, count and termination lines passed over:
// RECORD_BUILT with it decoded, RECORD_FILE_END, or RECORD_BAD_LINE.
int ReadDataLine(SRD_RET* ReturnStruct) {
    char FileStr[kFileStrSize];
    for (;;) {
        const int line = ReadLine(FileStr);
        if (line == 0) return RECORD_FILE_END;
        const int retval = line < 0 ? -1 : srdDecodeRec(FileStr, ReturnStruct);
        if (retval < 0) return RECORD_BAD_LINE;
        if (ReturnStruct->RecType == SRDR_DATA) return RECORD_BUILT;
    }
}

void PutAddress(std::uint32_t Addr) {
    DownloadArr[0] = srdAddrHighWord(Addr);
    DownloadArr[1] = srdAddrLowWord(Addr);
}

int LineRecord() {
    SRD_RET ReturnStruct;
    const int got = ReadDataLine(&ReturnStruct);
    if (got != RECORD_BUILT) return got;
    const SRD_DATA_REC& Data = ReturnStruct.Record.Data;
    PutAddress(Data.LoadAddr);
    int words = Data.WordCnt;
    if (words < 0) words = 0;
    if (words > SRD_MAX_WORDS) words = SRD_MAX_WORDS;
    for (int cnt = 0; cnt < words; ++cnt) DownloadArr[2 + cnt] = ByteSwap(Data.DataArr[cnt]);
    DownloadByteCnt = 2 * (words + 2);
    RecordLines = 1;
    RecordProgress = LineCnt;
    return RECORD_BUILT;
}

// What lies ahead of the records built so far: nothing read yet, the data
// line the next record starts with (at byte Sent when a record was cut
// inside it), the end of the file, or the bad line at which the records end.
enum Ahead { kNothingRead, kLineHeld, kFileEnd, kBadLine };
struct HeldLine {
    Ahead State;
    long Number;
    int Sent;
    SRD_RET Line;
};
HeldLine Held = {kNothingRead, 0, 0, {}};
long LinesDone = 0;  // the last line whose data all went into records

void ReadAhead() {
    const int got = ReadDataLine(&Held.Line);
    Held.State = got == RECORD_BUILT ? kLineHeld : got == RECORD_FILE_END ? kFileEnd : kBadLine;
    Held.Number = LineCnt;
    Held.Sent = 0;
}

// Byte i of the line's data (i below ByteCnt; the first of a pair is the
// word's high half).
std::uint8_t LineByte(const SRD_DATA_REC& Data, int i) {
    const std::uint16_t word = Data.DataArr[i / 2];
    return static_cast<std::uint8_t>((i % 2) == 0 ? word >> 8 : word & 0xFFu);
}

// The most data bytes a joined record takes: RecordBytes, held even and
// within its range whatever was set.
int JoinLimit() {
    int limit = RecordBytes;
    if (limit > kRecordBytesMax) limit = kRecordBytesMax;
    limit -= limit % 2;
    return limit < kRecordBytesMin ? kRecordBytesMin : limit;
}

int JoinedRecord() {
    if (Held.State == kNothingRead) ReadAhead();
    if (Held.State == kFileEnd) return RECORD_FILE_END;
    if (Held.State == kBadLine) return RECORD_BAD_LINE;

    const int limit = JoinLimit();
    auto* const Record = reinterpret_cast<std::uint8_t*>(DownloadArr);
    constexpr int kRecordSize = static_cast<int>(sizeof DownloadArr);
    const std::uint32_t Start =
        Held.Line.Record.Data.LoadAddr + static_cast<std::uint32_t>(Held.Sent);
    const std::uint8_t Pad = Held.Line.Record.Data.PadByte;
    int bytes = 0;
    int lines = 0;
    bool odd_end = false;
    for (;;) {
        const SRD_DATA_REC& Data = Held.Line.Record.Data;
        int length = Data.ByteCnt;
        if (length > 2 * SRD_MAX_WORDS) length = 2 * SRD_MAX_WORDS;
        while (Held.Sent < length && bytes < limit && kAddressBytes + bytes < kRecordSize)
            Record[kAddressBytes + bytes++] = LineByte(Data, Held.Sent++);
        if (Held.Sent < length) break;  // the record is full: the line goes on in the next one

        ++lines;
        LinesDone = Held.Number;
        odd_end = (length % 2) != 0;
        Held.State = kNothingRead;
        if (bytes == limit || odd_end) break;
        ReadAhead();
        if (Held.State != kLineHeld) break;
        const SRD_DATA_REC& Next = Held.Line.Record.Data;
        if (Next.LoadAddr != Start + static_cast<std::uint32_t>(bytes) || Next.PadByte != Pad)
            break;
    }
    if (odd_end && kAddressBytes + bytes < kRecordSize) Record[kAddressBytes + bytes++] = Pad;
    PutAddress(Start);
    DownloadByteCnt = kAddressBytes + bytes;
    RecordLines = lines;
    // A record that ends inside a line has sent every line before it.
    RecordProgress = Held.State == kLineHeld && Held.Sent > 0 ? Held.Number - 1 : LinesDone;
    return RECORD_BUILT;
}

}  // namespace

int BuildLoadRecord() {
    return RecordBytes == 0 ? LineRecord() : JoinedRecord();
}

void reset_hvloader_build_state() {
    RecordBytes = 0;
    RecordLines = 0;
    RecordProgress = 0;
    Held = HeldLine{kNothingRead, 0, 0, {}};
    LinesDone = 0;
}
