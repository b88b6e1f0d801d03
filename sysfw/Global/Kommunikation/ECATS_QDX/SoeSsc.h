// The SoE service channel: the master's IDN reads and writes (every
// element, in one mailbox or in fragments) turned into DataBase element
// jobs, the answers into SoE responses or error responses with Sercos
// codes. Beside it the helpers that the state machine uses when the master
// configures the cyclic data (the AT and MDT lists, the invalid-IDN lists
// S-0-0021..23, the size conversions of address answers), the channel's
// binding to its partners, and the mailbox error reply.
#pragma once
#include "common/types.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

struct ST_MODUL_DIRECTORY_ENTRY;
struct ST_MESSAGE_DTH;

// The SoE header behind the mailbox header: flags (opcode, fragment, error,
// drive, element bits) and the IDN, or in a fragment that is not the last
// the number of fragments still to come.
struct TSOEHEADER {
  UNS16 uwFlags;
  UNS16 uwIdnFrag;
};
static_assert(sizeof(TSOEHEADER) == 4);
constexpr UNS16 SOE_MBX_DATA = 770;
struct TSOEMBX {
  ESC_MBXHEADER_T stMbxHeader;
  TSOEHEADER stSoeHeader;
  UNS08 ubData[SOE_MBX_DATA];
};
static_assert(sizeof(TSOEMBX) == 780);
// The head of an SoE mailbox (both headers and the first data word), as a
// procedure command keeps the request that started it.
struct TSOEMBX_CMD {
  ESC_MBXHEADER_T stMbxHeader;
  TSOEHEADER stSoeHeader;
  UNS16 uwData;
};
static_assert(sizeof(TSOEMBX_CMD) == 12);

constexpr UNS16 SOE_OP_READ_REQ = 1;
constexpr UNS16 SOE_OP_READ_RES = 2;
constexpr UNS16 SOE_OP_WRITE_REQ = 3;
constexpr UNS16 SOE_OP_WRITE_RES = 4;
constexpr UNS16 SOE_OP_NOTIFY = 5;
constexpr UNS16 SOE_FLAG_INCOMPLETE = 0x0008;
constexpr UNS16 SOE_FLAG_ERROR = 0x0010;
constexpr UNS16 SOE_ERR_GENERAL = 0x0009;
constexpr UNS16 SOE_ERR_NO_IDN = 0x1001;
constexpr UNS32 SOE_BUFFER_BYTES = 65536;

struct ST_SSC_BUFFER {
  UNS32 ulDataNmb;    // bytes of a fragmented read response
  UNS32 ulDataCnt;    // bytes collected (write) or already sent (read)
  UNS16 uwFragments;  // fragments still to come
  UNS08 ubData[SOE_BUFFER_BYTES];
};

struct ST_SSC {
  UNS16 uwSscProcessState;  // 0 idle, 2 read sent, 3 attribute read of a write sent, 5 write sent
  UNS16 uwDriveNo;
  UNS16 uwElement;  // DataBase element of the request
  UNS16 uwId;       // IDN & 0x8FFF
  UNS16 uwParSet;
  ST_SSC_BUFFER stIdDataBuf;
  BOOLEAN boSend;
  BOOLEAN boWrProcCmd;  // the running write addresses a procedure-command IDN
  BOOLEAN boListId;     // the IDN's value is a list
  UNS16 uwRoutingAddr;
  // Own bookkeeping: the tag of the job in flight; the request is being
  // handed in again after a busy answer (its data are collected already);
  // a write's collected data are kept until its last job is answered; the
  // IDN field of the request whose read goes out in fragments; the
  // procedure-command module answered the running write itself.
  UNS16 uwTag;
  BOOLEAN boHandedAgain;
  BOOLEAN boCollecting;
  UNS16 uwFragIdn;
  BOOLEAN boCmdAnswered;
};
extern ST_SSC stSSC;
extern TSOEMBX g_stSoeTxMbxBuf;

// What the channel did (for the board's report).
struct ST_SOE_SSC_COUNT {
  UNS32 aulRequests[8];  // per opcode of the received requests
  UNS32 ulErrResponses;
  UNS16 auwErrCode[16];   // the codes of the last error responses
  UNS32 aulErrCount[16];  // how often each of them was sent
  UNS32 ulMbxErrors;
  UNS32 ulFragmentsIn;   // write fragments collected (not the last)
  UNS32 ulFragmentsOut;  // read response fragments queued
  UNS32 ulBusyRepeats;   // requests handed in again after a busy DataBase
};
extern ST_SOE_SSC_COUNT stSoeSscCount;

// Starts a request: 0 a DataBase job was posted; 1 answered at once; 2 nothing further.
UNS16 SoE_ServiceInd(TMBX* pstMbx);
// An answer for the running request: 0 done; 1 another answer awaited; 2 done
// (error reply or none due); 3 the DataBase was busy: hand the request in again.
UNS16 SoE_ServiceProcess(ST_MESSAGE_DTH* pstAns, TSOEMBX* pstMbx);
void SSC_SendErrResp(TSOEMBX* pstMbx, UNS16 uwOpcode, UNS16 uwErrInfo);
// The data bytes one SoE fragment carries on this bus.
UNS16 SSC_MaxFragment();
// Queues an answer made in the request's mailbox; the queue's result.
SGN16 SSC_QueueResponse(TSOEMBX* pstMbx);
// A read answer of ulTotal bytes sent in fragments from the 1 ms slot, the
// header taken from the request; pubData nullptr: the bytes are in the
// channel's buffer already.
void SSC_SendInFragments(TSOEMBX* pstMbx, const UNS08* pubData, UNS32 ulTotal);
UNS16 SSC_IdErrorCode(SGN16 swAttr, UNS16 uwElement);
UNS16 SoE_FlagsToDthElement(UNS16 uwFlags);
// One of the ten procedure-command IDNs; its row in the command table
// (SOE_CMDS for another IDN).
BOOLEAN SoE_IfProcCmdId(UNS16 uwId);
UNS16 SoE_ProcCmdIndex(UNS16 uwId);
UNS16 SoE_ProcCmdIdn(UNS16 uwIndex);

BOOLEAN SoE_ServSetModuleEntry();
UNS16 SoE_ExpandAtMdt();
void SoE_FillListId21(UNS16 uwId);
void SoE_ClearListId21_23();
void SoE_InitFormalId();
UNS16 ConvSercosTypeToSize(UNS16 uwSizeType);
UNS16 ConvCoeTypeToSize(UNS16 uwSizeType);
// Makes the received mailbox an EtherCAT mailbox error reply (type 0,
// counter kept, service 1, the detail) and queues it.
void ETC_MbxErrResp(TMBX* pstMbx, UNS16 uwErrInfo);
// Sends the next fragment of a long SoE read response, if one is pending (1 ms).
void SSC_SendTxMbxSegment();

constexpr UNS16 MBX_ERR_UNSUPPORTED_PROTOCOL = 0x0002;
constexpr UNS16 MBX_ERR_INVALID_HEADER = 0x0005;
constexpr UNS16 MBX_ERR_SIZE_TOO_SHORT = 0x0006;
constexpr UNS16 MBX_ERR_INVALID_SIZE = 0x0008;

extern UNS32 uwiMaxMbxDataSize;
extern ST_MODUL_DIRECTORY_ENTRY* pstSscDbEntry;
extern ST_MODUL_DIRECTORY_ENTRY* pstSscMbxEntry;

}  // namespace sysfw
