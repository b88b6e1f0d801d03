// InverterOnGraph: switches the controller enable on and off, every 5 ms in
// the time slot. P-0-0028 selects whose requests count (binary inputs,
// fieldbus, service parameter); the Diagnostic module, the safety card
// module and the database service may always switch off. Switching on
// brings pending parameter changes into effect through SystemInit, sets the
// control bits and has SystemIo enable the control processor; switching off
// reverses this. Status codes 33032 (requested) and 33031 (on); the fan
// runs while enabled and for 60 s after.
#include "Global/Graphen/InverterOnGraph.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/DthClient.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/SystemIo.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/HwAbstraction.h"
#include "common/SpiLink.h"

namespace sysfw {

namespace {

// Bits of the sources in the masks and in uwActClient.
constexpr UNS16 RF_SRC_BINX = 0x01, RF_SRC_BUS = 0x02, RF_SRC_SAFE = 0x04, RF_SRC_DB = 0x08, RF_SRC_DIAG = 0x20,
                RF_SRC_DBSERVICE = 0x40;

struct ST_RF_CLIENT {
  BOOLEAN boRf, boBinX, boBinRf, boBinFl;
  UNS16 uwMaskOn;      // sources whose on requests count: all must ask
  UNS16 uwMaskOff;     // sources whose off requests count: any one suffices
  void* pvMessageBox;  // the fieldbus source, learned from its first on request
  void* pvMessageBoxBinX;
  void* pvMessageBoxDiag;
  void* pvMessageBoxSafe;
  void* pvMessageBoxDb;
  void* pvMessageBoxDbServiceKdo;
};

struct ST_RF_LUEFTER {
  BOOLEAN boLuftOn;
  UNS16 uwTimeout;  // 100 ms stamp of the last time the enable was seen on
};

struct ST_RF_DATA {
  UNS32 uwCode;
  UNS32** pslAdresse;
};

struct ST_RGRAPH {
  ST_MODUL_DATA ModulData;  // uwZustand0/1, swQuit, the times, the directory pointers
  BOOLEAN boRfOn;           // an on request is being carried out
  BOOLEAN boRfOff;          // the off sequence runs
  BOOLEAN boCleanUp;        // the off steps run after an on failure that answers swCleanUp
  SGN16 swCleanUp;
  SGN16 swJob;      // 1 on, 2 off
  UNS16 uwControl;  // bit 0x100: enable requested (33032)
  UNS16 uwStatus;   // bit 0x100: enable on (33031)
  UNS16 uwActClient;
  UNS16 uwIdx;
  UNS32 ulOffWaitStart;  // when off step 1 began to wait for the setpoint flag
  UNS16 uwModeBefore;    // the operation mode in force before the on sequence's system start
  UNS32* pslSpiControl;  // the real-time control word (40000)
  ST_MODUL_DIRECTORY_ENTRY* pstDataBase;
  ST_MODUL_DIRECTORY_ENTRY* pstSysCmd;
  ST_MODUL_DIRECTORY_ENTRY* pstSysIo;
  ST_MODUL_DIRECTORY_ENTRY* pstSGraph;
  ST_MODUL_DIRECTORY_ENTRY* pstDiag;
  ST_RF_CLIENT stRfClient;
  ST_MODUL_MESSAGE stBitMessage[2];  // 33029 system ready, 33030 DC bus ready
  ST_RF_LUEFTER stLuefter;
  ST_RF_COUNTERS stCounters;
};
ST_RGRAPH stRGraph;

ST_MODUL_MESSAGE_OUT stModulMessage;
ST_MODUL_PARA_IN stParameterIn;
constexpr UNS32 aulParameterIn[] = {206, 207, 32782, 32796};
const ST_RF_DATA stRfData[] = {{40000, &stRGraph.pslSpiControl}, {0, nullptr}};

constexpr UNS32 CODE_SYSTEM_READY = 33029, CODE_DC_READY = 33030, CODE_RF_ON = 33031, CODE_RF_REQUESTED = 33032;
constexpr UNS16 RF_BIT = 0x100;
constexpr UNS16 RT_BITS_VISIBLE = 0x21;
constexpr UNS32 CTRL_SETPOINT_VALID = 0x400000;
constexpr UNS32 OFF_WAIT_MAX_US = 100000;  // at most 100 ms for the setpoint flag
constexpr UNS16 FAN_AFTER_RUN = 600;       // 100 ms units
constexpr SGN16 RF_ERR_NOT_READY = RGRAPH_ERR_NOT_READY, RF_ERR_NO_DC = RGRAPH_ERR_NO_DC;

// Steps of the sequences (uwZustand1).
enum : UNS16 {
  ON_START = 0,
  ON_CHECK = 2,
  ON_CHECK_UPDATE = 3,
  ON_CHECK_UPDATE_WAIT = 4,
  ON_SYSINIT = 5,
  ON_SYSINIT_WAIT = 6,
  ON_BIT20 = 7,
  ON_BIT20_WAIT = 8,
  ON_INVERTER = 9,
  ON_INVERTER_WAIT = 10,
  ON_BIT400 = 11,
  ON_BIT400_WAIT = 12,
  ON_MODE = 13,
  ON_MODE_WAIT = 14,
};
enum : UNS16 {
  OFF_START = 0,
  OFF_WAIT_SETPOINT = 1,
  OFF_BIT20 = 2,
  OFF_BIT20_WAIT = 3,
  OFF_INVERTER = 4,
  OFF_INVERTER_WAIT = 5,
};

ST_RGRAPH& G(ST_MODUL_DATA* pst) { return *ModulRecord<ST_RGRAPH>(pst); }
UNS32 MyBox(ST_MODUL_DATA* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }
void* Box(const ST_MESSAGE_DEFAULT* pst) { return QDX_ClientToBox(pst->stKopf.ulClientModul); }

void FreeMsg(void* pv) {
  UNS08 ubErr = 0;
  QDX_MemFree(pv, &ubErr);
}

// ---- sources ----

// The source bit of an on request, or 0; bLearn: the fieldbus box may be learned now.
UNS16 OnSource(ST_RGRAPH& g, void* pvBox, bool boLearn) {
  ST_RF_CLIENT& c = g.stRfClient;
  if ((c.uwMaskOn & RF_SRC_BINX) && pvBox != nullptr && pvBox == c.pvMessageBoxBinX) return RF_SRC_BINX;
  if (c.uwMaskOn & RF_SRC_BUS) {
    if (c.pvMessageBox != nullptr && pvBox == c.pvMessageBox) return RF_SRC_BUS;
    if (boLearn && c.pvMessageBox == nullptr && pvBox != c.pvMessageBoxBinX) {
      // Only the Application module or a module the bus option appended to
      // the directory can be the fieldbus; a request the serial gateway
      // forwards (its own box) never becomes it.
      const ST_MODUL_DIRECTORY* pstDir = g.ModulData.pstModulDir;
      const ST_MODUL_DIRECTORY_ENTRY* pstFrom = QDX_GetModulDirEntry_Mb(g.ModulData.pstModulDir, pvBox);
      const bool boAppended = pstFrom != nullptr && pstFrom >= &pstDir->stModulEntry[MODUL_DIRECTORY_BUILT_IN];
      const bool boApplication =
          pstFrom != nullptr && std::strncmp(pstFrom->cName, "Application", sizeof pstFrom->cName) == 0;
      if (boAppended || boApplication) {
        c.pvMessageBox = pvBox;
        return RF_SRC_BUS;
      }
    }
  }
  if ((c.uwMaskOn & RF_SRC_DB) && pvBox != nullptr && pvBox == c.pvMessageBoxDb) return RF_SRC_DB;
  return 0;
}

// The source bit of an off request, or 0; pboCounts false for a fieldbus
// request during the park move (its bit is cleared, the request does not count).
UNS16 OffSource(ST_RGRAPH& g, void* pvBox, bool* pboCounts) {
  ST_RF_CLIENT& c = g.stRfClient;
  *pboCounts = true;
  if (pvBox == nullptr) return 0;
  struct Row {
    UNS16 uwBit;
    void* pvBox;
  };
  const Row astRows[] = {{RF_SRC_BINX, c.pvMessageBoxBinX}, {RF_SRC_BUS, c.pvMessageBox},
                         {RF_SRC_DIAG, c.pvMessageBoxDiag}, {RF_SRC_SAFE, c.pvMessageBoxSafe},
                         {RF_SRC_DB, c.pvMessageBoxDb},     {RF_SRC_DBSERVICE, c.pvMessageBoxDbServiceKdo}};
  for (const Row& r : astRows) {
    if ((c.uwMaskOff & r.uwBit) == 0 || r.pvBox != pvBox) continue;
    if (r.uwBit == RF_SRC_BUS && (stApi.ulStatusInt & STATUS_INT_SEQUENCE)) *pboCounts = false;
    return r.uwBit;
  }
  return 0;
}

// ---- messages ----

// A request with the SystemCommand layout; the answer wanted to the own box.
bool SendSys(ST_MODUL_DATA* pst, ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob, UNS32 ulControl, bool boBits) {
  // ulLen 68 counts the whole message record and the job words: the block
  // is allocated that long.
  constexpr UNS32 ulLen = sizeof(ST_MESSAGE_SYST) + MODUL_JOB_LEN;
  constexpr UNS32 ulSize = sizeof(ST_MESSAGE_DEFAULT) + ulLen - MODUL_JOB_LEN;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SYST*>(QDX_MemAlloc(ulSize, &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, ulSize);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstTo->ulModulNumber, MyBox(pst), 0, ulLen, swJob, 0);
  if (boBits) pstMsg->unData.stControlBits.ulControl = ulControl;
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// The operation mode uwMode through SystemCommand.
bool SendMode(ST_MODUL_DATA* pst, UNS16 uwMode) {
  constexpr UNS32 ulLen = sizeof(ST_MESSAGE_SYST) + MODUL_JOB_LEN;
  constexpr UNS32 ulSize = sizeof(ST_MESSAGE_DEFAULT) + ulLen - MODUL_JOB_LEN;
  ST_RGRAPH& g = G(pst);
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SYST*>(QDX_MemAlloc(ulSize, &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, ulSize);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), g.pstSysCmd->ulModulNumber, MyBox(pst), 0, ulLen,
                  SYS_CHANGE_OPERATION_MODE, 0);
  pstMsg->unData.stOperationMode = {uwMode, 0};
  return QDX_PostMessage(QDX_BoxToClient(g.pstSysCmd->pvMessageBox), pstMsg) == OS_NO_ERR;
}

bool SendRequestOf(ST_MODUL_DATA* pst, UNS16 uwStep) {
  ST_RGRAPH& g = G(pst);
  switch (uwStep) {
    case ON_CHECK_UPDATE: {
      // ulLen 116: the whole DataBase message and the job words.
      constexpr UNS32 ulLen = sizeof(ST_MESSAGE_DTH) + MODUL_JOB_LEN;
      constexpr UNS32 ulSize = sizeof(ST_MESSAGE_DEFAULT) + ulLen - MODUL_JOB_LEN;
      UNS08 ubErr = 0;
      auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulSize, &ubErr));
      if (pstMsg == nullptr) return false;
      std::memset(pstMsg, 0, ulSize);
      QDX_FillRequest(pstMsg, g.pstDataBase->ulModulNumber, MyBox(pst), 0, ulLen, DTH_CHECK_UPDATE, 0);
      return QDX_PostMessage(QDX_BoxToClient(g.pstDataBase->pvMessageBox), pstMsg) == OS_NO_ERR;
    }
    case ON_SYSINIT: {
      g.uwModeBefore = stSyst.stSysCopy.uwAktBa;
      UNS08 ubErr = 0;
      auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
      if (pstMsg == nullptr) return false;
      QDX_FillRequest(pstMsg, g.pstSGraph->ulModulNumber, MyBox(pst), 0, MODUL_JOB_LEN, SGRAPH_SYSTEM_INIT, 0);
      return QDX_PostMessage(QDX_BoxToClient(g.pstSGraph->pvMessageBox), pstMsg) == OS_NO_ERR;
    }
    case ON_BIT20: return SendSys(pst, g.pstSysCmd, SYS_SET_CONTROL_BITS, CMD_CLR_LRDIFF_COND, true);
    case ON_INVERTER: return SendSys(pst, g.pstSysIo, SYS_INVERTER_ON, 0, false);
    case ON_BIT400: return SendSys(pst, g.pstSysCmd, SYS_SET_CONTROL_BITS, CMD_SWG, true);
    case ON_MODE: return SendMode(pst, g.uwModeBefore);
    default: return false;
  }
}

bool SendOffRequestOf(ST_MODUL_DATA* pst, UNS16 uwStep) {
  ST_RGRAPH& g = G(pst);
  if (uwStep == OFF_BIT20) return SendSys(pst, g.pstSysCmd, SYS_CLR_CONTROL_BITS, CMD_CLR_LRDIFF_COND, true);
  return SendSys(pst, g.pstSysIo, SYS_INVERTER_OFF, 0, false);
}

ST_MODUL_DIRECTORY_ENTRY* Addressee(ST_RGRAPH& g, UNS16 uwJob, UNS16 uwStep) {
  if (uwJob == 1) {
    switch (uwStep) {
      case ON_CHECK_UPDATE_WAIT: return g.pstDataBase;
      case ON_SYSINIT_WAIT: return g.pstSGraph;
      case ON_INVERTER_WAIT: return g.pstSysIo;
      default: return g.pstSysCmd;
    }
  }
  return uwStep == OFF_INVERTER_WAIT ? g.pstSysIo : g.pstSysCmd;
}

// Answers a client's request (when it wants one) and frees it; false when
// no answer could be allocated (the request is then still the caller's).
bool AnswerClient(ST_MESSAGE_DEFAULT* pstReq, SGN16 swResult) {
  if (pstReq->stJob.swAttribut != MODUL_NO_ANSWER) {
    ST_MESSAGE_DEFAULT* pstAns = QDX_ModulNewAnswer(pstReq, sizeof(ST_MESSAGE_DEFAULT));
    if (pstAns == nullptr) return false;
    pstAns->stKopf.ulTimeout = 0;
    pstAns->stJob.swAttribut = swResult;
    QDX_PostMessage(pstAns->stKopf.ulClientModul, pstAns);
  }
  FreeMsg(pstReq);
  return true;
}

// A request of a client while a sequence runs: it may stop or renew the
// running sequence by the sources' bits. False when no answer could be made.
bool ClientDuringSequence(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT* pstReq) {
  ST_RGRAPH& g = G(pst);
  SGN16 swResult = 0;
  void* pvBox = Box(pstReq);
  const SGN16 swJob = pstReq->stJob.swJob;
  bool boCounts = true;
  if (swJob == MODUL_UPDATE) {
    swResult = 0;  // the value is not taken while a sequence runs
  } else if (!g.boRfOff) {
    const UNS16 uwOff = swJob == RGRAPH_INVERTER_OFF ? OffSource(g, pvBox, &boCounts) : 0;
    const UNS16 uwOn = swJob != RGRAPH_INVERTER_OFF ? OnSource(g, pvBox, false) : 0;
    if (uwOff != 0) {
      g.uwActClient = static_cast<UNS16>(g.uwActClient & ~uwOff);
      if (boCounts) g.boRfOn = 0;
    } else if (uwOn != 0) {
      g.uwActClient |= uwOn;
      if (g.uwActClient == g.stRfClient.uwMaskOn) g.boRfOn = 1;
    } else {
      swResult = MODUL_AUFTRAG_ERR;
    }
  } else {
    const UNS16 uwOn = swJob == RGRAPH_INVERTER_ON ? OnSource(g, pvBox, false) : 0;
    const UNS16 uwOff = swJob != RGRAPH_INVERTER_ON ? OffSource(g, pvBox, &boCounts) : 0;
    if (uwOn != 0) {
      g.uwActClient |= uwOn;
      if (g.uwActClient == g.stRfClient.uwMaskOn) g.boRfOn = 1;
    } else if (uwOff != 0) {
      g.uwActClient = static_cast<UNS16>(g.uwActClient & ~uwOff);
    } else {
      swResult = MODUL_AUFTRAG_ERR;
    }
  }
  g.stCounters.ulRequestsDuringSequence++;
  return AnswerClient(pstReq, swResult);
}

// The Update of the database while on step 6 waits for SystemInit: served
// at once and answered to the DataBase module's box.
SGN16 UpdateValue(ST_MODUL_DATA* pst, const ST_MESSAGE_UPDATE* pstUpd);
void AnswerUpdateInline(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT* pstIn) {
  const SGN16 swStep = UpdateValue(pst, reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstIn));
  if (pstIn->stJob.swAttribut == MODUL_NO_ANSWER) {
    FreeMsg(pstIn);
    return;
  }
  ST_MESSAGE_DEFAULT* pstAns = QDX_ModulNewAnswer(pstIn, sizeof(ST_MESSAGE_DEFAULT));
  FreeMsg(pstIn);
  if (pstAns == nullptr) return;
  pstAns->stJob.swJob = MODUL_UPDATE;
  pstAns->stJob.swAttribut = swStep == MODUL_STEP_DONE ? 0 : MODUL_AUFTRAG_ERR;
  QDX_PostMessage(QDX_BoxToClient(G(pst).pstDataBase->pvMessageBox), pstAns);
}

// The awaited answer of the running step, the others handled on the way.
enum EN_AWAIT : UNS16 { AWAIT_NONE, AWAIT_OK, AWAIT_BUSY, AWAIT_FAIL };
struct ST_AWAIT {
  EN_AWAIT en;
  UNS32 ulData;  // first data word of the answer
};
ST_AWAIT Await(ST_MODUL_DATA* pst) {
  ST_RGRAPH& g = G(pst);
  const ST_MODUL_DIRECTORY_ENTRY* pstFrom = Addressee(g, static_cast<UNS16>(g.swJob), pst->uwZustand1);
  const bool boSysInitWait = g.swJob == 1 && pst->uwZustand1 == ON_SYSINIT_WAIT;
  for (UNS32 n = 0; n < 10; n++) {
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pst->pstMyEntry->pvMessageBox));
    if (pstMsg == nullptr) return {AWAIT_NONE, 0};
    const bool boToMe = pstMsg->stKopf.ulServerModul == pst->pstMyEntry->ulModulNumber;
    if (pstMsg->stKopf.ulServerModul == pstFrom->ulModulNumber && pstMsg->stKopf.ulClientModul == MyBox(pst)) {
      const SGN16 sw = pstMsg->stJob.swAttribut;
      UNS32 ulData = 0;
      std::memcpy(&ulData, reinterpret_cast<const UNS08*>(pstMsg) + sizeof(ST_MESSAGE_DEFAULT), sizeof ulData);
      FreeMsg(pstMsg);
      if (sw == MODUL_BESETZT) return {AWAIT_BUSY, 0};
      return {sw >= 0 ? AWAIT_OK : AWAIT_FAIL, ulData};
    }
    if (boSysInitWait && !boToMe) {
      FreeMsg(pstMsg);
      return {AWAIT_FAIL, 0};
    }
    if (boSysInitWait && pstMsg->stJob.swJob == MODUL_UPDATE) {
      AnswerUpdateInline(pst, pstMsg);
      continue;
    }
    if (pstMsg->stKopf.ulClientModul == MyBox(pst)) {
      // A late answer of an earlier step.
      FreeMsg(pstMsg);
      continue;
    }
    if (!ClientDuringSequence(pst, pstMsg)) {
      FreeMsg(pstMsg);
      return {AWAIT_FAIL, 0};
    }
  }
  return {AWAIT_NONE, 0};
}

// ---- sequences ----

void EndJob(ST_MODUL_DATA* pst, SGN16 swResult) {
  ST_RGRAPH& g = G(pst);
  if (pst->pstMessageOut != nullptr) {
    pst->pstMessageOut->stJob.swAttribut = swResult;
    QDX_ModulSendAnswer(pst->pstMessageOut, swResult == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR, pst->ulStartTime,
                        pst->ulTimeout, &pst->ulMaxTime);
    pst->pstMessageOut = nullptr;
  }
  QDX_FreeMessage(&pst->pstMessageIn);
  g.boCleanUp = 0;
  pst->uwZustand0 = 0;
  pst->uwZustand1 = 0;
  pst->pfFunc = nullptr;
}

SGN16 OffStep(ST_MODUL_DATA* pst);
SGN16 OnStep(ST_MODUL_DATA* pst);

bool SystemReady(ST_RGRAPH& g) { return CheckBitMessage(&g.stBitMessage[0]) != 0; }

SGN16 OnFail(ST_MODUL_DATA* pst, SGN16 swResult) {
  ST_RGRAPH& g = G(pst);
  const UNS16 uwStep = pst->uwZustand1;
  g.uwControl = static_cast<UNS16>(g.uwControl & ~RF_BIT);
  g.boRfOn = 0;
  g.stCounters.ulOnFailures++;
  if (SystemReady(g)) {
    if (swResult == RF_ERR_NO_DC)
      QDX_SetError(ERR_SRC_AZ, 25, FATAL_ERROR, 14, 1, 2, 0);
    else
      QDX_SetError(ERR_SRC_AZ, 40, FATAL_ERROR, static_cast<UNS32>(-swResult), 1, uwStep, 0);
  }
  if (uwStep >= ON_BIT20_WAIT && uwStep <= ON_BIT400_WAIT) {
    // The control bit 0x20 and the power stage may already be on: switch
    // them off again before the failure is answered.
    g.boCleanUp = 1;
    g.swCleanUp = swResult;
    g.swJob = 2;
    g.boRfOff = 1;
    pst->uwZustand1 = OFF_BIT20;
    return OffStep(pst);
  }
  EndJob(pst, swResult);
  return MODUL_STEP_DONE;
}

SGN16 OffFail(ST_MODUL_DATA* pst, SGN16 swResult) {
  ST_RGRAPH& g = G(pst);
  g.boRfOff = 0;
  g.stCounters.ulOffFailures++;
  QDX_SetError(ERR_SRC_AZ, 40, FATAL_ERROR, static_cast<UNS32>(-swResult), 0, pst->uwZustand1, 0);
  stApi.uwMaskRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits & ~RT_BITS_VISIBLE);
  EndJob(pst, g.boCleanUp ? g.swCleanUp : swResult);
  return MODUL_STEP_DONE;
}

// The next request of the on sequence, from step uwStep.
SGN16 OnSend(ST_MODUL_DATA* pst, UNS16 uwStep) {
  pst->uwZustand1 = uwStep;
  if (!SendRequestOf(pst, uwStep)) return OnFail(pst, MODUL_ALLOC_FREE);
  pst->uwZustand1 = static_cast<UNS16>(uwStep + 1);
  return MODUL_STEP_BUSY;
}

SGN16 OffSend(ST_MODUL_DATA* pst, UNS16 uwStep) {
  pst->uwZustand1 = uwStep;
  if (!SendOffRequestOf(pst, uwStep)) return OffFail(pst, MODUL_ALLOC_FREE);
  pst->uwZustand1 = static_cast<UNS16>(uwStep + 1);
  return MODUL_STEP_BUSY;
}

// A fieldbus kept past a P-0-0028 that no longer selects it (Update32796)
// loses its box and its right to switch off once the drive is off.
void LetGoOfUnselectedBus(ST_RF_CLIENT& c) {
  if ((c.uwMaskOn & RF_SRC_BUS) != 0) return;
  c.uwMaskOff = static_cast<UNS16>(c.uwMaskOff & ~RF_SRC_BUS);
  c.pvMessageBox = nullptr;
}

// The off sequence from its step 1 (after a hand-over or a recognised request).
SGN16 OffFromStep1(ST_MODUL_DATA* pst) {
  ST_RGRAPH& g = G(pst);
  g.swJob = 2;
  g.boRfOff = 1;
  g.uwControl = static_cast<UNS16>(g.uwControl & ~RF_BIT);
  g.ulOffWaitStart = QDX_GetTimeUs();
  pst->uwZustand1 = OFF_WAIT_SETPOINT;
  return OffStep(pst);
}

SGN16 OnStep(ST_MODUL_DATA* pst) {
  ST_RGRAPH& g = G(pst);
  switch (pst->uwZustand1) {
    case ON_START: {
      void* pvBox = pst->pstMessageIn != nullptr ? Box(pst->pstMessageIn) : nullptr;
      QDX_FreeMessage(&pst->pstMessageIn);
      const UNS16 uwSrc = OnSource(g, pvBox, true);
      if (uwSrc != 0) g.uwActClient |= uwSrc;
      if (uwSrc == 0 || g.uwActClient != g.stRfClient.uwMaskOn) {
        EndJob(pst, 0);
        return MODUL_STEP_DONE;
      }
      pst->uwZustand1 = ON_CHECK;
      [[fallthrough]];
    }
    case ON_CHECK:
      if (g.uwActClient != g.stRfClient.uwMaskOn) {
        g.boRfOn = 0;
        EndJob(pst, 0);
        return MODUL_STEP_DONE;
      }
      g.uwControl |= RF_BIT;
      g.boRfOn = 1;
      g.stCounters.ulOnSequences++;
      if (!SystemReady(g)) return OnFail(pst, RF_ERR_NOT_READY);
      if (!CheckBitMessage(&g.stBitMessage[1])) return OnFail(pst, RF_ERR_NO_DC);
      return OnSend(pst, ON_CHECK_UPDATE);
    case ON_CHECK_UPDATE_WAIT:
    case ON_SYSINIT_WAIT:
    case ON_BIT20_WAIT:
    case ON_INVERTER_WAIT:
    case ON_BIT400_WAIT:
    case ON_MODE_WAIT: {
      const ST_AWAIT a = Await(pst);
      if (a.en == AWAIT_NONE) return MODUL_STEP_BUSY;
      const UNS16 uwStep = pst->uwZustand1;
      if (a.en == AWAIT_BUSY) return OnSend(pst, static_cast<UNS16>(uwStep - 1));
      if (a.en == AWAIT_FAIL) return OnFail(pst, MODUL_AUFTRAG_ERR);
      if (uwStep == ON_BIT400_WAIT && g.boRfOn) {
        g.uwStatus |= RF_BIT;
        stApi.uwMaskRealTimeBits |= RT_BITS_VISIBLE;
        g.boRfOn = 0;
        EndJob(pst, 0);
        return MODUL_STEP_DONE;
      }
      // An off request came meanwhile: the off sequence takes over.
      if (!g.boRfOn) return OffFromStep1(pst);
      if (uwStep == ON_CHECK_UPDATE_WAIT) return OnSend(pst, (a.ulData & 1u) ? ON_SYSINIT : ON_BIT20);
      // The system start leaves the drive in operation mode 0, whose
      // setpoint may be a parameter's: the mode its master had set comes
      // back before the drive is enabled, so that it does not run off.
      if (uwStep == ON_SYSINIT_WAIT && g.uwModeBefore != stSyst.stSysCopy.uwAktBa) return OnSend(pst, ON_MODE);
      if (uwStep == ON_MODE_WAIT) return OnSend(pst, ON_BIT20);
      return OnSend(pst, static_cast<UNS16>(uwStep + 1));
    }
    default: return OnFail(pst, MODUL_DEFAULT);
  }
}

SGN16 OffStep(ST_MODUL_DATA* pst) {
  ST_RGRAPH& g = G(pst);
  switch (pst->uwZustand1) {
    case OFF_START: {
      void* pvBox = pst->pstMessageIn != nullptr ? Box(pst->pstMessageIn) : nullptr;
      QDX_FreeMessage(&pst->pstMessageIn);
      bool boCounts = true;
      const UNS16 uwSrc = OffSource(g, pvBox, &boCounts);
      if (uwSrc != 0) g.uwActClient = static_cast<UNS16>(g.uwActClient & ~uwSrc);
      if (uwSrc == 0 || !boCounts || (g.uwControl & RF_BIT) == 0) {
        EndJob(pst, 0);
        return MODUL_STEP_DONE;
      }
      g.stCounters.ulOffSequences++;
      return OffFromStep1(pst);
    }
    case OFF_WAIT_SETPOINT: {
      // The control processor takes the enable off only with a valid
      // setpoint; without the master it may never come: at most 100 ms.
      const bool boValid = g.pslSpiControl != nullptr && (*g.pslSpiControl & CTRL_SETPOINT_VALID) != 0;
      if (!boValid && QDX_ElapsedUs(g.ulOffWaitStart, QDX_GetTimeUs()) < OFF_WAIT_MAX_US) {
        // Requests of clients are handled meanwhile.
        for (UNS32 n = 0; n < 10; n++) {
          auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pst->pstMyEntry->pvMessageBox));
          if (pstMsg == nullptr) break;
          if (pstMsg->stKopf.ulClientModul == MyBox(pst)) {
            FreeMsg(pstMsg);
          } else if (!ClientDuringSequence(pst, pstMsg)) {
            FreeMsg(pstMsg);
            return OffFail(pst, MODUL_AUFTRAG_ERR);
          }
        }
        return MODUL_STEP_BUSY;
      }
      if (!boValid) g.stCounters.ulOffWaitLimited++;
      return OffSend(pst, OFF_BIT20);
    }
    case OFF_BIT20: return OffSend(pst, OFF_BIT20);
    case OFF_BIT20_WAIT:
    case OFF_INVERTER_WAIT: {
      const ST_AWAIT a = Await(pst);
      if (a.en == AWAIT_NONE) return MODUL_STEP_BUSY;
      const UNS16 uwStep = pst->uwZustand1;
      if (a.en == AWAIT_BUSY) return OffSend(pst, static_cast<UNS16>(uwStep - 1));
      if (a.en == AWAIT_FAIL) return OffFail(pst, MODUL_AUFTRAG_ERR);
      if (uwStep == OFF_BIT20_WAIT) return OffSend(pst, OFF_INVERTER);
      g.uwStatus = static_cast<UNS16>(g.uwStatus & ~RF_BIT);
      LetGoOfUnselectedBus(g.stRfClient);
      stApi.uwMaskRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits & ~RT_BITS_VISIBLE);
      ST_SOLLIST& s = stApi.stSollIst;
      s.slNset = s.slNsetAdd = s.slNsetInt = 0;
      s.swTorqSet = s.swTorqAdd = s.swTorqueInt = 0;
      g.boRfOff = 0;
      if (g.boCleanUp) {
        EndJob(pst, g.swCleanUp);
        return MODUL_STEP_DONE;
      }
      if (g.boRfOn) {
        // All on sources asked again meanwhile: on from its step 2.
        g.swJob = 1;
        pst->uwZustand1 = ON_CHECK;
        return OnStep(pst);
      }
      EndJob(pst, 0);
      return MODUL_STEP_DONE;
    }
    default: return OffFail(pst, MODUL_DEFAULT);
  }
}

SGN16 InverterOn(ST_MODUL_DATA* pst) { return G(pst).swJob == 2 ? OffStep(pst) : OnStep(pst); }

// ---- Update and Init ----

// The on sources a value of P-0-0028 selects, or 0 for a value it does not know.
UNS16 SelectedSources(UNS16 uwValue) {
  switch (uwValue) {
    case 0: return RF_SRC_BINX;
    case 5: return RF_SRC_BUS;
    case 9: return RF_SRC_DB;
    case 25: return RF_SRC_BINX | RF_SRC_BUS;
    case 29: return RF_SRC_BINX | RF_SRC_DB;
    default: return 0;
  }
}

// A refused value changes nothing: the database keeps the value in force,
// and so does the module (the learned fieldbus box, who has asked).
SGN16 Update32796(ST_MODUL_DATA* pst, UNS16 uwValue) {
  ST_RGRAPH& g = G(pst);
  ST_MODUL_DIRECTORY* pstDir = pst->pstModulDir;
  ST_MODUL_DIRECTORY_ENTRY* pstDiag = QDX_GetModulDirEntry(pstDir, "Diagnostic");
  ST_MODUL_DIRECTORY_ENTRY* pstService = QDX_GetModulDirEntry(pstDir, "DataBaseService");
  ST_MODUL_DIRECTORY_ENTRY* pstBinX = QDX_GetModulDirEntry(pstDir, "BinaryInput");
  ST_MODUL_DIRECTORY_ENTRY* pstSafe = QDX_GetModulDirEntry(pstDir, "Safe");
  ST_MODUL_DIRECTORY_ENTRY* pstDb = QDX_GetModulDirEntry(pstDir, "DataBaseServer");
  const UNS16 uwSources = SelectedSources(uwValue);
  if (pstDiag == nullptr || pstService == nullptr || pstBinX == nullptr || uwSources == 0) return MODUL_ERROR;
  ST_RF_CLIENT& c = g.stRfClient;
  // While the enable is requested or on, the fieldbus that asked for it
  // keeps its box and its right to switch off: a value brought in on the way
  // (the on sequence's system start) must not leave the bus unable to switch
  // the drive off. The end of the off sequence lets go of a bus the value
  // no longer selects.
  const bool boHeld = ((g.uwControl | g.uwStatus) & RF_BIT) != 0 && (c.uwMaskOff & RF_SRC_BUS) != 0;
  void* const pvBus = boHeld ? c.pvMessageBox : nullptr;
  c = ST_RF_CLIENT{};
  g.uwActClient = 0;
  c.pvMessageBoxDiag = pstDiag->pvMessageBox;
  c.pvMessageBoxDbServiceKdo = pstService->pvMessageBox;
  c.pvMessageBoxBinX = pstBinX->pvMessageBox;
  c.uwMaskOff = RF_SRC_DIAG | RF_SRC_DBSERVICE;
  if (pstSafe != nullptr) {
    c.pvMessageBoxSafe = pstSafe->pvMessageBox;
    c.uwMaskOff |= RF_SRC_SAFE;
  }
  if (pstDb != nullptr) c.pvMessageBoxDb = pstDb->pvMessageBox;
  c.uwMaskOn = uwSources;
  c.uwMaskOff |= uwSources;
  if (pvBus != nullptr) {
    c.pvMessageBox = pvBus;
    c.uwMaskOff |= RF_SRC_BUS;
  }
  return 0;
}

SGN16 UpdateValue(ST_MODUL_DATA* pst, const ST_MESSAGE_UPDATE* pstUpd) {
  SGN16 swResult = 0;
  switch (pstUpd->stUpdate.unParameterNr) {
    case 206:
    case 207:
    case 32782: break;
    case 32796: swResult = Update32796(pst, pstUpd->stUpdate.unData.uwData[0]); break;
    default: swResult = MODUL_DEFAULT; break;
  }
  G(pst).stCounters.swLastUpdate = swResult;
  return swResult == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

SGN16 Update(ST_MODUL_DATA* pst) {
  const SGN16 sw = UpdateValue(pst, reinterpret_cast<const ST_MESSAGE_UPDATE*>(pst->pstMessageIn));
  QDX_FreeMessage(&pst->pstMessageIn);
  EndJob(pst, sw == MODUL_STEP_DONE ? SGN16(0) : G(pst).stCounters.swLastUpdate);
  return MODUL_STEP_DONE;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  ST_RGRAPH& g = G(pst);
  if (pst->uwZustand1 == 0) {
    QDX_FreeMessage(&pst->pstMessageIn);
    ST_MODUL_DIRECTORY* pstDir = pst->pstModulDir;
    g.pstDataBase = QDX_GetModulDirEntry(pstDir, "DataBase");
    g.pstSysCmd = QDX_GetModulDirEntry(pstDir, "SystemCommand");
    g.pstSysIo = QDX_GetModulDirEntry(pstDir, "SystemIo");
    g.pstSGraph = QDX_GetModulDirEntry(pstDir, "SystemGraph");
    g.pstDiag = QDX_GetModulDirEntry(pstDir, "Diagnostic");
    if (g.pstDataBase == nullptr || g.pstSysCmd == nullptr || g.pstSysIo == nullptr || g.pstSGraph == nullptr ||
        g.pstDiag == nullptr) {
      EndJob(pst, MODUL_NO_ENTRY);
      return MODUL_STEP_DONE;
    }
    g.uwIdx = 0;
    pst->uwZustand1 = 1;
  } else {
    auto* pstIn = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pst->pstMyEntry->pvMessageBox));
    if (pstIn == nullptr) return MODUL_STEP_BUSY;
    if (pstIn->stKopf.ulClientModul != MyBox(pst)) {
      // Another client while Init runs.
      QDX_ModulReject(pstIn, MODUL_BESETZT);
      return MODUL_STEP_BUSY;
    }
    const EN_DTH_ANSWER en = DthJudge(pstIn, g.pstDataBase->ulModulNumber);
    if (en == DTH_ANSWER_OK) {
      const ST_GET_ADDRESS_RET& r = reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn)->unDth.stGetAddressRet;
      if (g.uwIdx < 2) {
        ST_MODUL_MESSAGE& row = g.stBitMessage[g.uwIdx];
        row.pvAdresse = r.pvAddress;
        row.uwLen = r.uwLen;
        row.ulBitNr = r.ulBitNr;
      } else {
        *stRfData[g.uwIdx - 2].pslAdresse = static_cast<UNS32*>(r.pvAddress);
      }
      g.uwIdx++;
    }
    FreeMsg(pstIn);
    if (en == DTH_ANSWER_BAD) {
      EndJob(pst, MODUL_AUFTRAG_ERR);
      return MODUL_STEP_DONE;
    }
  }
  const ST_DTH_CLIENT stDb = {g.pstDataBase, MyBox(pst), 0};
  bool boSent = false;
  if (g.uwIdx < 2) {
    boSent = DthSendGetAddress(stDb, 1, g.stBitMessage[g.uwIdx].ulCode);
  } else if (stRfData[g.uwIdx - 2].uwCode != 0) {
    boSent = DthSendGetAddress(stDb, 0, stRfData[g.uwIdx - 2].uwCode);
  } else {
    pst->boModulInit = 1;
    EndJob(pst, 0);
    return MODUL_STEP_DONE;
  }
  if (!boSent) {
    EndJob(pst, MODUL_ALLOC_FREE);
    return MODUL_STEP_DONE;
  }
  return MODUL_STEP_BUSY;
}

// ---- entry ----

void Fan(ST_RGRAPH& g) {
  ST_RF_LUEFTER& f = g.stLuefter;
  if (g.uwStatus & RF_BIT) {
    f.boLuftOn = 1;
    HW_SetPio(PIO_ALU, 1);
    f.uwTimeout = QDX_GetTime100();
  } else if (f.boLuftOn && static_cast<UNS16>(QDX_GetTime100() - f.uwTimeout) > FAN_AFTER_RUN) {
    f.boLuftOn = 0;
    HW_SetPio(PIO_ALU, 0);
  }
}

void FirstCall(ST_MODUL_DATA* pst) {
  ST_RGRAPH& g = G(pst);
  stModulMessage.uwCnt = 2;
  stModulMessage.stModulMessage[0][0] = {CODE_RF_ON, RF_BIT, 1, 0, &g.uwStatus};
  stModulMessage.stModulMessage[0][1] = {CODE_RF_REQUESTED, RF_BIT, 1, 0, &g.uwControl};
  stModulMessage.stModulMessage[1][0] = stModulMessage.stModulMessage[0][0];
  stModulMessage.stModulMessage[1][1] = stModulMessage.stModulMessage[0][1];
  stParameterIn.uwCnt = sizeof(aulParameterIn) / sizeof(aulParameterIn[0]);
  for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) {
    stParameterIn.ulParameterNr[0][i] = aulParameterIn[i];
    stParameterIn.ulParameterNr[1][i] = aulParameterIn[i];
  }
  g.stBitMessage[0].ulCode = CODE_SYSTEM_READY;
  g.stBitMessage[1].ulCode = CODE_DC_READY;
  pst->pstMyEntry->pstMessageOut = &stModulMessage;
  pst->pstMyEntry->pstParameterIn = &stParameterIn;
}

constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {RGRAPH_INVERTER_ON, InverterOn}, {RGRAPH_INVERTER_OFF, InverterOn}};
constexpr UNS32 JOBS = sizeof(astJobs) / sizeof(astJobs[0]);

void TakeRequest(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT* pstMsg) {
  // A message from the own box is an answer to a request of an ended sequence.
  const SGN16 swJob = pstMsg->stJob.swJob;
  const PF_MODUL_STEP pf = QDX_ModulFindStep(astJobs, JOBS, swJob);
  if (!QDX_ModulTakeRequest(pst, pstMsg, pf, sizeof(ST_MESSAGE_DEFAULT))) return;
  G(pst).swJob = swJob;
  pf(pst);
}

}  // namespace

void QDX_InverterOnGraph(void* pvModulDir) {
  ST_MODUL_DATA* pst = &stRGraph.ModulData;
  if (!pst->boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, pst, "InverterOnGraph")) return;
    FirstCall(pst);
  }
  Fan(stRGraph);
  if (pst->uwZustand0 == 0) {
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pst->pstMyEntry->pvMessageBox));
    if (pstMsg != nullptr) TakeRequest(pst, pstMsg);
    return;
  }
  pst->pfFunc(pst);
}

ST_RF_STATE RGraphState() {
  const ST_RGRAPH& g = stRGraph;
  return {g.uwStatus,
          g.uwControl,
          g.uwActClient,
          g.stRfClient.uwMaskOn,
          g.stRfClient.uwMaskOff,
          g.ModulData.uwZustand0 != 0 ? static_cast<UNS16>(g.swJob) : static_cast<UNS16>(0),
          g.ModulData.uwZustand1,
          g.stLuefter.boLuftOn,
          g.stRfClient.pvMessageBox,
          g.stCounters};
}

}  // namespace sysfw
