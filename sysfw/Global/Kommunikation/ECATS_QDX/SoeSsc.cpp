#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"

#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

UNS32 uwiMaxMbxDataSize;
ST_MODUL_DIRECTORY_ENTRY* pstSscDbEntry;
ST_MODUL_DIRECTORY_ENTRY* pstSscMbxEntry;

BOOLEAN SoE_ServSetModuleEntry() {
  if (eEthType == ETHER_SOE || eEthType == ETHER_COE)
    uwiMaxMbxDataSize = 770;
  else if (eEthType == ETHER_VRN)
    uwiMaxMbxDataSize = 64;
  if (pstSscDbEntry == nullptr) pstSscDbEntry = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
  if (pstSscDbEntry == nullptr) return 0;
  if (pstSscMbxEntry != nullptr) return 1;
  pstSscMbxEntry = QDX_GetModulDirEntry(&stModulDirectory, "ETC_MbxM");
  return pstSscMbxEntry != nullptr ? 1 : 0;
}

namespace {
// Puts uwFirst in front of a list; false when the list already holds 40 IDNs.
bool PutInFront(LIST_ID_W_EXT& l, UNS16 uwFirst) {
  // A length below the head counts as too many (the count wraps).
  if (l.uwActLength < 4) return false;
  const UNS16 uwAct = l.uwActLength;
  const UNS16 n = static_cast<UNS16>((uwAct - 4) / 2);
  if (n > 40) return false;
  for (UNS16 i = n; i > 0; i--) l.uwID[i] = l.uwID[i - 1];
  l.uwID[0] = uwFirst;
  l.uwActLength = static_cast<UNS16>(uwAct + 2);
  return true;
}
}  // namespace

UNS16 SoE_ExpandAtMdt() {
  stSc.stError.uwConfigErr = 0;
  if (!PutInFront(stSc.stSoeDthId.stConfigListAT, 135)) return 0x0024;
  if (!PutInFront(stSc.stSoeDthId.stConfigListMDT, 134)) return 0x0025;
  return 0;
}

void SoE_FillListId21(UNS16 uwId) {
  LISTE_2B& l = stSc.stSoeFormalId.st_fehldat_phase2;
  if (l.uw_plistlae >= l.uw_mlistlae) return;
  l.uw_listele[(l.uw_plistlae - 4) / 2] = uwId;
  l.uw_plistlae = static_cast<UNS16>(l.uw_plistlae + 2);
}

void SoE_ClearListId21_23() {
  stSc.stSoeFormalId.st_fehldat_phase2.uw_plistlae = 4;
  stSc.stSoeFormalId.st_fehldat_phase3.uw_plistlae = 4;
  stSc.stSoeFormalId.st_fehldat_phase4.uw_plistlae = 4;
}

void SoE_InitFormalId() {
  ST_SOE_FORMAL_ID& f = stSc.stSoeFormalId;
  f.uwC1D = 0;
  f.uwC2D = 0;
  for (LISTE_2B* pl : {&f.st_fehldat_phase2, &f.st_fehldat_phase3, &f.st_fehldat_phase4}) {
    pl->uw_plistlae = 4;
    pl->uw_mlistlae = 84;
    for (UNS32 i = 0; i < 40; i++) pl->uw_listele[i] = 0;
  }
  f.uwMstErrCnt = 0;
  f.uwMdtErrCnt = 0;
  f.uwManC1D = 0;
  f.uwMdtControlWord = 0;
  f.uwAtStatusWord = 0;
  f.uwManC2D = 0;
  stEtcGlob.uwId28Cnt = 0;
  stEtcGlob.uwId29Cnt = 0;
}

UNS16 ConvSercosTypeToSize(UNS16 uwSizeType) { return uwSizeType == 1 ? 1 : uwSizeType == 2 ? 2 : 0; }
UNS16 ConvCoeTypeToSize(UNS16 uwSizeType) {
  switch (uwSizeType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 0;
  }
}

void ETC_MbxErrResp(TMBX* pstMbx, UNS16 uwErrInfo) {
  ESC_MBX_T& m = *reinterpret_cast<ESC_MBX_T*>(pstMbx);
  m.stHeader.bTypeCnt &= 0xF0;
  m.stHeader.usLength = 4;
  WriteWord(&m.abData[0], 1);
  WriteWord(&m.abData[2], uwErrInfo);
  OSSchedLock();
  TxMailboxQueuePut(&m);
  OSSchedUnlock();
}

void SSC_SendTxMbxSegment() {
  // Read responses go in one mailbox until the channel's fragmented reads exist.
  boSegmentSend = 0;
}

}  // namespace sysfw
