#include "NetX/NetX5x/ECAT/EcatMailbox.h"

#include <cstring>

#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/OptIf.h"

namespace sysfw {

ESC_MBX_T s_atMbxQue[MBX_QUEUE_SLOTS];
UNS08 s_bMbxQueRd, s_bMbxQueWr, s_bMbxMinFilled, s_bSeqNo, s_bRxSeqNo;
TMBX g_stRxMbxBuf;
void* pvRxMbxBuf;
ST_MBX_COUNT stMbxCount;

namespace {
ESC_MBX_T s_stTxMbx;  // the mailbox being written into SM1
}

UNS16 ReadWord(const void* pv) {
  const auto* p = static_cast<const UNS08*>(pv);
  return static_cast<UNS16>(p[0] | p[1] << 8);
}
UNS32 ReadDblWord(const void* pv) {
  const auto* p = static_cast<const UNS08*>(pv);
  return ReadWord(p) | static_cast<UNS32>(ReadWord(p + 2)) << 16;
}
void WriteWord(void* pv, UNS16 uw) {
  auto* p = static_cast<UNS08*>(pv);
  p[0] = static_cast<UNS08>(uw);
  p[1] = static_cast<UNS08>(uw >> 8);
}
void WriteDblWord(void* pv, UNS32 ul) {
  auto* p = static_cast<UNS08*>(pv);
  WriteWord(p, static_cast<UNS16>(ul));
  WriteWord(p + 2, static_cast<UNS16>(ul >> 16));
}

void TxMailboxQueueInit() {
  s_bMbxQueRd = 0;
  s_bMbxQueWr = 0;
  s_bMbxMinFilled = 0;
  s_bSeqNo = 0;
}

void MailboxReset() {
  TxMailboxQueueInit();
  s_bRxSeqNo = 0;
}

BOOLEAN IsTxMailboxQueueFull() { return ((s_bMbxQueWr + 2) % MBX_QUEUE_SLOTS) == s_bMbxQueRd ? 1 : 0; }
BOOLEAN IsTxMailboxQueueEmpty() { return s_bMbxQueWr == s_bMbxQueRd ? 1 : 0; }

SGN16 TxMailboxQueuePut(const ESC_MBX_T* pstMbx) {
  // VARAN: no queue, the answer goes into the service channel at once.
  if (eEthType == ETHER_VRN) return Vrn_PutTxMailbox(pstMbx, static_cast<UNS16>(pstMbx->stHeader.usLength + 6u));
  if (IsTxMailboxQueueFull()) {
    stMbxCount.ulQueueFull++;
    return -1;
  }
  if (pstMbx->stHeader.usLength + 6u > MBX_SIZE) return -2;
  ESC_MBX_T& slot = s_atMbxQue[s_bMbxQueWr];
  std::memcpy(&slot, pstMbx, sizeof slot);
  s_bSeqNo = static_cast<UNS08>((s_bSeqNo + 1) % 8);
  if (s_bSeqNo == 0) s_bSeqNo = 1;
  slot.stHeader.bTypeCnt = static_cast<UNS08>((slot.stHeader.bTypeCnt & 0x8F) | (s_bSeqNo << 4));
  s_bMbxQueWr = static_cast<UNS08>((s_bMbxQueWr + 1) % MBX_QUEUE_SLOTS);
  if (s_bMbxMinFilled < 15) s_bMbxMinFilled++;
  return 0;
}

UNS08 TxMailboxQueueGet(ESC_MBX_T* pstMbx) {
  if (IsTxMailboxQueueEmpty()) return 0;
  std::memcpy(pstMbx, &s_atMbxQue[s_bMbxQueRd], sizeof *pstMbx);
  s_bMbxQueRd = static_cast<UNS08>((s_bMbxQueRd + 1) % MBX_QUEUE_SLOTS);
  return 1;
}

UNS08 TxMailboxQueueReGet(ESC_MBX_T* pstMbx, BOOLEAN boStillQueued) {
  const UNS08 ubBack = boStillQueued ? 2 : 1;
  if (s_bMbxMinFilled < ubBack) return 0;
  const UNS08 ubSlot = static_cast<UNS08>((s_bMbxQueRd + MBX_QUEUE_SLOTS - ubBack) % MBX_QUEUE_SLOTS);
  std::memcpy(pstMbx, &s_atMbxQue[ubSlot], sizeof *pstMbx);
  s_bMbxQueRd = static_cast<UNS08>((ubSlot + 1) % MBX_QUEUE_SLOTS);
  return 1;
}

void TxMailboxHandler(ESC_HANDLE hInterface, ESC_SM_HANDLE hSm) {
  (void)hInterface;
  if (Esc_IsSmRetryBitToggled(hSm)) {
    if (TxMailboxQueueReGet(&s_stTxMbx, Esc_GetSmQueuedState(hSm) != 0)) {
      Esc_SmReWriteTxMailbox(hSm, &s_stTxMbx, MBX_SIZE);
      stMbxCount.ulRepeated++;
    }
    Esc_ToggleSmRetryAckBit(hSm);
    return;
  }
  if (!IsTxMailboxQueueEmpty() && Esc_GetSmQueuedState(hSm) == 0) {
    if (TxMailboxQueueGet(&s_stTxMbx) && Esc_SmWriteTxMailbox(hSm, &s_stTxMbx, MBX_SIZE) == 0) stMbxCount.ulOut++;
  }
}

void RxMailboxHandler(ESC_HANDLE hInterface, ESC_SM_HANDLE hSm) {
  (void)hInterface;
  // While an SoE read response still goes out in fragments the next request
  // waits in the receive mailbox: it would share the fragments' buffer.
  if (CheckMbxStarted() || IsTxMailboxQueueFull() || boSegmentSend || !Esc_IsRxMailboxFull(hSm)) return;
  SetMbxStarted();
  if (Esc_SmReadRxMailbox(hSm, &g_stRxMbxBuf, sizeof g_stRxMbxBuf) != 0) {
    ClrMbxStarted();
    return;
  }
  // A mailbox the master sends again with the counter of the last one is a
  // repeat and is dropped; counter 0 and any other counter are taken (a
  // master that starts anew or skipped a counter loses nothing).
  const UNS08 c = static_cast<UNS08>((g_stRxMbxBuf.stHeader.bTypeCnt >> 4) & 7);
  if (c == 0) {
    s_bRxSeqNo = 0;
  } else if (s_bRxSeqNo != 0 && c == s_bRxSeqNo) {
    stMbxCount.ulDropped++;
    ClrMbxStarted();
    return;
  } else {
    s_bRxSeqNo = c;
  }
  stMbxCount.ulIn++;
  Get_RxMailbox();
}

}  // namespace sysfw
