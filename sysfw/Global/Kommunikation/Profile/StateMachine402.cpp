#include "Global/Kommunikation/Profile/StateMachine402.h"

#include <cstring>
#include <initializer_list>
#include <tuple>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/DthWichtung.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/Profile/Diagnostic402.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Measure.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/SharedWords.h"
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
  ST_FACTOR_GROUP& f = M().stFactorGroup;
  struct Row {
    UNS32 ulCoe;  // index | sub-index << 16
    UNS16 uwTyp;  // 0 one byte, 1 two, 2 four
    void* pv;
  } const astRows[] = {
      {0x603F, 1, &stDiag402.uw402ErrCode},  // the last CiA 402 error code of the bus diagnostics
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
      {0x6089, 0, &f.stPosition.stIndexValue.sbNotation},
      {0x608A, 0, &f.stPosition.stIndexValue.ubDimension},
      {0x608B, 0, &f.stVelocity.stIndexValue.sbNotation},
      {0x608C, 0, &f.stVelocity.stIndexValue.ubDimension},
      {0x608D, 0, &f.stAcceleration.stIndexValue.sbNotation},
      {0x608E, 0, &f.stAcceleration.stIndexValue.ubDimension},
      {Sub(0x608F, 1), 2, &f.ulEncoderIncrements},
      {Sub(0x6090, 1), 2, &f.ulEncoderIncrements},
      {Sub(0x608F, 2), 2, &f.ulMotorRevolutions},
      {Sub(0x6090, 2), 2, &f.ulMotorRevolutions},
      {Sub(0x6091, 1), 2, &f.ulMotorShaftRevolutions},
      {Sub(0x6091, 2), 2, &f.ulDrivingShaftRevolutions},
      {Sub(0x6092, 2), 2, &f.ulDrivingShaftRevolutions},
      {Sub(0x6092, 1), 2, &f.ulFeed},
      {0x607E, 0, &f.ubPolarity},
      {Sub(0x60FE, 1), 2, &M().stDigitalIo.ulDigitalOutput},
      {Sub(0x60FE, 2), 2, &M().stDigitalIo.ulDigitalOutputMask},
  };
  static_assert(sizeof astRows / sizeof astRows[0] <= sizeof stParameterOut.stModulPara[1] / sizeof(ST_MODUL_PARA));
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
       {IdS(42),  IdS(43),  IdS(44),  IdS(46),  IdS(55),  IdS(76),  IdS(78),  IdS(79),  IdS(82),   IdS(83),  IdS(103),
        IdS(113), IdS(116), IdS(117), IdS(121), IdS(122), IdS(123), IdS(136), IdS(137), IdS(160),  IdS(162), IdS(169),
        IdP(14),  IdP(32),  IdP(96),  IdP(99),  IdP(180), IdP(185), IdP(188), IdP(402), IdP(1350), IdP(1496)})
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

// The controlword's commands: the bits under the mask give the value.
struct ST_CW_COMMAND {
  UNS16 uwMask;
  UNS16 uwValue;
};
constexpr ST_CW_COMMAND CW_SHUTDOWN = {0x87, 0x06};
constexpr ST_CW_COMMAND CW_SWITCH_ON = {0x8F, 0x07};
constexpr ST_CW_COMMAND CW_ENABLE_OPERATION = {0x8F, 0x0F};
constexpr ST_CW_COMMAND CW_DISABLE_OPERATION = {0x8F, 0x07};
constexpr ST_CW_COMMAND CW_DISABLE_VOLTAGE = {0x82, 0x00};
constexpr ST_CW_COMMAND CW_QUICK_STOP = {0x86, 0x02};
bool CheckBits(UNS16 uwWord, ST_CW_COMMAND stCommand) { return CheckBits(uwWord, stCommand.uwMask, stCommand.uwValue); }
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
      if (stApi.ulStatusInt & STATUS_INT_SETUP) {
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
  if (CheckBits(S().uwStmControl, CW_SHUTDOWN)) Choose(CtlShutdown);
  return 0;
}
SGN16 StReady(ST_STM402_MODUL*) {
  const UNS16 cw = S().uwStmControl;
  if (CheckBits(cw, CW_SWITCH_ON) || CheckBits(cw, CW_ENABLE_OPERATION))
    Choose(CtlSwitchOn);
  else if (CheckBits(cw, CW_DISABLE_VOLTAGE))
    Choose(CtlDisableVoltage);
  else if (CheckBits(cw, CW_QUICK_STOP))
    Choose(CtlQuickStop);
  return 0;
}
SGN16 StSwitchedOn(ST_STM402_MODUL*) {
  const UNS16 cw = S().uwStmControl;
  if (CheckBits(cw, CW_ENABLE_OPERATION))
    Choose(CtlEnableOperation);
  else if (CheckBits(cw, CW_SHUTDOWN))
    Choose(CtlShutdown);
  else if (CheckBits(cw, CW_QUICK_STOP))
    Choose(CtlQuickStop);
  else if (CheckBits(cw, CW_DISABLE_VOLTAGE))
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
  if (CheckBits(cw, CW_ENABLE_OPERATION)) return 0;
  if (CheckBits(cw, CW_DISABLE_OPERATION)) {
    Choose(CtlDisableOperation);
  } else if (CheckBits(cw, CW_SHUTDOWN)) {
    Choose(CtlShutdown);
  } else if (CheckBits(cw, CW_DISABLE_VOLTAGE)) {
    Choose(CtlDisableVoltage);
  } else if (CheckBits(cw, CW_QUICK_STOP)) {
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
      // Fault shows only once the power stage is off: an off request that
      // found no memory is sent again at the next cycle.
      if (!Post(M().pstRgraphEntry, RGRAPH_INVERTER_OFF)) return 0;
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

// Element 7 of ulIdNr, set 0, 16 or 32 bits, answered into pQueue, its step
// in *pubStep: 2 while it runs, 1 when done (also when refused: the caller
// goes on).
UNS16 WriteElement(UNS32 ulIdNr, UNS16 uwDataLen, SGN32 slValue, UNS08* pubStep, OS_EVENT* pQueue) {
  if (*pubStep == 0) {
    auto* p = QDX_NewRequest<ST_MESSAGE_DTH>(M().pstDbEntry, QDX_BoxToClient(pQueue), 24, DTH_WRITE_ELEMENT);
    if (p == nullptr) return 1;
    p->unDth.stWriteElement.stReq = {0, 0, {ulIdNr}, 0, 7};
    if (uwDataLen == 1)
      p->unDth.stWriteElement.unData.uwData = static_cast<UNS16>(slValue);
    else
      p->unDth.stWriteElement.unData.slData = slValue;
    if (!SendOpMode(M().pstDbEntry, p)) return 1;
    *pubStep = 1;
    return 2;
  }
  SGN16 sw = 0;
  if (!TakeAnswer(M().pstDbEntry, &sw, nullptr, pQueue)) return 2;
  *pubStep = 0;
  return sw == MODUL_BESETZT ? 2 : 1;
}
// The pending write of the mode and control functions.
UNS16 iWriteParameter(OS_EVENT* pQueue = M().pQueueOpMode) {
  ST_STM402& s = S();
  return WriteElement(s.ulIdNr, s.uwDataLen, s.slWriteValue, &s.enOpModeZustand3, pQueue);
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

// Steps of the mode functions, in the step variable they share.
enum : UNS08 {
  OPM_START = 0,            // waiting for a start: a set-point, a mode to switch
  OPM_PP_PROFILE = 1,       // profile position: its profile parameters written (4 steps)
  OPM_SWITCH_ANSWER = 2,    // the drive's mode change answered
  OPM_ASK_RUNS = 3,         // the drive's state word asked
  OPM_WAIT_RUNS = 4,        // its answer, until it shows the mode runs
  OPM_VEL_PROFILE = 5,      // the velocity modes: their profile parameters written (4 steps)
  OPM_SEND_JOB = 11,        // the command server's job sent
  OPM_JOB_RUNS = 12,        // the job runs: its answer awaited
  OPM_SEND_AGAIN = 13,      // profile position: the job sent again with the new set-point
  OPM_HALT = 14,            // halting
  OPM_HALT_HELD = 15,       // profile velocity: halted until bit 8 is taken back
  OPM_HALT_WITHDRAWN = 16,  // homing: halting after bit 4 was taken back
  OPM_AT_TARGET = 18,       // profile position with the ramp: at the target, following the set-point
};
// The profile-parameter writes, counted from the mode's first profile step.
constexpr UNS08 PROFILE_CHECK_ACC = 0, PROFILE_WRITE_ACC = 1, PROFILE_CHECK_DECC = 2, PROFILE_WRITE_DECC = 3;
// Steps of the halt.
enum : UNS08 { HALT_START = 0, HALT_SET_DECC = 1, HALT_ABORT = 11, HALT_WAIT_ABORT = 12, HALT_RESTORE_DECC = 17 };

// Steps of the profile-parameter writes within a mode function's step
// variable: from uwFirst the acceleration, then the deceleration; the
// deceleration of profile position goes negated. 0 done, 2 busy.
UNS16 WriteProfile(UNS08 uwFirst, bool boNegateDecc) {
  ST_STM402& s = S();
  UNS32 ulId = 0, ulValue = 0;
  for (;;) {
    const UNS08 k = static_cast<UNS08>(s.enOpModeZustand0 - uwFirst);
    switch (k) {
      case PROFILE_CHECK_ACC:
        s.enOpModeZustand0 = static_cast<UNS08>(uwFirst + PROFILE_CHECK_DECC);
        if (iCheckParameter(s.ubOpModeNew, 0x6083, &ulId, &ulValue)) {
          PrepareWrite(ulId, 2, static_cast<SGN32>(ulValue));
          s.enOpModeZustand0 = static_cast<UNS08>(uwFirst + PROFILE_WRITE_ACC);
        }
        break;
      case PROFILE_WRITE_ACC:
      case PROFILE_WRITE_DECC:
        if (iWriteParameter() == 2) return 2;
        s.enOpModeZustand0 = static_cast<UNS08>(s.enOpModeZustand0 + 1);
        if (k == PROFILE_WRITE_DECC) return 0;
        break;
      case PROFILE_CHECK_DECC:
        if (!iCheckParameter(s.ubOpModeNew, 0x6084, &ulId, &ulValue)) return 0;
        PrepareWrite(ulId, 2, boNegateDecc ? -static_cast<SGN32>(ulValue) : static_cast<SGN32>(ulValue));
        s.enOpModeZustand0 = static_cast<UNS08>(uwFirst + PROFILE_WRITE_DECC);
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
    case HALT_START:
      if (s.ulNmax == 0 || s.ulPosProfileDecc == 0) return 1;
      s.ulHaltDecc = Stm402HaltDecc(s.ulNmax, s.ulPosProfileDecc);
      s.enOpModeZustandHalt = HALT_SET_DECC;
      [[fallthrough]];
    case HALT_SET_DECC:
      if (iSetDecc(s.ulHaltDecc) == 2) return 2;
      s.enOpModeZustandHalt = HALT_ABORT;
      [[fallthrough]];
    case HALT_ABORT:
      if (!SendCmd(CMD_ABORT, 8)) break;
      s.enOpModeZustandHalt = HALT_WAIT_ABORT;
      return 2;
    case HALT_WAIT_ABORT: {
      SGN16 sw = 0;
      if (!TakeAnswer(M().pstCmdEntry, &sw)) return 2;
      if (sw == MODUL_BESETZT) {
        s.enOpModeZustandHalt = HALT_ABORT;
        return 2;
      }
      if (sw != 0) break;
      s.enOpModeZustandHalt = HALT_RESTORE_DECC;
      [[fallthrough]];
    }
    case HALT_RESTORE_DECC:
      if (iSetDecc(s.ulRfDeccAct) == 2) return 2;
      break;
    default: break;
  }
  s.enOpModeZustandHalt = HALT_START;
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
    case OPM_SWITCH_ANSWER:
      if (!TakeAnswer(M().pstSysEntry, &sw)) return 2;
      if (sw == MODUL_BESETZT) return SendSys(SYS_CHANGE_OPERATION_MODE, 12, uwDriveMode) ? 2 : 0;
      if (sw != 0) break;
      QDX_SetControlBits(CMD_SWG);
      if (!boWaitRuns) {
        s.enOpModeZustand0 = OPM_START;
        return 1;
      }
      s.enOpModeZustand0 = OPM_ASK_RUNS;
      [[fallthrough]];
    case OPM_ASK_RUNS:
      if (!SendSys(SYS_GET_STATUS_BITS, 8)) break;
      s.enOpModeZustand0 = OPM_WAIT_RUNS;
      return 2;
    case OPM_WAIT_RUNS:
      if (!TakeAnswer(M().pstSysEntry, &sw, &ulBits)) return 2;
      if (sw == MODUL_BESETZT) {
        s.enOpModeZustand0 = OPM_ASK_RUNS;
        return 2;
      }
      if (sw != 0) break;
      if ((ulBits & Q_SWG) == 0) {
        s.enOpModeZustand0 = OPM_ASK_RUNS;
        return 2;
      }
      s.enOpModeZustand0 = OPM_START;
      return 1;
    default: break;
  }
  s.enOpModeZustand0 = OPM_START;
  return 0;
}
// Step 0 of a switch: the ready bit off, the mode bits cleared, the change sent.
UNS16 StartSwitch(UNS16 uwDriveMode) {
  QDX_ClrControlBits(CMD_SWG);
  StatusBits(SW_MODE_MASK, 0);
  if (!SendSys(SYS_CHANGE_OPERATION_MODE, 12, uwDriveMode)) return 0;
  S().enOpModeZustand0 = OPM_SWITCH_ANSWER;
  return 2;
}

// Cyclic synchronous position (drive mode 1) and torque (3): bit 12 once the
// drive runs the mode; the function then removes itself.
UNS16 CyclicSwitched(UNS16 uwDriveMode) {
  ST_STM402& s = S();
  UNS16 r = s.enOpModeZustand0 == OPM_START ? StartSwitch(uwDriveMode) : SwitchDriveMode(uwDriveMode);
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
  if (s.enOpModeZustand0 == OPM_START && s.boCsvModeSet) {
    s.boCsvModeSet = 0;
    r = StartSwitch(2) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
  } else if (s.enOpModeZustand0 >= OPM_SWITCH_ANSWER && s.enOpModeZustand0 <= OPM_WAIT_RUNS) {
    r = SwitchDriveMode(2) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
  } else {
    if (s.enOpModeZustand0 == OPM_START) s.enOpModeZustand0 = OPM_VEL_PROFILE;
    r = WriteProfile(OPM_VEL_PROFILE, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
    if (r == STM402_OPMODE_IDLE) s.enOpModeZustand0 = OPM_START;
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
    case OPM_START:
      if (s.boPvModeSet) {
        s.boPvModeSet = 0;
        r = StartSwitch(2) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
      } else if (boHalt) {
        s.enOpModeZustand0 = OPM_HALT;
      } else {
        s.enOpModeZustand0 = OPM_VEL_PROFILE;
        r = WriteProfile(OPM_VEL_PROFILE, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
        if (r == STM402_OPMODE_IDLE) s.enOpModeZustand0 = OPM_START;
      }
      break;
    case OPM_SWITCH_ANSWER:
    case OPM_ASK_RUNS:
    case OPM_WAIT_RUNS: r = SwitchDriveMode(2, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE; break;
    case OPM_VEL_PROFILE + PROFILE_CHECK_ACC:
    case OPM_VEL_PROFILE + PROFILE_WRITE_ACC:
    case OPM_VEL_PROFILE + PROFILE_CHECK_DECC:
    case OPM_VEL_PROFILE + PROFILE_WRITE_DECC:
      r = WriteProfile(OPM_VEL_PROFILE, false) == 2 ? STM402_OPMODE_BUSY : STM402_OPMODE_IDLE;
      if (r == STM402_OPMODE_IDLE) s.enOpModeZustand0 = OPM_START;
      break;
    case OPM_HALT:
      r = STM402_OPMODE_BUSY;
      if (iHaltMode() == 2) break;
      s.enOpModeZustand0 = OPM_HALT_HELD;
      [[fallthrough]];
    case OPM_HALT_HELD:
      r = STM402_OPMODE_BUSY;
      if (boHalt) break;
      s.boPvModeSet = 1;
      s.enOpModeZustand0 = OPM_START;
      r = STM402_OPMODE_IDLE;
      break;
    default: s.enOpModeZustand0 = OPM_START; break;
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

// The target (S-0-0047) or the profile velocity differs from the last
// job's: the remembered values take them (the acceleration-ramp variant
// follows a moving set-point with bit 5).
bool SetpointMoved() {
  ST_STM402& s = S();
  const SGN32 slTarget = static_cast<SGN32>(GetPara(EN_STM402_TARGET_POSITION));
  if (slTarget == s.slTargetPositionOld && s.ulProfileVelocity == s.ulProfileVelocityOld) return false;
  s.slTargetPositionOld = slTarget;
  s.ulProfileVelocityOld = s.ulProfileVelocity;
  return true;
}

// One call of profile position: the controlword as it reads now, and the
// mode bits (< 0 keeps them), the edge memory and the result it leaves.
struct ST_PP_CALL {
  bool boRamp;  // the acceleration-ramp interpolator (P-0-0402 = 2)
  UNS16 cw;
  bool boNew, boEdge, boHalt, boEnabled;
  SGN32 slBits;
  UNS16 uwEdge;
  UNS16 r;
};

void PpHalting(ST_PP_CALL& c) {
  S().enOpModeZustand0 = OPM_HALT;
  c.slBits = 0;
  c.uwEdge = CW_HALT;
}

void PpSendJob(ST_PP_CALL& c);

// Waiting for a set-point: a rising edge of bit 4 starts a job.
void PpWaitSetpoint(ST_PP_CALL& c) {
  c.r = STM402_OPMODE_IDLE;
  if (c.boHalt) {
    c.slBits = SW_BIT10;
    c.uwEdge = CW_HALT;
  } else if (!c.boEdge) {
    c.slBits = c.boNew ? SW_BIT10 | SW_BIT12 : SW_BIT10;
    c.uwEdge = c.boNew ? CW_NEW_SETPOINT : 0;
  } else {
    // The edge stays unseen until operation is enabled. Idle meanwhile,
    // so that Enable operation, which waits for an idle mode, can finish.
    c.slBits = 0;
    c.uwEdge = 0;
    if (c.boEnabled) {
      S().enOpModeZustand0 = OPM_PP_PROFILE;
      c.r = STM402_OPMODE_BUSY;
    }
  }
}

void PpWriteProfile(ST_PP_CALL& c) {
  if (WriteProfile(OPM_PP_PROFILE, true) == 2) return;
  S().enOpModeZustand0 = OPM_SEND_JOB;
  PpSendJob(c);
}

// The positioning job, relative with bit 6; the values it went with are kept.
void PpSendJob(ST_PP_CALL& c) {
  ST_STM402& s = S();
  s.boPosRel = (c.cw & CW_RELATIVE) != 0;
  s.ulProfileVelocityOld = s.ulProfileVelocity;
  s.slTargetPositionOld = static_cast<SGN32>(GetPara(EN_STM402_TARGET_POSITION));
  if (!SendPosition(s.boPosRel)) {
    c.slBits = SW_BIT13;
    c.r = STM402_OPMODE_IDLE;
    return;
  }
  s.enOpModeZustand0 = OPM_JOB_RUNS;
  c.slBits = SW_BIT12;
  c.uwEdge = CW_NEW_SETPOINT;
}

// A set-point while the job runs: true when it goes at once (bit 5, or a
// moved one for the ramp variant); without bit 5 it waits for the job's end.
bool PpNewSetpoint(ST_PP_CALL& c) {
  ST_STM402& s = S();
  const bool boAtOnce = (c.cw & CW_CHANGE_AT_ONCE) != 0;
  if (c.boRamp && boAtOnce) {
    c.slBits = SW_BIT12;
    c.uwEdge = c.boNew ? CW_NEW_SETPOINT : 0;
    if (SetpointMoved()) {
      s.enOpModeZustand0 = OPM_SEND_AGAIN;
      return true;
    }
  } else if (c.boRamp) {
    c.slBits = c.boNew ? SW_BIT12 : 0;
    c.uwEdge = c.boNew ? CW_NEW_SETPOINT : 0;
  } else if (boAtOnce) {
    if (c.boEdge) {
      s.enOpModeZustand0 = OPM_SEND_AGAIN;
      c.slBits = SW_BIT12;
      c.uwEdge = CW_NEW_SETPOINT;
      return true;
    }
    c.slBits = c.boNew ? SW_BIT12 : 0;
    c.uwEdge = c.boNew ? CW_NEW_SETPOINT : 0;
  } else {
    if (c.boEdge) s.boOverride = 1;
    c.slBits = c.boNew || s.boOverride ? SW_BIT12 : 0;
    c.uwEdge = c.boNew ? CW_NEW_SETPOINT : 0;
  }
  return false;
}

// The command server's answer to the job: the target reached, a buffered
// set-point sent, or the job refused.
void PpJobAnswer(ST_PP_CALL& c, SGN16 sw) {
  ST_STM402& s = S();
  if (c.boRamp && sw == 0) {
    c.slBits |= SW_BIT10;
    if ((c.cw & CW_CHANGE_AT_ONCE) != 0) {
      s.enOpModeZustand0 = OPM_AT_TARGET;
    } else {
      s.enOpModeZustand0 = OPM_START;
      c.r = STM402_OPMODE_IDLE;
    }
  } else if (c.boRamp && sw == MODUL_BESETZT) {
    s.enOpModeZustand0 = OPM_START;
  } else if (sw == 0 && s.boOverride) {
    s.boOverride = 0;
    s.enOpModeZustand0 = OPM_SEND_AGAIN;
  } else if (sw == 0) {
    c.slBits |= SW_BIT10;
    s.enOpModeZustand0 = OPM_START;
    c.r = STM402_OPMODE_IDLE;
  } else {
    c.slBits |= SW_BIT13;
    if (sw == MODUL_BESETZT) s.enOpModeZustand0 = OPM_START;
    c.r = STM402_OPMODE_IDLE;
  }
}

// The job runs: a halt or operation disabled halts it.
void PpJobRuns(ST_PP_CALL& c) {
  if (c.boHalt || !c.boEnabled) {
    PpHalting(c);
    return;
  }
  if (PpNewSetpoint(c)) return;
  SGN16 sw = 0;
  if (TakeAnswer(M().pstCmdEntry, &sw)) PpJobAnswer(c, sw);
}

// The job again with the current set-point.
void PpSendAgain(ST_PP_CALL& c) {
  ST_STM402& s = S();
  if (c.boHalt || !c.boEnabled) {
    PpHalting(c);
    return;
  }
  if (!SendPosition(s.boPosRel)) {
    c.slBits = SW_BIT13;
    c.r = STM402_OPMODE_IDLE;
    return;
  }
  s.enOpModeZustand0 = OPM_JOB_RUNS;
  c.slBits = s.boOverride || c.boNew ? SW_BIT12 : 0;
  c.uwEdge = c.boNew ? CW_NEW_SETPOINT : 0;
}

void PpHalt(ST_PP_CALL& c) {
  if (iHaltMode() == 2) return;
  c.slBits = SW_BIT10;
  c.uwEdge = 0;
  S().enOpModeZustand0 = OPM_START;
  c.r = STM402_OPMODE_IDLE;
}

// The ramp variant at its target with bit 5: a moved set-point starts the next job.
void PpAtTarget(ST_PP_CALL& c) {
  ST_STM402& s = S();
  if (!c.boRamp) {
    c.slBits = SW_BIT13;
    c.r = STM402_OPMODE_IDLE;
    return;
  }
  c.slBits = SW_BIT10;
  c.uwEdge = c.boNew ? CW_NEW_SETPOINT : 0;
  if ((c.cw & CW_CHANGE_AT_ONCE) == 0) {
    s.enOpModeZustand0 = OPM_START;
    c.r = STM402_OPMODE_IDLE;
  } else if (SetpointMoved()) {
    s.enOpModeZustand0 = OPM_SEND_AGAIN;
  }
}

// Profile position; boRamp: the acceleration-ramp interpolator, whose jobs
// follow the set-point with bit 5 instead of buffering one.
UNS16 ProfilePosition(bool boRamp) {
  ST_STM402& s = S();
  const UNS16 cw = s.uwStmControl;
  const bool boNew = (cw & CW_NEW_SETPOINT) != 0;
  ST_PP_CALL c = {
      .boRamp = boRamp,
      .cw = cw,
      .boNew = boNew,
      .boEdge = boNew && (s.uwStmControlOld & CW_NEW_SETPOINT) == 0,
      .boHalt = (cw & CW_HALT) != 0,
      .boEnabled = (s.uwStmState & STM402_MASK) == STM402_ENABLED,
      .slBits = -1,
      .uwEdge = static_cast<UNS16>(s.uwStmControlOld & CW_EDGE_MASK),
      .r = STM402_OPMODE_BUSY,
  };
  switch (s.enOpModeZustand0) {
    case OPM_START: PpWaitSetpoint(c); break;
    case OPM_PP_PROFILE + PROFILE_CHECK_ACC:
    case OPM_PP_PROFILE + PROFILE_WRITE_ACC:
    case OPM_PP_PROFILE + PROFILE_CHECK_DECC:
    case OPM_PP_PROFILE + PROFILE_WRITE_DECC: PpWriteProfile(c); break;
    case OPM_SEND_JOB: PpSendJob(c); break;
    case OPM_JOB_RUNS: PpJobRuns(c); break;
    case OPM_SEND_AGAIN: PpSendAgain(c); break;
    case OPM_HALT: PpHalt(c); break;
    case OPM_AT_TARGET: PpAtTarget(c); break;
    default:
      c.slBits = SW_BIT13;
      c.r = STM402_OPMODE_IDLE;
      break;
  }
  if (c.slBits >= 0) StatusBits(SW_MODE_MASK, static_cast<UNS16>(c.slBits));
  s.uwStmControlOld = static_cast<UNS16>((s.uwStmControlOld & ~CW_EDGE_MASK) | c.uwEdge);
  return c.r;
}
// Profile position and homing take their setpoints from the command
// server's jobs. Taken up after cyclic synchronous position, they first put
// the drive into the interpolator's position mode, which holds the shaft
// where it stands: the drive must not go on reading 0x607A, now the
// profile's target, as its cyclic position meanwhile. The
// setpoint is held off (control bit 0x400) from the first call until the
// mode is in, and the mode bits of the statusword are cleared. 2 while
// switching, 1 done (also when refused: the jobs then set their own mode).
enum : UNS08 { HOLD_NONE = 0, HOLD_SWITCH = 1, HOLD_WAIT = 2 };
UNS16 HoldForJobs() {
  ST_STM402& s = S();
  SGN16 sw = 0;
  switch (s.enHoldZustand) {
    case HOLD_SWITCH:
      QDX_ClrControlBits(CMD_SWG);
      StatusBits(SW_MODE_MASK, 0);  // the bits of the mode before mean nothing here
      if (!SendSys(SYS_CHANGE_OPERATION_MODE, 12, CMD_BA_IPO_POSITION)) return STM402_OPMODE_BUSY;
      s.enHoldZustand = HOLD_WAIT;
      return STM402_OPMODE_BUSY;
    case HOLD_WAIT:
      if (!TakeAnswer(M().pstSysEntry, &sw)) return STM402_OPMODE_BUSY;
      if (sw == MODUL_BESETZT) {
        s.enHoldZustand = HOLD_SWITCH;
        return STM402_OPMODE_BUSY;
      }
      QDX_SetControlBits(CMD_SWG);
      break;
    default: break;
  }
  s.enHoldZustand = HOLD_NONE;
  return STM402_OPMODE_IDLE;
}

UNS16 iProfilePositionMode(ST_STM402_MODUL*) {
  return HoldForJobs() == STM402_OPMODE_BUSY ? STM402_OPMODE_BUSY : ProfilePosition(false);
}
UNS16 iProfilePositionModeSpecial2(ST_STM402_MODUL*) {
  return HoldForJobs() == STM402_OPMODE_BUSY ? STM402_OPMODE_BUSY : ProfilePosition(true);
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
  if (HoldForJobs() == STM402_OPMODE_BUSY) return STM402_OPMODE_BUSY;
  ST_STM402& s = S();
  const UNS16 cw = s.uwStmControl;
  const bool boNew = (cw & CW_NEW_SETPOINT) != 0;
  const bool boEdge = boNew && (s.uwStmControlOld & CW_NEW_SETPOINT) == 0;
  s.uwStmControlOld = static_cast<UNS16>((s.uwStmControlOld & ~CW_NEW_SETPOINT) | (cw & CW_NEW_SETPOINT));
  const bool boHalt = (cw & CW_HALT) != 0;
  UNS16 r = STM402_OPMODE_BUSY;
  switch (s.enOpModeZustand0) {
    case OPM_START:
      r = STM402_OPMODE_IDLE;
      if (boHalt) {
        StatusBits(SW_MODE_MASK, SW_BIT10);
      } else if (boEdge) {
        StatusBits(SW_MODE_MASK, 0);
        s.enOpModeZustand0 = OPM_SEND_JOB;
        r = STM402_OPMODE_BUSY;
      }
      break;
    case OPM_SEND_JOB: {
      r = STM402_OPMODE_IDLE;
      if (s.ubHomeMethode == 0) {
        StatusBits(SW_MODE_MASK, SW_BIT10 | SW_BIT12);
        s.enOpModeZustand0 = OPM_START;
        break;
      }
      const ST_HOME_METHODE* pm = arCanQdxHomeMethode;
      while (pm->sbMethode != -1 && pm->sbMethode != static_cast<SGN08>(s.ubHomeMethode)) ++pm;
      // A method not served ends with the error; a new edge starts again.
      if (pm->sbMethode == -1) s.enOpModeZustand0 = OPM_START;
      if (pm->sbMethode == -1 || !SendHome(pm->uwCode)) {
        StatusBits(SW_MODE_MASK, SW_BIT13);
        break;
      }
      s.enOpModeZustand0 = OPM_JOB_RUNS;
      r = STM402_OPMODE_BUSY;
      break;
    }
    case OPM_JOB_RUNS: {
      if (boHalt || !CheckBits(cw, CW_ENABLE_OPERATION)) {
        s.enOpModeZustand0 = OPM_HALT;
        break;
      }
      if (!boNew) {
        s.enOpModeZustand0 = OPM_HALT_WITHDRAWN;
        break;
      }
      SGN16 sw = 0;
      if (!TakeAnswer(M().pstCmdEntry, &sw)) break;
      if (sw == MODUL_BESETZT) {
        s.enOpModeZustand0 = OPM_SEND_JOB;
        break;
      }
      r = STM402_OPMODE_IDLE;
      if (sw == 0) {
        StatusBits(SW_MODE_MASK, SW_BIT10 | SW_BIT12);
        s.enOpModeZustand0 = OPM_START;
      } else {
        StatusBits(SW_MODE_MASK, SW_BIT13);
      }
      break;
    }
    case OPM_HALT:
    case OPM_HALT_WITHDRAWN:
      if (iHaltMode() == 2) break;
      if (s.enOpModeZustand0 == OPM_HALT) StatusBits(SW_MODE_MASK, SW_BIT10);
      s.enOpModeZustand0 = OPM_START;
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
  // After cyclic synchronous position the drive reads 0x607A as its
  // position: profile position and homing hold it first.
  const UNS08 ubHold = s.ubOpModeAct == 8 ? HOLD_SWITCH : HOLD_NONE;
  switch (m) {
    case 1:
      s.pfOpModeFunc = s.uwIpoVariant == 2 ? iProfilePositionModeSpecial2 : iProfilePositionMode;
      s.enHoldZustand = ubHold;
      break;
    case 6:
      s.pfOpModeFunc = iHomingMode;
      s.enHoldZustand = ubHold;
      break;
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
constexpr UNS32 aulParaIds[EN_STM402_PARAS] = {IdS(47),  IdS(82),  IdS(83),   IdP(68),  IdP(1332), IdS(405),
                                               IdS(406), IdS(179), IdS(130),  IdS(131), IdS(132),  IdS(133),
                                               40013,    40014,    IdP(1352), 40006,    40007};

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
// modes read, 3 written back, 5 the Diagnostic's events asked for.
enum : UNS16 { INIT_BITS = 1, INIT_READ_MODES = 2, INIT_WRITE_MODES = 3, INIT_PARAS = 4, INIT_EVENTS = 5 };

// The Diagnostic's event uwEvent (0 error written, 1 error reset) asked for.
bool SendSetEvent(UNS32 ulEvent) {
  ST_STM402_MODUL& m = M();
  m.uwTag = static_cast<UNS16>(m.uwTag + 1);
  if (m.uwTag == 0) m.uwTag = 1;
  UNS08 ubErr = 0;
  auto* p = static_cast<ST_MESSAGE_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_EVENT), &ubErr));
  if (p == nullptr) return false;
  std::memset(p, 0, sizeof *p);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(p), m.pstDiagEntry->ulModulNumber, MyBox(), m.uwTag, 16,
                  MODUL_SET_EVENT, 0);
  p->stKopf.uwFlowControl = m.uwTag;
  p->stEventData.ulEvent = ulEvent;
  return QDX_PostRequest(m.pstDiagEntry, p);
}
SGN16 InitFinish(ST_MODUL_DATA* pstModul);
SGN16 StartEvents(ST_MODUL_DATA* pstModul) {
  M().uwInitStep = INIT_EVENTS;
  M().uwInitRow = 0;
  return SendSetEvent(DIAG_EVENT_WRITE_ERROR_FIFO) ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
}

SGN16 InitFinish(ST_MODUL_DATA* pstModul) {
  ST_STM402_MODUL& m = M();
  if (m.pQueueOpMode == nullptr) m.pQueueOpMode = OSQCreate(m.apvQueueOpMode, 2);
  if (m.pQueueControl == nullptr) m.pQueueControl = OSQCreate(m.apvQueueControl, 2);
  for (ST_TOUCH_PROBE_CHANNEL& c : m.stTouchProbe.stTouchProbeChannel)
    if (c.pQueueTouch == nullptr) c.pQueueTouch = OSQCreate(c.apvQueueTouch, 1);
  ST_FACTOR_GROUP& f = m.stFactorGroup;
  if (f.pQueueFactor == nullptr) f.pQueueFactor = OSQCreate(f.apvQueueFactor, 2);
  if (m.pQueueFault == nullptr) m.pQueueFault = OSQCreate(m.apvQueueFault, 2);
  if (m.pQueueOpMode == nullptr || m.pQueueControl == nullptr || f.pQueueFactor == nullptr ||
      m.pQueueFault == nullptr || m.stTouchProbe.stTouchProbeChannel[0].pQueueTouch == nullptr ||
      m.stTouchProbe.stTouchProbeChannel[1].pQueueTouch == nullptr)
    return InitEnd(pstModul, MODUL_ERROR);
  if (!m.boSlotOn) {
    if (iRegisterTimeSlotFunc(iStm1ms, &stStm402Modul, EN_TS_1ms) != 0) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
    m.boSlotOn = 1;
  }
  if (!m.boSlot250On) {
    if (iRegisterTimeSlotFunc(iStm250, &stStm402Modul, EN_TS_250us) != 0) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
    m.boSlot250On = 1;
  }
  if (!m.boSlot10On) {
    if (iRegisterTimeSlotFunc(iStm10ms, &stStm402Modul, EN_TS_10ms) != 0) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
    m.boSlot10On = 1;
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
    m.pstMessEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "Measure");
    if (m.pstDbEntry == nullptr || m.pstDiagEntry == nullptr || m.pstRgraphEntry == nullptr ||
        m.pstSgraphEntry == nullptr || m.pstCmdEntry == nullptr || m.pstSysEntry == nullptr ||
        m.pstMessEntry == nullptr)
      return InitEnd(pstModul, MODUL_NO_ENTRY);
    S() = ST_STM402{};
    S().pfStmStateFunc = StNotReady;
    m.stDigitalIo.ulDigitalOutputIntern = 0;
    uwOpModeFix = 0;
    m.uwInitRow = 0;
    m.uwInitStep = INIT_BITS;
    if (!SendGetAddress(aulCodes[0])) return InitEnd(pstModul, MODUL_ALLOC_FREE);
    return MODUL_STEP_BUSY;
  }
  ST_MESSAGE_DEFAULT* pst = pstModul->pstMessageIn;
  if (pst == nullptr) return MODUL_STEP_BUSY;
  if (m.uwInitStep != INIT_EVENTS && EtcTagOf(pst) != m.uwTag) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return MODUL_STEP_BUSY;
  }
  const SGN16 sw = pst->stJob.swAttribut;
  const ST_MODUL_DIRECTORY_ENTRY* pstFrom = m.uwInitStep == INIT_EVENTS ? m.pstDiagEntry : m.pstDbEntry;
  if (pst->stKopf.ulServerModul != pstFrom->ulModulNumber) return InitEnd(pstModul, MODUL_AUFTRAG_ERR);
  const auto* pstDth = reinterpret_cast<const ST_MESSAGE_DTH*>(pst);
  const UNS16 uwRow = m.uwInitRow;
  if (sw == MODUL_BESETZT) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    const bool boSent = m.uwInitStep == INIT_BITS     ? SendGetAddress(aulCodes[uwRow])
                        : m.uwInitStep == INIT_PARAS  ? SendGetAddress(aulParaIds[uwRow], 0)
                        : m.uwInitStep == INIT_EVENTS ? SendSetEvent(uwRow)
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
    if (!boDiffer) return StartEvents(pstModul);
    m.uwInitStep = INIT_WRITE_MODES;
    m.uwInitRow = 0;
  } else if (m.uwInitStep == INIT_WRITE_MODES && m.uwInitRow >= 3) {
    return StartEvents(pstModul);
  } else if (m.uwInitStep == INIT_EVENTS) {
    if (m.uwInitRow >= 2) return InitFinish(pstModul);
    return SendSetEvent(DIAG_EVENT_ERROR_RESET) ? MODUL_STEP_BUSY : InitEnd(pstModul, MODUL_ALLOC_FREE);
  }
  return SendOpModeParameter(m.uwInitRow, m.uwInitStep == INIT_WRITE_MODES) ? MODUL_STEP_BUSY
                                                                            : InitEnd(pstModul, MODUL_ALLOC_FREE);
}

bool FactorUpdate(UNS32 ulIdNr, UNS32 ul);
bool FactorAfterUpdate();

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
      case IdS(76): M().stTouchProbe.uwId76 = static_cast<UNS16>(ul); break;
      case IdS(116): M().stTouchProbe.ulId116 = ul; break;
      case IdS(169): M().stTouchProbe.uwMessControl = static_cast<UNS16>(ul); break;
      case IdP(32): M().stTouchProbe.ulId32800 = ul; break;
      case IdP(180): M().stTouchProbe.ulMessage32 = ul; break;
      case IdP(185): M().stTouchProbe.uwId32953 = static_cast<UNS16>(ul); break;
      case IdS(136): s.ulPosProfileAcc = s.ulPosProfileAccOld = ul; break;
      // S-0-0137 holds the deceleration negative.
      case IdS(137): s.ulPosProfileDecc = s.ulPosProfileDeccOld = 0u - ul; break;
      case IdP(14): s.ulRfDeccAct = ul; break;
      case IdP(188): s.ulJerk = ul; break;
      case IdP(402): s.uwIpoVariant = static_cast<UNS16>(ul); break;
      case IdP(96): M().stDigitalIo.uwAdrOutputPort3 = static_cast<UNS16>(ul); break;
      case IdP(99): M().stDigitalIo.ulBrakeOutputPin = ul; break;
      case IdP(1350): M().stDigitalIo.uwBrakeMode = static_cast<UNS16>(ul & 1u); break;
      default: break;
    }
    // The factor group's parameters into its objects; a scaling it cannot
    // show fails the update.
    if (!FactorUpdate(pst->stUpdate.unParameterNr, ul) || !FactorAfterUpdate()) {
      QDX_FreeMessage(&pstModul->pstMessageIn);
      if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = MODUL_AUFTRAG_ERR;
      return MODUL_STEP_ERROR;
    }
  }
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return MODUL_STEP_DONE;
}
// The Diagnostic's events: an error of the brake's classes latches the
// brake error, an error reset clears it. Other senders are ignored.
SGN16 Event(ST_MODUL_DATA* pstModul) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_DIAG_EVENT*>(pstModul->pstMessageIn);
  ST_DIGITAL_IO& io = M().stDigitalIo;
  if (pst != nullptr && M().pstDiagEntry != nullptr &&
      pst->stKopf.ulClientModul == QDX_BoxToClient(M().pstDiagEntry->pvMessageBox)) {
    if (pst->ulEvent == DIAG_EVENT_WRITE_ERROR_FIFO &&
        (pst->stErrorEvent.uwErrorClass & (ERR_CLASS_BUS | ERR_CLASS_BUS_ERROR | ERR_CLASS_BUS_CONFIG)) != 0)
      io.boBrakeErr = 1;
    else if (pst->ulEvent == DIAG_EVENT_ERROR_RESET)
      io.boBrakeErr = 0;
  }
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

// Profile position with the acceleration-ramp interpolator: a changed
// 0x60E0/0x60E1 goes to the interpolator's torque limits (40006, 40007);
// S-0-0082/83 and the mirrors stay.
void RampTorqueLimits() {
  ST_STM402& s = S();
  if (s.uwTorqueLimitPos != s.uwTorqueLimitPosOld) {
    s.uwTorqueLimitPosOld = s.uwTorqueLimitPos;
    PutPara(EN_STM402_RAMP_LIMIT_POS, s.uwTorqueLimitPos);
  }
  if (s.uwTorqueLimitNeg != s.uwTorqueLimitNegOld) {
    s.uwTorqueLimitNegOld = s.uwTorqueLimitNeg;
    PutPara(EN_STM402_RAMP_LIMIT_NEG, -static_cast<SGN32>(s.uwTorqueLimitNeg));
  }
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

// The fault reset: a rising edge of controlword bit 7, in every power
// state, asks the Diagnostic for an error reset; a busy answer asks again.
void FaultReset() {
  ST_STM402_MODUL& m = M();
  ST_STM402& s = S();
  const bool boEdge = (s.uwStmControl & 0x80) != 0 && (s.uwStmControlOld & 0x80) == 0;
  s.uwStmControlOld = static_cast<UNS16>((s.uwStmControlOld & ~0x80) | (s.uwStmControl & 0x80));
  switch (s.enFaultResetZustand) {
    case 0:
      if (!boEdge) break;
      s.enFaultResetZustand = 1;
      [[fallthrough]];
    case 1: {
      auto* p = QDX_NewRequest<ST_MESSAGE_DEFAULT>(m.pstDiagEntry, QDX_BoxToClient(m.pQueueFault), MODUL_JOB_LEN,
                                                   DIAG_ERR_RESET);
      if (p == nullptr || !QDX_PostRequest(m.pstDiagEntry, p)) {
        s.enFaultResetZustand = 0;
        break;
      }
      m.ulFaultResets++;
      s.enFaultResetZustand = 2;
      break;
    }
    case 2: {
      SGN16 sw = 0;
      if (!TakeAnswer(m.pstDiagEntry, &sw, nullptr, m.pQueueFault)) break;
      if (sw != MODUL_BESETZT) m.ulFaultResetAnswers++;
      s.enFaultResetZustand = sw == MODUL_BESETZT ? 1 : 0;
      break;
    }
    default: s.enFaultResetZustand = 0; break;
  }
}

// The digital outputs of 0x60FE into the binary output word, and the
// holding brake when the master drives it (bit 0 of P-0-1350).
constexpr UNS32 CODE_BRAKE_OUTPUT = 33052, CODE_NO_SOURCE = 33942;
constexpr UNS32 ERR_BRAKE = 204;
void DigitalOutputs() {
  ST_DIGITAL_IO& io = M().stDigitalIo;
  const UNS32 ulMask = io.ulDigitalOutputMask >> 16;
  if (io.uwAdrOutputPort3 == 0) {
    stApi.stIo.uwEaOutMask = static_cast<UNS16>(ulMask);
    io.ulDigitalOutputIntern = (io.ulDigitalOutputIntern & ~ulMask) | ((io.ulDigitalOutput >> 16) & ulMask);
  }
  if (io.uwBrakeMode == 1) {
    // The brake bit: in the drive's status word with an output port, else bit 2 of the output word.
    const auto brake = [&io](bool boOn) {
      if (io.uwAdrOutputPort3 != 0)
        QDX_ChangeStatusInt(boOn ? 4u : 0u, boOn ? 0u : 4u);
      else
        io.ulDigitalOutputIntern = (io.ulDigitalOutputIntern & ~4u) | (boOn ? 4u : 0u);
    };
    UNS32 ulInfo = 0;
    if (!io.boBrakeErr) {
      const bool boConfigured = io.uwAdrOutputPort3 != 0
                                    ? io.ulBrakeOutputPin == CODE_BRAKE_OUTPUT
                                    : io.ulBrakeOutputPin == CODE_NO_SOURCE || io.ulBrakeOutputPin == 0;
      if (!boConfigured) {
        ulInfo = 6;
      } else if ((io.ulDigitalOutputMask & 1u) != 0) {
        if ((io.ulDigitalOutputMask & (1u << 18)) != 0)
          ulInfo = 7;
        else
          brake((io.ulDigitalOutput & 1u) != 0);
      }
      if (ulInfo != 0) {
        SetError(ERR_BRAKE, ulInfo);
        io.boBrakeErr = 1;
      }
    }
    if (io.boBrakeErr) brake(false);
  }
  PutPara(EN_STM402_OUTPUT, static_cast<SGN32>(io.ulDigitalOutputIntern));
}

void iStm1ms(void*) {
  ST_STM402_MODUL& m = M();
  ST_STM402& s = S();
  m.ulSteps1ms++;
  if (!m.stModul.boModulInit || s.pfStmStateFunc == nullptr) return;
  if (s.uwIpoVariant == 2 && s.ubOpModeAct == 1)
    RampTorqueLimits();
  else
    TorqueLimits();
  s.ulDcVoltage = 1000u * (GetPara(EN_STM402_DC_VOLTAGE) & 0xFFFFu);
  const bool boLimit = (LimitMask(s.ubOpModeAct) & stApi.uwRealTimeBits) != 0;
  s.uwStmState = static_cast<UNS16>((s.uwStmState & ~0x0800) | (boLimit ? 0x0800 : 0));
  // 0x60FD: the binary inputs in the high half, the limit switches in bits 1 and 0.
  s.ulDigitalInput = (GetPara(EN_STM402_INPUT) << 16) + ((stApi.ulStatusInt & STATUS_INT_LIMIT_POS) != 0 ? 2u : 0u) +
                     ((stApi.ulStatusInt & STATUS_INT_LIMIT_NEG) != 0 ? 1u : 0u);
  FaultReset();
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
  DigitalOutputs();
}

// ---- touch probes (250 us) ----

namespace {

// Steps of a probe's mode function and its results.
enum : UNS16 {
  TP_IDLE = 0,
  TP_INIT = 1,
  TP_WRITE_MESS_CONTROL = 2,
  TP_WAIT_MESS_CONTROL = 3,
  TP_MESS_START = 4,
  TP_WAIT_MESS_START = 5,
  TP_WRITE_MESSAGE32 = 6,
  TP_WAIT_MESSAGE32 = 7,
  TP_SYSTEM_START = 8,
  TP_WAIT_SYSTEM_START = 9,
  TP_START = 10,
  TP_RUN = 11,
  TP_BREAK = 12,
};
constexpr UNS16 TP_OK = 0, TP_NO_MEMORY = 4, TP_UNEXPECTED = 5, TP_NO_ZERO_PULSE = 6;
constexpr UNS32 TP_CONTINUOUS = 36;  // a probe's byte of P-0-0180 for continuous latching

// The bits and bound parameters of one probe.
struct ST_TP_BITS {
  UNS16 uwEnabled, uwPosStored, uwNegStored;  // 0x60B9
  UNS16 uwControlPos, uwControlNeg;           // S-0-0169 and S-0-0179
  UNS16 uwEnable, uwPos, uwNeg, uwCount;      // bound parameters
};
constexpr ST_TP_BITS astTp[2] = {
    {0x001, 0x002, 0x004, 0x1, 0x2, EN_STM402_TP_ENABLE_1, EN_STM402_TP_POS_1, EN_STM402_TP_NEG_1,
     EN_STM402_TP_COUNT_1},
    {0x100, 0x200, 0x400, 0x4, 0x8, EN_STM402_TP_ENABLE_2, EN_STM402_TP_POS_2, EN_STM402_TP_NEG_2,
     EN_STM402_TP_COUNT_2},
};
constexpr UNS16 TP_FUNC_ON = 0x01, TP_FUNC_CONT = 0x02, TP_FUNC_ZERO = 0x04, TP_FUNC_POS = 0x10, TP_FUNC_NEG = 0x20;

ST_TOUCH_PROBE& TP() { return stStm402Modul.stTouchProbe; }
void TpStatus(UNS16 uwMask, bool boSet) {
  TP().uwTouchStat = static_cast<UNS16>(boSet ? TP().uwTouchStat | uwMask : TP().uwTouchStat & ~uwMask);
}
void TpError(UNS16 uwCode, UNS16 uwCh) { SetError(202, uwCode, uwCh); }

// A request of the probe, answered into its own queue with the channel as message number.
template <typename T>
T* TpRequest(const ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS16 uwCh, UNS32 ulLen, SGN16 swJob) {
  auto* p = QDX_NewRequest<T>(pstTo, QDX_BoxToClient(TP().stTouchProbeChannel[uwCh].pQueueTouch), ulLen, swJob);
  if (p != nullptr) p->stKopf.uwMessageNr = uwCh;
  return p;
}
bool TpWrite(UNS16 uwCh, UNS32 ulIdNr, bool bo32, UNS32 ulValue) {
  auto* p = TpRequest<ST_MESSAGE_DTH>(stStm402Modul.pstDbEntry, uwCh, 24, DTH_WRITE_ELEMENT);
  if (p == nullptr) return false;
  p->unDth.stWriteElement.stReq = {0, 0, {ulIdNr}, 0, 7};
  if (bo32)
    p->unDth.stWriteElement.unData.ulData = ulValue;
  else
    p->unDth.stWriteElement.unData.uwData = static_cast<UNS16>(ulValue);
  return QDX_PostRequest(stStm402Modul.pstDbEntry, p);
}
bool TpJob(const ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS16 uwCh, SGN16 swJob) {
  return QDX_PostRequest(pstTo, TpRequest<ST_MESSAGE_DEFAULT>(pstTo, uwCh, 8, swJob));
}
// The S-0-0169 bits of both probes, this probe's as it needs them.
UNS16 TpMessControl(UNS16 uwCh) {
  const UNS16 uwOwn = astTp[uwCh].uwControlPos | astTp[uwCh].uwControlNeg;
  return static_cast<UNS16>((TP().uwMessControl & ~uwOwn) | TP().stTouchProbeChannel[uwCh].uwMessControlNew);
}

// A step that waits for an answer: 0 go on, 1 ask again, 2 still waiting, 3 refused.
UNS16 TpAnswer(const ST_MODUL_DIRECTORY_ENTRY* pstFrom, UNS16 uwCh) {
  SGN16 sw = 0;
  if (!TakeAnswer(pstFrom, &sw, nullptr, TP().stTouchProbeChannel[uwCh].pQueueTouch)) return 2;
  if (sw == MODUL_BESETZT) return 1;
  return sw == 0 ? 0 : 3;
}

// The steps both probe-input functions share: run (the value-stored bits
// as the measurement reports them) and stop.
UNS16 TpRunOrBreak(UNS16 uwCh) {
  ST_TOUCH_PROBE_CHANNEL& c = TP().stTouchProbeChannel[uwCh];
  const ST_TP_BITS& b = astTp[uwCh];
  if (c.enControl == TP_RUN) {
    const UNS32 ulStat = GetPara(EN_STM402_TP_STATUS);
    if ((c.uwTouchFuncOld & TP_FUNC_POS) != 0 && (ulStat & b.uwControlPos) != 0) TpStatus(b.uwPosStored, true);
    if ((c.uwTouchFuncOld & TP_FUNC_NEG) != 0 && (ulStat & b.uwControlNeg) != 0) TpStatus(b.uwNegStored, true);
    return TP_OK;
  }
  if (c.enControl == TP_BREAK) {
    PutPara(b.uwEnable, 0);
    TpStatus(b.uwEnabled | b.uwPosStored | b.uwNegStored, false);
    c.pfTpModeFunc = nullptr;
  }
  c.enControl = TP_IDLE;
  return TP_OK;
}

// The probe input, first event only: the edges into S-0-0169 (when not yet
// there), the measurement started, the probe enabled.
UNS16 iTouchProbeInputImpuls(ST_STM402_MODUL* pst, UNS16 uwCh) {
  ST_TOUCH_PROBE_CHANNEL& c = TP().stTouchProbeChannel[uwCh];
  for (;;) {
    switch (c.enControl) {
      case TP_INIT:
        c.enControl = (c.uwMessControlNew & ~TP().uwMessControl) == 0 ? TP_MESS_START : TP_WRITE_MESS_CONTROL;
        continue;
      case TP_WRITE_MESS_CONTROL:
        if (!TpWrite(uwCh, IdS(169), false, TpMessControl(uwCh))) {
          c.enControl = TP_IDLE;
          return TP_NO_MEMORY;
        }
        c.enControl = TP_WAIT_MESS_CONTROL;
        return TP_OK;
      case TP_WAIT_MESS_CONTROL:
      case TP_WAIT_MESS_START: {
        const bool boControl = c.enControl == TP_WAIT_MESS_CONTROL;
        const UNS16 uw = TpAnswer(boControl ? pst->pstDbEntry : pst->pstMessEntry, uwCh);
        if (uw == 2) return TP_OK;
        if (uw == 3) {
          c.enControl = TP_IDLE;
          return TP_UNEXPECTED;
        }
        if (uw == 1) {
          c.enControl = boControl ? TP_WRITE_MESS_CONTROL : TP_MESS_START;
          return TP_OK;
        }
        c.enControl = boControl ? TP_MESS_START : TP_START;
        continue;
      }
      case TP_MESS_START:
        if (!TpJob(pst->pstMessEntry, uwCh, MEASURE_START)) {
          c.enControl = TP_IDLE;
          return TP_NO_MEMORY;
        }
        c.enControl = TP_WAIT_MESS_START;
        return TP_OK;
      case TP_START:
        PutPara(astTp[uwCh].uwEnable, 1);
        TpStatus(astTp[uwCh].uwEnabled, true);
        c.enControl = TP_RUN;
        continue;
      default: return TpRunOrBreak(uwCh);
    }
  }
}

// The probe input, every event: the probe's byte of P-0-0180 set to
// continuous (with a system start to take it), the edges into S-0-0169,
// the probe enabled.
UNS16 iTouchProbeInputImpulsCont(ST_STM402_MODUL* pst, UNS16 uwCh) {
  ST_TOUCH_PROBE& tp = TP();
  ST_TOUCH_PROBE_CHANNEL& c = tp.stTouchProbeChannel[uwCh];
  const UNS32 ulShift = 8u * uwCh;
  for (;;) {
    switch (c.enControl) {
      case TP_INIT:
        if (((tp.ulMessage32 >> ulShift) & 0xFFu) != TP_CONTINUOUS) {
          tp.ulMessage32 = (tp.ulMessage32 & ~(0xFFu << ulShift)) | (TP_CONTINUOUS << ulShift);
          c.enControl = TP_WRITE_MESSAGE32;
        } else {
          c.enControl = TP_WRITE_MESS_CONTROL;
        }
        continue;
      case TP_WRITE_MESSAGE32:
      case TP_SYSTEM_START:
      case TP_WRITE_MESS_CONTROL: {
        bool boSent = false;
        if (c.enControl == TP_WRITE_MESSAGE32)
          boSent = TpWrite(uwCh, IdP(180), true, tp.ulMessage32);
        else if (c.enControl == TP_SYSTEM_START)
          boSent = TpJob(pst->pstSgraphEntry, uwCh, SGRAPH_SYSTEM_INIT);
        else
          boSent = TpWrite(uwCh, IdS(169), false, TpMessControl(uwCh));
        if (!boSent) {
          c.enControl = TP_IDLE;
          return TP_NO_MEMORY;
        }
        c.enControl = static_cast<UNS16>(c.enControl + 1);
        return TP_OK;
      }
      case TP_WAIT_MESSAGE32:
      case TP_WAIT_SYSTEM_START:
      case TP_WAIT_MESS_CONTROL: {
        const UNS16 uwStep = c.enControl;
        const UNS16 uw = TpAnswer(uwStep == TP_WAIT_SYSTEM_START ? pst->pstSgraphEntry : pst->pstDbEntry, uwCh);
        if (uw == 2) return TP_OK;
        if (uw == 3) {
          c.enControl = TP_IDLE;
          return TP_UNEXPECTED;
        }
        if (uw == 1) {
          c.enControl = static_cast<UNS16>(uwStep - 1);
          return TP_OK;
        }
        if (uwStep == TP_WAIT_MESSAGE32) {
          c.enControl = TP_SYSTEM_START;
        } else if (uwStep == TP_WAIT_SYSTEM_START) {
          c.enControl = TP_WRITE_MESS_CONTROL;
        } else {
          PutPara(astTp[uwCh].uwEnable, 1);
          TpStatus(astTp[uwCh].uwEnabled, true);
          c.enControl = TP_RUN;
        }
        continue;
      }
      default: return TpRunOrBreak(uwCh);
    }
  }
}

// The encoder's zero pulse, emulated from the actual position: one event
// when the position leaves the revolution it was in when the probe started;
// the latched value is the revolution boundary it crossed.
UNS16 iTouchProbeZeroImpuls(ST_STM402_MODUL*, UNS16 uwCh) {
  ST_TOUCH_PROBE& tp = TP();
  ST_TOUCH_PROBE_CHANNEL& c = tp.stTouchProbeChannel[uwCh];
  const ST_TP_BITS& b = astTp[uwCh];
  const SGN32 slX = stApi.stSollIst.slXact;
  switch (c.enControl) {
    case TP_INIT: {
      const UNS16 uwHigh = static_cast<UNS16>((tp.uwId32953 >> 12) & 0xF);
      const UNS16 uwKind = uwHigh != 0 ? uwHigh : static_cast<UNS16>(tp.uwId32953 & 0xF);
      const auto slN = static_cast<SGN32>(tp.ulId116);
      // Without increments per revolution there is no revolution to leave.
      if (DthGdbTestAwgTyp(uwKind) == 0 || stApi.uwAbsEncoderTyp != 1 || (tp.uwId76 & 0x80) != 0 ||
          (tp.ulId32800 & 0x2000) != 0 || slN <= 0) {
        c.enControl = TP_IDLE;
        return TP_NO_ZERO_PULSE;
      }
      const SGN32 slB = (slX / slN) * slN;
      c.slModuloNegLimit = slX >= 0 ? slB : slB - slN;
      c.slModuloPosLimit = slX >= 0 ? slB + slN : slB;
      TpStatus(b.uwEnabled, true);
      c.enControl = TP_RUN;
      [[fallthrough]];
    }
    case TP_RUN: {
      if (slX >= c.slModuloNegLimit && slX <= c.slModuloPosLimit) return TP_OK;
      const SGN32 slL = slX < c.slModuloNegLimit ? c.slModuloNegLimit : c.slModuloPosLimit;
      if ((c.uwTouchFuncOld & TP_FUNC_POS) != 0) {
        PutPara(b.uwPos, slL);
        TpStatus(b.uwPosStored, true);
        c.uwTouchPosEdgeCnt++;
      } else if ((c.uwTouchFuncOld & TP_FUNC_NEG) != 0) {
        PutPara(b.uwNeg, slL);
        TpStatus(b.uwNegStored, true);
        c.uwTouchNegEdgeCnt++;
      }
      c.enControl = TP_IDLE;
      return TP_OK;
    }
    case TP_BREAK:
      TpStatus(b.uwEnabled | b.uwPosStored | b.uwNegStored, false);
      c.pfTpModeFunc = nullptr;
      c.enControl = TP_IDLE;
      return TP_OK;
    default: c.enControl = TP_IDLE; return TP_OK;
  }
}

// The function byte's enable and edge bits against those accepted: 0, or
// the error code of a refused function.
UNS16 TpTakeFunction(UNS16 uwCh, UNS16 uwFunc) {
  ST_TOUCH_PROBE_CHANNEL& c = TP().stTouchProbeChannel[uwCh];
  const ST_TP_BITS& b = astTp[uwCh];
  const bool boOn = (uwFunc & TP_FUNC_ON) != 0;
  const bool boWasOn = (c.uwTouchFuncOld & TP_FUNC_ON) != 0;
  if (boOn && !boWasOn) {
    // Switched on: the edges are taken again below.
    c.uwTouchFuncOld = TP_FUNC_ON;
    c.uwMessChannel = uwCh;
    switch ((uwFunc >> 2) & 0x3) {
      case 0:
        c.pfTpModeFunc = (uwFunc & TP_FUNC_CONT) != 0 ? iTouchProbeInputImpulsCont : iTouchProbeInputImpuls;
        break;
      case 1:
        if ((uwFunc & TP_FUNC_CONT) != 0) return 1;
        c.pfTpModeFunc = iTouchProbeZeroImpuls;
        c.uwTouchFuncOld |= TP_FUNC_ZERO;
        break;
      default: return 2;
    }
  } else if (!boOn && boWasOn) {
    c.uwTouchFuncOld = 0;
    c.enControl = TP_BREAK;
    return 0;
  }
  // The edges, while the probe is on.
  const UNS16 uwEdges = uwFunc & (TP_FUNC_POS | TP_FUNC_NEG);
  if (!boOn || uwEdges == (c.uwTouchFuncOld & (TP_FUNC_POS | TP_FUNC_NEG))) return 0;
  c.uwTouchFuncOld = static_cast<UNS16>(c.uwTouchFuncOld & ~(TP_FUNC_POS | TP_FUNC_NEG));
  if (uwEdges == (TP_FUNC_POS | TP_FUNC_NEG)) return 3;
  const auto uwCount = static_cast<UNS16>(GetPara(b.uwCount));
  for (const auto& [uwEdge, uwControl, uwStored] :
       {std::tuple{TP_FUNC_POS, b.uwControlPos, b.uwPosStored}, {TP_FUNC_NEG, b.uwControlNeg, b.uwNegStored}}) {
    if ((uwEdges & uwEdge) != 0) {
      c.uwMessControlNew |= uwControl;
      c.uwTouchFuncOld |= uwEdge;
      if (uwEdge == TP_FUNC_POS)
        c.uwTouchPosEdgeCntOld = uwCount;
      else
        c.uwTouchNegEdgeCntOld = uwCount;
    } else {
      c.uwMessControlNew = static_cast<UNS16>(c.uwMessControlNew & ~uwControl);
      TpStatus(uwStored, false);
    }
  }
  c.enControl = TP_INIT;
  return 0;
}

}  // namespace

void iStm250(void*) {
  ST_STM402_MODUL& m = M();
  if (!m.stModul.boModulInit) return;
  ST_TOUCH_PROBE& tp = m.stTouchProbe;
  for (UNS16 uwCh = 0; uwCh < 2; ++uwCh) {
    ST_TOUCH_PROBE_CHANNEL& c = tp.stTouchProbeChannel[uwCh];
    const auto uwFunc = static_cast<UNS16>((tp.uwTouchFunc >> (8 * uwCh)) & 0xFF);
    // A refused function is reported once; the probe waits for another one.
    if (c.uwFuncRefused == (0x100 | uwFunc)) continue;
    c.uwFuncRefused = 0;
    UNS16 uwErr = TpTakeFunction(uwCh, uwFunc);
    if (uwErr == 0 && c.pfTpModeFunc != nullptr) {
      const UNS16 uwResult = c.pfTpModeFunc(&m, uwCh);
      if (uwResult != TP_OK) uwErr = uwResult;
    }
    if (uwErr != 0) {
      // The probe stops until it is switched off and on again.
      TpError(uwErr, uwCh);
      c.pfTpModeFunc = nullptr;
      c.enControl = TP_IDLE;
      c.uwFuncRefused = static_cast<UNS16>(0x100 | uwFunc);
      return;
    }
    if ((c.uwTouchFuncOld & TP_FUNC_ZERO) != 0) continue;
    // The edge counters follow the measurement's counter.
    const auto uwCount = static_cast<UNS16>(GetPara(astTp[uwCh].uwCount));
    if ((c.uwTouchFuncOld & TP_FUNC_POS) != 0) {
      c.uwTouchPosEdgeCnt =
          static_cast<UNS16>(c.uwTouchPosEdgeCnt + static_cast<UNS16>(uwCount - c.uwTouchPosEdgeCntOld));
      c.uwTouchPosEdgeCntOld = uwCount;
    } else if ((c.uwTouchFuncOld & TP_FUNC_NEG) != 0) {
      c.uwTouchNegEdgeCnt =
          static_cast<UNS16>(c.uwTouchNegEdgeCnt + static_cast<UNS16>(uwCount - c.uwTouchNegEdgeCntOld));
      c.uwTouchNegEdgeCntOld = uwCount;
    }
  }
}

// ---- factor group (10 ms) ----

namespace {

ST_FACTOR_GROUP& F() { return stStm402Modul.stFactorGroup; }

// The position source of the main operation mode (P-0-0032 bits 14-15): 0 the motor encoder.
UNS32 PositionSource() { return (M().stTouchProbe.ulId32800 >> 14) & 3u; }

// The dimension table: a drive scaling type (value & uwMsk == uwSrt) and the
// CiA 402 dimension index it stands for, with the notation of the drive's
// preferred scaling.
struct ST_DS402LUT {
  UNS16 eWichtTyp;
  UNS08 ubDS402DimensionIndex;
  UNS16 uwMsk;
  UNS16 uwSrt;
  SGN08 sbPreferenceNotation;
};
constexpr ST_DS402LUT stDS402Lut[] = {
    {WICHT_LAGE, 0xAC, 0x3F, 0x00, 0},      {WICHT_LAGE, 0x01, 0x37, 0x01, -7},   {WICHT_LAGE, 0x41, 0x37, 0x02, -4},
    {WICHT_GESCHW, 0xA6, 0x37, 0x21, -128}, {WICHT_GESCHW, 0xA7, 0x37, 0x01, -6}, {WICHT_GESCHW, 0xA3, 0x37, 0x22, -6},
    {WICHT_GESCHW, 0xA4, 0x37, 0x02, -4},   {WICHT_BESCHL, 0xA6, 0x37, 0x01, -6}, {WICHT_BESCHL, 0xA3, 0x37, 0x02, -3},
    {WICHT_KEINE, 0, 0x37, 0, -128},
};
// The rotational acceleration (0xA3) takes its parameter scaling (bit 3) as
// the other quantities do: the type written for it converts back.
constexpr UNS08 DIM_LINEAR = 0x01, DIM_DEGREES = 0x41;
constexpr UNS32 ERR_SCALING = 203;

ST_INDEX& IndexOf(UNS16 e) {
  return e == WICHT_LAGE ? F().stPosition : e == WICHT_GESCHW ? F().stVelocity : F().stAcceleration;
}
UNS32 ScalingTypeId(UNS16 e) { return e == WICHT_LAGE ? IdS(76) : e == WICHT_GESCHW ? IdS(44) : IdS(160); }

// 0 done, 2 no matching row.
UNS16 iConvertDriveTo402FactorGroup(UNS16 uwValue, ST_INDEX* pstIndex, UNS16 eKind) {
  for (const ST_DS402LUT& r : stDS402Lut) {
    if (r.eWichtTyp != eKind || (uwValue & r.uwMsk) != r.uwSrt) continue;
    pstIndex->stIndexValue.ubDimension = pstIndex->stIndexValueOld.ubDimension = r.ubDS402DimensionIndex;
    pstIndex->bWicht_Vorzug = (uwValue & 0x8u) == 0;
    return 0;
  }
  return 2;
}
UNS16 iCheckNotationIndex(ST_INDEX* pstIndex, SGN08 sbDrive, UNS16 eKind) {
  if (!pstIndex->bWicht_Vorzug) {
    pstIndex->stIndexValue.sbNotation = pstIndex->stIndexValueOld.sbNotation = sbDrive;
    return 0;
  }
  for (const ST_DS402LUT& r : stDS402Lut) {
    if (r.eWichtTyp == WICHT_KEINE) break;
    if (r.eWichtTyp != eKind || r.ubDS402DimensionIndex != pstIndex->stIndexValueOld.ubDimension) continue;
    pstIndex->stIndexValue.sbNotation = pstIndex->stIndexValueOld.sbNotation = r.sbPreferenceNotation;
    return 0;
  }
  return 2;
}

void Prepare(UNS32 ulIdNr, UNS16 uwLen, UNS32 ulData) {
  F().ulIdNr = ulIdNr;
  F().uwDataLen = uwLen;
  F().ulData = ulData;
}

// The feed conversion q = (a x b x 10^u) / (c x 10^v) of S-0-0123 and
// 0x6092:1, exact in 64 bits; a quotient of 2^31 or more is 0x7FFFFFFF and
// reported. False when the divisor is 0 (nothing to convert).
bool FeedDivide(UNS32 a, UNS32 b, SGN32 u, UNS32 c, SGN32 v, UNS32* pulQ) {
  const UNS64 udDiv = static_cast<UNS64>(c) * POW(v);
  if (udDiv == 0) return false;
  UNS64 udNum = 0;
  const bool boOver = __builtin_mul_overflow(static_cast<UNS64>(a) * b, static_cast<UNS64>(POW(u)), &udNum);
  const UNS64 udQ = boOver ? ~0ull : udNum / udDiv;
  if (udQ >= 0x80000000ull) {
    *pulQ = 0x7FFFFFFF;
    QDX_SetError(ERR_SRC_BAV, 146, WARNING_AZ_MODUL, 0, 0, 0, 0);
  } else {
    *pulQ = static_cast<UNS32>(udQ);
  }
  return true;
}

struct ST_DS402Fkt;
typedef UNS16 (*PF_FG_CHECK)(const ST_DS402Fkt& r);
// A row of the change table: the parameters it writes, the object and its
// last accepted copy (one byte, or four with uwLen 2), its check function.
struct ST_DS402Fkt {
  UNS16 uwIDNr[2];
  UNS16 eWichtTyp;
  void* vpIndex;
  void* vpIndexOld;
  UNS16 uwLen;
  PF_FG_CHECK vpFkt;
};

// Notation rows: 1 with the write prepared, 0 nothing to write.
UNS16 CheckSGN08(const ST_DS402Fkt& r) {
  ST_INDEX& q = IndexOf(r.eWichtTyp);
  const SGN08 sb = q.stIndexValue.sbNotation;
  if (r.eWichtTyp == WICHT_LAGE && q.stIndexValueOld.ubDimension == DIM_DEGREES) {
    if (sb < -7) {
      SetError(ERR_SCALING, 0x6089, 0x608A, 0);
      q.stIndexValue.sbNotation = q.stIndexValueOld.sbNotation;
      return 0;
    }
    Prepare(IdS(79), 2, 360u * (sb < 0 ? POW(-sb) : 1u));
    return 1;
  }
  Prepare(r.uwIDNr[0], 1, static_cast<UNS32>(static_cast<SGN32>(sb)));
  return 1;
}
// Dimension rows and the polarity.
UNS16 CheckUNS08(const ST_DS402Fkt& r) {
  ST_FACTOR_GROUP& f = F();
  if (r.eWichtTyp == WICHT_KEINE) {
    const UNS08 ubChanged = static_cast<UNS08>(f.ubPolarity ^ f.ubPolarityOld);
    if (ubChanged & 0x40)
      Prepare(IdS(43), 1, (f.ubPolarity & 0x40) != 0 ? 5 : 0);
    else if (ubChanged & 0x80)
      Prepare(IdS(55), 1, (f.ubPolarity & 0x80) == 0 ? 0 : PositionSource() == 0 ? 5 : 9);
    else
      return 0;
    return 1;
  }
  ST_INDEX& q = IndexOf(r.eWichtTyp);
  for (const ST_DS402LUT& l : stDS402Lut) {
    if (l.eWichtTyp != r.eWichtTyp || l.ubDS402DimensionIndex != q.stIndexValue.ubDimension) continue;
    q.bWicht_Vorzug = q.stIndexValueOld.sbNotation == l.sbPreferenceNotation;
    Prepare(ScalingTypeId(r.eWichtTyp), 1, l.uwSrt | (q.bWicht_Vorzug ? 0u : 0x8u));
    return 1;
  }
  SetError(ERR_SCALING, 0x608A, 0x608C, 0x608E);
  q.stIndexValue.ubDimension = q.stIndexValueOld.ubDimension;
  return 0;
}
// The encoder, gear and feed rows.
UNS16 CheckArray(const ST_DS402Fkt& r) {
  ST_FACTOR_GROUP& f = F();
  switch (r.uwIDNr[0]) {
    case IdS(116):
      if (r.vpIndex == &f.ulMotorRevolutions) {
        f.ulMotorRevolutions = f.ulMotorRevolutionsOld = 1;
        return 0;
      }
      Prepare(PositionSource() != 0 ? IdS(117) : IdS(116), 2, f.ulEncoderIncrements);
      return 1;
    case IdS(121): Prepare(IdS(121), 2, f.ulMotorShaftRevolutions); return 1;
    case IdS(122): Prepare(IdS(122), 2, f.ulDrivingShaftRevolutions); return 1;
    default: break;
  }
  // The feed constant is a length: only with the linear position dimension.
  if (f.stPosition.stIndexValueOld.ubDimension != DIM_LINEAR) {
    SetError(ERR_SCALING, 0x608A, 0x608A, 0);
    f.ulFeed = f.ulFeedOld;
    return 0;
  }
  const SGN32 p =
      f.stPosition.stIndexValueOld.sbNotation;  // NOLINT(bugprone-signed-char-misuse): a signed power of ten
  UNS32 ul = 0;
  if (!FeedDivide(f.ulMotorShaftRevolutionsOld, f.ulFeed, p + 7, f.ulDrivingShaftRevolutionsOld, -7 - p, &ul)) {
    SetError(ERR_SCALING, 0x6092, 0x6091, 0);
    f.ulFeed = f.ulFeedOld;
    return 0;
  }
  Prepare(IdS(123), 2, ul);
  return 1;
}

ST_FACTOR_GROUP& rF = stStm402Modul.stFactorGroup;
const ST_DS402Fkt stDS402Fkt[12] = {
    {{IdS(78), IdS(79)},
     WICHT_LAGE,
     &rF.stPosition.stIndexValue.sbNotation,
     &rF.stPosition.stIndexValueOld.sbNotation,
     0,
     CheckSGN08},
    {{IdS(76), 0},
     WICHT_LAGE,
     &rF.stPosition.stIndexValue.ubDimension,
     &rF.stPosition.stIndexValueOld.ubDimension,
     0,
     CheckUNS08},
    {{IdS(46), 0},
     WICHT_GESCHW,
     &rF.stVelocity.stIndexValue.sbNotation,
     &rF.stVelocity.stIndexValueOld.sbNotation,
     0,
     CheckSGN08},
    {{IdS(44), 0},
     WICHT_GESCHW,
     &rF.stVelocity.stIndexValue.ubDimension,
     &rF.stVelocity.stIndexValueOld.ubDimension,
     0,
     CheckUNS08},
    {{IdS(162), 0},
     WICHT_BESCHL,
     &rF.stAcceleration.stIndexValue.sbNotation,
     &rF.stAcceleration.stIndexValueOld.sbNotation,
     0,
     CheckSGN08},
    {{IdS(160), 0},
     WICHT_BESCHL,
     &rF.stAcceleration.stIndexValue.ubDimension,
     &rF.stAcceleration.stIndexValueOld.ubDimension,
     0,
     CheckUNS08},
    {{IdS(116), IdS(117)}, WICHT_KEINE, &rF.ulEncoderIncrements, &rF.ulEncoderIncrementsOld, 2, CheckArray},
    {{IdS(121), 0}, WICHT_KEINE, &rF.ulMotorShaftRevolutions, &rF.ulMotorShaftRevolutionsOld, 2, CheckArray},
    {{IdS(122), 0}, WICHT_KEINE, &rF.ulDrivingShaftRevolutions, &rF.ulDrivingShaftRevolutionsOld, 2, CheckArray},
    {{IdS(123), 0}, WICHT_KEINE, &rF.ulFeed, &rF.ulFeedOld, 2, CheckArray},
    {{IdS(43), IdS(55)}, WICHT_KEINE, &rF.ubPolarity, &rF.ubPolarityOld, 0, CheckUNS08},
    {{IdS(116), 0}, WICHT_KEINE, &rF.ulMotorRevolutions, &rF.ulMotorRevolutionsOld, 2, CheckArray},
};

bool Differs(const ST_DS402Fkt& r) { return std::memcmp(r.vpIndex, r.vpIndexOld, r.uwLen == 2 ? 4 : 1) != 0; }

// After a write: the first row that writes the parameter takes the object
// as its accepted copy (the polarity only the bit of the parameter).
void TakeOld(UNS32 ulIdNr) {
  ST_FACTOR_GROUP& f = F();
  for (const ST_DS402Fkt& r : stDS402Fkt) {
    if (r.uwIDNr[0] != ulIdNr && r.uwIDNr[1] != ulIdNr) continue;
    if (ulIdNr == IdS(43) || ulIdNr == IdS(55)) {
      const UNS08 ubBit = ulIdNr == IdS(43) ? 0x40 : 0x80;
      f.ubPolarityOld = static_cast<UNS08>((f.ubPolarityOld & ~ubBit) | (f.ubPolarity & ubBit));
    } else {
      std::memcpy(r.vpIndexOld, r.vpIndex, r.uwLen == 2 ? 4 : 1);
    }
    return;
  }
}

// A notation and its dimension go as a pair: the partner row of a written
// parameter, or none.
const ST_DS402Fkt* Partner(UNS32 ulIdNr) {
  switch (ulIdNr) {
    case IdS(78):
    case IdS(79): return &stDS402Fkt[1];
    case IdS(76): return &stDS402Fkt[0];
    case IdS(46): return &stDS402Fkt[3];
    case IdS(44): return &stDS402Fkt[2];
    case IdS(162): return &stDS402Fkt[5];
    case IdS(160): return &stDS402Fkt[4];
    default: return nullptr;
  }
}

// Drive parameters into the objects (Update). False: the value is refused.
bool FactorUpdate(UNS32 ulIdNr, UNS32 ul) {
  ST_FACTOR_GROUP& f = F();
  switch (ulIdNr) {
    case IdS(43):
    case IdS(55): {
      // Only this parameter's bit: a change of the other one may still wait to be written.
      const UNS08 ubBit = ulIdNr == IdS(43) ? 0x40 : 0x80;
      f.ubPolarity = static_cast<UNS08>((f.ubPolarity & ~ubBit) | ((ul & 1u) != 0 ? ubBit : 0));
      f.ubPolarityOld = static_cast<UNS08>((f.ubPolarityOld & ~ubBit) | (f.ubPolarity & ubBit));
      return true;
    }
    case IdS(44):
      if (iConvertDriveTo402FactorGroup(static_cast<UNS16>(ul), &f.stVelocity, WICHT_GESCHW) == 0) return true;
      SetError(ERR_SCALING, 0x608C);
      return false;
    case IdS(76):
      if (iConvertDriveTo402FactorGroup(static_cast<UNS16>(ul), &f.stPosition, WICHT_LAGE) == 0) return true;
      SetError(ERR_SCALING, 0x608A);
      return false;
    case IdS(160):
      if (iConvertDriveTo402FactorGroup(static_cast<UNS16>(ul), &f.stAcceleration, WICHT_BESCHL) == 0) return true;
      SetError(ERR_SCALING, 0x608E);
      return false;
    case IdS(46): f.sbID46 = static_cast<SGN08>(ul); return true;
    case IdS(78): f.sbID78 = static_cast<SGN08>(ul); return true;
    case IdS(162): f.sbID162 = static_cast<SGN08>(ul); return true;
    case IdS(79): {
      if (360u / GGT(ul, 360u) != 1u) {
        SetError(ERR_SCALING, 0x6089, 0x608A);
        return false;
      }
      SGN08 k = 0;
      for (UNS64 udLim = 360; udLim < ul; udLim *= 10) ++k;
      f.sbID79 = static_cast<SGN08>(-k);
      return true;
    }
    case IdS(116): f.ulEncoderIncrIntern = ul; return true;
    case IdS(117): f.ulEncoderIncrExtern = ul; return true;
    case IdS(121): f.ulMotorShaftRevolutions = f.ulMotorShaftRevolutionsOld = ul; return true;
    case IdS(122): f.ulDrivingShaftRevolutions = f.ulDrivingShaftRevolutionsOld = ul; return true;
    case IdS(123): {
      if (f.stPosition.stIndexValueOld.ubDimension != DIM_LINEAR) return true;
      const SGN32 p =
          f.stPosition.stIndexValueOld.sbNotation;  // NOLINT(bugprone-signed-char-misuse): a signed power of ten
      UNS32 ulFeed = 0;
      if (!FeedDivide(f.ulDrivingShaftRevolutionsOld, ul, -7 - p, f.ulMotorShaftRevolutionsOld, p + 7, &ulFeed)) {
        SetError(ERR_SCALING, 0x6092, 0x6091, 0);
        return true;
      }
      f.ulFeed = f.ulFeedOld = ulFeed;
      return true;
    }
    default: return true;
  }
}

// After every update: the encoder increments of the position source and
// the notations of the preferred scalings. False when one does not fit.
bool FactorAfterUpdate() {
  ST_FACTOR_GROUP& f = F();
  // While a notation and its dimension are being written, the drive's values
  // are half old: the objects keep what the master asked for until the pair
  // is through (the next update brings them in line).
  if (f.uwZustand0 != 0) return true;
  if (M().stTouchProbe.ulId32800 != 0) {
    const UNS32 ulSrc = PositionSource();
    const UNS32 ulIncr = ulSrc == 0 && f.ulEncoderIncrIntern != 0   ? f.ulEncoderIncrIntern
                         : ulSrc == 1 && f.ulEncoderIncrExtern != 0 ? f.ulEncoderIncrExtern
                                                                    : 0;
    if (ulIncr != 0) {
      f.ulEncoderIncrements = f.ulEncoderIncrementsOld = ulIncr;
      f.ulMotorRevolutions = 1;
    }
  }
  if (f.stAcceleration.stIndexValue.ubDimension != 0 &&
      iCheckNotationIndex(&f.stAcceleration, f.sbID162, WICHT_BESCHL) != 0) {
    SetError(ERR_SCALING, 0x608E);
    return false;
  }
  if (f.stPosition.stIndexValue.ubDimension != 0 &&
      iCheckNotationIndex(&f.stPosition, f.stPosition.stIndexValueOld.ubDimension == DIM_DEGREES ? f.sbID79 : f.sbID78,
                          WICHT_LAGE) != 0) {
    SetError(ERR_SCALING, 0x608A);
    return false;
  }
  if (f.stVelocity.stIndexValue.ubDimension != 0 && iCheckNotationIndex(&f.stVelocity, f.sbID46, WICHT_GESCHW) != 0) {
    SetError(ERR_SCALING, 0x608C);
    return false;
  }
  return true;
}

}  // namespace

// One change of the factor group's objects at a time into its drive
// parameter; a notation and its dimension are written as a pair.
void iStm10ms(void*) {
  ST_FACTOR_GROUP& f = F();
  if (!M().stModul.boModulInit || f.pQueueFactor == nullptr) return;
  switch (f.uwZustand0) {
    case 0:
      for (const ST_DS402Fkt& r : stDS402Fkt) {
        if (Differs(r) && r.vpFkt(r) != 0) {
          f.uwZustand0 = 1;
          break;
        }
      }
      break;
    case 1:
    case 3: {
      if (WriteElement(f.ulIdNr, f.uwDataLen, static_cast<SGN32>(f.ulData), &f.ubWriteStep, f.pQueueFactor) == 2)
        return;
      TakeOld(f.ulIdNr);
      if (f.uwZustand0 == 3) {
        f.uwZustand0 = 0;
        break;
      }
      f.uwZustand0 = 2;
      break;
    }
    case 2: {
      const ST_DS402Fkt* pr = Partner(f.ulIdNr);
      f.uwZustand0 = pr != nullptr && pr->vpFkt(*pr) != 0 ? 3 : 0;
      break;
    }
    default: f.uwZustand0 = 0; break;
  }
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
