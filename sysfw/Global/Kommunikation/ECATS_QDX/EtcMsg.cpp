#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"

#include <cstring>

#include "Global/Optionen/OptIf.h"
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

}  // namespace sysfw
