/*
 * Builds request messages for the DataBase module, posts them to its box and classifies the
 * answers. The senders share one path: a zeroed message from the pool gets its header and the
 * caller's box for the answer, then the payload of the job, and is posted last. Nothing here
 * waits, so the caller collects the answer from its own box and passes it to DthJudge.
 */
#include "Global/System/Modules/DthClient.h"

#include <cstring>

#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

namespace {

// Zeroing the whole message means that payload fields a sender leaves alone go out as 0. The
// result is nullptr when the pool has no message.
ST_MESSAGE_DTH* NewRequest(const ST_DTH_CLIENT& st, SGN16 swJob, UNS32 ulLen) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &ubErr));
  if (pstMsg == nullptr) return nullptr;
  std::memset(pstMsg, 0, sizeof(ST_MESSAGE_DTH));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), st.pstDb->ulModulNumber, st.ulBox, st.uwMessageNr,
                  ulLen, swJob, 0);
  return pstMsg;
}

bool Post(const ST_DTH_CLIENT& st, ST_MESSAGE_DTH* pstMsg) {
  return QDX_PostMessage(QDX_BoxToClient(st.pstDb->pvMessageBox), pstMsg) == OS_NO_ERR;
}

}  // namespace

bool DthSendJob(const ST_DTH_CLIENT& st, SGN16 swJob, UNS32 ulLen) {
  ST_MESSAGE_DTH* pstMsg = NewRequest(st, swJob, ulLen);
  return pstMsg != nullptr && Post(st, pstMsg);
}

bool DthSendRead(const ST_DTH_CLIENT& st, UNS32 ulIdNr, UNS16 uwSet, UNS16 uwElement) {
  ST_MESSAGE_DTH* pstMsg = NewRequest(st, DTH_READ_ELEMENT, 20);
  if (pstMsg == nullptr) return false;
  ST_READ_ELEMENT& stRd = pstMsg->unDth.stReadElement;
  stRd.unParameterNr.ulIdNr = ulIdNr;
  stRd.uwParSetNr = uwSet;
  stRd.uwElementNr = uwElement;
  return Post(st, pstMsg);
}

bool DthSendWrite(const ST_DTH_CLIENT& st, UNS32 ulIdNr, UNS16 uwSet, UNS32 ulValue, UNS32 ulBytes) {
  // The length counts the 20 bytes of the element request plus the value, so a 2-byte write
  // announces 22.
  ST_MESSAGE_DTH* pstMsg = NewRequest(st, DTH_WRITE_ELEMENT, 20 + ulBytes);
  if (pstMsg == nullptr) return false;
  ST_WRITE_ELEMENT& stWr = pstMsg->unDth.stWriteElement;
  stWr.stReq.unParameterNr.ulIdNr = ulIdNr;
  stWr.stReq.uwParSetNr = uwSet;
  stWr.stReq.uwElementNr = 7;
  if (ulBytes == 2)
    stWr.unData.uwData = static_cast<UNS16>(ulValue);
  else
    stWr.unData.ulData = ulValue;
  return Post(st, pstMsg);
}

bool DthSendGetAddress(const ST_DTH_CLIENT& st, UNS16 uwTyp, UNS32 ulIdNr) {
  ST_MESSAGE_DTH* pstMsg = NewRequest(st, DTH_GET_ADDRESS, 16);
  if (pstMsg == nullptr) return false;
  pstMsg->unDth.stGetAddress.uwTyp = uwTyp;
  pstMsg->unDth.stGetAddress.unParameterNr.ulIdNr = ulIdNr;
  return Post(st, pstMsg);
}

// A missing answer or one from another module is bad. Busy is tested before the sign, so it stays
// a result of its own and the caller can ask again.
EN_DTH_ANSWER DthJudge(const ST_MESSAGE_DEFAULT* pstAnswer, UNS32 ulFromModul) {
  if (pstAnswer == nullptr || pstAnswer->stKopf.ulServerModul != ulFromModul) return DTH_ANSWER_BAD;
  if (pstAnswer->stJob.swAttribut == MODUL_BESETZT) return DTH_ANSWER_BUSY;
  return pstAnswer->stJob.swAttribut >= 0 ? DTH_ANSWER_OK : DTH_ANSWER_BAD;
}

}  // namespace sysfw
