#include "Global/Kommunikation/Profile/StateMachine402.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"

namespace sysfw {

ST_STM402_MODUL stStm402Modul;

namespace {

constexpr UNS16 ID_MEMORY_MODE = 269;  // S-0-0269
constexpr UNS08 STEP_DEFAULT = 100;    // a running control function aborts into the fault reaction

ST_STM402_MODUL& M() { return stStm402Modul; }
ST_STM402& S() { return stStm402Modul.stStm402; }
UNS32 MyBox() { return QDX_BoxToClient(M().stModul.pstMyEntry->pvMessageBox); }

ST_MODUL_PARA_OUT stParameterOut;

// The objects served, by CoE index and sub-index, with their length code.
void Publish() {
  ST_STM402& s = S();
  struct Row {
    UNS32 ulCoe;
    UNS16 uwTyp;  // 0 one byte, 1 two, 2 four
    void* pv;
  } const astRows[] = {
      {0x6040, 1, &s.uwStmControl},      {0x6041, 1, &s.uwStmState},      {0x6060, 0, &s.ubOpModeNew},
      {0x6061, 0, &s.ubOpModeAct},       {0x6079, 2, &s.ulDcVoltage},     {0x607C, 2, &s.slHomeOffset},
      {0x6081, 2, &s.ulProfileVelocity}, {0x6083, 2, &s.ulPosProfileAcc}, {0x6084, 2, &s.ulPosProfileDecc},
      {0x6098, 0, &s.ubHomeMethode},     {0x60FD, 2, &s.ulDigitalInput},
  };
  stParameterOut = {};
  UNS16 n = 0;
  for (const Row& r : astRows) {
    ST_MODUL_PARA& p = stParameterOut.stModulPara[1][n++];
    p.unParameterNr.ulIdNr = r.ulCoe;
    p.uwTyp = r.uwTyp;
    p.pvAdresse = r.pv;
  }
  stParameterOut.stModulPara[0][0] = {{134}, 1, 0, &s.uwStmControl};
  stParameterOut.stModulPara[0][1] = {{135}, 1, 0, &s.uwStmState};
  stParameterOut.uwCnt = n;
  M().stModul.pstMyEntry->pstParameterOut = &stParameterOut;
}

void SetError(UNS32 ulCode, UNS32 ulInfo1, UNS32 ulInfo2 = 0, UNS32 ulInfo3 = 0) {
  QDX_SetError(ERR_SRC_BUS, ulCode, ERR_CLASS_BUS_ERROR, ulInfo1, ulInfo2, ulInfo3, 0);
}

bool Bit(UNS16 i) {
  const ST_STM402_BIT& b = M().astBit[i];
  if (b.pvAddress == nullptr) return false;
  const UNS32 ul = b.uwLen == 1 ? *static_cast<const UNS16*>(b.pvAddress) : *static_cast<const UNS32*>(b.pvAddress);
  return (ul & b.ulBitNr) != 0;
}
bool SystemReady() { return Bit(EN_STM402_SBM); }
bool DcBusReady() { return Bit(EN_STM402_QUE); }
bool ControllerOn() { return Bit(EN_STM402_QRF); }

bool CheckBits(UNS16 uwWord, UNS16 uwMask, UNS16 uwValue) { return (uwWord & uwMask) == uwValue; }
void SetPower(UNS16 uwState) { S().uwStmState = static_cast<UNS16>((S().uwStmState & ~STM402_MASK) | uwState); }

// A job to another module without an answer (the controller enable, the
// fault reset, the ID memory mode).
bool Post(ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob, UNS32 ulLen = 8) {
  if (pstTo == nullptr) return false;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(pstTo, MyBox(), 0, swJob, ulLen, 0, MODUL_NO_ANSWER);
  return p != nullptr && EtcPost(pstTo, p);
}

SGN16 StFaultReaction(ST_STM402_MODUL*);
SGN16 StFault(ST_STM402_MODUL*);
SGN16 StSwitchOnDisabled(ST_STM402_MODUL*);
SGN16 StReady(ST_STM402_MODUL*);
SGN16 StSwitchedOn(ST_STM402_MODUL*);
SGN16 StEnabled(ST_STM402_MODUL*);
SGN16 StQuickStop(ST_STM402_MODUL*) { return 0; }

void EnterFaultReaction() {
  SetPower(STM402_FAULT_REACTION);
  S().pfStmStateFunc = StFaultReaction;
  S().enFaultActiveZustand = 0;
  M().ulFaults++;
}
void Enter(UNS16 uwState, PF_STM402 pf) {
  SetPower(uwState);
  S().pfStmStateFunc = pf;
}

// ---- control functions: > 0 busy, 0 done, < 0 failed ----

SGN16 CtlStartup(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  if (!SystemReady()) return 1;
  if (!s.boTemp) {
    // The ID memory mode, once per power-up.
    ST_MESSAGE_DTH* p = EtcNewDthRequest(M().pstDbEntry, MyBox(), 0, DTH_WRITE_ELEMENT, 22, 0, MODUL_NO_ANSWER);
    if (p != nullptr) {
      p->unDth.stWriteElement.stReq = {0, 0, {ID_MEMORY_MODE}, 0, 7};
      p->unDth.stWriteElement.unData.uwData = 1;
      if (EtcPost(M().pstDbEntry, p)) s.boTemp = 1;
    }
  }
  stApi.stSollIst.slXset = stApi.stSollIst.slXact;
  s.boCheckSbm = 1;
  Enter(STM402_SWITCH_ON_DISABLED, StSwitchOnDisabled);
  return 0;
}

// Shutdown, quick stop, disable voltage and disable operation: the
// controller off (when on), then the target state.
SGN16 SwitchOff(UNS16 uwTarget, PF_STM402 pfTarget) {
  ST_STM402& s = S();
  switch (s.enStmZustand1) {
    case 0:
      if (!ControllerOn()) break;
      s.enStmZustand1 = 1;
      [[fallthrough]];
    case 1:
      if (!Post(M().pstRgraphEntry, RGRAPH_INVERTER_OFF)) return -1;
      M().ulInverterOff++;
      s.enStmZustand1 = 2;
      return 1;
    case 2:
      if (ControllerOn()) return 1;
      break;
    default: return -1;
  }
  Enter(uwTarget, pfTarget);
  return 0;
}
SGN16 CtlShutdown(ST_STM402_MODUL*) { return SwitchOff(STM402_READY, StReady); }
SGN16 CtlQuickStop(ST_STM402_MODUL*) { return SwitchOff(STM402_SWITCH_ON_DISABLED, StSwitchOnDisabled); }
SGN16 CtlDisableVoltage(ST_STM402_MODUL*) { return SwitchOff(STM402_SWITCH_ON_DISABLED, StSwitchOnDisabled); }
SGN16 CtlDisableOperation(ST_STM402_MODUL*) { return SwitchOff(STM402_SWITCHED_ON, StSwitchedOn); }

SGN16 CtlSwitchOn(ST_STM402_MODUL*) {
  if (!DcBusReady()) {
    SetError(200, 2);
    return -1;
  }
  Enter(STM402_SWITCHED_ON, StSwitchedOn);
  return 0;
}

SGN16 CtlEnableOperation(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  switch (s.enStmZustand1) {
    case 0:
      if (stApi.ulStatusInt & 0x2000) {
        // Setup mode: the setup tool switches the controller; follow it.
        if (!ControllerOn()) return 1;
        break;
      }
      if (ControllerOn()) break;
      if (s.ubOpModeAct == 0) {
        SetError(201, 2, static_cast<UNS08>(s.ubOpModeNew), 0);
        return -1;
      }
      s.enStmZustand1 = 1;
      [[fallthrough]];
    case 1:
      if (!Post(M().pstRgraphEntry, RGRAPH_INVERTER_ON)) return -1;
      M().ulInverterOn++;
      s.enStmZustand1 = 2;
      return 1;
    case 2:
      if (!ControllerOn()) return 1;
      s.boForceOpModeChange = 1;
      s.enStmZustand1 = 3;
      return 1;
    case 3:
      if (s.uwOpModeState != 1 || s.boForceOpModeChange) return 1;
      break;
    default: return -1;
  }
  Enter(STM402_ENABLED, StEnabled);
  return 0;
}

// ---- state functions: choose a control function by the controlword ----

void Choose(PF_STM402 pf) {
  S().pfStmControlFunc = pf;
  S().enStmZustand1 = 0;
}

SGN16 StNotReady(ST_STM402_MODUL*) {
  S().uwStmState |= 0x0200;  // remote
  Choose(CtlStartup);
  return 0;
}
SGN16 StSwitchOnDisabled(ST_STM402_MODUL*) {
  if (CheckBits(S().uwStmControl, 0x87, 0x06)) Choose(CtlShutdown);
  return 0;
}
SGN16 StReady(ST_STM402_MODUL*) {
  const UNS16 cw = S().uwStmControl;
  if (CheckBits(cw, 0x8F, 0x07) || CheckBits(cw, 0x8F, 0x0F))
    Choose(CtlSwitchOn);
  else if (CheckBits(cw, 0x82, 0x00))
    Choose(CtlDisableVoltage);
  else if (CheckBits(cw, 0x86, 0x02))
    Choose(CtlQuickStop);
  return 0;
}
SGN16 StSwitchedOn(ST_STM402_MODUL*) {
  const UNS16 cw = S().uwStmControl;
  if (CheckBits(cw, 0x8F, 0x0F))
    Choose(CtlEnableOperation);
  else if (CheckBits(cw, 0x87, 0x06))
    Choose(CtlShutdown);
  else if (CheckBits(cw, 0x86, 0x02))
    Choose(CtlQuickStop);
  else if (CheckBits(cw, 0x82, 0x00))
    Choose(CtlDisableVoltage);
  if ((S().uwStmState & 0x10) == 0) {
    // The DC bus is lost.
    SetError(200, 1);
    S().pfStmControlFunc = nullptr;
    EnterFaultReaction();
  }
  return 0;
}
SGN16 StEnabled(ST_STM402_MODUL*) {
  if (!SystemReady()) {
    EnterFaultReaction();
    return 0;
  }
  const UNS16 cw = S().uwStmControl;
  if (CheckBits(cw, 0x8F, 0x0F)) return 0;
  if (CheckBits(cw, 0x8F, 0x07)) {
    Choose(CtlDisableOperation);
  } else if (CheckBits(cw, 0x87, 0x06)) {
    Choose(CtlShutdown);
  } else if (CheckBits(cw, 0x82, 0x00)) {
    Choose(CtlDisableVoltage);
  } else if (CheckBits(cw, 0x86, 0x02)) {
    Enter(STM402_QUICK_STOP, StQuickStop);
    Choose(CtlQuickStop);
  }
  return 0;
}
SGN16 StFaultReaction(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  switch (s.enFaultActiveZustand) {
    case 0:
      if (!ControllerOn()) break;
      s.enFaultActiveZustand = 1;
      [[fallthrough]];
    case 1:
      if (!Post(M().pstRgraphEntry, RGRAPH_INVERTER_OFF)) break;
      M().ulInverterOff++;
      s.enFaultActiveZustand = 2;
      return 0;
    case 2:
      if (ControllerOn()) return 0;
      break;
    default: break;
  }
  Enter(STM402_FAULT, StFault);
  return 0;
}
SGN16 StFault(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  if (!SystemReady()) return 0;
  Enter(STM402_SWITCH_ON_DISABLED, StSwitchOnDisabled);
  s.boCheckSbm = 1;
  if (s.ubOpModeNew != 0 || stApi.boOperational) s.boForceOpModeChange = 1;
  return 0;
}

// The operation mode: the requested one becomes active when the drive
// supports it (the modes' own set-up comes with the operation modes).
void OperationMode() {
  ST_STM402& s = S();
  const UNS16 uwPower = s.uwStmState & STM402_MASK;
  if (s.ubOpModeNew == s.ubOpModeAct && !s.boForceOpModeChange) return;
  if (uwPower == STM402_FAULT_REACTION || uwPower == STM402_FAULT) return;
  s.boForceOpModeChange = 0;
  const SGN08 m = s.ubOpModeNew;
  const bool boKnown = m >= 1 && m <= 10 && (ulSupDrvModes & (1u << (m - 1))) != 0;
  if (m != 0 && !boKnown) {
    SetError(201, 1, static_cast<UNS08>(m), static_cast<UNS08>(s.ubOpModeAct));
    if (s.enStmZustand0 == 0)
      EnterFaultReaction();
    else
      s.enStmZustand1 = STEP_DEFAULT;
    return;
  }
  s.ubOpModeAct = m;
  s.uwOpModeState = 1;
}

// ---- Init ----

bool SendGetAddress(UNS32 ulCode) {
  ST_STM402_MODUL& m = M();
  m.uwTag = static_cast<UNS16>(m.uwTag + 1);
  if (m.uwTag == 0) m.uwTag = 1;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(m.pstDbEntry, MyBox(), m.uwTag, DTH_GET_ADDRESS, 16);
  if (p == nullptr) return false;
  p->unDth.stGetAddress = {0, 1, {ulCode}};
  return EtcPost(m.pstDbEntry, p);
}

SGN16 InitEnd(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  M().uwInitStep = 0;
  if (swCode == 0) {
    pstModul->boModulInit = 1;
    return MODUL_STEP_DONE;
  }
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

SGN16 Init(ST_MODUL_DATA* pstModul) {
  ST_STM402_MODUL& m = M();
  constexpr UNS32 aulCodes[EN_STM402_BITS] = {33029, 33030, 33031, 33074};
  if (m.uwInitStep == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    m.pstDbEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "DataBase");
    m.pstDiagEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "Diagnostic");
    m.pstRgraphEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "InverterOnGraph");
    m.pstSgraphEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "SystemGraph");
    if (m.pstDbEntry == nullptr || m.pstDiagEntry == nullptr || m.pstRgraphEntry == nullptr ||
        m.pstSgraphEntry == nullptr)
      return InitEnd(pstModul, MODUL_NO_ENTRY);
    S() = ST_STM402{};
    S().pfStmStateFunc = StNotReady;
    m.uwInitRow = 0;
    m.uwInitStep = 1;
    if (!SendGetAddress(aulCodes[0])) return InitEnd(pstModul, MODUL_ALLOC_FREE);
    return MODUL_STEP_BUSY;
  }
  ST_MESSAGE_DEFAULT* pst = pstModul->pstMessageIn;
  if (pst == nullptr) return MODUL_STEP_BUSY;
  if (EtcTagOf(pst) != m.uwTag) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return MODUL_STEP_BUSY;
  }
  const SGN16 sw = pst->stJob.swAttribut;
  if (pst->stKopf.ulServerModul != m.pstDbEntry->ulModulNumber) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
  if (sw == MODUL_BESETZT) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return SendGetAddress(aulCodes[m.uwInitRow]) ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
  }
  if (sw < 0) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
  const ST_GET_ADDRESS_RET& r = reinterpret_cast<const ST_MESSAGE_DTH*>(pst)->unDth.stGetAddressRet;
  m.astBit[m.uwInitRow] = {aulCodes[m.uwInitRow], r.pvAddress, r.uwLen, r.ulBitNr};
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (++m.uwInitRow < EN_STM402_BITS)
    return SendGetAddress(aulCodes[m.uwInitRow]) ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
  if (!m.boSlotOn) {
    if (iRegisterTimeSlotFunc(iStm1ms, &stStm402Modul, EN_TS_1ms) != 0) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
    m.boSlotOn = 1;
  }
  return InitEnd(pstModul, 0);
}

SGN16 Update(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return MODUL_STEP_DONE;
}
SGN16 Event(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {MODUL_EVENT, Event}};
void FirstCall(ST_MODUL_DATA*) { Publish(); }

}  // namespace

void iStm1ms(void*) {
  ST_STM402_MODUL& m = M();
  ST_STM402& s = S();
  if (!m.stModul.boModulInit || s.pfStmStateFunc == nullptr) return;
  // Fault reset: the rising edge of controlword bit 7, in every state.
  if ((s.uwStmControl & 0x80) != 0 && (s.uwStmControlOld & 0x80) == 0 && Post(m.pstDiagEntry, DIAG_ERR_RESET))
    m.ulFaultResets++;
  s.uwStmControlOld = static_cast<UNS16>((s.uwStmControlOld & ~0x80) | (s.uwStmControl & 0x80));
  // Supervision of the system-ready status.
  if (s.boCheckSbm && !SystemReady()) {
    s.boCheckSbm = 0;
    if (s.enStmZustand0 == 0)
      EnterFaultReaction();
    else
      s.enStmZustand1 = STEP_DEFAULT;
  }
  s.uwStmState =
      static_cast<UNS16>((s.uwStmState & ~0x90) | (Bit(EN_STM402_WARN) ? 0x80 : 0) | (DcBusReady() ? 0x10 : 0));
  // The state machine: the state function, then the control function it chose.
  if (s.enStmZustand0 == 0) {
    s.pfStmStateFunc(&m);
    if (s.pfStmControlFunc != nullptr) s.enStmZustand0 = 1;
  }
  if (s.enStmZustand0 == 1 && s.pfStmControlFunc != nullptr) {
    const SGN16 sw = s.enStmZustand1 == STEP_DEFAULT ? static_cast<SGN16>(-1) : s.pfStmControlFunc(&m);
    if (sw <= 0) {
      s.pfStmControlFunc = nullptr;
      s.uwStmControlOld = static_cast<UNS16>((s.uwStmControlOld & ~0x0F) | (s.uwStmControl & 0x0F));
      s.enStmZustand0 = 0;
      if (sw < 0) EnterFaultReaction();
    }
  } else if (s.enStmZustand0 != 0) {
    s.enStmZustand0 = 0;
    EnterFaultReaction();
  }
  if (s.uwOpModeState != 2) OperationMode();
}

UNS32 Stm402HaltDecc(UNS32 ulNmax, UNS32 ulDecc) {
  if (ulNmax == 0 || ulDecc == 0) return 0;
  // In 32 bits the product overflows above 4,294,967 and the divisor wraps
  // to 0 for 0x40000000.
  const UNS64 ullDecc = (static_cast<UNS64>(ulNmax) * 1000u) / (static_cast<UNS64>(ulDecc) * 60u);
  return ullDecc > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UNS32>(ullDecc);
}

void QDX_StateMachine402(void* pvModulDir) {
  static const ST_MODUL_DEF stDef = {"StateMachine402", 32,     nullptr, 0, astJobs, sizeof astJobs / sizeof astJobs[0],
                                     FirstCall,         nullptr};
  QDX_ModulSkeleton(pvModulDir, &stStm402Modul.stModul, stDef);
}

}  // namespace sysfw
