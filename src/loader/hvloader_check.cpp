#include "loader/hvloader_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "global/srecdec.h"
#include "loader/hvloader.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "pc/dos.h"

namespace {

// Load records carry 24-bit addresses: no byte can go above this one.
constexpr std::uint32_t kTopAddress = 0xFFFFFFu;
constexpr std::uint32_t kAddresses = kTopAddress + 1;

// One bit per address: defined by the data of a line read so far. Only the
// pages a file's addresses fall on are ever touched, and only the bytes
// between the lowest and the highest address marked are cleared again.
std::uint8_t DefinedMap[kAddresses / 8];
std::uint32_t MarkedLow = kAddresses;  // the bytes of DefinedMap in use
std::uint32_t MarkedHigh = 0;

// Two lines may give one address two values; the receiver would keep one
// of them. Whether they do is seen a window of addresses at a time, with the
// first value given to each address of the window: 576 KB however large the
// file, a pass over the file for each window where some address was defined
// twice (none, for a file that defines each address once).
constexpr std::uint32_t kWindowSize = 512u * 1024;
constexpr std::uint32_t kWindows = kAddresses / kWindowSize;
bool DefinedTwice[kWindows];
std::uint8_t WindowValue[kWindowSize];
std::uint8_t WindowSet[kWindowSize / 8];

bool Bit(const std::uint8_t* map, std::uint32_t a) {
    return (map[a / 8] & (1u << (a % 8))) != 0;
}

void SetBit(std::uint8_t* map, std::uint32_t a) {
    map[a / 8] = static_cast<std::uint8_t>(map[a / 8] | (1u << (a % 8)));
}

void ClearMaps() {
    if (MarkedLow < MarkedHigh) std::memset(DefinedMap + MarkedLow, 0, MarkedHigh - MarkedLow);
    MarkedLow = kAddresses;
    MarkedHigh = 0;
    std::memset(DefinedTwice, 0, sizeof DefinedTwice);
}

void Fault(FILE_FAULT* fault, long line, const char* reason) {
    fault->Line = line;
    std::snprintf(fault->Reason, sizeof fault->Reason, "%s", reason);
}

const char* DecodeFault(SRD_STATUS_TYPE status) {
    switch (status) {
        case SRDS_BAD_CHKSUM:
            return "bad checksum";
        case SRDS_BAD_COUNT:
            return "byte count does not match the line";
        case SRDS_NOT_SREC:
            return "not an S-record (no leading \"S\")";
        case SRDS_UNSUPPORTED_TYPE:
            return "S3 record: its 32-bit address cannot be loaded, as load records carry 24 bits "
                   "(write the file with S1 or S2 records)";
        case SRDS_BAD_TYPE:
            return "unknown record type";
        default:
            return "undecodable line";
    }
}

// Where a decoded data line puts its bytes: its address and the number of
// data bytes the line holds (the pad not counted).
struct DataSpan {
    std::uint32_t Addr;
    std::uint32_t Bytes;
    bool S1;
    bool Odd;  // padded: the byte at Addr + Bytes is written too
};

DataSpan SpanOf(const char* line, const SRD_RET& decoded) {
    const auto bytes = static_cast<std::uint32_t>(decoded.Record.Data.ByteCnt);
    return {decoded.Record.Data.LoadAddr, bytes, line[1] == '1', (bytes % 2) != 0};
}

bool Defined(std::uint32_t a) {
    return a < kAddresses && Bit(DefinedMap, a);
}

// Marks the span's addresses defined, and the windows where one was already.
void MarkDefined(const DataSpan& span) {
    const std::uint32_t end = span.Addr + span.Bytes;  // within kAddresses: checked first
    if (span.Bytes == 0) return;
    if (span.Addr / 8 < MarkedLow) MarkedLow = span.Addr / 8;
    if ((end + 7) / 8 > MarkedHigh) MarkedHigh = (end + 7) / 8;
    for (std::uint32_t a = span.Addr; a < end; ++a) {
        if (Bit(DefinedMap, a))
            DefinedTwice[a / kWindowSize] = true;
        else
            SetBit(DefinedMap, a);
    }
}

// Data byte `i` of a decoded line.
std::uint8_t DataByte(const SRD_RET& decoded, std::uint32_t i) {
    const std::uint16_t word = decoded.Record.Data.DataArr[i / 2];
    return static_cast<std::uint8_t>(i % 2 == 0 ? word >> 8 : word & 0xFF);
}

// Calls `visit` with the number and span of every data line, from the start,
// until it returns true. Only for a file that has passed the line checks.
template <typename Visit>
void ForEachDataLine(SREC_FILE* file, Visit visit) {
    char line[kSRecLineSize];
    SRD_RET decoded;
    long number = 0;
    file->Pos = 0;
    while (ReadSRecLine(file, line, sizeof line) != SREC_LINE_END) {
        ++number;
        if (srdDecodeRec(line, &decoded) < 0 || decoded.RecType != SRDR_DATA) continue;
        if (visit(number, SpanOf(line, decoded), decoded)) break;
    }
}

// The first line that defines address `a`.
long FirstLineDefining(SREC_FILE* file, std::uint32_t a) {
    long data_line = 0;
    ForEachDataLine(file, [&](long number, const DataSpan& span, const SRD_RET&) {
        if (a < span.Addr || a >= span.Addr + span.Bytes) return false;
        data_line = number;
        return true;
    });
    return data_line;
}

// The fault of line `pad_line` (0: none), whose pad byte `pad` falls on
// `pad_addr` (`digits` hex digits), which an earlier or later line defines.
int PadFault(SREC_FILE* file, FILE_FAULT* fault, long pad_line, std::uint32_t pad_addr,
             const char* pad, int digits, const char* when) {
    if (pad_line == 0) return 0;
    fault->Line = pad_line;
    std::snprintf(fault->Reason, sizeof fault->Reason,
                  "its pad byte %s falls on address 0x%0*lX, which line %ld defines%s", pad, digits,
                  static_cast<unsigned long>(pad_addr), FirstLineDefining(file, pad_addr), when);
    return 1;
}

// The first odd S1 line whose pad byte falls on a defined address, and the
// first line that defines it.
int FindPadOverData(SREC_FILE* file, FILE_FAULT* fault) {
    long pad_line = 0;
    std::uint32_t pad_addr = 0;
    ForEachDataLine(file, [&](long number, const DataSpan& span, const SRD_RET&) {
        if (!span.S1 || !span.Odd || !Defined(span.Addr + span.Bytes)) return false;
        pad_line = number;
        pad_addr = span.Addr + span.Bytes;
        return true;
    });
    return PadFault(file, fault, pad_line, pad_addr, "00", 4, "");
}

// The first line that gives an address of window `w` a value other than
// the one an earlier line gave it; 0 for none.
long FindTwoValuesIn(SREC_FILE* file, std::uint32_t w, FILE_FAULT* fault) {
    const std::uint32_t low = w * kWindowSize;
    const std::uint32_t high = low + kWindowSize;
    std::memset(WindowSet, 0, sizeof WindowSet);
    long found = 0;
    ForEachDataLine(file, [&](long number, const DataSpan& span, const SRD_RET& decoded) {
        const std::uint32_t end = span.Addr + span.Bytes;
        for (std::uint32_t a = span.Addr > low ? span.Addr : low; a < end && a < high; ++a) {
            const std::uint8_t value = DataByte(decoded, a - span.Addr);
            const std::uint32_t i = a - low;
            if (!Bit(WindowSet, i)) {
                SetBit(WindowSet, i);
                WindowValue[i] = value;
            } else if (WindowValue[i] != value) {
                found = number;
                std::snprintf(fault->Reason, sizeof fault->Reason,
                              "gives address 0x%0*lX the value %02X, but line %ld gives it %02X",
                              span.S1 ? 4 : 6, static_cast<unsigned long>(a), value,
                              FirstLineDefining(file, a), WindowValue[i]);
                return true;
            }
        }
        return false;
    });
    fault->Line = found;
    return found;
}

// The first line that gives an address a second value.
int FindTwoValues(SREC_FILE* file, FILE_FAULT* fault) {
    for (std::uint32_t w = 0; w < kWindows; ++w) {
        if (DefinedTwice[w] && FindTwoValuesIn(file, w, fault) != 0) return 1;
    }
    return 0;
}

// A file whose lines end in CR alone is read as one line.
bool OnlyCrLineEnds(const SREC_FILE* file) {
    return std::memchr(file->Text, '\n', file->Size) == nullptr &&
           std::memchr(file->Text, '\r', file->Size) != nullptr;
}

// Text after the Ctrl-Z that ends the file would never be read: the file is
// refused rather than loaded in part. More Ctrl-Z and line ends after it are
// padding (to a whole block, as some tools write), not text.
int FindTextAfterEnd(const SREC_FILE* file, FILE_FAULT* fault) {
    const std::size_t end = SRecTextEnd(file);
    for (std::size_t at = end; at < file->Size; ++at) {
        const char c = file->Text[at];
        if (c == kTextEndChar || c == '\r' || c == '\n') continue;
        long line = 1;
        for (std::size_t i = 0; i < end; ++i) line += file->Text[i] == '\n' ? 1 : 0;
        Fault(fault, line,
              "a Ctrl-Z (0x1A) ends the file in this line, and the text after it would not be "
              "loaded");
        return 1;
    }
    return 0;
}

// What the line checks found of the data lines.
struct DataLines {
    unsigned long Records = 0;
    unsigned long Bytes = 0;
    bool OddS1 = false;
    // An odd S2 record is padded with FF. Where flash is programmed bit by
    // bit that changes nothing, but a receiver that collects a page and
    // writes it whole (or a flash that takes the last value written) keeps
    // the FF over a byte an earlier line wrote there. The first such line
    // and its pad's address.
    long S2PadLine = 0;
    std::uint32_t S2PadAddr = 0;
    // A termination record (S7, S8, S9) or a count that holds (S5, S6)
    // follows the last data line and the last header: else the file may be
    // cut short, though an earlier part of it (a file joined to another)
    // ended with one.
    bool Terminated = false;
};

// Every line, one by one: 1 when each would load, with the data lines
// counted and the addresses they define marked; else 0 with the first
// fault.
int CheckLines(SREC_FILE* file, FILE_FAULT* fault, DataLines* data) {
    char line[kSRecLineSize];
    SRD_RET decoded;
    long number = 0;
    file->Pos = 0;
    for (int got; (got = ReadSRecLine(file, line, sizeof line)) != SREC_LINE_END;) {
        ++number;
        if (got == SREC_LINE_NUL) {
            Fault(fault, number, "NUL byte in the line");
            return 0;
        }
        if (got == SREC_LINE_LONG) {
            Fault(fault, number, "line too long for an S-record");
            return 0;
        }
        const SRD_STATUS_TYPE status = srdDecodeRec(line, &decoded);
        if (status < 0) {
            Fault(fault, number, DecodeFault(status));
            return 0;
        }
        if (status == SRDS_IGNORED) {
            // A header opens a file, one joined to this one too: what it
            // brings must end with its own termination record.
            data->Terminated = false;
            continue;
        }
        if (decoded.RecType == SRDR_DATA) {
            const DataSpan span = SpanOf(line, decoded);
            if (span.Addr + span.Bytes + (span.Odd ? 1 : 0) > kTopAddress + 1) {
                Fault(fault, number,
                      "its data runs past address 0xFFFFFF, the last a load record reaches");
                return 0;
            }
            ++data->Records;
            data->Bytes += span.Bytes;
            const std::uint32_t pad = span.Addr + span.Bytes;
            if (span.Odd && !span.S1 && data->S2PadLine == 0 && Defined(pad)) {
                data->S2PadLine = number;
                data->S2PadAddr = pad;
            }
            MarkDefined(span);
            if (span.Odd && span.S1) data->OddS1 = true;
            data->Terminated = false;
        } else if (decoded.RecType == SRDR_TERM) {
            data->Terminated = true;
        } else if (decoded.RecType == SRDR_COUNT) {
            if (decoded.Record.Count.RecCount != data->Records) {
                fault->Line = number;
                std::snprintf(fault->Reason, sizeof fault->Reason,
                              "record count %lu, but %lu data records come before it",
                              static_cast<unsigned long>(decoded.Record.Count.RecCount),
                              data->Records);
                return 0;
            }
            // A count that holds ends the data as surely: srec_cat writes no
            // S9 for a file without a start address.
            data->Terminated = true;
        }
    }
    return 1;
}

}  // namespace

int ReadDataFile(const char* FileName, FILE_FAULT* fault) {
    const pc::FileRead r = pc::read_file(FileName, kMaxDataFileSize);
    fault->Line = 0;
    switch (r.result) {
        case pc::READ_FILE_OK:
            DataFile = {r.data, static_cast<std::size_t>(r.size), 0};
            fp = pDnloadFile = &DataFile;
            return DATA_FILE_READ;
        case pc::READ_FILE_NOT_REGULAR:
            std::snprintf(fault->Reason, sizeof fault->Reason, "not a regular file (%s)", r.kind);
            return DATA_FILE_REFUSED;
        case pc::READ_FILE_TOO_LARGE:
            std::snprintf(fault->Reason, sizeof fault->Reason,
                          "too large for a firmware file (%llu bytes; at most %llu)",
                          static_cast<unsigned long long>(r.size),
                          static_cast<unsigned long long>(kMaxDataFileSize));
            return DATA_FILE_REFUSED;
        case pc::READ_FILE_READ_ERROR:
            std::snprintf(fault->Reason, sizeof fault->Reason, "cannot be read: %s",
                          std::strerror(r.error_number));
            return DATA_FILE_REFUSED;
        default:
            Fault(fault, 0, std::strerror(r.error_number));
            return DATA_FILE_CANT_OPEN;
    }
}

int CheckDataFile(SREC_FILE* file, FILE_FAULT* fault) {
    ClearMaps();
    DataLines data;
    int ok = CheckLines(file, fault, &data);
    // A Ctrl-Z inside a line cuts it short: the Ctrl-Z is the fault to name,
    // not what the cut leaves of the line.
    FILE_FAULT after{};
    if (FindTextAfterEnd(file, &after) && (ok || after.Line <= fault->Line)) {
        *fault = after;
        ok = 0;
    }
    // Whatever the one line read was found to be, say why it is one.
    if (!ok && fault->Line == 1 && OnlyCrLineEnds(file)) {
        const std::size_t used = std::strlen(fault->Reason);
        std::snprintf(fault->Reason + used, sizeof fault->Reason - used, "%s",
                      " (its lines end in CR alone, so it reads as one line)");
    }
    if (ok && data.Records == 0) {
        Fault(fault, 0,
              OnlyCrLineEnds(file)
                  ? "no data records (its lines end in CR alone, so it reads as one line)"
                  : "no data records");
        ok = 0;
    }
    // Erasing the flash to write nothing leaves the receiver without a program.
    if (ok && data.Bytes == 0) {
        Fault(fault, 0, "no data bytes (its data records are empty)");
        ok = 0;
    }
    if (ok && data.OddS1 && FindPadOverData(file, fault)) ok = 0;
    if (ok && PadFault(file, fault, data.S2PadLine, data.S2PadAddr, "FF", 6, " before it")) ok = 0;
    if (ok && FindTwoValues(file, fault)) ok = 0;
    // Loaded to its end, as any file is, but said.
    if (ok && !data.Terminated) _note_no_term_record();
    file->Pos = 0;
    return ok;
}
