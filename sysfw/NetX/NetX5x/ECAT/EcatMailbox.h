// The EtherCAT mailbox: the mailbox record, the send queue of 16 slots with
// the repeat protocol, and the 1 ms receive and send handlers on SM0/SM1.
#pragma once
#include "common/types.h"
#include "platform/netx51/esc.h"

namespace sysfw {

struct ESC_MBXHEADER_T {
  UNS16 usLength;  // bytes behind the header
  UNS16 usAddress;
  UNS08 bChannelPrio;
  UNS08 bTypeCnt;  // bits 0-3 type, bits 4-6 counter
};
static_assert(sizeof(ESC_MBXHEADER_T) == 6);
constexpr UNS16 MBX_SIZE = 780;
constexpr UNS16 MBX_DATA_SIZE = MBX_SIZE - 6;
struct ESC_MBX_T {
  ESC_MBXHEADER_T stHeader;
  UNS08 abData[MBX_DATA_SIZE];
};
static_assert(sizeof(ESC_MBX_T) == 780);
// The receive buffer as the services see it.
struct TMBX {
  ESC_MBXHEADER_T stHeader;
  UNS08 abData[MBX_DATA_SIZE];
};
static_assert(sizeof(TMBX) == 780);

constexpr UNS08 MBX_TYPE_ERROR = 0;
constexpr UNS08 MBX_TYPE_EOE = 2;
constexpr UNS08 MBX_TYPE_COE = 3;
constexpr UNS08 MBX_TYPE_FOE = 4;
constexpr UNS08 MBX_TYPE_SOE = 5;

constexpr UNS08 MBX_QUEUE_SLOTS = 16;
extern ESC_MBX_T s_atMbxQue[MBX_QUEUE_SLOTS];
extern UNS08 s_bMbxQueRd, s_bMbxQueWr, s_bMbxMinFilled, s_bSeqNo, s_bRxSeqNo;
extern TMBX g_stRxMbxBuf;
extern void* pvRxMbxBuf;

// What the handlers did (for the board's report).
struct ST_MBX_COUNT {
  UNS32 ulIn;         // received mailboxes taken
  UNS32 ulDropped;    // repeats of the last counter
  UNS32 ulOut;        // mailboxes written into the send mailbox
  UNS32 ulRepeated;   // written again on a repeat request
  UNS32 ulQueueFull;  // puts refused
};
extern ST_MBX_COUNT stMbxCount;

void TxMailboxQueueInit();
void MailboxReset();
SGN16 TxMailboxQueuePut(const ESC_MBX_T* pstMbx);
BOOLEAN IsTxMailboxQueueFull();
BOOLEAN IsTxMailboxQueueEmpty();
UNS08 TxMailboxQueueGet(ESC_MBX_T* pstMbx);
UNS08 TxMailboxQueueReGet(ESC_MBX_T* pstMbx, BOOLEAN boStillQueued);
void RxMailboxHandler(ESC_HANDLE hInterface, ESC_SM_HANDLE hSm);
void TxMailboxHandler(ESC_HANDLE hInterface, ESC_SM_HANDLE hSm);

// Little-endian access at any byte address.
UNS16 ReadWord(const void* pv);
UNS32 ReadDblWord(const void* pv);
void WriteWord(void* pv, UNS16 uw);
void WriteDblWord(void* pv, UNS32 ul);

}  // namespace sysfw
