// The FoE server: the master reads the parameter file ("par") and the drive
// database file ("adb") and writes the parameter file through the DataBase
// module, and in the Boot state writes firmware files block by block to the
// BlockTransfer module. One transfer at a time, served in the "ETC_MbxM"
// task on the received mailbox, whose buffer also carries the answer.
#pragma once
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "common/types.h"

namespace sysfw {

struct ST_MODUL_DIRECTORY_ENTRY;
struct ST_MESSAGE_DEFAULT;

struct TFOEHEADER {
  UNS08 ubOpCode;
  UNS08 ubReserve;
};
static_assert(sizeof(TFOEHEADER) == 2);
constexpr UNS16 FOE_MBX_DATA = 772;
struct TFOEMBX {
  ESC_MBXHEADER_T stMbxHeader;
  TFOEHEADER stFoeHeader;
  UNS08 ubData[FOE_MBX_DATA];  // password or packet number or error code, then name, data or text
};
static_assert(sizeof(TFOEMBX) == 780);

constexpr UNS08 FOE_OP_READ_REQ = 1;
constexpr UNS08 FOE_OP_WRITE_REQ = 2;
constexpr UNS08 FOE_OP_DATA = 3;
constexpr UNS08 FOE_OP_ACK = 4;
constexpr UNS08 FOE_OP_ERROR = 5;
constexpr UNS08 FOE_OP_BUSY = 6;

// Largest data of one packet on EtherCAT.
constexpr UNS32 FOE_ECAT_PACKET = 768;
constexpr UNS32 FOE_VRN_UDP_PACKET = 116;  // VARAN: an FoE packet as a UDP frame
constexpr UNS32 FOE_VRN_HEADS = 12;        // VARAN channel: the mailbox and FoE heads
// A file name: 1..761 bytes.
constexpr UNS32 FOE_NAME_MAX = 761;
// The parameter file and the drive database file.
constexpr UNS32 FOE_ID_PAR = 32945;  // P-0-0177
constexpr UNS32 FOE_ID_ADB = 32946;  // P-0-0178
// Requests to the partners carry this message number; their answers come
// back with it to the mailbox module, which hands them to the server.
constexpr UNS16 FOE_MESSAGE_NR = 0;
// The time-out after an answer: 50 x 100 ms.
constexpr UNS32 FOE_TIMEOUT_100MS = 50;

struct TFOE_ERROR_STRUCT {
  UNS32 ulErrCode;
  const char* cErrText;
};
constexpr UNS16 FOE_ERRORS = 20;
extern const TFOE_ERROR_STRUCT stFoeError[FOE_ERRORS];
// Rows of the error table used by name.
enum EN_FOE_ERR : UNS16 {
  FOE_ERR_NOT_DEFINED = 1,
  FOE_ERR_ACCESS = 3,
  FOE_ERR_ILLEGAL = 5,
  FOE_ERR_PACKET_NO = 6,
  FOE_ERR_NOT_BOOTSTRAP = 10,
  FOE_ERR_PROGRAM = 12,
  FOE_ERR_CHECKSUM = 13,
  FOE_ERR_INCOMPATIBLE = 19,
};

// Data of a write packet for the file's partner: 1 acknowledged (next
// packet), 0 answered otherwise (busy, error).
typedef UNS16 (*PF_FOE_FILE_SERVICE)(TFOEMBX* pstMbx, const UNS08* pubData, UNS32 ulLen);
// An answer of the partner: 0 done, 2 not handled.
typedef UNS16 (*PF_FOE_FILE_CALLBACK)(ST_MESSAGE_DEFAULT** ppstMsg, TFOEMBX* pstMbx);

struct ST_FOE_VERW {
  char cFileName[FOE_ECAT_PACKET];
  UNS32 ulPassword;
  BOOLEAN boReqOverEmac;  // the request came as a UDP frame (VARAN)
  BOOLEAN boActiv;        // a transfer runs
  BOOLEAN boBusy;         // a block or file is with the partner
  BOOLEAN boErr;          // the partner reported an error
  BOOLEAN boLast;         // the last data packet has arrived (read: was sent)
  BOOLEAN boSrvDone;      // the partner has answered
  UNS16 uwErr;            // row of the error table
  UNS16 uwArt;            // 0 read, 1 write
  UNS32 ulPacketNo;       // next packet number
  UNS32 ulDataLen;        // bytes collected or sent
  UNS32 ulDataInLenMax;
  UNS32 ulDataOutLenMax;
  PF_FOE_FILE_SERVICE pfFileService;
  PF_FOE_FILE_CALLBACK pfFileCallBack;
  void* pvUserData;
  UNS32 ulId;
  BOOLEAN boMbxBusy;  // the mailbox stays reserved while the DataBase read runs
  ST_MODUL_DIRECTORY_ENTRY* pstBtEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstMbxEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstTimeoutEntry;
  ST_MESSAGE_DEFAULT* pstMessage;  // the message being filled or the read answer being sent
  // Own bookkeeping: the request with the partner (it comes back itself
  // when the partner refuses it busy, and its tag with every answer); the
  // length of the file being read.
  ST_MESSAGE_DEFAULT* pstPosted;
  UNS32 ulPostedLen;  // its ulLen (a refusal sets the job length alone)
  UNS16 uwTag;
  UNS32 ulFileLen;
};
extern ST_FOE_VERW stFoeVerw;

// What the server did (for the board's report).
struct ST_FOE_COUNT {
  UNS32 ulRequests[8];  // received packets by op code (7: others)
  UNS32 ulReads, ulWrites, ulFirmwareWrites;
  UNS32 ulCompleted;
  UNS32 ulPacketsOut;
  UNS32 ulBlocks;  // blocks and files handed to the partners
  UNS32 ulBusy;    // busy answers
  UNS32 ulPartnerBusy;
  UNS32 ulMasterErrors;
  UNS32 ulTimeouts;
  UNS32 aulErrors[FOE_ERRORS];    // error answers by row
  UNS32 ulLastError;              // code of the last error answer
  UNS32 ulReports;                // error reports filed
  UNS32 ulLastPlace, ulLastInfo;  // the last report's first two info words
};
extern ST_FOE_COUNT stFoeCount;

// One received FoE mailbox: 0 the service waits for the DataBase (the
// mailbox stays reserved), 2 done.
UNS16 FoE_ServiceInd(TMBX* pstMbx);
// An answer message for the server (the partner's, with its message
// number): the callback's result, 0 when there is none. The message is
// taken (*ppstMsg set to null) when the server keeps or sends it again.
UNS16 FoE_ServiceProcess(ST_MESSAGE_DEFAULT** ppstMsg, TMBX* pstMbx);
// Whether a message to the mailbox module's box is an answer for the server.
BOOLEAN FoE_IsServiceAnswer(const ST_MESSAGE_DEFAULT* pst);
BOOLEAN FoE_ServSetModuleEntry();
void FoE_Service_InitVariables(UNS16 uwRelease);
void FoE_Service_SendAnswer(TFOEMBX* pstMbx);
// An error answer of that row into the mailbox: its length with the head.
UNS16 FoE_FillError(TFOEMBX* pstMbx, UNS16 uwErrIndex);
void FoE_Service_SendError(TFOEMBX* pstMbx, UNS16 uwErrIndex);
// The time-out expired: the transfer is reset and the mailbox released.
void FoE_Service_Timeout();

}  // namespace sysfw
