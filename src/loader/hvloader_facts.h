#pragma once
// What a run found out and did, kept until its end: the expected checksum is
// checked against it, and whoever reports on the run afterwards reads it. The
// loader only writes these.
#include <cstdint>

#include "global/cparser.h"

constexpr int kFwVerSize = 8;

typedef struct RunFacts {
    // A sentence that changes the receiver was sent: REC,S (stop
    // recording), FSH (hand-over), SPD (rate switch) or START_LOAD (erase).
    int RcvrChanged;
    // The load completed (LOAD_COMPLETE acknowledged), or the checksum query
    // on its own got its answer: what the run was for was done.
    int Completed;
    long AckedRecords;  // load records the receiver acknowledged
    long AckedBytes;    // their data bytes, as loaded (an odd record's pad byte included)
    long AckedLines;    // data lines of the file whose last byte those records carried
    int ChkSumKnown;    // the boot loader reported a checksum value
    std::uint16_t ChkSum;
    int ChkSumRefused;       // the boot loader said it cannot compute the checksum
    char FWVer[kFwVerSize];  // the application's version from its RID reply; "" when none came
    // No termination record follows the data file's last data line: it
    // loads to its end, as any file does, but it may have been cut short.
    int NoTermRecord;
    // The last search for the receiver's rate had no answer from it at any
    // rate (or its adapter did not answer a rate change).
    int SearchSilent;
} RUN_FACTS;

// The warning for NoTermRecord, shown ("Warning: ...") when the load starts
// and reported.
constexpr const char* kNoTermRecordWarning =
    "no termination record (S7, S8 or S9) at its end: the file may be cut short";

extern RUN_FACTS Facts;

// The configuration block of the run, as it last stood (its port, the
// receiver's port, the data file).
extern CONFIG_PARAMS RunConfig;

void _note_rcvr_changed();
void _note_completed();
void _note_no_term_record();
// The record's bytes, address words included, and the data lines that end in it.
void _note_record_acked(int RecordByteCnt, int RecordLineCnt);
// The outcome of a checksum exchange: known 0 when it ended without a value.
void _note_chksum(int known, std::uint16_t value);
// The exchange ended with the boot loader saying it cannot compute one.
void _note_chksum_refused();
// The outcome of a rate search: 1 when something answered.
void _note_search(int answered);

void reset_hvloader_facts_state();
