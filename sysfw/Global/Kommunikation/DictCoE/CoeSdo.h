// The CoE SDO server: SDO uploads and downloads (expedited, normal and
// segmented up to 65,536 bytes) and SDO information (object lists in
// fragments, object and entry descriptions) in the mailbox, and the CoE
// emergencies. Object reads and writes go to the dictionary module, whose
// callbacks send the answer.
#pragma once
#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "common/types.h"
#include "platform/netx51/esc.h"

namespace sysfw {

struct TMBX;

struct ST_COE_EMCY_DATA {
  UNS16 uwEmcyErrorCode;
  UNS08 ubErrorRegister;
  UNS08 stManSpecError[5];
};
static_assert(sizeof(ST_COE_EMCY_DATA) == 8);

// uwSdoStatus
enum : UNS16 {
  SDO_IDLE = 0,
  SDO_DOWNLOAD = 1,        // download handed to the dictionary
  SDO_DOWNLOAD_SEG = 2,    // segmented download in progress
  SDO_UPLOAD = 3,          // upload handed to the dictionary
  SDO_UPLOAD_SEG = 4,      // segmented upload in progress
  SDO_INFO = 5,            // SDO information request in progress
  SDO_INFO_FRAGMENTS = 6,  // object-list fragments waiting to be sent
  SDO_ABORTED = 7,
};
constexpr UNS32 COE_SDO_DATA_MAX = 65536;

struct ST_COE_TRANSFER {
  UNS16 uwCoeService;  // 0 none, 1 SDO, 2 SDO information
  UNS16 uwSdoStatus;
  UNS08 ubToggle;
  UNS32 ulComplSize;
  UNS32 ulDataCnt;
  UNS16 uwOdListFragmentsLeft;
  UNS08 stInitDownldReq[16];
  UNS08 stOdListRes[780];
  UNS08 ubData[COE_SDO_DATA_MAX];
};
extern ST_COE_TRANSFER stCoeTransfer;

// What the server did (for the board's report).
constexpr UNS16 COE_ABORT_KINDS = 16;
struct ST_COE_SDO_COUNT {
  UNS32 ulUploads, ulDownloads, ulSegments, ulInfo, ulAborts, ulMbxErrors;
  UNS32 ulLastAbort;  // the last abort code sent
  // The aborts by code: the first codes sent, each with its count (the
  // codes past the table count in ulAborts only).
  UNS32 aulAbortCode[COE_ABORT_KINDS];
  UNS32 aulAbortCount[COE_ABORT_KINDS];
};
extern ST_COE_SDO_COUNT stCoeSdoCount;

// 0: answered (or the callback will answer); 1: a mailbox error was sent.
UNS08 CoE_ServiceInd(TMBX* pstMbx);
UNS32 CoE_SDORequest_InitiateUpload(TMBX* pstMbx);
UNS32 CoE_SDORequest_InitiateDownload(TMBX* pstMbx);
SGN08 CoE_SDORequest_InitiateUpload_Resp_Callback(ST_DICT_READ_JOB* pstJob);
SGN08 CoE_SDORequest_Download_Resp_Callback(ST_DICT_WRITE_JOB* pstJob);
TMBX* CoE_GetRxMbx();
void COE_SendAbortResp(TMBX* pstMbx, UNS32 ulAbortCode);
// The next object-list fragment (every 1 ms).
void Coe_SendOdListSegment();

void CoE_SendEmergency(const ST_COE_EMCY_DATA* pstEmcy);
void CoE_Send_Emergency(ESC_HANDLE hInterface, UNS16 usErrorCode, UNS08 bErrorRegister, const UNS08 abDiagData[5]);

}  // namespace sysfw
