#pragma once
// The record files that remember the COM port and baud rate between runs:
// "kxld.rec" (read at start-up, rewritten by the port-setup menu) and
// "hvld.rec" (written at the normal end, never read). One record: the port,
// a space, the rate, a space and the end byte 0xFF, no line end.
//
// Both live in RecFileDir (empty: the current directory), so loaders run in
// parallel can each keep their own.
#include <cstddef>
#include <cstdint>

#include "global/cparser.h"

constexpr const char* kLdRecFileName = "kxld.rec";
constexpr const char* kHvRecFileName = "hvld.rec";

// Longest path of a record file, its terminating NUL included.
constexpr std::size_t kRecPathSize = 256;
// The directory of the record files; empty for the current directory.
extern char RecFileDir[kRecPathSize];

// Sets RecFileDir. Returns 1 when set, 0 when the paths of the record files
// in `Dir` would not fit kRecPathSize (RecFileDir is left as it was).
int SetRecFileDir(const char* Dir);
// The path of the record file `FileName`: RecFileDir/FileName, or FileName
// itself when RecFileDir is empty. Valid until the next call.
const char* RecFilePath(const char* FileName);
void reset_hvloader_records_state();

// Makes `FileName` (in RecFileDir) hold one record: written to a new file
// that then replaces the old one (pc::replace_file), so a link at that name
// is replaced, never written through. Returns 1 when written; 0 when not,
// after telling the path and the system's reason on standard error (the old
// file is left as it was).
int SaveLdRecFile(const char* FileName, std::int16_t CommPort, std::uint32_t BaudRate);

// Fills the flagged fields from "kxld.rec" (port 1 and 9600 when it is
// missing or unreadable; created when missing, as SaveLdRecFile writes). A
// record whose port reads but whose rate does not gives rate 9600.
void GetLdRecFile(CONFIG_PARAMS* Config, int PortFlag, int RateFlag);

// Writes "hvld.rec"; tells "Can't open hvld.rec file" when it cannot.
void UpdateLdRecFile(CONFIG_PARAMS Config);
