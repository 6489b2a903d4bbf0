#pragma once
// The load: the state table and its handlers, record streaming and progress,
// the checksum exchange after the load, the loader screen and the load run.
#include <cstdint>

#include "global/cparser.h"
#include "loader/hvloader_lines.h"
#include "loader/ld_codes.h"

extern const EVENT_DISPATCH_FUNCTION EventDispatcher[LDS_STATE_COUNT][RCVR_EVENT_COUNT];

// Handlers of the table.
int UnexpectedEvt(int port, char* Str);
int ResendRID(int port, char* Str);
int StartDnload(int port, char* Str);
int NoDnload(int port, char* Str);
int GoExit(int port, char* Str);
int SendDone(int port, char* Str);
int SendTerm(int port, char* Str);
int ContinueDnload(int port, char* Str);
int ResendDnload(int port, char* Str);
int RecReject(int port, char* Str);
int QueryAppChkSum(int port, char* Str);
int ResendChkSum(int port, char* Str);
int ResendQueryChkSum(int port, char* Str);
int DisplayAppChkSum(int port, char* Str);
int ChkSumReqReject(int port, char* Str);

// Sends again what state CurrState waits on. In LDS_START_SENT nothing: the
// receiver may be erasing.
void ResendMsg(int port, int CurrState, char* SuppDataStr);
// START_LOAD had a garbled reply where READY was due: START_LOAD again.
int StartAgain(int port, char* Str);
// START_LOAD had no reply within the communication time-out: START_LOAD
// again, or -1 (the load gives up) the third time.
int StartUnanswered(int port, char* Str);
// A record refused, or answered unusably, too many times in a row: the load
// is terminated as after a rejected record.
int RecGiveUp(int port, char* Str);

// Record streaming.
extern SREC_FILE* pDnloadFile;  // the data file as read at start-up
extern long LineCnt;
extern int display_flag;
constexpr int kDownloadWords = 130;
extern std::uint16_t DownloadArr[kDownloadWords];  // the current load record, as sent
extern int DownloadByteCnt;
// Copies of the current record sent: 1 when it went out once.
extern int RecordCopies;
void _get_total_lines();

// The load run.
int LoaderMenu(CONFIG_PARAMS* Config, int State);
int Loading(CONFIG_PARAMS* Config, int State);

// How the load ended (set by the handlers; EXIT_OK only once the receiver
// acknowledged LOAD_COMPLETE).
bool LoadCompleted();
// 1 from the first START_LOAD (the receiver may have erased its flash) until
// the load completes: the flash then holds part of a program at best.
int FlashIncomplete();
// The closing sentence that is due: LOAD_COMPLETE (the ACK to it completes
// the load) or TERMINATE_LOAD (the load has failed).
void _closing_complete();
void _closing_terminate();

// reset_hvloader_state resets every part of the module through these.
void reset_hvloader_table_state();
void reset_hvloader_stream_state();
void reset_hvloader_state();
