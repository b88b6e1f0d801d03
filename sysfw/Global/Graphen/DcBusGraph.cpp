// DC_BusGraph: supervision of the DC-link voltage. iCheckUz runs every 5 ms
// in the time slot: it reports an overvoltage once until the next error
// reset, and keeps the DC-bus-ready bit (status code 33030) and bit 0x1000
// of stApi.ulStatusInt up to date. The supply of this system switches its
// DC link itself: DC on is answered at once (readiness follows the
// voltage), DC off is refused, as nothing here can switch the link off.
#include "Global/Graphen/DcBusGraph.h"

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/DthClient.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

namespace {

// The DC-on source of P-0-0027.
struct ST_UE_CLIENT {
  UNS16 uwUeClient;
  UNS16 uwMaskOn;
  UNS16 uwMaskOff;
  void* pvMessageBox;
  void* pvMessageBoxBinX;
  void* pvMessageBoxDiag;
};

struct ST_UE_MODUL {
  UNS16 uwUeClient;
  char cName[32];
};
// The values P-0-0027 may take and the module each names (5: none).
constexpr ST_UE_MODUL stUeModul[3] = {{0, "BinaryInput"}, {5, ""}, {9, "DataBase"}};

struct ST_DCGRAPH {
  ST_MODUL_DATA ModulData;  // uwZustand0/1, swQuit, the times, the directory pointers
  BOOLEAN boErrUz;          // overvoltage reported and not yet re-armed
  UNS16 uwStatus;           // bit 0: DC bus ready
  UNS16 uwUzMin;            // minimum DC voltage; 0 disables it
  UNS16 uwUzMinSeep;        // minimum from the device EEPROM image
  UNS16 uwUzMax;            // overvoltage limit; 0 disables the check
  UNS16 uwIdx;              // step of the Init job
  ST_MODUL_DIRECTORY_ENTRY* pstDataBase;
  ST_MODUL_DIRECTORY_ENTRY* pstService;
  ST_MODUL_DIRECTORY_ENTRY* pstSysCmd;
  ST_MODUL_DIRECTORY_ENTRY* pstDiag;
  UNS16* puwUz;                      // the DC-link voltage (P-0-0068)
  ST_MODUL_MESSAGE stBitMessage[1];  // 33029 system ready
  ST_UE_CLIENT stUeClient;
  UNS32 ulReadyMs;  // first time DC bus ready (GetTimems), 0 = not yet
};
ST_DCGRAPH stDcGraph;

ST_MODUL_MESSAGE_OUT stModulMessage;
ST_MODUL_PARA_IN stParameterIn;
constexpr UNS32 aulParameterIn[] = {32795, 32837, 34303};

constexpr UNS32 ID_SEEP_LIST = 34060, ID_UZ = 32836, CODE_SYSTEM_READY = 33029, CODE_DC_READY = 33030;
constexpr UNS32 SEEP_WORD_VOLTAGE_CLASS = 25;
constexpr UNS16 UZ_MIN_OFF = 50000;  // P-0-0069 from here on: no minimum

// The power unit's voltage class (image word 25) and its minimum voltage.
struct ST_UZ_MIN {
  UNS16 uwSeepWord;
  UNS16 uwUzMin;
};
constexpr ST_UZ_MIN astUzMin[] = {{797, 40}, {2032, 106}, {3944, 221}, {8160, 385}};

enum : UNS16 {
  INIT_READ_SEEP = 1,
  INIT_BIND_UZ,
  INIT_BIND_READY,
  INIT_TIME_SLOT,
  INIT_EVENT,
  INIT_DONE,
};

ST_DCGRAPH& G(ST_MODUL_DATA* pst) { return *ModulRecord<ST_DCGRAPH>(pst); }
UNS32 MyBox(ST_MODUL_DATA* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }

UNS16 UzMinOfSeep(UNS16 uwWord) {
  for (const ST_UZ_MIN& st : astUzMin) {
    if (st.uwSeepWord == uwWord) return st.uwUzMin;
  }
  return 0;
}

}  // namespace

void iCheckUz(void* pvArg) {
  ST_DCGRAPH& g = *static_cast<ST_DCGRAPH*>(pvArg);
  if (g.puwUz == nullptr) return;
  const UNS16 uwUz = *g.puwUz;
  if (g.uwUzMax != 0 && uwUz >= g.uwUzMax && !g.boErrUz) {
    QDX_SetError(ERR_SRC_AZ, 35, WARNING_AZ_MODUL, 0, 0, 0, 0);
    g.boErrUz = 1;
  }
  if (uwUz < g.uwUzMin) {
    QDX_ClrStatusInt(STATUS_INT_DC_LINK);
    g.uwStatus = static_cast<UNS16>(g.uwStatus & ~1u);
    return;
  }
  QDX_SetStatusInt(STATUS_INT_DC_LINK);
  if (CheckBitMessage(&g.stBitMessage[0])) {
    if ((g.uwStatus & 1u) == 0 && g.ulReadyMs == 0) g.ulReadyMs = GetTimems();
    g.uwStatus |= 1u;
  } else {
    g.uwStatus = static_cast<UNS16>(g.uwStatus & ~1u);
  }
}

namespace {

SGN16 Refuse(ST_MODUL_DATA* pst, SGN16 swCode) {
  if (pst->pstMessageOut != nullptr) pst->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// Sends the request of the Init step; false without message memory.
bool SendInitStep(ST_MODUL_DATA* pst) {
  ST_DCGRAPH& g = G(pst);
  const ST_DTH_CLIENT stDb = {g.pstDataBase, MyBox(pst), 0};
  UNS08 ubErr = 0;
  switch (g.uwIdx) {
    case INIT_READ_SEEP: return DthSendRead(stDb, ID_SEEP_LIST, 0);
    case INIT_BIND_UZ: return DthSendGetAddress(stDb, 0, ID_UZ);
    case INIT_BIND_READY: return DthSendGetAddress(stDb, 1, CODE_SYSTEM_READY);
    case INIT_TIME_SLOT: {
      // Only the head and the registration record of ST_MESSAGE_SERVICE are read.
      constexpr UNS32 ulSize = sizeof(ST_MESSAGE_DEFAULT) + sizeof(ST_SET_TS_FUNC);
      auto* pstMsg = static_cast<ST_MESSAGE_SERVICE*>(QDX_MemAlloc(ulSize, &ubErr));
      if (pstMsg == nullptr) return false;
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), g.pstService->ulModulNumber, MyBox(pst), 0, 20,
                      SERVICE_SET_TS_FUNC, 0);
      pstMsg->unData.stSetTsFunc = {5000, iCheckUz, &g};
      return QDX_PostMessage(QDX_BoxToClient(g.pstService->pvMessageBox), pstMsg) == OS_NO_ERR;
    }
    case INIT_EVENT: {
      auto* pstMsg = static_cast<ST_MESSAGE_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_EVENT), &ubErr));
      if (pstMsg == nullptr) return false;
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), g.pstDiag->ulModulNumber, MyBox(pst), 0, 16,
                      MODUL_SET_EVENT, 0);
      pstMsg->stEventData.ulEvent = DIAG_EVENT_ERROR_RESET;
      pstMsg->stEventData.unData.ulData = 0;
      return QDX_PostMessage(QDX_BoxToClient(g.pstDiag->pvMessageBox), pstMsg) == OS_NO_ERR;
    }
    default: return false;
  }
}

ST_MODUL_DIRECTORY_ENTRY* InitStepPartner(ST_DCGRAPH& g) {
  switch (g.uwIdx) {
    case INIT_TIME_SLOT: return g.pstService;
    case INIT_EVENT: return g.pstDiag;
    default: return g.pstDataBase;
  }
}

void TakeInitAnswer(ST_DCGRAPH& g, const ST_MESSAGE_DTH* pstAns) {
  switch (g.uwIdx) {
    case INIT_READ_SEEP: {
      // The list head (two lengths), then the image words.
      const auto* puw = reinterpret_cast<const UNS16*>(&pstAns->unDth.stReadElementRet.unData);
      const UNS16 uwLen = puw[0];
      const UNS16 uwWord = uwLen >= 4 + 2 * (SEEP_WORD_VOLTAGE_CLASS + 1) ? puw[2 + SEEP_WORD_VOLTAGE_CLASS] : 0;
      g.uwUzMinSeep = UzMinOfSeep(uwWord);
      g.uwUzMin = g.uwUzMinSeep;
      break;
    }
    case INIT_BIND_UZ: g.puwUz = static_cast<UNS16*>(pstAns->unDth.stGetAddressRet.pvAddress); break;
    case INIT_BIND_READY:
      g.stBitMessage[0].ulCode = CODE_SYSTEM_READY;
      g.stBitMessage[0].pvAdresse = pstAns->unDth.stGetAddressRet.pvAddress;
      g.stBitMessage[0].uwLen = pstAns->unDth.stGetAddressRet.uwLen;
      g.stBitMessage[0].ulBitNr = pstAns->unDth.stGetAddressRet.ulBitNr;
      break;
    default: break;
  }
}

SGN16 Init(ST_MODUL_DATA* pst) {
  ST_DCGRAPH& g = G(pst);
  if (pst->uwZustand1 == 0) {
    QDX_FreeMessage(&pst->pstMessageIn);
    g.pstDataBase = QDX_GetModulDirEntry(pst->pstModulDir, "DataBase");
    g.pstService = QDX_GetModulDirEntry(pst->pstModulDir, "Service");
    g.pstSysCmd = QDX_GetModulDirEntry(pst->pstModulDir, "SystemCommand");
    g.pstDiag = QDX_GetModulDirEntry(pst->pstModulDir, "Diagnostic");
    if (g.pstDataBase == nullptr || g.pstService == nullptr || g.pstSysCmd == nullptr || g.pstDiag == nullptr) {
      return Refuse(pst, MODUL_NO_ENTRY);
    }
    g.uwIdx = INIT_READ_SEEP;
    pst->uwZustand1 = 1;
  } else {
    ST_MESSAGE_DEFAULT* pstIn = pst->pstMessageIn;
    pst->pstMessageIn = nullptr;
    const EN_DTH_ANSWER en = DthJudge(pstIn, InitStepPartner(g)->ulModulNumber);
    if (en == DTH_ANSWER_OK) {
      TakeInitAnswer(g, reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn));
      g.uwIdx++;
    }
    QDX_FreeMessage(&pstIn);
    if (en == DTH_ANSWER_BAD) return Refuse(pst, MODUL_AUFTRAG_ERR);
  }
  if (g.uwIdx == INIT_DONE) {
    pst->boModulInit = 1;
    return MODUL_STEP_DONE;
  }
  if (!SendInitStep(pst)) return Refuse(pst, MODUL_ALLOC_FREE);
  return MODUL_STEP_BUSY;
}

SGN16 Update(ST_MODUL_DATA* pst) {
  ST_DCGRAPH& g = G(pst);
  const auto* pstReq = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pst->pstMessageIn);
  const UNS32 ulId = pstReq->stUpdate.unParameterNr;
  const UNS16 uwValue = pstReq->stUpdate.unData.uwData[0];
  QDX_FreeMessage(&pst->pstMessageIn);
  switch (ulId) {
    case 32837:
      if (uwValue == 0)
        g.uwUzMin = g.uwUzMinSeep;
      else if (uwValue < UZ_MIN_OFF)
        g.uwUzMin = static_cast<UNS16>(uwValue / 10);
      else
        g.uwUzMin = 0;
      return MODUL_STEP_DONE;
    case 34303: g.uwUzMax = static_cast<UNS16>(uwValue / 10); return MODUL_STEP_DONE;
    case 32795: {
      g.stUeClient = ST_UE_CLIENT{};
      for (const ST_UE_MODUL& st : stUeModul) {
        if (st.uwUeClient != uwValue) continue;
        g.stUeClient.uwUeClient = uwValue;
        if (st.cName[0] == 0) return MODUL_STEP_DONE;
        ST_MODUL_DIRECTORY_ENTRY* pstEntry = QDX_GetModulDirEntry(pst->pstModulDir, st.cName);
        if (pstEntry == nullptr) return Refuse(pst, MODUL_ERROR);
        g.stUeClient.pvMessageBox = pstEntry->pvMessageBox;
        return MODUL_STEP_DONE;
      }
      return Refuse(pst, MODUL_ERROR);
    }
    default: return Refuse(pst, MODUL_DEFAULT);
  }
}

// The Diagnostic module's error reset re-arms the overvoltage report.
SGN16 EventHandler(ST_MODUL_DATA* pst) {
  ST_DCGRAPH& g = G(pst);
  const auto* pstEv = reinterpret_cast<const ST_MESSAGE_EVENT*>(pst->pstMessageIn);
  if (g.pstDiag != nullptr && pstEv->stKopf.ulClientModul == QDX_BoxToClient(g.pstDiag->pvMessageBox) &&
      pstEv->stEventData.ulEvent == DIAG_EVENT_ERROR_RESET) {
    g.boErrUz = 0;
  }
  QDX_FreeMessage(&pst->pstMessageIn);
  return MODUL_STEP_DONE;
}

SGN16 DcOn(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  return MODUL_STEP_DONE;
}

// The link cannot be switched off from here: an off request is not done.
SGN16 DcOff(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  return Refuse(pst, MODUL_AUFTRAG_ERR);
}

void FirstCall(ST_MODUL_DATA* pst) {
  ST_DCGRAPH& g = G(pst);
  stModulMessage.uwCnt = 1;
  stModulMessage.stModulMessage[0][0] = {CODE_DC_READY, 0x0001, 1, 0, &g.uwStatus};
  stModulMessage.stModulMessage[1][0] = stModulMessage.stModulMessage[0][0];
  stParameterIn.uwCnt = sizeof(aulParameterIn) / sizeof(aulParameterIn[0]);
  for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) {
    stParameterIn.ulParameterNr[0][i] = aulParameterIn[i];
    stParameterIn.ulParameterNr[1][i] = aulParameterIn[i];
  }
  pst->pstMyEntry->pstMessageOut = &stModulMessage;
  pst->pstMyEntry->pstParameterIn = &stParameterIn;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init},
                                    {MODUL_UPDATE, Update},
                                    {MODUL_EVENT, EventHandler},
                                    {DCGRAPH_DC_ON, DcOn},
                                    {DCGRAPH_DC_OFF, DcOff}};
constexpr ST_MODUL_DEF stDef = {"DC_BusGraph", sizeof(ST_MESSAGE_DEFAULT),           nullptr,   0,
                                astJobs,       sizeof(astJobs) / sizeof(astJobs[0]), FirstCall, nullptr};

}  // namespace

void QDX_DcBusGraph(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stDcGraph.ModulData, stDef); }

ST_DC_BUS_STATE DcBusState() {
  return {stDcGraph.uwStatus,
          stDcGraph.uwUzMin,
          stDcGraph.uwUzMax,
          stDcGraph.boErrUz,
          stDcGraph.puwUz != nullptr ? *stDcGraph.puwUz : static_cast<UNS16>(0),
          stDcGraph.ulReadyMs};
}

}  // namespace sysfw
