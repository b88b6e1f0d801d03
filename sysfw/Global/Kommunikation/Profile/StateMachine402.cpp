#include "Global/Kommunikation/Profile/StateMachine402.h"

#include <cstring>
#include <initializer_list>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

ST_STM402_MODUL stStm402Modul;

namespace {

constexpr UNS16 ID_MEMORY_MODE = 269;  // S-0-0269
constexpr UNS08 STEP_DEFAULT = 100;    // a running control function aborts into the fault reaction

ST_STM402_MODUL& M() { return stStm402Modul; }
ST_STM402& S() { return stStm402Modul.stStm402; }
UNS32 MyBox() { return QDX_BoxToClient(M().stModul.pstMyEntry->pvMessageBox); }

ST_MODUL_PARA_OUT stParameterOut;
ST_MODUL_PARA_IN stParameterIn;

// The objects served, by CoE index and sub-index, with their length code.
constexpr UNS32 Sub(UNS32 ulIndex, UNS32 ulSub) { return ulIndex | ulSub << 16; }

void Publish() {
  ST_STM402& s = S();
  ST_TOUCH_PROBE& tp = M().stTouchProbe;
  ST_TOUCH_PROBE_CHANNEL* ch = tp.stTouchProbeChannel;
  struct Row {
    UNS32 ulCoe;  // index | sub-index << 16
    UNS16 uwTyp;  // 0 one byte, 1 two, 2 four
    void* pv;
  } const astRows[] = {
      {0x6040, 1, &s.uwStmControl},
      {0x6041, 1, &s.uwStmState},
      {0x6060, 0, &s.ubOpModeNew},
      {0x6061, 0, &s.ubOpModeAct},
      {0x6079, 2, &s.ulDcVoltage},
      {0x607C, 2, &s.slHomeOffset},
      {0x6081, 2, &s.ulProfileVelocity},
      {0x6083, 2, &s.ulPosProfileAcc},
      {0x6084, 2, &s.ulPosProfileDecc},
      {0x6098, 0, &s.ubHomeMethode},
      {Sub(0x6099, 1), 2, &s.ulCamSpeed},
      {Sub(0x6099, 2), 2, &s.ulHomingSpeed},
      {0x609A, 2, &s.ulHomingAcc},
      {0x60FD, 2, &s.ulDigitalInput},
      {0x6072, 1, &stApi.stSollIst.uwTorqueMax},
      {0x60E0, 1, &s.uwTorqueLimitPos},
      {0x60E1, 1, &s.uwTorqueLimitNeg},
      {0x60B8, 1, &tp.uwTouchFunc},
      {0x60B9, 1, &tp.uwTouchStat},
      {Sub(0x60D0, 1), 1, &ch[0].swTouchSrc},
      {Sub(0x60D0, 2), 1, &ch[1].swTouchSrc},
      {0x60D5, 1, &ch[0].uwTouchPosEdgeCnt},
      {0x60D6, 1, &ch[0].uwTouchNegEdgeCnt},
      {0x60D7, 1, &ch[1].uwTouchPosEdgeCnt},
      {0x60D8, 1, &ch[1].uwTouchNegEdgeCnt},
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
  // The parameters whose updates the modes take.
  stParameterIn = {};
  n = 0;
  for (const UNS32 ul :
       {IdS(42), IdS(82), IdS(83), IdS(113), IdS(136), IdS(137), IdP(14), IdP(188), IdP(402), IdP(1496)})
    stParameterIn.ulParameterNr[0][n++] = ul;
  stParameterIn.uwCnt = n;
  M().stModul.pstMyEntry->pstParameterIn = &stParameterIn;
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

// The secondary operation modes (P-0-0033..35) and the words Init found to
// be written: a temporary write before the system's first update gives way
// to the stored value there, so Startup writes them again.
struct ST_STM402_OPMODE {
  UNS32 ulIdNr;
  UNS32 ulBa;
  UNS32 ulDefault;
};
constexpr ST_STM402_OPMODE astOpModeParameter[3] = {
    {IdP(33), 4, 0x00430C04}, {IdP(34), 3, 0x00430043}, {IdP(35), 2, 0x00430002}};
UNS32 aulOpModeParameter[3];
UNS16 uwOpModeFix;  // bit i: row i to be written at the start

UNS16 iWriteParameter(OS_EVENT* pQueue);
void PrepareWrite(UNS32 ulIdNr, UNS16 uwLen, SGN32 slValue);

SGN16 CtlStartup(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  if (!SystemReady()) return 1;
  for (UNS16 i = 0; i < 3 && uwOpModeFix != 0; ++i) {
    if ((uwOpModeFix & (1u << i)) == 0) continue;
    if (s.enStmZustand1 == 0) {
      PrepareWrite(astOpModeParameter[i].ulIdNr, 2, static_cast<SGN32>(aulOpModeParameter[i]));
      s.enStmZustand1 = 1;
    }
    if (iWriteParameter(M().pQueueControl) == 2) return 1;
    s.enStmZustand1 = 0;
    uwOpModeFix = static_cast<UNS16>(uwOpModeFix & ~(1u << i));
  }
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

// ---- operation modes ----

// Writes a bound 16-bit or 32-bit parameter.
void PutPara(UNS16 i, SGN32 sl) {
  const ST_STM402_PARA& p = M().astPara[i];
  if (p.pvAddress == nullptr) return;
  if (p.uwLen == 1)
    *static_cast<SGN16*>(p.pvAddress) = static_cast<SGN16>(sl);
  else
    *static_cast<SGN32*>(p.pvAddress) = sl;
}
UNS32 GetPara(UNS16 i) {
  const ST_STM402_PARA& p = M().astPara[i];
  if (p.pvAddress == nullptr) return 0;
  return p.uwLen == 1 ? *static_cast<const UNS16*>(p.pvAddress) : *static_cast<const UNS32*>(p.pvAddress);
}

// Requests of the mode functions, answered into their queue.
bool SendOpMode(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pvMsg) { return QDX_PostRequest(pstTo, pvMsg); }
UNS32 OpModeBox() { return QDX_BoxToClient(M().pQueueOpMode); }

bool SendSys(SGN16 swJob, UNS32 ulLen, UNS16 uwDriveMode = 0) {
  auto* p = QDX_NewRequest<ST_MESSAGE_SYST>(M().pstSysEntry, OpModeBox(), ulLen, swJob);
  if (p == nullptr) return false;
  p->unData.stOperationMode.uwOperationMode = uwDriveMode;
  return SendOpMode(M().pstSysEntry, p);
}
bool SendCmd(SGN16 swJob, UNS32 ulLen) {
  auto* p = QDX_NewRequest<ST_MESSAGE_CMD1>(M().pstCmdEntry, OpModeBox(), ulLen, swJob);
  return p != nullptr && SendOpMode(M().pstCmdEntry, p);
}

// The answer in the mode functions' queue: false while none has come. An
// answer from another module than pstFrom counts as refused.
bool TakeAnswer(const ST_MODUL_DIRECTORY_ENTRY* pstFrom, SGN16* pswCode, UNS32* pulStatusBits = nullptr,
                OS_EVENT* pQueue = M().pQueueOpMode) {
  auto* p = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pQueue));
  if (p == nullptr) return false;
  const bool boOwn = pstFrom != nullptr && p->stKopf.ulServerModul == pstFrom->ulModulNumber;
  *pswCode = boOwn ? p->stJob.swAttribut : static_cast<SGN16>(MODUL_AUFTRAG_ERR);
  if (pulStatusBits != nullptr)
    *pulStatusBits = reinterpret_cast<const ST_MESSAGE_SYST*>(p)->unData.stStatusBits.ulStatusBits;
  QDX_FreeMessage(&p);
  return true;
}

// Element 7 of ulIdNr, set 0, 16 or 32 bits: 2 while it runs, 1 when done
// (also when refused: the mode goes on).
UNS16 iWriteParameter(OS_EVENT* pQueue = M().pQueueOpMode) {
  ST_STM402& s = S();
  if (s.enOpModeZustand3 == 0) {
    auto* p = QDX_NewRequest<ST_MESSAGE_DTH>(M().pstDbEntry, QDX_BoxToClient(pQueue), 24, DTH_WRITE_ELEMENT);
    if (p == nullptr) return 1;
    p->unDth.stWriteElement.stReq = {0, 0, {s.ulIdNr}, 0, 7};
    if (s.uwDataLen == 1)
      p->unDth.stWriteElement.unData.uwData = static_cast<UNS16>(s.slWriteValue);
    else
      p->unDth.stWriteElement.unData.slData = s.slWriteValue;
    if (!SendOpMode(M().pstDbEntry, p)) return 1;
    s.enOpModeZustand3 = 1;
    return 2;
  }
  SGN16 sw = 0;
  if (!TakeAnswer(M().pstDbEntry, &sw, nullptr, pQueue)) return 2;
  s.enOpModeZustand3 = 0;
  return sw == MODUL_BESETZT ? 2 : 1;
}
void PrepareWrite(UNS32 ulIdNr, UNS16 uwLen, SGN32 slValue) {
  S().ulIdNr = ulIdNr;
  S().uwDataLen = uwLen;
  S().slWriteValue = slValue;
}

// The profile parameters of a mode: the object, the drive parameter it goes
// to and the value last written there.
struct ST_CHECK_PARAMETER {
  UNS16 uwModes;  // bit n: mode n
  UNS16 uwIndex;
  UNS32 ulIdNr;
  UNS32* pulNew;
  UNS32* pulOld;
};
constexpr UNS16 MODES_PP = 1u << 1, MODES_VEL = (1u << 3) | (1u << 8) | (1u << 9);

// 1 with the parameter and the new value when the object changed since its
// last write (the old value is then taken), else 0.
UNS16 iCheckParameter(SGN08 ubMode, UNS16 uwIndex, UNS32* pulIdNr, UNS32* pulValue) {
  ST_STM402& s = S();
  const ST_CHECK_PARAMETER astRows[] = {
      {MODES_PP, 0x6083, IdS(136), &s.ulPosProfileAcc, &s.ulPosProfileAccOld},
      {MODES_PP, 0x6084, IdS(137), &s.ulPosProfileDecc, &s.ulPosProfileDeccOld},
      {MODES_VEL, 0x6083, IdP(12), &s.ulPosProfileAcc, &s.ulPosProfileAccOld},
      {MODES_VEL, 0x6084, IdP(13), &s.ulPosProfileDecc, &s.ulPosProfileDeccOld},
  };
  if (ubMode < 0 || ubMode > 10) return 0;
  for (const ST_CHECK_PARAMETER& r : astRows) {
    if ((r.uwModes & (1u << ubMode)) == 0 || r.uwIndex != uwIndex) continue;
    if (*r.pulNew == *r.pulOld) return 0;
    *r.pulOld = *r.pulNew;
    *pulIdNr = r.ulIdNr;
    *pulValue = *r.pulNew;
    return 1;
  }
  return 0;
}

// Steps of the profile-parameter writes within a mode function's step
// variable: from uwFirst the acceleration, then the deceleration; the
// deceleration of profile position goes negated. 0 done, 2 busy.
UNS16 WriteProfile(UNS08 uwFirst, bool boNegateDecc) {
  ST_STM402& s = S();
  UNS32 ulId = 0, ulValue = 0;
  for (;;) {
    const UNS08 k = static_cast<UNS08>(s.enOpModeZustand0 - uwFirst);
    switch (k) {
      case 0:
        s.enOpModeZustand0 = static_cast<UNS08>(uwFirst + 2);
        if (iCheckParameter(s.ubOpModeNew, 0x6083, &ulId, &ulValue)) {
          PrepareWrite(ulId, 2, static_cast<SGN32>(ulValue));
          s.enOpModeZustand0 = static_cast<UNS08>(uwFirst + 1);
        }
        break;
      case 1:
      case 3:
        if (iWriteParameter() == 2) return 2;
        s.enOpModeZustand0 = static_cast<UNS08>(s.enOpModeZustand0 + 1);
        if (k == 3) return 0;
        break;
      case 2:
        if (!iCheckParameter(s.ubOpModeNew, 0x6084, &ulId, &ulValue)) return 0;
        PrepareWrite(ulId, 2, boNegateDecc ? -static_cast<SGN32>(ulValue) : static_cast<SGN32>(ulValue));
        s.enOpModeZustand0 = static_cast<UNS08>(uwFirst + 3);
        break;
      default: return 0;
    }
  }
}

void StatusBits(UNS16 uwMask, UNS16 uwBits) {
  S().uwStmState = static_cast<UNS16>((S().uwStmState & ~uwMask) | (uwBits & uwMask));
}
constexpr UNS16 SW_MODE_MASK = 0x3400, SW_BIT10 = 0x0400, SW_BIT12 = 0x1000;

// P-0-0014 := ulValue: 2 while it is written, 1 done.
UNS16 iSetDecc(UNS32 ulValue) {
  ST_STM402& s = S();
  if (s.enOpModeZustand2 == 0) {
    PrepareWrite(IdP(14), 2, static_cast<SGN32>(ulValue));
    s.enOpModeZustand2 = 1;
  }
  if (iWriteParameter() == 2) return 2;
  s.enOpModeZustand2 = 0;
  return 1;
}

// The halt: the halt deceleration into P-0-0014, the command server's abort,
// then P-0-0014 back. 2 while halting, 1 done.
UNS16 iHaltMode() {
  ST_STM402& s = S();
  switch (s.enOpModeZustandHalt) {
    case 0:
      if (s.ulNmax == 0 || s.ulPosProfileDecc == 0) return 1;
      s.ulHaltDecc = Stm402HaltDecc(s.ulNmax, s.ulPosProfileDecc);
      s.enOpModeZustandHalt = 1;
      [[fallthrough]];
    case 1:
      if (iSetDecc(s.ulHaltDecc) == 2) return 2;
      s.enOpModeZustandHalt = 11;
      [[fallthrough]];
    case 11:
      if (!SendCmd(CMD_ABORT, 8)) break;
      s.enOpModeZustandHalt = 12;
      return 2;
    case 12: {
      SGN16 sw = 0;
      if (!TakeAnswer(M().pstCmdEntry, &sw)) return 2;
      if (sw == MODUL_BESETZT) {
        s.enOpModeZustandHalt = 11;
        return 2;
      }
      if (sw != 0) break;
      s.enOpModeZustandHalt = 17;
      [[fallthrough]];
    }
    case 17:
      if (iSetDecc(s.ulRfDeccAct) == 2) return 2;
      break;
    default: break;
  }
  s.enOpModeZustandHalt = 0;
  return 1;
}

// The drive's operation mode switched, then (boWaitRuns) its state word
// asked until bit 23 shows the mode runs. Steps 2-4; 1 idle with the mode
// switched, 2 busy, 0 idle after a refusal (the set-up starts again).
UNS16 SwitchDriveMode(UNS16 uwDriveMode, bool boWaitRuns = true) {
  ST_STM402& s = S();
  SGN16 sw = 0;
  UNS32 ulBits = 0;
  switch (s.enOpModeZustand0) {
    case 2:
      if (!TakeAnswer(M().pstSysEntry, &sw)) return 2;
      if (sw == MODUL_BESETZT) return SendSys(SYS_CHANGE_OPERATION_MODE, 12, uwDriveMode) ? 2 : 0;
      if (sw != 0) break;
      QDX_SetControlBits(CMD_SWG);
      if (!boWaitRuns) {
        s.enOpModeZustand0 = 0;
        return 1;
      }
      s.enOpModeZustand0 = 3;
      [[fallthrough]];
    case 3:
      if (!SendSys(SYS_GET_STATUS_BITS, 8)) break;
      s.enOpModeZustand0 = 4;
      return 2;
    case 4:
      if (!TakeAnswer(M().pstSysEntry, &sw, &ulBits)) return 2;
      if (sw == MODUL_BESETZT) {
        s.enOpModeZustand0 = 3;
        return 2;
      }
      if (sw != 0) break;
      if ((ulBits & Q_SWG) == 0) {
        s.enOpModeZustand0 = 3;
        return 2;
      }
      s.enOpModeZustand0 = 0;
      return 1;
    default: break;
  }
  s.enOpModeZustand0 = 0;
  return 0;
}
// Step 0 of a switch: the ready bit off, the mode bits cleared, the change sent.
UNS16 StartSwitch(UNS16 uwDriveMode) {
  QDX_ClrControlBits(CMD_SWG);
  StatusBits(SW_MODE_MASK, 0);
  if (!SendSys(SYS_CHANGE_OPERATION_MODE, 12, uwDriveMode)) return 0;
  S().enOpModeZustand0 = 2;
  return 2;
}

// Cyclic synchronous position (drive mode 1) and torque (3): bit 12 once the
// drive runs the mode; the function then removes itself.
UNS16 CyclicSwitched(UNS16 uwDriveMode) {
  ST_STM402& s = S();
  UNS16 r = s.enOpModeZustand0 == 0 ? StartSwitch(uwDriveMode) : SwitchDriveMode(uwDriveMode);
  if (r == 2) {
    StatusBits(SW_BIT12, 0);
    return STM402_OPMODE_BUSY;
  }
  StatusBits(SW_BIT12, r == 1 ? SW_BIT12 : 0);
  if (r == 1) s.pfOpModeFunc = nullptr;
  return STM402_OPMODE_IDLE;
}
UNS16 iCyclicPositionMode(ST_STM402_MODUL*) { return CyclicSwitched(1); }
UNS16 iCyclicTorqueMode(ST_STM402_MODUL*) { return CyclicSwitched(3); }

// Cyclic synchronous velocity (drive mode 2): switched once, then the
// profile parameters written when they change; bit 12 = speed reached.
UNS16 iCyclicVelocityMode(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  UNS16 r = STM402_OPMODE_IDLE;
  if (s.enOpModeZustand0 == 0 && s.boCsvModeSet) {
    s.boCsvModeSet = 0;
    r = StartSwitch(2) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
  } else if (s.enOpModeZustand0 >= 2 && s.enOpModeZustand0 <= 4) {
    r = SwitchDriveMode(2) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
  } else {
    if (s.enOpModeZustand0 == 0) s.enOpModeZustand0 = 5;
    r = WriteProfile(5, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
    if (r == STM402_OPMODE_IDLE) s.enOpModeZustand0 = 0;
  }
  StatusBits(SW_BIT12, Bit(EN_STM402_NREACHED) ? SW_BIT12 : 0);
  return r;
}

// Profile velocity (drive mode 2): as cyclic velocity, and the halt by
// controlword bit 8; bits 10 and 12 from speed reached and zero speed.
UNS16 iProfileVelocityMode(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  const bool boHalt = (s.uwStmControl & 0x100) != 0;
  UNS16 r = STM402_OPMODE_IDLE;
  switch (s.enOpModeZustand0) {
    case 0:
      if (s.boPvModeSet) {
        s.boPvModeSet = 0;
        r = StartSwitch(2) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
      } else if (boHalt) {
        s.enOpModeZustand0 = 14;
      } else {
        s.enOpModeZustand0 = 5;
        r = WriteProfile(5, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
        if (r == STM402_OPMODE_IDLE) s.enOpModeZustand0 = 0;
      }
      break;
    case 2:
    case 3:
    case 4: r = SwitchDriveMode(2, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE; break;
    case 5:
    case 6:
    case 7:
    case 8:
      r = WriteProfile(5, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
      if (r == STM402_OPMODE_IDLE) s.enOpModeZustand0 = 0;
      break;
    case 14:
      r = STM402_OPMODE_BUSY;
      if (iHaltMode() == 2) break;
      s.enOpModeZustand0 = 15;
      [[fallthrough]];
    case 15:
      r = STM402_OPMODE_BUSY;
      if (boHalt) break;
      s.boPvModeSet = 1;
      s.enOpModeZustand0 = 0;
      r = STM402_OPMODE_IDLE;
      break;
    default: s.enOpModeZustand0 = 0; break;
  }
  const bool boZero = Bit(EN_STM402_NZERO);
  if (boHalt)
    StatusBits(SW_BIT10 | SW_BIT12, boZero ? SW_BIT10 | SW_BIT12 : 0);
  else
    StatusBits(SW_BIT10 | SW_BIT12, (boZero ? SW_BIT12 : 0) | (Bit(EN_STM402_NREACHED) ? SW_BIT10 : 0));
  return r;
}

// Profile position: a rising edge of the new-set-point bit 4 sends the
// target (S-0-0047, i.e. 0x607A) to the command server as an absolute job,
// or as a relative one with bit 6. Bit 5 (change set immediately) sends a
// further set-point at once, without it the set-point waits for the running
// job's end. Bit 8 halts. Statusword bit 12 acknowledges the set-point, bit
// 10 reports the target reached, bit 13 a job the server refused. Bits 4
// and 8 as last seen are kept in the controlword's edge memory.
constexpr UNS16 SW_BIT13 = 0x2000;
constexpr UNS16 CW_NEW_SETPOINT = 0x10, CW_CHANGE_AT_ONCE = 0x20, CW_RELATIVE = 0x40, CW_HALT = 0x100;
constexpr UNS16 CW_EDGE_MASK = 0x170;

bool SendPosition(bool boRelative) {
  ST_STM402& s = S();
  auto* p = QDX_NewRequest<ST_MESSAGE_CMD1>(M().pstCmdEntry, OpModeBox(), 28,
                                            boRelative ? CMD_POSITION_RELATIV : CMD_POSITION_ABSOLUT);
  if (p == nullptr) return false;
  const SGN32 slSpeed = (s.ulProfileVelocity & 0x80000000u) != 0 ? 0x7FFFFFFF : static_cast<SGN32>(s.ulProfileVelocity);
  p->unData.stCmdPosition = {slSpeed, static_cast<SGN32>(GetPara(EN_STM402_TARGET_POSITION)), s.ulPosProfileAcc,
                             static_cast<SGN32>(s.ulPosProfileDecc), s.ulJerk};
  return SendOpMode(M().pstCmdEntry, p);
}

UNS16 iProfilePositionMode(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  const UNS16 cw = s.uwStmControl;
  const bool boNew = (cw & CW_NEW_SETPOINT) != 0;
  const bool boEdge = boNew && (s.uwStmControlOld & CW_NEW_SETPOINT) == 0;
  const bool boHalt = (cw & CW_HALT) != 0;
  const bool boEnabled = (s.uwStmState & STM402_MASK) == STM402_ENABLED;
  // The mode bits and the edge memory this call leaves; bits < 0 keeps them.
  SGN32 slBits = -1;
  UNS16 uwEdge = s.uwStmControlOld & CW_EDGE_MASK;
  UNS16 r = STM402_OPMODE_BUSY;
  auto halting = [&] {
    s.enOpModeZustand0 = 14;
    slBits = 0;
    uwEdge = CW_HALT;
  };
  switch (s.enOpModeZustand0) {
    case 0:
      r = STM402_OPMODE_IDLE;
      if (boHalt) {
        slBits = SW_BIT10;
        uwEdge = CW_HALT;
      } else if (!boEdge) {
        slBits = boNew ? SW_BIT10 | SW_BIT12 : SW_BIT10;
        uwEdge = boNew ? CW_NEW_SETPOINT : 0;
      } else {
        // The edge stays unseen until operation is enabled. Idle meanwhile,
        // so that Enable operation, which waits for an idle mode, can finish.
        slBits = 0;
        uwEdge = 0;
        if (boEnabled) {
          s.enOpModeZustand0 = 1;
          r = STM402_OPMODE_BUSY;
        }
      }
      break;
    case 1:
    case 2:
    case 3:
    case 4:
      if (WriteProfile(1, true) == 2) break;
      s.enOpModeZustand0 = 11;
      [[fallthrough]];
    case 11:
      s.boPosRel = (cw & CW_RELATIVE) != 0;
      s.ulProfileVelocityOld = s.ulProfileVelocity;
      s.slTargetPositionOld = static_cast<SGN32>(GetPara(EN_STM402_TARGET_POSITION));
      if (!SendPosition(s.boPosRel)) {
        slBits = SW_BIT13;
        r = STM402_OPMODE_IDLE;
        break;
      }
      s.enOpModeZustand0 = 12;
      slBits = SW_BIT12;
      uwEdge = CW_NEW_SETPOINT;
      break;
    case 12: {
      if (boHalt || !boEnabled) {
        halting();
        break;
      }
      if ((cw & CW_CHANGE_AT_ONCE) != 0) {
        if (boEdge) {
          s.enOpModeZustand0 = 13;
          slBits = SW_BIT12;
          uwEdge = CW_NEW_SETPOINT;
          break;
        }
        slBits = boNew ? SW_BIT12 : 0;
        uwEdge = boNew ? CW_NEW_SETPOINT : 0;
      } else {
        if (boEdge) s.boOverride = 1;
        slBits = boNew || s.boOverride ? SW_BIT12 : 0;
        uwEdge = boNew ? CW_NEW_SETPOINT : 0;
      }
      SGN16 sw = 0;
      if (!TakeAnswer(M().pstCmdEntry, &sw)) break;
      if (sw == 0 && s.boOverride) {
        s.boOverride = 0;
        s.enOpModeZustand0 = 13;
      } else if (sw == 0) {
        slBits |= SW_BIT10;
        s.enOpModeZustand0 = 0;
        r = STM402_OPMODE_IDLE;
      } else {
        slBits |= SW_BIT13;
        if (sw == MODUL_BESETZT) s.enOpModeZustand0 = 0;
        r = STM402_OPMODE_IDLE;
      }
      break;
    }
    case 13:
      if (boHalt || !boEnabled) {
        halting();
        break;
      }
      if (!SendPosition(s.boPosRel)) {
        slBits = SW_BIT13;
        r = STM402_OPMODE_IDLE;
        break;
      }
      s.enOpModeZustand0 = 12;
      slBits = s.boOverride || boNew ? SW_BIT12 : 0;
      uwEdge = boNew ? CW_NEW_SETPOINT : 0;
      break;
    case 14:
      if (iHaltMode() == 2) break;
      slBits = SW_BIT10;
      uwEdge = 0;
      s.enOpModeZustand0 = 0;
      r = STM402_OPMODE_IDLE;
      break;
    default:
      slBits = SW_BIT13;
      r = STM402_OPMODE_IDLE;
      break;
  }
  if (slBits >= 0) StatusBits(SW_MODE_MASK, static_cast<UNS16>(slBits));
  s.uwStmControlOld = static_cast<UNS16>((s.uwStmControlOld & ~CW_EDGE_MASK) | uwEdge);
  return r;
}

// The homing methods served and the drive's homing code of each: bits 0x8003
// of the code go as the first homing parameter, bits 0x7F00 as the second.
struct ST_HOME_METHODE {
  SGN08 sbMethode;
  UNS16 uwCode;
};
constexpr ST_HOME_METHODE arCanQdxHomeMethode[] = {
    {8, 0xC000},  {10, 0xC002}, {12, 0xC001}, {14, 0xC003}, {24, 0xE000}, {26, 0xE002},
    {28, 0xE001}, {30, 0xE003}, {33, 0x8801}, {34, 0x8800}, {-1, 0},
};

bool SendHome(UNS16 uwCode) {
  ST_STM402& s = S();
  auto* p = QDX_NewRequest<ST_MESSAGE_CMD1>(M().pstCmdEntry, OpModeBox(), 48, CMD_HOME);
  if (p == nullptr) return false;
  p->unData.stCmdHome = {static_cast<UNS16>(uwCode & 0x8003),
                         static_cast<UNS16>(uwCode & 0x7F00),
                         0,
                         0,
                         0,
                         static_cast<SGN32>(s.ulHomingSpeed),
                         static_cast<SGN32>(s.ulCamSpeed),
                         s.slHomeOffset,
                         0,
                         s.ulHomingAcc,
                         -static_cast<SGN32>(s.ulHomingAcc),
                         s.ulJerk};
  return SendOpMode(M().pstCmdEntry, p);
}

// Homing: a rising edge of bit 4 starts the method of 0x6098 through the
// command server's homing job; method 0 needs no move. Bit 10 target
// reached, bit 12 homing attained, bit 13 homing error. Bit 8, operation
// disabled or bit 4 taken back stop the homing with a halt.
UNS16 iHomingMode(ST_STM402_MODUL*) {
  ST_STM402& s = S();
  const UNS16 cw = s.uwStmControl;
  const bool boNew = (cw & CW_NEW_SETPOINT) != 0;
  const bool boEdge = boNew && (s.uwStmControlOld & CW_NEW_SETPOINT) == 0;
  s.uwStmControlOld = static_cast<UNS16>((s.uwStmControlOld & ~CW_NEW_SETPOINT) | (cw & CW_NEW_SETPOINT));
  const bool boHalt = (cw & CW_HALT) != 0;
  UNS16 r = STM402_OPMODE_BUSY;
  switch (s.enOpModeZustand0) {
    case 0:
      r = STM402_OPMODE_IDLE;
      if (boHalt) {
        StatusBits(SW_MODE_MASK, SW_BIT10);
      } else if (boEdge) {
        StatusBits(SW_MODE_MASK, 0);
        s.enOpModeZustand0 = 11;
        r = STM402_OPMODE_BUSY;
      }
      break;
    case 11: {
      r = STM402_OPMODE_IDLE;
      if (s.ubHomeMethode == 0) {
        StatusBits(SW_MODE_MASK, SW_BIT10 | SW_BIT12);
        s.enOpModeZustand0 = 0;
        break;
      }
      const ST_HOME_METHODE* pm = arCanQdxHomeMethode;
      while (pm->sbMethode != -1 && pm->sbMethode != static_cast<SGN08>(s.ubHomeMethode)) ++pm;
      // A method not served ends with the error; a new edge starts again.
      if (pm->sbMethode == -1) s.enOpModeZustand0 = 0;
      if (pm->sbMethode == -1 || !SendHome(pm->uwCode)) {
        StatusBits(SW_MODE_MASK, SW_BIT13);
        break;
      }
      s.enOpModeZustand0 = 12;
      r = STM402_OPMODE_BUSY;
      break;
    }
    case 12: {
      if (boHalt || !CheckBits(cw, 0x8F, 0x0F)) {
        s.enOpModeZustand0 = 14;
        break;
      }
      if (!boNew) {
        s.enOpModeZustand0 = 16;
        break;
      }
      SGN16 sw = 0;
      if (!TakeAnswer(M().pstCmdEntry, &sw)) break;
      if (sw == MODUL_BESETZT) {
        s.enOpModeZustand0 = 11;
        break;
      }
      r = STM402_OPMODE_IDLE;
      if (sw == 0) {
        StatusBits(SW_MODE_MASK, SW_BIT10 | SW_BIT12);
        s.enOpModeZustand0 = 0;
      } else {
        StatusBits(SW_MODE_MASK, SW_BIT13);
      }
      break;
    }
    case 14:
    case 16:
      if (iHaltMode() == 2) break;
      if (s.enOpModeZustand0 == 14) StatusBits(SW_MODE_MASK, SW_BIT10);
      s.enOpModeZustand0 = 0;
      r = STM402_OPMODE_IDLE;
      break;
    default:
      StatusBits(SW_MODE_MASK, SW_BIT13);
      r = STM402_OPMODE_IDLE;
      break;
  }
  return r;
}

// The mode asked for in 0x6060 becomes active when the drive supports it
// (0x6502); its function is installed. 0 leaves the drive without a mode.
UNS16 iChangeOperationMode() {
  ST_STM402& s = S();
  const SGN08 m = s.ubOpModeNew;
  const bool boKnown = m >= 1 && m <= 10 && (ulSupDrvModes & (1u << (m - 1))) != 0;
  if (m != 0 && !boKnown) {
    SetError(201, 1, static_cast<UNS08>(m), static_cast<UNS08>(s.ubOpModeAct));
    s.pfOpModeFunc = nullptr;
    if (s.enStmZustand0 == 0)
      EnterFaultReaction();
    else
      s.enStmZustand1 = STEP_DEFAULT;
    return STM402_OPMODE_IDLE;
  }
  switch (m) {
    case 1: s.pfOpModeFunc = iProfilePositionMode; break;
    case 6: s.pfOpModeFunc = iHomingMode; break;
    case 3:
      s.pfOpModeFunc = iProfileVelocityMode;
      s.boPvModeSet = 1;
      break;
    case 8: s.pfOpModeFunc = iCyclicPositionMode; break;
    case 9:
      s.pfOpModeFunc = iCyclicVelocityMode;
      s.boCsvModeSet = 1;
      break;
    case 10: s.pfOpModeFunc = iCyclicTorqueMode; break;
    default: s.pfOpModeFunc = nullptr; break;
  }
  s.ubOpModeAct = m;
  return s.pfOpModeFunc != nullptr ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
}

void OperationMode() {
  ST_STM402& s = S();
  const UNS16 uwPower = s.uwStmState & STM402_MASK;
  // Not while Startup runs: the mode is taken from Switch on disabled on.
  if (uwPower == STM402_NOT_READY) return;
  if (s.uwOpModeState != STM402_OPMODE_BUSY && (s.ubOpModeNew != s.ubOpModeAct || s.boForceOpModeChange) &&
      uwPower != STM402_FAULT_REACTION && uwPower != STM402_FAULT) {
    s.boForceOpModeChange = 0;
    s.uwOpModeState = iChangeOperationMode();
  }
  if (s.pfOpModeFunc != nullptr) {
    s.uwOpModeState = s.pfOpModeFunc(&M());
  } else if (s.uwOpModeState == STM402_OPMODE_BUSY) {
    s.uwOpModeState = STM402_OPMODE_IDLE;
  }
}

// ---- Init ----

// A status bit (uwTyp 1) or a parameter's value (0) bound by the database.
bool SendGetAddress(UNS32 ulCode, UNS16 uwTyp = 1) {
  ST_STM402_MODUL& m = M();
  m.uwTag = static_cast<UNS16>(m.uwTag + 1);
  if (m.uwTag == 0) m.uwTag = 1;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(m.pstDbEntry, MyBox(), m.uwTag, DTH_GET_ADDRESS, 16);
  if (p == nullptr) return false;
  p->unDth.stGetAddress = {0, uwTyp, {ulCode}};
  return EtcPost(m.pstDbEntry, p);
}
constexpr UNS32 aulParaIds[EN_STM402_PARAS] = {IdS(47), IdS(82), IdS(83), IdP(68), IdP(1332)};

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

bool SendOpModeParameter(UNS16 uwRow, bool boWrite) {
  ST_STM402_MODUL& m = M();
  m.uwTag = static_cast<UNS16>(m.uwTag + 1);
  if (m.uwTag == 0) m.uwTag = 1;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(m.pstDbEntry, MyBox(), m.uwTag, boWrite ? DTH_WRITE_ELEMENT : DTH_READ_ELEMENT,
                                       boWrite ? 24 : 20);
  if (p == nullptr) return false;
  const UN_PARAMETER_NR unNr = {astOpModeParameter[uwRow].ulIdNr};
  if (boWrite) {
    p->unDth.stWriteElement.stReq = {0, 0, unNr, 0, 7};
    p->unDth.stWriteElement.unData.ulData = aulOpModeParameter[uwRow];
  } else {
    p->unDth.stReadElement = {0, 0, unNr, 0, 7};
  }
  return EtcPost(m.pstDbEntry, p);
}

// Init steps: 1 the status bits, 4 the parameters bound, 2 the secondary
// modes read, 3 written back.
enum : UNS16 { INIT_BITS = 1, INIT_READ_MODES = 2, INIT_WRITE_MODES = 3, INIT_PARAS = 4 };

SGN16 InitFinish(ST_MODUL_DATA* pstModul) {
  ST_STM402_MODUL& m = M();
  if (m.pQueueOpMode == nullptr) m.pQueueOpMode = OSQCreate(m.apvQueueOpMode, 2);
  if (m.pQueueControl == nullptr) m.pQueueControl = OSQCreate(m.apvQueueControl, 2);
  if (m.pQueueOpMode == nullptr || m.pQueueControl == nullptr) return InitEnd(pstModul, MODUL_ERROR);
  if (!m.boSlotOn) {
    if (iRegisterTimeSlotFunc(iStm1ms, &stStm402Modul, EN_TS_1ms) != 0) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
    m.boSlotOn = 1;
  }
  return InitEnd(pstModul, 0);
}

SGN16 Init(ST_MODUL_DATA* pstModul) {
  ST_STM402_MODUL& m = M();
  constexpr UNS32 aulCodes[EN_STM402_BITS] = {33029, 33030, 33031, 33074, 330, 331};
  if (m.uwInitStep == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    m.pstDbEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "DataBase");
    m.pstDiagEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "Diagnostic");
    m.pstRgraphEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "InverterOnGraph");
    m.pstSgraphEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "SystemGraph");
    m.pstCmdEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "CommandServer");
    m.pstSysEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "SystemCommand");
    if (m.pstDbEntry == nullptr || m.pstDiagEntry == nullptr || m.pstRgraphEntry == nullptr ||
        m.pstSgraphEntry == nullptr || m.pstCmdEntry == nullptr || m.pstSysEntry == nullptr)
      return InitEnd(pstModul, MODUL_NO_ENTRY);
    S() = ST_STM402{};
    S().pfStmStateFunc = StNotReady;
    uwOpModeFix = 0;
    m.uwInitRow = 0;
    m.uwInitStep = INIT_BITS;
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
  const auto* pstDth = reinterpret_cast<const ST_MESSAGE_DTH*>(pst);
  const UNS16 uwRow = m.uwInitRow;
  if (sw == MODUL_BESETZT) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    const bool boSent = m.uwInitStep == INIT_BITS    ? SendGetAddress(aulCodes[uwRow])
                        : m.uwInitStep == INIT_PARAS ? SendGetAddress(aulParaIds[uwRow], 0)
                                                     : SendOpModeParameter(uwRow, m.uwInitStep == INIT_WRITE_MODES);
    return boSent ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
  }
  // A parameter held by the control processor cannot be bound while the
  // link does not run: it stays unbound (its writes are left out).
  if (sw < 0 && m.uwInitStep != INIT_PARAS) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
  if (sw < 0) {
    m.astPara[uwRow] = {aulParaIds[uwRow], nullptr, 0};
  } else if (m.uwInitStep == INIT_BITS) {
    const ST_GET_ADDRESS_RET& r = pstDth->unDth.stGetAddressRet;
    m.astBit[uwRow] = {aulCodes[uwRow], r.pvAddress, r.uwLen, r.ulBitNr};
  } else if (m.uwInitStep == INIT_PARAS) {
    const ST_GET_ADDRESS_RET& r = pstDth->unDth.stGetAddressRet;
    m.astPara[uwRow] = {aulParaIds[uwRow], r.pvAddress, r.uwLen};
  } else if (m.uwInitStep == INIT_READ_MODES) {
    aulOpModeParameter[uwRow] = pstDth->unDth.stReadElementRet.unData.ulData;
  }
  QDX_FreeMessage(&pstModul->pstMessageIn);
  m.uwInitRow = static_cast<UNS16>(uwRow + 1);
  if (m.uwInitStep == INIT_BITS) {
    if (m.uwInitRow < EN_STM402_BITS)
      return SendGetAddress(aulCodes[m.uwInitRow]) ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
    m.uwInitStep = INIT_PARAS;
    m.uwInitRow = 0;
    return SendGetAddress(aulParaIds[0], 0) ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
  } else if (m.uwInitStep == INIT_PARAS) {
    if (m.uwInitRow < EN_STM402_PARAS)
      return SendGetAddress(aulParaIds[m.uwInitRow], 0) ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
    m.uwInitStep = INIT_READ_MODES;
    m.uwInitRow = 0;
  } else if (m.uwInitStep == INIT_READ_MODES && m.uwInitRow >= 3) {
    // A secondary mode of another basic mode gets its default; then all three are written back.
    bool boDiffer = false;
    for (UNS16 i = 0; i < 3; ++i) {
      if ((aulOpModeParameter[i] & 0x0F) == astOpModeParameter[i].ulBa) continue;
      aulOpModeParameter[i] = astOpModeParameter[i].ulDefault;
      uwOpModeFix = static_cast<UNS16>(uwOpModeFix | (1u << i));
      boDiffer = true;
    }
    if (!boDiffer) return InitFinish(pstModul);
    m.uwInitStep = INIT_WRITE_MODES;
    m.uwInitRow = 0;
  } else if (m.uwInitStep == INIT_WRITE_MODES && m.uwInitRow >= 3) {
    return InitFinish(pstModul);
  }
  return SendOpModeParameter(m.uwInitRow, m.uwInitStep == INIT_WRITE_MODES) ? MODUL_STEP_BUSY
                                                                            : InitEnd(pstModul, MODUL_ALLOC_FREE);
}

SGN16 Update(ST_MODUL_DATA* pstModul) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstModul->pstMessageIn);
  ST_STM402& s = S();
  if (pst != nullptr && pst->stUpdate.uwParameterTyp == 0) {
    const UNS32 ul = pst->stUpdate.unData.ulData;
    switch (pst->stUpdate.unParameterNr) {
      case IdS(82):
        s.uwTorqueLimitPos = s.uwTorqueLimitPosOld = static_cast<UNS16>(ul);
        stApi.stSollIst.swTorqLimPosMirror = static_cast<SGN16>(ul);
        break;
      case IdS(83): {
        // Held as a magnitude; the mirror keeps the signed value.
        const SGN16 sw = static_cast<SGN16>(ul);
        s.uwTorqueLimitNeg = s.uwTorqueLimitNegOld = static_cast<UNS16>(sw < 0 ? -sw : sw);
        stApi.stSollIst.swTorqLimNegMirror = sw;
        break;
      }
      case IdP(1496): stApi.stSollIst.uwTorqueMax = static_cast<UNS16>(ul); break;
      case IdS(113): s.ulNmax = ul; break;
      case IdS(42): s.ulHomingAcc = ul; break;
      case IdS(136): s.ulPosProfileAcc = s.ulPosProfileAccOld = ul; break;
      // S-0-0137 holds the deceleration negative.
      case IdS(137): s.ulPosProfileDecc = s.ulPosProfileDeccOld = 0u - ul; break;
      case IdP(14): s.ulRfDeccAct = ul; break;
      case IdP(188): s.ulJerk = ul; break;
      case IdP(402): s.uwIpoVariant = static_cast<UNS16>(ul); break;
      default: break;
    }
  }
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

// The torque limits of 0x60E0/0x60E1 into S-0-0082/S-0-0083, bounded by the
// maximum torque 0x6072; the mirrors keep what the master asked for.
void TorqueLimits() {
  ST_STM402& s = S();
  ST_SOLLIST& si = stApi.stSollIst;
  const UNS16 uwMax = si.uwTorqueMax;
  PutPara(EN_STM402_TORQUE_LIMIT_POS, s.uwTorqueLimitPos < uwMax ? s.uwTorqueLimitPos : uwMax);
  si.swTorqLimPosMirror = static_cast<SGN16>(s.uwTorqueLimitPos);
  const SGN16 swRaw = static_cast<SGN16>(s.uwTorqueLimitNeg);
  const SGN32 slMag = swRaw < 0 ? -static_cast<SGN32>(swRaw) : swRaw;
  PutPara(EN_STM402_TORQUE_LIMIT_NEG, slMag >= uwMax ? -static_cast<SGN32>(uwMax) : -slMag);
  si.swTorqLimNegMirror = static_cast<SGN16>(-slMag);
}

// Statusword bit 11 (internal limit active): the real-time bits that mean a
// limit in the active mode.
UNS16 LimitMask(SGN08 ubMode) {
  switch (ubMode) {
    case 1:
    case 7:
    case 8: return 0x8100;
    case 2:
    case 3:
    case 9: return 0x0020;
    case 4:
    case 10: return 0x0010;
    case 6: return 0x8108;
    default: return 0;
  }
}

void iStm1ms(void*) {
  ST_STM402_MODUL& m = M();
  ST_STM402& s = S();
  if (!m.stModul.boModulInit || s.pfStmStateFunc == nullptr) return;
  if (!(s.uwIpoVariant == 2 && s.ubOpModeAct == 1)) TorqueLimits();
  s.ulDcVoltage = 1000u * (GetPara(EN_STM402_DC_VOLTAGE) & 0xFFFFu);
  const bool boLimit = (LimitMask(s.ubOpModeAct) & stApi.uwRealTimeBits) != 0;
  s.uwStmState = static_cast<UNS16>((s.uwStmState & ~0x0800) | (boLimit ? 0x0800 : 0));
  // 0x60FD: the binary inputs in the high half, the limit switches in bits 1 and 0.
  s.ulDigitalInput = (GetPara(EN_STM402_INPUT) << 16) + ((stApi.ulStatusInt & 0x10000u) != 0 ? 2u : 0u) +
                     ((stApi.ulStatusInt & 0x20000u) != 0 ? 1u : 0u);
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
  OperationMode();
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
