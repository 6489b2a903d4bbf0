/*
 * Gathers the loader's global state and the host's view of the end into one RunReport. The globals
 * are read at the moment of the call, so make_report belongs after the run and before anything
 * resets them. Fields whose fact is absent are not assigned and keep the report's defaults.
 */
#include "report.h"

#include "host/screen/cp437.h"
#include "loader/hvloader_build.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_verify.h"

namespace app {

host::RunReport make_report(const RunEnd& end,
                            const std::array<host::PortChoice, host::kComPortCount>& ports) {
    host::RunReport r;
    r.time = end.start;
    r.outcome = host::run_outcome(end.status, Facts.RcvrChanged != 0, Facts.Completed != 0);
    r.exit_status = end.status;
    // Q leaves a cleared screen: its last line would be some earlier one.
    r.message = end.status == 0 && Facts.Completed == 0 ? kQuitMessage : end.message;
    r.seconds = end.seconds;
    if (Facts.NoTermRecord != 0) r.warnings.push_back(kNoTermRecordWarning);
    r.detail = end.detail;

    const int port = RunConfig.CommPort;
    // Outside the range there is no entry in `ports` to read, so port and device stay unset.
    if (port >= 1 && port <= host::kComPortCount) {
        r.port = port;
        const host::PortChoice& choice = ports[static_cast<std::size_t>(port - 1)];
        r.device = choice.kind == host::PortChoice::Kind::simulator ? "sim" : choice.path;
    }
    if (LdBaudRate != 0) r.baud = LdBaudRate;
    // 0 to 3 become 'A' to 'D'.
    if (RunConfig.RcvrPort >= 0 && RunConfig.RcvrPort <= 3)
        r.receiver_port = static_cast<char>('A' + RunConfig.RcvrPort);
    if (Facts.FWVer[0] != '\0') r.firmware_version = host::cp437_to_utf8(Facts.FWVer);
    // A checksum query involves no data file.
    if (ChkSumQueryOnly == 0 && RunConfig.DataFileName[0] != '\0') {
        r.file = RunConfig.DataFileName;
        r.file_sha256 = end.file_sha256;
    }
    if (RecordBytes > 0) r.record_bytes = RecordBytes;
    r.records = Facts.AckedRecords;
    r.lines = Facts.AckedLines;
    r.bytes = Facts.AckedBytes;
    if (Facts.ChkSumKnown) r.checksum = Facts.ChkSum;
    // A negative value means that no checksum was expected; 0 is a real expectation and is
    // reported.
    if (ExpectedChkSum >= 0) r.expected_checksum = static_cast<std::uint16_t>(ExpectedChkSum);
    return r;
}

}  // namespace app
