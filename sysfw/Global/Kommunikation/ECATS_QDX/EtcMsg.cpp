/*
 * Builds and posts the messages that the fieldbus modules send to their partners, and sorts the
 * events that come back. A DataBase request is made with EtcNewDthRequest, its payload is filled
 * in by the caller, and EtcPost then sends it. Failures are reported through SoE_ErrReq at the
 * point where they occur, so callers only need to test the result.
 */
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"

#include <cstring>

#include "Global/Optionen/OptIf.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

ST_MESSAGE_DTH* EtcNewDthRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulClientBox, UNS16 uwTag, SGN16 swJob,
                                 UNS32 ulLen, UNS32 ulExtra, SGN16 swAttribut) {
  UNS08 ubErr = 0;
  const UNS32 ulSize = sizeof(ST_MESSAGE_DTH) + ulExtra;
  auto* pst = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(ulSize, &ubErr));
  if (pst == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    return nullptr;
  }
  // Clears the extra bytes as well, so a caller may fill in only the fields its job needs.
  std::memset(pst, 0, ulSize);
  // One instance towards the partner (the DataBase binds a client slot to
  // box and instance); the tag rides in the flow-control word, which every
  // answer carries back unchanged.
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), pstTo->ulModulNumber, ulClientBox, ETC_MSG_INSTANCE,
                  ulLen, swJob, swAttribut);
  pst->stKopf.uwFlowControl = uwTag;
  return pst;
}

bool EtcPost(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMessage) {
  if (QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pvMessage) != OS_NO_ERR) {
    SoE_ErrReq(256, 13, 10, 0, 0);
    return false;
  }
  return true;
}

SGN16 EtcJobEnd(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  // The code travels to the requester in the answer, if there is one, while the return value tells
  // the module skeleton only done or error.
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

bool EtcSubscribeDiagEvent(ST_MODUL_DIRECTORY_ENTRY* pstDiag, UNS32 ulMyBox, UNS32 ulEvent, SGN16 swAnswer) {
  UNS08 ubErr = 0;
  auto* p = static_cast<ST_MESSAGE_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_EVENT), &ubErr));
  if (p == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    return false;
  }
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(p), pstDiag->ulModulNumber, ulMyBox, 0, 16, MODUL_SET_EVENT,
                  swAnswer);
  p->stEventData.ulEvent = ulEvent;
  p->stEventData.unData.ulData = 0;
  return EtcPost(pstDiag, p);
}

void EtcDiagEvent(const ST_MODUL_DIRECTORY_ENTRY* pstDiag, const ST_MESSAGE_DEFAULT* pstIn,
                  void (*pfReport)(const ST_ERROR_FIFO&), void (*pfReset)()) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_DIAG_EVENT*>(pstIn);
  // The sender is checked before ulEvent is read, because only a message from the Diagnostic
  // module has this layout. A null entry means its box is not known yet, and the message is
  // ignored.
  if (pstDiag == nullptr || pst->stKopf.ulClientModul != QDX_BoxToClient(pstDiag->pvMessageBox)) return;
  if (pst->ulEvent == DIAG_EVENT_WRITE_ERROR_FIFO)
    pfReport(pst->stErrorEvent.stErrorFifo);
  else if (pst->ulEvent == DIAG_EVENT_ERROR_RESET)
    pfReset();
}

}  // namespace sysfw
