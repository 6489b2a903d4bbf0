#include "loader/hvloader_facts.h"

RUN_FACTS Facts = {};
CONFIG_PARAMS RunConfig = {};

namespace {

constexpr int kAddressBytes = 4;

}  // namespace

void _note_rcvr_changed() {
    Facts.RcvrChanged = 1;
}

void _note_completed() {
    Facts.Completed = 1;
}

void _note_no_term_record() {
    Facts.NoTermRecord = 1;
}

void _note_record_acked(int RecordByteCnt, int RecordLineCnt) {
    ++Facts.AckedRecords;
    if (RecordLineCnt > 0) Facts.AckedLines += RecordLineCnt;
    if (RecordByteCnt > kAddressBytes) Facts.AckedBytes += RecordByteCnt - kAddressBytes;
}

void _note_chksum(int known, std::uint16_t value) {
    Facts.ChkSumKnown = known != 0 ? 1 : 0;
    Facts.ChkSum = known != 0 ? value : 0;
    Facts.ChkSumRefused = 0;
}

void _note_chksum_refused() {
    _note_chksum(0, 0);
    Facts.ChkSumRefused = 1;
}

void _note_search(int answered) {
    Facts.SearchSilent = answered != 0 ? 0 : 1;
}

void reset_hvloader_facts_state() {
    Facts = RUN_FACTS{};
    RunConfig = CONFIG_PARAMS{};
}
