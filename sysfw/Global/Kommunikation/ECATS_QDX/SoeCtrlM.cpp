#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"

namespace sysfw {

ST_SOE_CTRLM stSoeCtrlM;

namespace {

constexpr UNS32 ID_PRODUCT_CODE = IdP(1438);
constexpr UNS32 ID_STATION_ALIAS = IdP(1255);
constexpr UNS16 INIT_PRODUCT = 1, INIT_ALIAS = 2;

UNS32 MyBox() { return QDX_BoxToClient(stSoeCtrlM.stModul.pstMyEntry->pvMessageBox); }

bool AskRead(UNS32 ulId, UNS16 uwSet) {
  ST_MESSAGE_DTH* p = EtcNewDthRequest(stSoeCtrlM.pstDbEntry, MyBox(), 0, DTH_READ_ELEMENT, 20);
  if (p == nullptr) return false;
  p->unDth.stReadElement = {0, 0, {ulId}, uwSet, 7};
  return EtcPost(stSoeCtrlM.pstDbEntry, p);
}

SGN16 InitEnd(SGN16 swCode) {
  ST_MODUL_DATA& m = stSoeCtrlM.stModul;
  if (m.pstMessageOut != nullptr) m.pstMessageOut->stJob.swAttribut = swCode;
  stSoeCtrlM.uwInitState = 0;
  if (swCode == 0) m.boModulInit = 1;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

SGN16 InitStep(ST_MODUL_DATA* pstModul) {
  ST_SOE_CTRLM& c = stSoeCtrlM;
  ST_MESSAGE_DEFAULT* pstIn = pstModul->pstMessageIn;
  pstModul->pstMessageIn = nullptr;
  if (c.uwInitState == 0) {
    QDX_FreeMessage(&pstIn);
    c.pstDbEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "DataBase");
    if (c.pstDbEntry == nullptr) {
      ETC_SetDefaultEepromPtr();
      return InitEnd(MODUL_NO_ENTRY);
    }
    stSc.stSoeFormalId.uwMdtControlWord = 0;
    c.uwInitState = INIT_PRODUCT;
    if (!AskRead(ID_PRODUCT_CODE, 0)) {
      ETC_SetDefaultEepromPtr();
      return InitEnd(MODUL_AUFTRAG_ERR);
    }
    return MODUL_STEP_BUSY;
  }
  if (pstIn == nullptr) return MODUL_STEP_BUSY;
  // Only the DataBase's answers to this module's reads belong to the Init.
  if (pstIn->stKopf.ulClientModul != MyBox() || pstIn->stKopf.ulServerModul != c.pstDbEntry->ulModulNumber) {
    QDX_FreeMessage(&pstIn);
    return MODUL_STEP_BUSY;
  }
  auto* pstAns = reinterpret_cast<ST_MESSAGE_DTH*>(pstIn);
  const SGN16 swResult = pstIn->stJob.swAttribut;
  const UNS32 ulValue = pstAns->unDth.stReadElementRet.unData.ulData;
  QDX_FreeMessage(&pstIn);
  if (c.uwInitState == INIT_PRODUCT) {
    if (swResult == MODUL_BESETZT) return AskRead(ID_PRODUCT_CODE, 0) ? MODUL_STEP_BUSY : InitEnd(MODUL_AUFTRAG_ERR);
    if (swResult < 0) {
      SoE_ErrReq(256, 13, 40, 1, 1438);
      ETC_SetDefaultEepromPtr();
      return InitEnd(MODUL_AUFTRAG_ERR);
    }
    ulDevProdCode = ulValue;
    if (EthIsEcat() && !ETC_SetEepromPtr(ulValue)) return InitEnd(MODUL_AUFTRAG_ERR);
    c.uwInitState = INIT_ALIAS;
    return AskRead(ID_STATION_ALIAS, 1) ? MODUL_STEP_BUSY : InitEnd(MODUL_AUFTRAG_ERR);
  }
  if (swResult == MODUL_BESETZT) return AskRead(ID_STATION_ALIAS, 1) ? MODUL_STEP_BUSY : InitEnd(MODUL_AUFTRAG_ERR);
  if (swResult < 0) {
    SoE_ErrReq(256, 13, 40, 2, 1255);
    return InitEnd(MODUL_AUFTRAG_ERR);
  }
  stSc.stSoeDthId.uwNodeId = static_cast<UNS16>(ulValue);
  return InitEnd(0);
}

constexpr ST_MODUL_JOB astSoeCtrlMJobs[] = {{MODUL_INIT, InitStep}};

}  // namespace

void QDX_SoE_CtrlM(void* pvModulDir) {
  static const ST_MODUL_DEF stDef = {"SoE_CtrlM", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astSoeCtrlMJobs, 1, nullptr,
                                     nullptr};
  QDX_ModulSkeleton(pvModulDir, &stSoeCtrlM.stModul, stDef);
}

void SoE_SetDriveStateBits() {}
void SetC3DBits() {}
void SetStatusBits() {}
void RealTimeCtrlStatBits() {}

}  // namespace sysfw
