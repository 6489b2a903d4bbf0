#pragma once
// The load records, built from the data file into DownloadArr: one record
// per data line, or, with RecordBytes, the data of consecutive lines joined,
// so that a file of short lines takes fewer turnarounds to load.
//
// A joined record carries up to RecordBytes data bytes of lines whose
// addresses follow on. A gap in the addresses, a line that pads with the
// other byte (S1 with 00, S2 with FF), a line with an odd number of bytes
// (its pad follows it) and the end of the file end a record; a line longer
// than the room left goes on in the next record. RecordBytes is even, so a
// record cut inside a line needs no pad: the receiver is written exactly the
// bytes, pads included, that one record per line writes, in the same order,
// and the checks of the file as it stands hold for the joined records too.
#include "global/srecdec.h"

constexpr int kRecordBytesMin = 2;
// As many as the longest line carries: a receiver that takes every line
// takes every joined record.
constexpr int kRecordBytesMax = 2 * SRD_MAX_WORDS;

// Whether `n` may be RecordBytes: even, kRecordBytesMin to kRecordBytesMax.
inline bool RecordBytesValid(long n) {
    return n >= kRecordBytesMin && n <= kRecordBytesMax && n % 2 == 0;
}

// Data bytes a joined record carries at most; 0 (the default): one record
// per line. Set by the host before the run.
extern int RecordBytes;
// Data lines of the current record that end in it: 1 for one record per
// line; 0 for a record that lies inside one long line.
extern int RecordLines;
// The lines of the file the progress counts as sent once the current
// record is: up to the last line it ends, or, when it ends inside a line,
// up to the line before that one (with one record per line, LineCnt).
extern long RecordProgress;

enum {
    RECORD_BUILT = 1,
    RECORD_FILE_END = 0,
    RECORD_BAD_LINE = -1,  // the next line is undecodable or not a whole line
};

// Reads on in pDnloadFile (LineCnt counts every line read) and builds the
// next record in DownloadArr and DownloadByteCnt, with RecordLines and
// RecordProgress. Returns one of the RECORD_ results; after
// RECORD_BAD_LINE, every record before the line has been built.
int BuildLoadRecord();

void reset_hvloader_build_state();
