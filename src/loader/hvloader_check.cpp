#include "loader/hvloader_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "global/srecdec.h"
#include "loader/hvloader.h"
#include "loader/hvloader_globals.h"
#include "pc/dos.h"

namespace {

// An odd S1 record is padded with 00, which programs every bit of the byte
// after its data. S1 addresses are 16 bits, so that byte lies below
// 0x10000 + the longest data (252 bytes); only addresses there can be hit.
// One bit per address: defined by the data of some line.
constexpr std::uint32_t kPadReach = 0x10000u + 2 * SRD_MAX_WORDS;
std::uint8_t DefinedMap[(kPadReach + 7) / 8];

// Load records carry 24-bit addresses: no byte can go above this one.
constexpr std::uint32_t kTopAddress = 0xFFFFFFu;
// An odd S2 record is padded with FF. Where flash is programmed bit by bit
// that changes nothing, but a receiver that collects a page and writes it
// whole (or a flash that takes the last value written) keeps the FF over a
// byte an earlier line wrote there. The whole 24-bit space, one bit per
// address: written by an earlier line. Used only for a file with odd S2
// lines.
std::uint8_t WrittenMap[(kTopAddress + 1) / 8];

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

void MarkDefined(const DataSpan& span) {
    for (std::uint32_t a = span.Addr; a < span.Addr + span.Bytes && a < kPadReach; ++a)
        DefinedMap[a / 8] = static_cast<std::uint8_t>(DefinedMap[a / 8] | (1u << (a % 8)));
}

bool Defined(std::uint32_t a) {
    return a < kPadReach && (DefinedMap[a / 8] & (1u << (a % 8))) != 0;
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
        if (visit(number, SpanOf(line, decoded))) break;
    }
}

// The first line that defines address `a`.
long FirstLineDefining(SREC_FILE* file, std::uint32_t a) {
    long data_line = 0;
    ForEachDataLine(file, [&](long number, const DataSpan& span) {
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
    ForEachDataLine(file, [&](long number, const DataSpan& span) {
        if (!span.S1 || !span.Odd || !Defined(span.Addr + span.Bytes)) return false;
        pad_line = number;
        pad_addr = span.Addr + span.Bytes;
        return true;
    });
    return PadFault(file, fault, pad_line, pad_addr, "00", 4, "");
}

// The first odd S2 line whose pad byte falls on an address an earlier line
// defines, and the first line that defines it.
int FindS2PadOverEarlierData(SREC_FILE* file, FILE_FAULT* fault) {
    std::memset(WrittenMap, 0, sizeof WrittenMap);
    long pad_line = 0;
    std::uint32_t pad_addr = 0;
    ForEachDataLine(file, [&](long number, const DataSpan& span) {
        const std::uint32_t pad = span.Addr + span.Bytes;
        if (span.Odd && !span.S1 && (WrittenMap[pad / 8] & (1u << (pad % 8))) != 0) {
            pad_line = number;
            pad_addr = pad;
            return true;
        }
        for (std::uint32_t a = span.Addr; a < pad; ++a)
            WrittenMap[a / 8] = static_cast<std::uint8_t>(WrittenMap[a / 8] | (1u << (a % 8)));
        return false;
    });
    return PadFault(file, fault, pad_line, pad_addr, "FF", 6, " before it");
}

// A file whose lines end in CR alone is read as one line.
bool OnlyCrLineEnds(const SREC_FILE* file) {
    return std::memchr(file->Text, '\n', file->Size) == nullptr &&
           std::memchr(file->Text, '\r', file->Size) != nullptr;
}

// What the line checks found of the data lines.
struct DataLines {
    unsigned long Records = 0;
    unsigned long Bytes = 0;
    bool OddS1 = false;
    bool OddS2 = false;
};

// Every line, one by one: 1 when each would load, with the data lines
// counted and the addresses of S1 reach they define marked; else 0 with the
// first fault.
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
        if (status == SRDS_IGNORED) continue;
        if (decoded.RecType == SRDR_DATA) {
            const DataSpan span = SpanOf(line, decoded);
            if (span.Addr + span.Bytes + (span.Odd ? 1 : 0) > kTopAddress + 1) {
                Fault(fault, number,
                      "its data runs past address 0xFFFFFF, the last a load record reaches");
                return 0;
            }
            ++data->Records;
            data->Bytes += span.Bytes;
            MarkDefined(span);
            if (span.Odd) (span.S1 ? data->OddS1 : data->OddS2) = true;
        } else if (decoded.RecType == SRDR_COUNT &&
                   decoded.Record.Count.RecCount != data->Records) {
            fault->Line = number;
            std::snprintf(fault->Reason, sizeof fault->Reason,
                          "record count %lu, but %lu data records come before it",
                          static_cast<unsigned long>(decoded.Record.Count.RecCount), data->Records);
            return 0;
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
    std::memset(DefinedMap, 0, sizeof DefinedMap);
    DataLines data;
    int ok = CheckLines(file, fault, &data);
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
    if (ok && data.OddS2 && FindS2PadOverEarlierData(file, fault)) ok = 0;
    file->Pos = 0;
    return ok;
}
