/*
 * Changes the drive's operation mode on request and, in the expanded mode, turns cyclic setpoints
 * into positioning jobs for the CommandServer. The module's task serves Init, parameter updates,
 * halt and the mode change, while iScpf1ms runs in the 1 ms time slot and calls whatever functions
 * are registered in stScpfExpandMode. Entering the expanded mode registers three of them, which
 * scale the setpoints, step the positioning sequence and build the status word. Task and time slot
 * share stScpf, so the order in which its fields are written matters. Init must first have bound
 * the drive values and created the answer queue.
 */
#include "Global/Kommunikation/Profile/ScProfile.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Standard/Divide.h"
#include "common/ErrorSources.h"
#include "common/SpiLink.h"

namespace sysfw {

ST_SCPF stScpf;

namespace {

constexpr UNS32 ID_ACTIVE_TARGET = IdS(430);
constexpr UNS32 ID_IPO_PHASE = 40038;
constexpr UNS32 ID_XS_INT = 40008;
constexpr UNS32 CODE_SBM = 33029;
constexpr UNS32 CODE_QRF = 33031;

// Error infos of source 141, code 39.
constexpr UNS32 SCPF_ERR_CODE = 39;
constexpr UNS32 INFO_EXP_MODE = 1, INFO_SEQUENCE = 2, INFO_CHANGE_WHILE_POSITIONING = 3, INFO_MODE_NEVER_RAN = 4;
// Reasons of a positioning sequence error.
constexpr UNS32 REASON_STATE = 0, REASON_NO_BLOCK = 1, REASON_ANSWER = 2;
// Division warning and refused change (source 13, code 150).
constexpr UNS32 DIV_ERR_CODE = 150;

ST_SCPF& P() { return stScpf; }
UNS32 MyBox() { return QDX_BoxToClient(P().stModul.pstMyEntry->pvMessageBox); }
UNS32 NrOf(const ST_MODUL_DIRECTORY_ENTRY* pst) { return pst != nullptr ? pst->ulModulNumber : 0xFFFFFFFFu; }

// Tags mark the request in flight; 0 is skipped, so 65535 is followed by 1.
UNS16 NextTag() {
  P().uwTag = static_cast<UNS16>(P().uwTag + 1);
  if (P().uwTag == 0) P().uwTag = 1;
  return P().uwTag;
}

// Type 1 is read as a 16-bit value with its sign extended, any other type as 32 bits. An unbound
// value reads as 0.
SGN32 ReadBinding32(const ST_SCPF_BINDING& b) {
  if (b.pvAdresse == nullptr) return 0;
  if (b.uwTyp == 1) return *static_cast<const SGN16*>(b.pvAdresse);
  return *static_cast<const SGN32*>(b.pvAdresse);
}
// ulBitNr is applied as a mask and not as a bit position: 4 tests bit 2. An unbound bit reads as
// false, which keeps the positioning sequence from starting.
bool BitSet(const ST_SCPF_BINDING& b) {
  if (b.pvAdresse == nullptr) return false;
  const UNS32 ul = b.uwTyp == 1 ? *static_cast<const UNS16*>(b.pvAdresse) : *static_cast<const UNS32*>(b.pvAdresse);
  return (ul & b.ulBitNr) != 0;
}

SGN32 Saturate(SGN64 sd) {
  if (sd > 0x7FFFFFFF) return 0x7FFFFFFF;
  // Written as a subtraction because the literal 0x80000000 is unsigned, and its negation would
  // not be negative.
  if (sd < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return static_cast<SGN32>(sd);
}

// value × ulMul + slRest divided by ulDiv (64-bit product); false on
// overflow (the values then stay), else the quotient and the remainder.
bool MulDiv(SGN32 slValue, const ST_SCALING& s, SGN32 slRest, SGN32* pslQ, SGN32* pslRest) {
  // The 64-bit sum is split into halves for DIVIDE, which works in place: afterwards the low half
  // holds the quotient and the divisor variable the remainder. With value 10, multiplier 1, rest 0
  // and divisor 3 the results are 3 and 1.
  const SGN64 sd = static_cast<SGN64>(slValue) * static_cast<SGN64>(s.ulMul) + slRest;
  SGN32 slHigh = static_cast<SGN32>(sd >> 32);
  UNS32 ulLow = static_cast<UNS32>(sd);
  SGN32 slDiv = static_cast<SGN32>(s.ulDiv);
  if (DIVIDE(&slHigh, &ulLow, &slDiv) != 0) return false;
  *pslQ = static_cast<SGN32>(ulLow);
  *pslRest = slDiv;
  return true;
}
// A division overflow latches the warning, reported once.
void DivOverflow() {
  // While this flag is set, iScScalSetpoints keeps the last scaled target and EnterExpandedMode
  // refuses the mode.
  stApi.boDivWarnSollIst = 1;
  // The overflow can recur every millisecond, so the latch keeps the warning from being filed each
  // time.
  if (!P().boDivWarnLatched) {
    P().boDivWarnLatched = 1;
    QDX_SetError(ERR_SRC_BAV, DIV_ERR_CODE, WARNING_AZ_MODUL, 1, 0, 0, 0);
  }
}

// value × ulMul, slOffset added to a negative product, shifted right by ulDiv bits.
SGN32 MulShift(SGN32 slValue, const ST_SCALING& s) {
  SGN64 sd = static_cast<SGN64>(slValue) * static_cast<SGN64>(s.ulMul);
  // The right shift rounds towards minus infinity, which the offset corrects: -3 shifted by 1
  // gives -2, but with an offset of 1 it gives -1.
  if (sd < 0) sd += s.slOffset;
  // The mask keeps the shift count within 0 to 63, as a 64-bit value may not be shifted further.
  return Saturate(sd >> (s.ulDiv & 63));
}

// ---- requests ----

bool AskSys(SGN16 swJob, UNS32 ulLen) {
  // Each call takes a new tag, so an answer to an earlier request no longer matches in
  // ChangeOperationMode.
  auto* p = QDX_NewRequest<ST_MESSAGE_SYST>(P().pstSysEntry, MyBox(), ulLen, swJob);
  if (p == nullptr) return false;
  p->stKopf.uwFlowControl = NextTag();
  // The mode comes from the shared uwBa, which must be set before the call; a repeat after a busy
  // answer therefore sends the same mode.
  if (swJob == SYS_CHANGE_OPERATION_MODE) p->unData.stOperationMode = {P().uwBa, 0};
  return QDX_PostRequest(P().pstSysEntry, p);
}

// Positioning answers go to a queue of their own, because the 1 ms function collects them and not
// the module's task.
UNS32 EmBox() { return QDX_BoxToClient(P().stScpfExpandMode.pQueueExpandMode); }

// The positioning job: speed by the override, the target, the ramps.
bool SendPosition(ST_SCPF& s) {
  auto* p = QDX_NewRequest<ST_MESSAGE_CMD1>(s.pstCmdEntry, EmBox(), 28, CMD_POSITION_ABSOLUT);
  if (p == nullptr) return false;
  ST_CMD_POSITION& c = p->unData.stCmdPosition;
  c.slSpeed = ScpfSpeed(s.slPositionVelocity, s.uwFeedRateOverride);
  c.slEndPosition = s.slTargetPosition;
  // Widened before the negation, so that -2147483648 becomes 2147483648, which still fits the
  // unsigned field.
  const SGN64 sdAcc = s.slPositionAcceleration < 0 ? -static_cast<SGN64>(s.slPositionAcceleration)
                                                   : static_cast<SGN64>(s.slPositionAcceleration);
  c.ulAcc = static_cast<UNS32>(sdAcc);
  c.slDec = s.slPositionDeceleration;
  c.ulJerk = s.ulPositionJerkIpo;
  // Copied before the post, since the block belongs to the receiver afterwards.
  const ST_CMD_POSITION stSent = c;
  if (!QDX_PostRequest(s.pstCmdEntry, p)) return false;
  s.stLastPosition = stSent;
  s.ulPositionsSent++;
  // These copies are updated only after a successful post. The waiting state compares them with
  // the current values, and without the update it would send the job again every millisecond.
  s.slPositionVelocityOld = s.slPositionVelocity;
  s.uwFeedRateOverrideOld = s.uwFeedRateOverride;
  // The active target is kept in the master's units, as it is compared with the unscaled setpoint
  // and returned by iScReadIdFunc.
  s.slActiveTargetPosition = s.slTargetPositionOld;
  return true;
}
bool SendAbort(ST_SCPF& s) {
  auto* p = QDX_NewRequest<ST_MESSAGE_CMD1>(s.pstCmdEntry, EmBox(), MODUL_JOB_LEN, CMD_ABORT);
  if (p == nullptr || !QDX_PostRequest(s.pstCmdEntry, p)) return false;
  s.ulAbortsSent++;
  return true;
}

// The state is reported before it is set back to START; the other way round the report would lose
// where the sequence failed.
void SequenceError(ST_SCPF& s, UNS32 ulReason) {
  QDX_SetError(ERR_SRC_BUS, SCPF_ERR_CODE, ERR_CLASS_BUS_ERROR, INFO_SEQUENCE, ulReason, s.stScpfExpandMode.enZustandEm,
               0);
  s.stScpfExpandMode.enZustandEm = EN_SCPF_EM_START;
}

// ---- jobs ----

SGN16 JobEnd(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  // Frees the request and puts the code into the answer if there is one. Any code other than 0
  // ends the job as an error, positive ones included.
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// Only sets the flag. The 1 ms sequence reads it: a positioning under way is aborted at its next
// step, and START begins none while it is set.
SGN16 SetHaltMode(ST_MODUL_DATA* pstModul) {
  P().boHalt = 1;
  return JobEnd(pstModul, 0);
}
// Positioning begins again from START once the setpoint differs from the active target.
SGN16 ClrHaltMode(ST_MODUL_DATA* pstModul) {
  P().boHalt = 0;
  return JobEnd(pstModul, 0);
}

SGN16 ModeEnd(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  P().swLastModeResult = swCode;
  return JobEnd(pstModul, swCode);
}

// The expanded mode entered: the active target from the internal position
// setpoint in the master's units, the three mode functions registered.
SGN16 EnterExpandedMode(ST_MODUL_DATA* pstModul) {
  ST_SCPF& s = P();
  // A division overflow that is still latched refuses the mode, because the scaled target could
  // not be trusted to follow the setpoint.
  if (stApi.boDivWarnSollIst) {
    QDX_SetError(ERR_SRC_BAV, DIV_ERR_CODE, ERROR_AZ_MODUL, 1, 0, 0, 0);
    return ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
  }
  SGN32 slX = ReadBinding32(s.stXsInt);
  const ST_SCALING& sc = stApi.stScaling[EN_SCAL_POSITION_IST];
  if (sc.boScaling) {
    SGN32 slRest = 0;
    // On overflow slX keeps its unscaled value, since MulDiv writes its results only on success.
    if (!MulDiv(slX, sc, 0, &slX, &slRest)) DivOverflow();
  }
  // Starting from the present setpoint means that a master target equal to it causes no movement;
  // the first different target does.
  s.slActiveTargetPosition = slX;
  ST_SCPF_EXPAND_MODE& e = s.stScpfExpandMode;
  e.enZustandEm = EN_SCPF_EM_START;
  // The order counts: the sequence uses the setpoints scaled in the same millisecond, and the
  // status word comes last to show the sequence's result.
  e.stScpfModeFunction[0] = {iScScalSetpoints, &s};
  e.stScpfModeFunction[1] = {iScExpandIpoMode, &s};
  e.stScpfModeFunction[2] = {iScGetProzessStatus, &s};
  // The count is written after the entries, because the 1 ms slot calls as many functions as it
  // says.
  e.uwFuncCount = 3;
  // Bit 0 is also set when a positioning has ended, so the mode begins as if the active target had
  // been reached.
  s.uwPositionStatus |= 1;
  return ModeEnd(pstModul, 0);
}

// Runs in three states: 0 checks the wanted mode and leaves the expanded mode, 2 waits for
// SystemCommand to accept the change, 4 polls the status bits until the mode runs. Each exit goes
// through ModeEnd, which keeps the result in swLastModeResult.
SGN16 ChangeOperationMode(ST_MODUL_DATA* pstModul) {
  ST_SCPF& s = P();
  ST_SCPF_EXPAND_MODE& e = s.stScpfExpandMode;
  if (pstModul->uwZustand1 == 0) {
    // Read before the request is freed; later states find only answers in pstMessageIn.
    const UNS16 uwBa = reinterpret_cast<const ST_MESSAGE_SCPF*>(pstModul->pstMessageIn)->stChangeOperationMode.uwBa;
    QDX_FreeMessage(&pstModul->pstMessageIn);
    if (s.boExpandedOpMode) {
      // Outside START a positioning or abort still awaits its answer, and nobody would collect it
      // once the 1 ms functions are gone.
      if (e.enZustandEm != EN_SCPF_EM_START) {
        QDX_SetError(ERR_SRC_BUS, SCPF_ERR_CODE, ERR_CLASS_BUS_ERROR, INFO_CHANGE_WHILE_POSITIONING, 0, 0, 0);
        return ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
      }
      for (SGN32& sl : s.slResteMulDiv) sl = 0;
      // A count of 0 stops the 1 ms functions.
      e.uwFuncCount = 0;
      s.boExpandedOpMode = 0;
    }
    // Checked before the index is used, as ulQdxBa is filled for the indices 0 to 7.
    if (uwBa >= 8) return ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
    // Bits 24 to 27 choose the variant: 0x01000000 gives 1, the expanded mode, and 0x02000000
    // gives 2, which is refused.
    const UNS32 ulExp = (s.ulQdxBa[uwBa] >> 24) & 0xF;
    if (ulExp > 1) {
      QDX_SetError(ERR_SRC_BUS, SCPF_ERR_CODE, ERR_CLASS_BUS_ERROR, INFO_EXP_MODE, 0, 0, 0);
      return ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
    }
    s.boExpandedOpMode = ulExp == 1 ? 1 : 0;
    // CMD_SWG stays cleared during the change and is set again when SystemCommand has accepted the
    // new mode.
    QDX_ClrControlBits(CMD_SWG);
    s.uwBa = uwBa;
    pstModul->uwZustand1 = 2;
    return AskSys(SYS_CHANGE_OPERATION_MODE, 12) ? MODUL_STEP_BUSY : ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
  }
  ST_MESSAGE_DEFAULT* pstIn = pstModul->pstMessageIn;
  if (pstIn == nullptr) return MODUL_STEP_BUSY;
  // Only the answer to the request in flight moves the change on.
  if (EtcTagOf(pstIn) != s.uwTag) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return MODUL_STEP_BUSY;
  }
  const SGN16 sw = pstIn->stJob.swAttribut;
  const bool boFromSys = pstIn->stKopf.ulServerModul == NrOf(s.pstSysEntry);
  // Picked out before the message is freed, though only state 4 uses it.
  const UNS32 ulBits = reinterpret_cast<const ST_MESSAGE_SYST*>(pstIn)->unData.stStatusBits.ulStatusBits;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (!boFromSys) return ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
  if (pstModul->uwZustand1 == 2) {
    if (sw == MODUL_BESETZT) {
      OSTimeDly(1);  // asked again a tick later
      return AskSys(SYS_CHANGE_OPERATION_MODE, 12) ? MODUL_STEP_BUSY : ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
    }
    if (sw < 0) return ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
    QDX_SetControlBits(CMD_SWG);
    // The time limit for the mode to run counts from here, not from the request for the change.
    s.ulStartTime = QDX_GetTimeUs();
    pstModul->uwZustand1 = 4;
    return AskSys(SYS_GET_STATUS_BITS, MODUL_JOB_LEN) ? MODUL_STEP_BUSY : ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
  }
  // State 4: the drive's state word asked until it shows the mode runs,
  // at most a second (the control word stays unserved meanwhile).
  if (sw == 0 && (ulBits & Q_SWG) != 0) {
    if (s.boExpandedOpMode) return EnterExpandedMode(pstModul);
    return ModeEnd(pstModul, 0);
  }
  if (QDX_ElapsedUs(s.ulStartTime, QDX_GetTimeUs()) >= SCPF_MODE_CHANGE_LIMIT_US) {
    QDX_SetError(ERR_SRC_BUS, SCPF_ERR_CODE, ERR_CLASS_BUS_ERROR, INFO_MODE_NEVER_RAN, 0, 0, 0);
    return ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
  }
  OSTimeDly(1);  // polled once a tick
  return AskSys(SYS_GET_STATUS_BITS, MODUL_JOB_LEN) ? MODUL_STEP_BUSY : ModeEnd(pstModul, MODUL_AUFTRAG_ERR);
}

// ---- Init ----

constexpr UNS16 INIT_REQUESTS = 5;

// Request 0 registers iScReadIdFunc for the active target; requests 1 to 4 fetch the addresses of
// the drive values that Init binds. Each call takes a new tag, including a repeat of the same
// request.
bool AskInit(UNS16 i) {
  ST_SCPF& s = P();
  ST_MESSAGE_DTH* p = EtcNewDthRequest(s.pstDbEntry, MyBox(), NextTag(), i == 0 ? DTH_SET_FCT_POINTER : DTH_GET_ADDRESS,
                                       i == 0 ? 24 : 16);
  if (p == nullptr) return false;
  switch (i) {
    case 0: p->unDth.stSetFctPointer = {0, 0, {ID_ACTIVE_TARGET}, nullptr, iScReadIdFunc}; break;
    case 1: p->unDth.stGetAddress = {0, 0, {ID_IPO_PHASE}}; break;
    case 2: p->unDth.stGetAddress = {0, 0, {ID_XS_INT}}; break;
    case 3: p->unDth.stGetAddress = {0, 1, {CODE_SBM}}; break;
    default: p->unDth.stGetAddress = {0, 1, {CODE_QRF}}; break;
  }
  return EtcPost(s.pstDbEntry, p);
}

SGN16 InitFinish(ST_MODUL_DATA* pstModul) {
  ST_SCPF& s = P();
  ST_SCPF_EXPAND_MODE& e = s.stScpfExpandMode;
  // Queue and time slot are set up only if they do not exist yet, so a repeated Init does not make
  // iScpf1ms run twice per millisecond.
  if (e.pQueueExpandMode == nullptr) e.pQueueExpandMode = OSQCreate(e.QueueExpandMode, 2);
  if (e.pQueueExpandMode == nullptr) return JobEnd(pstModul, MODUL_AUFTRAG_ERR);
  if (!s.boSlotOn) {
    if (iRegisterTimeSlotFunc(iScpf1ms, &stScpf, EN_TS_1ms) != 0) return JobEnd(pstModul, MODUL_AUFTRAG_ERR);
    s.boSlotOn = 1;
  }
  // 10000 leaves the velocity unchanged in ScpfSpeed, and equal copies keep the sequence from
  // seeing a changed override.
  s.uwFeedRateOverride = s.uwFeedRateOverrideOld = 10000;
  pstModul->boModulInit = 1;
  return JobEnd(pstModul, 0);
}

// Sends one DataBase request at a time and moves on with its answer; uwInitRow names the request
// in flight and so the binding its answer fills.
SGN16 Init(ST_MODUL_DATA* pstModul) {
  ST_SCPF& s = P();
  if (pstModul->uwZustand1 == 0) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    ST_MODUL_DIRECTORY* pstDir = pstModul->pstModulDir;
    s.pstDbEntry = QDX_GetModulDirEntry(pstDir, "DataBase");
    s.pstCmdEntry = QDX_GetModulDirEntry(pstDir, "CommandServer");
    s.pstSysEntry = QDX_GetModulDirEntry(pstDir, "SystemCommand");
    if (s.pstDbEntry == nullptr || s.pstCmdEntry == nullptr || s.pstSysEntry == nullptr)
      return JobEnd(pstModul, MODUL_NO_ENTRY);
    s.uwInitRow = 0;
    pstModul->uwZustand1 = 1;
    return AskInit(0) ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_AUFTRAG_ERR);
  }
  ST_MESSAGE_DEFAULT* pstIn = pstModul->pstMessageIn;
  if (pstIn == nullptr) return MODUL_STEP_BUSY;
  // A message from another module or with an old tag is dropped and the wait goes on.
  if (EtcTagOf(pstIn) != s.uwTag || pstIn->stKopf.ulServerModul != NrOf(s.pstDbEntry)) {
    QDX_FreeMessage(&pstModul->pstMessageIn);
    return MODUL_STEP_BUSY;
  }
  const SGN16 sw = pstIn->stJob.swAttribut;
  // Copied as a whole, because the message is freed before the address is used.
  const ST_GET_ADDRESS_RET a = reinterpret_cast<const ST_MESSAGE_DTH*>(pstIn)->unDth.stGetAddressRet;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (sw == MODUL_BESETZT) {
    OSTimeDly(1);
    return AskInit(s.uwInitRow) ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_AUFTRAG_ERR);
  }
  // A variant without the positioning parameters has no S-0-0430: the
  // expanded mode then has no active target to show, the rest works.
  const bool boNoActiveTarget = s.uwInitRow == 0 && sw == DthAnswerCode(DTH_ACC_UNKNOWN);
  if (sw < 0 && !boNoActiveTarget) return JobEnd(pstModul, MODUL_AUFTRAG_ERR);
  // Rows 1 and 2 are read as whole values by ReadBinding32, so their mask is not used; rows 3 and
  // 4 keep the mask for BitSet.
  switch (s.uwInitRow) {
    case 1: s.stIpoPhase = {a.pvAddress, a.uwLen, 1}; break;
    case 2: s.stXsInt = {a.pvAddress, a.uwLen, 1}; break;
    case 3: s.stSbm = {a.pvAddress, a.uwLen, a.ulBitNr}; break;
    case 4: s.stQrf = {a.pvAddress, a.uwLen, a.ulBitNr}; break;
    default: break;
  }
  if (++s.uwInitRow < INIT_REQUESTS)
    return AskInit(s.uwInitRow) ? MODUL_STEP_BUSY : JobEnd(pstModul, MODUL_AUFTRAG_ERR);
  return InitFinish(pstModul);
}

// Stores the eight mode parameters by their distance from the first: IdP(35) goes to index 3.
// ChangeOperationMode reads them at its next run, so an update does not alter a mode already
// entered.
SGN16 Update(ST_MODUL_DATA* pstModul) {
  const ST_MODUL_UPDATE& u = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstModul->pstMessageIn)->stUpdate;
  const UNS32 ulNr = u.unParameterNr;
  if (ulNr >= IdP(32) && ulNr <= IdP(39)) {
    P().ulQdxBa[ulNr - IdP(32)] = u.unData.ulData;
    return JobEnd(pstModul, 0);
  }
  return JobEnd(pstModul, MODUL_DEFAULT);
}

// Kept at file scope because the directory entry holds pointers to both tables after FirstCall has
// returned.
ST_MODUL_PARA_OUT stParameterOut;
ST_MODUL_PARA_IN stParameterIn;

// Publishes the module's parameter tables in its directory entry. In the rows the second value is
// 1 for the 16-bit fields and 2 for the 32-bit ones.
void FirstCall(ST_MODUL_DATA* pstModul) {
  ST_SCPF& s = P();
  ST_SOLLIST& si = stApi.stSollIst;
  stParameterOut = {};
  const ST_MODUL_PARA astRows[] = {
      {{IdS(108)}, 1, 0, &s.uwFeedRateOverride},
      {{IdS(193)}, 2, 0, &si.slPositionJerk},
      {{IdS(258)}, 2, 0, &si.slTargetPosition},
      {{IdS(259)}, 2, 0, &si.slPositionVelocity},
      {{IdS(260)}, 2, 0, &si.slPositionAcceleration},
      {{IdS(359)}, 2, 0, &si.slPositionDeceleration},
      {{IdS(393)}, 1, 0, &s.uwCommandValueMode},
      {{IdS(417)}, 2, 0, &s.ulPositionVelocityTresholdModuloMode},
      {{IdS(418)}, 2, 0, &s.ulTargetPositionWindowModuloMode},
      {{IdS(437)}, 1, 0, &s.uwPositionStatus},
  };
  // Stops the build if a row is added without adjusting the loop and the count below.
  static_assert(sizeof astRows / sizeof astRows[0] == 10);
  for (UNS16 i = 0; i < 10; i++) stParameterOut.stModulPara[0][i] = astRows[i];
  stParameterOut.uwCnt = 10;
  pstModul->pstMyEntry->pstParameterOut = &stParameterOut;
  // Must name the same parameters that Update accepts.
  for (UNS16 i = 0; i < 8; i++) stParameterIn.ulParameterNr[0][i] = IdP(32 + i);
  stParameterIn.uwCnt = 8;
  pstModul->pstMyEntry->pstParameterIn = &stParameterIn;
}

constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_INIT, Init},
    {MODUL_UPDATE, Update},
    {SCPF_SET_HALT, SetHaltMode},
    {SCPF_CLR_HALT, ClrHaltMode},
    {SCPF_CHANGE_OPERATION_MODE, ChangeOperationMode},
};
// A halt that comes while a mode change runs is served after it.
ST_MODUL_WAITING stWaiting;

}  // namespace

void QDX_ScProfile(void* pvModulDir) {
  static const ST_MODUL_DEF stDef = {"ScProfile", sizeof(ST_MESSAGE_SCPF), nullptr, 0, astJobs, 5, FirstCall, nullptr,
                                     &stWaiting};
  QDX_ModulSkeleton(pvModulDir, &stScpf.stModul, stDef);
}

void iScpf1ms(void* pvArg) {
  auto* pst = static_cast<ST_SCPF*>(pvArg);
  const ST_SCPF_EXPAND_MODE& e = pst->stScpfExpandMode;
  // The second condition limits the walk to four entries whatever the count says.
  for (UNS16 i = 0; i < e.uwFuncCount && i < 4; i++) {
    const ST_SCPF_MODE_FUNCTION& f = e.stScpfModeFunction[i];
    if (f.pfFunc != nullptr) f.pfFunc(f.pvArg);
  }
}

// Returns 2 for missing pointers or another parameter, else 0 with the active target in the
// master's units.
SGN16 iScReadIdFunc(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || pvData == nullptr || punNr->ulIdNr != ID_ACTIVE_TARGET) return 2;
  static_cast<UN_DTH_DATUM*>(pvData)->slData = stScpf.slActiveTargetPosition;
  return 0;
}

// Divides the magnitudes and limits the result to 4 to 255: 1000 by 10 gives 100, 10 by 5 gives 4
// instead of 2, and 10000 by 10 gives 255.
UNS32 ScpfJerkIpo(SGN32 slAcc, SGN32 slJerk) {
  const SGN64 sdAcc = slAcc < 0 ? -static_cast<SGN64>(slAcc) : slAcc;
  const SGN64 sdJerk = slJerk < 0 ? -static_cast<SGN64>(slJerk) : slJerk;
  // A jerk of 0 is no jerk limit.
  if (sdJerk == 0) return 4;
  const SGN64 sd = sdAcc / sdJerk;
  if (sd < 4) return 4;
  if (sd > 255) return 255;
  return static_cast<UNS32>(sd);
}

// Works on the magnitude, with the override in steps of 0.01 percent: -2000 at 5000 gives 1000,
// and at 15000 gives 3000. Results beyond the 32-bit range are held at the maximum.
SGN32 ScpfSpeed(SGN32 slVelocity, UNS16 uwOverride) {
  SGN64 sd = slVelocity < 0 ? -static_cast<SGN64>(slVelocity) : slVelocity;
  if (sd > 0x7FFFFFFF) sd = 0x7FFFFFFF;
  if (uwOverride != 10000) sd = sd * uwOverride / 10000;
  return sd > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<SGN32>(sd);
}

void iScScalSetpoints(ST_SCPF* pst) {
  ST_SCPF& s = *pst;
  const ST_SOLLIST& si = stApi.stSollIst;
  // The unscaled target is kept as well, because the sequence detects a new target in the master's
  // units.
  s.slTargetPositionOld = si.slTargetPosition;
  const ST_SCALING& sp = stApi.stScaling[EN_SCAL_POSITION_SOLL];
  if (sp.boScaling) {
    SGN32 slQ = 0, slRest = 0;
    if (!stApi.boDivWarnSollIst) {
      // The target is an absolute position taken once per job: scaled on
      // its own, so that a constant target gives the same drive target
      // every millisecond (a carried remainder would make 10/3 give 3, 3, 4).
      if (MulDiv(si.slTargetPosition, sp, 0, &slQ, &slRest)) {
        s.slResteMulDiv[EN_TARGET_POSITION] = 0;
        s.slTargetPosition = slQ;
      } else {
        DivOverflow();
      }
    }
  } else {
    s.slTargetPosition = si.slTargetPosition;
  }
  const ST_SCALING& sv = stApi.stScaling[EN_SCAL_SPEED_IPO_SOLL];
  s.slPositionVelocity = sv.boScaling ? MulShift(si.slPositionVelocity, sv) : si.slPositionVelocity;
  const ST_SCALING& sa = stApi.stScaling[EN_SCAL_ACCEL_SOLL];
  // Jerk, acceleration and deceleration share one scaling.
  s.slPositionJerk = sa.boScaling ? MulShift(si.slPositionJerk, sa) : si.slPositionJerk;
  s.slPositionAcceleration = sa.boScaling ? MulShift(si.slPositionAcceleration, sa) : si.slPositionAcceleration;
  s.slPositionDeceleration = sa.boScaling ? MulShift(si.slPositionDeceleration, sa) : si.slPositionDeceleration;
}

void iScExpandIpoMode(ST_SCPF* pst) {
  ST_SCPF& s = *pst;
  ST_SCPF_EXPAND_MODE& e = s.stScpfExpandMode;
  // OSQAccept does not wait, as the time slot must not block; with an empty queue it returns null
  // and the sequence goes on without an answer.
  auto* pstAns = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(e.pQueueExpandMode));
  bool boAnswer = false;
  SGN16 sw = 0;
  if (pstAns != nullptr) {
    const bool boFromCmd = pstAns->stKopf.ulServerModul == NrOf(s.pstCmdEntry);
    sw = boFromCmd ? pstAns->stJob.swAttribut : static_cast<SGN16>(MODUL_AUFTRAG_ERR);
    QDX_FreeMessage(&pstAns);
    boAnswer = true;
    // Busy is no failure here: the waiting states answer it by sending the job again.
    if (sw < 0 && sw != MODUL_BESETZT) {
      SequenceError(s, REASON_ANSWER);
      return;
    }
  }
  auto position = [&](UNS16 uwNext) {
    if (SendPosition(s)) {
      e.enZustandEm = uwNext;
    } else {
      SequenceError(s, REASON_NO_BLOCK);
    }
  };
  auto abort = [&]() {
    if (SendAbort(s)) {
      e.enZustandEm = EN_SCPF_EM_WAIT4_HALT_QUIT;
    } else {
      SequenceError(s, REASON_NO_BLOCK);
    }
  };
  switch (e.enZustandEm) {
    // Waits until both drive bits are set, no halt is pending and the setpoint differs from the
    // active target.
    case EN_SCPF_EM_START:
      // A late answer of a positioning sent again is not waited for here.
      if (BitSet(s.stSbm) && BitSet(s.stQrf) && !s.boHalt && s.slTargetPositionOld != s.slActiveTargetPosition) {
        // Clears bits 0 and 3, the marks of a finished positioning and a finished abort, before
        // the new job is sent.
        s.uwPositionStatus &= 0xFFF6;
        // Worked out once at the start; a job sent again during the movement keeps this value.
        s.ulPositionJerkIpo = ScpfJerkIpo(s.slPositionAcceleration, s.slPositionJerk);
        position(EN_SCPF_EM_WAIT4_POSITION_QUIT);
      }
      break;
    case EN_SCPF_EM_SET_POSITION: position(EN_SCPF_EM_WAIT4_POSITION_QUIT); break;
    case EN_SCPF_EM_WAIT4_POSITION_QUIT:
      if (boAnswer) {
        if (sw == MODUL_BESETZT) {
          // The repeat happens at the next call, a millisecond later, and uses the setpoints of
          // that moment.
          e.enZustandEm = EN_SCPF_EM_SET_POSITION;
        } else {
          s.uwPositionStatus |= 1;
          e.enZustandEm = EN_SCPF_EM_START;
        }
      } else if (s.boHalt) {
        // Reached only when no answer has come in, so a positioning that has just ended is not
        // aborted.
        abort();
      } else if (s.slTargetPositionOld != s.slActiveTargetPosition || s.slPositionVelocity != s.slPositionVelocityOld ||
                 s.uwFeedRateOverride != s.uwFeedRateOverrideOld) {
        // A changed target, velocity or override replaces the running job: an override going from
        // 10000 to 5000 sends the same target again at half the speed.
        position(EN_SCPF_EM_WAIT4_POSITION_QUIT);
      }
      break;
    case EN_SCPF_EM_SET_HALT: abort(); break;
    case EN_SCPF_EM_WAIT4_HALT_QUIT:
      if (boAnswer) {
        if (sw == MODUL_BESETZT) {
          e.enZustandEm = EN_SCPF_EM_SET_HALT;
        } else {
          // Bit 3 marks the finished abort and stays until the next positioning starts.
          s.uwPositionStatus |= 8;
          e.enZustandEm = EN_SCPF_EM_START;
        }
      }
      break;
    default: SequenceError(s, REASON_STATE); break;
  }
}

void iScGetProzessStatus(ST_SCPF* pst) {
  ST_SCPF& s = *pst;
  // Only bits 0 and 3 belong to the sequence and are carried over; the others are built anew on
  // each call.
  UNS16 uw = s.uwPositionStatus & 0x0009;
  const SGN32 slPhase = ReadBinding32(s.stIpoPhase);
  // One of three bits shows the phase: 3 gives 0x0020, 5 gives 0x0010 and 7 gives 0x0040. Phases
  // outside 2 to 8, and an unbound phase read as 0, set none.
  if (slPhase >= 2 && slPhase <= 4) uw |= 0x0020;
  if (slPhase == 5) uw |= 0x0010;
  if (slPhase >= 6 && slPhase <= 8) uw |= 0x0040;
  const UNS16 uwRt = stApi.uwRealTimeBits;
  // The real-time bits are moved to other places: 0x0120 sets 0x2000 and 0x4000, together 0x6000.
  if (uwRt & 0x0020) uw |= 0x2000;
  if (uwRt & 0x0040) uw |= 0x0002;
  if (uwRt & 0x0100 || uwRt & 0x8000) uw |= 0x4000;
  // Stored in one write, so that a reader of the published parameter does not meet a half-built
  // word.
  s.uwPositionStatus = uw;
}

}  // namespace sysfw
