// The Diagnostic module's supervision in the time slots: every 1 ms the
// error FIFO of ctlfw, the switch-off on errors, the DC bus, the holding
// brake, the power-stage enable and the hardware limit switches; every
// 10 ms the status LEDs and the second clock; every 100 ms the temperature
// contacts. Also the error reset (job 2) and the park move on a bus failure.
#include <cstring>
#include <initializer_list>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BinIo.h"
#include "Global/System/Modules/DiagIntern.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"
#include "platform/netx51/regs.h"

namespace sysfw {

namespace {

// Job numbers for the requests below: 12 goes to the module of pstSysEntry, 2 to pstRgraphEntry, 1
// to pstSgraphEntry, 3 to pstSafeEntry and 8 to pstCmdServerEntry.
constexpr SGN16 DIAG_SYS_READ_ERROR_FIFO = 12;
constexpr SGN16 DIAG_RGRAPH_OFF = 2;
constexpr SGN16 DIAG_SGRAPH_SYSTEM_INIT = 1;
constexpr SGN16 DIAG_SAFE_ERROR_RESET = 3;
constexpr SGN16 DIAG_CMD_POSITION_ABSOLUT = 8;
// As the first word of a FIFO answer this value means that no entry is left, which ends the read
// loop of MotionMonitor.
constexpr UNS32 FIFO_EMPTY = 0xFFFFFFFFu;

// Lines of the board (netX I/O abstraction).
constexpr UNS32 GPIO_BRAKE_CONTACT = 5;
constexpr UNS32 GPIO_BA3 = 27;
constexpr UNS32 GPIO_LED_ROT = 18;
constexpr UNS32 GPIO_LED_GRUEN = 30;

constexpr UNS16 BRAKE_FAULT_MS = 50;
// Compared with > before the count goes up, so contradictory inputs are reported in the 202nd
// counted call of EnableCheck: the count is still 200 in the 201st and 201 in the next.
constexpr UNS16 EF_SETTLE_MS = 200;
constexpr UNS16 EF_GLITCH = 10;
constexpr UNS16 LED_BLINK_100MS = 5;

bool StartUpDone() { return (stApi.ulStatusInt & STATUS_INT_SYSTEM_START) != 0; }
bool RfOn() { return DiagMonitorBit(DIAG_MON_RF_ON); }
bool RfRequested() { return DiagMonitorBit(DIAG_MON_RF_REQUESTED); }

// Without a state pointer all Q_ bits read as clear, so the callers see neither a brake release
// nor an enable from ctlfw.
UNS32 State(const ST_DIAGNOSTIC* pst) {
  const UNS32* pul = pst->stHwCheck.stHwLimit.pulState;
  return pul != nullptr ? *pul : 0;
}

bool GpioLevel(UNS32 ulLine) { return (netx51::Gpio()->ulGpio_line >> ulLine) & 1u; }

// The register holds all lines, so the new value is built from the word just read, with one bit
// changed. If the line already has the wanted level, nothing is written.
void SetGpio(UNS32 ulLine, bool boHigh) {
  netx51::NX51_GPIO_AREA_T* pGpio = netx51::Gpio();
  const UNS32 ulMask = 1u << ulLine;
  const UNS32 ul = pGpio->ulGpio_line;
  if (((ul & ulMask) != 0) == boHigh) return;
  pGpio->ulGpio_line = boHigh ? (ul | ulMask) : (ul & ~ulMask);
}

UNS32 RtControl() { return SpiRtCtrl().ulControl; }

// A request without payload, no answer wanted, from the Diagnostic box.
bool SendNoAnswer(ST_DIAGNOSTIC* pst, ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pstMsg == nullptr) return false;
  QDX_FillRequest(pstMsg, pstTo->ulModulNumber, DiagMyBox(pst), 0, MODUL_JOB_LEN, swJob, MODUL_NO_ANSWER);
  QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pstMsg);
  return true;
}

// ---- 1 ms: the motion monitor ----

void MotionFail(ST_DIAG_MONITOR& m, SGN16 swCode) {
  QDX_SetError(ERR_SRC_BAV, 42, FATAL_ERROR, 99, static_cast<UNS32>(-swCode), m.uwZustand, 0);
  m.uwZustand = 0;
}

// The answer goes to the monitor's own queue, not to the Diagnostic box. That lets the 1 ms slot
// poll for it without taking messages meant for the job instances.
bool SendReadFifo(ST_DIAGNOSTIC* pst, ST_DIAG_MONITOR& m) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SYST*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SYST), &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, sizeof(ST_MESSAGE_SYST));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstSysEntry->ulModulNumber,
                  QDX_BoxToClient(m.pQueue), 0, MODUL_JOB_LEN, DIAG_SYS_READ_ERROR_FIFO, 0);
  return QDX_PostMessage(QDX_BoxToClient(pst->pstSysEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// State 0 waits for a warning or error bit of ctlfw, state 1 requests one FIFO entry and state 2
// polls for the answer. Each entry read leads back to state 1, so the FIFO is emptied one entry at
// a time, with at least two calls per entry, and none of the steps waits inside the slot.
void MotionMonitor(ST_DIAGNOSTIC* pst) {
  ST_DIAG_MONITOR& m = pst->stMonitor[DIAG_MONITOR_MOTION];
  const UNS32 ulState = State(pst);
  switch (m.uwZustand) {
    case 0:
      if (m.boErr) return;
      // The warning is tested first. If a new warning and an error are both pending, the FIFO is
      // read for the warning, and the error is latched when state 0 is reached again. With boWarn
      // set, a standing warning does not start another read.
      if ((ulState & Q_WARN) && !m.boWarn) {
        m.boWarn = 1;
      } else if (ulState & Q_BRAKE_ERR) {
        m.boErr = 1;
        // Tells SystemMonitor to latch the error without requesting a switch-off from the Rgraph
        // module.
        pst->boErrBrake = 1;
      } else if (ulState & Q_ERROR) {
        m.boErr = 1;
      } else {
        return;
      }
      m.uwZustand = 1;
      [[fallthrough]];
    case 1:
      if (!SendReadFifo(pst, m)) {
        MotionFail(m, MODUL_ALLOC_FREE);
        return;
      }
      m.uwZustand = 2;
      return;
    case 2: {
      // OSQAccept returns at once with null when the queue is empty, so the slot is not blocked
      // and the state stays 2.
      auto* pstAns = static_cast<ST_MESSAGE_SYST*>(OSQAccept(m.pQueue));
      if (pstAns == nullptr) return;
      const bool boFromSys = pstAns->stKopf.ulServerModul == pst->pstSysEntry->ulModulNumber;
      const SGN16 sw = pstAns->stJob.swAttribut;
      UNS32 aul[6] = {};
      // The sender, the result and the six words are taken out before the message is freed,
      // because its memory must not be read afterwards.
      std::memcpy(aul, &pstAns->unData, sizeof aul);
      DiagFreeMessage(pstAns);
      if (!boFromSys) return MotionFail(m, MODUL_DEFAULT);
      // A busy module gets the same request again in the next millisecond.
      if (sw == MODUL_BESETZT) {
        m.uwZustand = 1;
        return;
      }
      if (sw < 0) return MotionFail(m, MODUL_AUFTRAG_ERR);
      if (aul[0] == FIFO_EMPTY) {
        m.uwZustand = 0;
        return;
      }
      // The six words of the entry are passed on in the order received, so the FIFO layout has to
      // match the parameters of QDX_SetError.
      QDX_SetError(aul[0], aul[1], aul[2], aul[3], aul[4], aul[5], 0);
      pst->stCounters.ulCtlReports++;
      m.uwZustand = 1;
      return;
    }
    default: MotionFail(m, MODUL_DEFAULT); return;
  }
}

// ---- 1 ms: the system monitor ----

void ClearSystemReady() {
  // ulBitNr is used as a mask, not as a bit index. uwLen 1 selects a 16-bit access and other
  // lengths a 32-bit one, so that a 16-bit word is cleared without touching the memory behind it.
  ST_MODUL_MESSAGE& r = stDiagMonitorMessage.stModulMessage[0][DIAG_MON_SYSTEM_READY];
  if (r.pvAdresse == nullptr) return;
  if (r.uwLen == 1)
    *static_cast<UNS16*>(r.pvAdresse) = static_cast<UNS16>(*static_cast<UNS16*>(r.pvAdresse) & ~r.ulBitNr);
  else
    *static_cast<UNS32*>(r.pvAdresse) &= ~r.ulBitNr;
}

// Turns the collected error class into latches and, for a real error, one switch-off request. With
// class 0x05 and warn mask 0x04, for example, bit 0x04 sets the warning latch, and the remaining
// 0x01 takes the error path in the same call.
void SystemMonitor(ST_DIAGNOSTIC* pst) {
  ST_DIAG_MONITOR& m = pst->stMonitor[DIAG_MONITOR_SYSTEM];
  switch (m.uwZustand) {
    case 0: {
      const UNS16 uwClass = pst->uwErrorClass;
      if (uwClass == 0) return;
      if (!m.boWarn && (uwClass & pst->uwWarnMask)) {
        pst->uwStatus |= 0x01;
        m.boWarn = 1;
      }
      if ((uwClass & ~pst->uwWarnMask) == 0) return;
      // Stands before the latch test, so the ready bit is cleared in each state 0 call while an
      // error class is pending, even if something has set it again.
      ClearSystemReady();
      if (m.boErr) return;
      // After a brake error, or with the power stage neither on nor requested, the error is only
      // latched and no switch-off is sent.
      if (pst->boErrBrake || !(RfOn() || RfRequested())) {
        m.boErr = 1;
        return;
      }
      m.uwZustand = 1;
      [[fallthrough]];
    }
    case 1:
      // Latched before the send, so the error LED shows even while no message is available.
      m.boErr = 1;
      // Without a message the switch-off waits for the next millisecond.
      if (SendNoAnswer(pst, pst->pstRgraphEntry, DIAG_RGRAPH_OFF)) m.uwZustand = 0;
      return;
    default:
      m.boErr = 0;
      m.uwZustand = 0;
      return;
  }
}

// ---- 1 ms: DC bus, brake, power-stage enable ----

void DcBusCheck(ST_DIAGNOSTIC* pst) {
  // boCheckQUE arms the check. A missing DC bus is reported once while the power stage is on and
  // requested, and the check is armed again only after the power stage has gone off.
  const bool boOn = RfOn();
  if (pst->boCheckQUE && boOn && RfRequested() && !(stApi.ulStatusInt & STATUS_INT_DC_LINK)) {
    QDX_SetError(ERR_SRC_AZ, 25, ERROR_AZ_MODUL, 0, 0, 0, 0);
    pst->boCheckQUE = 0;
  } else if (!pst->boCheckQUE && !boOn) {
    pst->boCheckQUE = 1;
  }
}

// Derives uwOut from the release request and checks two feedback signals against it. Bit 0 of
// uwHwCheck1ms turns the check on, and bit 1 extends it to the closed brake. Mode 1 skips all of
// this and follows STATUS_INT_BUS_OPTION.
void BrakeCheck(ST_DIAGNOSTIC* pst) {
  ST_HW_BRAKE& b = pst->stHwCheck.stHwBrake;
  const UNS16 uwCheck = pst->stHwCheck.uwHwCheck1ms;
  const bool boRelease = (State(pst) & Q_BRAKE) != 0;
  if (b.uwMode == 1) {
    b.uwOut = (stApi.ulStatusInt & STATUS_INT_BUS_OPTION) ? 1 : 0;
    return;
  }
  if ((uwCheck & 1) == 0) {
    b.uwOut = boRelease ? 1 : 0;
    return;
  }
  // After a reported fault uwOut stays 0 until ClearLatches removes boErr.
  if (b.boErr) {
    b.uwOut = 0;
    return;
  }
  // The expected pair is contact high and BA3 status low for a released brake, and both low for a
  // closed one. Any other checked pair gets its own number: a release request with both signals
  // low gives 4, a closed brake with only the contact high gives 2.
  const bool a = GpioLevel(GPIO_BRAKE_CONTACT), bb = HW_GetPio(PIO_BA3_Stat) != 0;
  UNS32 ulInfo = 0;
  if (boRelease) {
    if (!a && !bb)
      ulInfo = 4;
    else if (!a && bb)
      ulInfo = 5;
    else if (a && bb)
      ulInfo = 6;
  } else if (uwCheck & 2) {
    if (!a && bb)
      ulInfo = 1;
    else if (a && !bb)
      ulInfo = 2;
    else if (a && bb)
      ulInfo = 3;
  }
  // One good millisecond restarts the count, so only an unbroken fault is reported.
  if (ulInfo == 0) {
    b.boErrCnt = 0;
    b.uwErrCnt = 0;
  } else {
    b.boErrCnt = 1;
    b.ulInfo = ulInfo;
    // The fault of the 51st consecutive millisecond counts it past 50: the report comes in the 52nd.
    if (b.uwErrCnt > BRAKE_FAULT_MS) {
      QDX_SetError(ERR_SRC_AZ, 76, ERROR_AZ_MODUL, ulInfo, 0, 0, 0);
      b.boErrCnt = 0;
      b.uwErrCnt = 0;
      b.boErr = 1;
      b.uwOut = 0;
      return;
    }
    b.uwErrCnt++;
  }
  b.uwOut = boRelease ? 1 : 0;
}

// Filters the enable inputs, sets or clears CMD_EF for ctlfw and drives PIO_EF_EN_P1, where 1
// means off. The missing cycle pulse is handled before the boStart test, so it switches off even
// when the rest of the check has not been started.
void EnableCheck(ST_DIAGNOSTIC* pst) {
  ST_HW_CHECK& h = pst->stHwCheck;
  ST_EF& ef = h.stEf;
  if (stApi.ulStatusInt & 0x200) {
    // The cycle pulse of ctlfw is missing: the power stage off, reported once.
    HW_SetPio(PIO_EF_EN_P1, 1);
    if (!ef.boErr) QDX_SetError(ERR_SRC_AZ, 0, ERROR_AZ_MODUL, 1, 0, 0, 0);
    ef.boErr = 1;
    return;
  }
  if (!ef.boStart) return;
  const UNS16 uwIn = static_cast<UNS16>((HW_GetPio(PIO_XWIF) ? 1u : 0u) | (HW_GetPio(PIO_EFL) ? 2u : 0u) |
                                        (HW_GetPio(PIO_EFH) ? 4u : 0u));
  // Each input has its own glitch counter. The decisions below use the filtered bits in uwHwCheck,
  // not the raw levels.
  GlitchFilter(&uwIn, 2, &h.uwHwCheck, 2, &ef.uwCntEFL, EF_GLITCH);
  GlitchFilter(&uwIn, 4, &h.uwHwCheck, 4, &ef.uwCntEFH, EF_GLITCH);
  GlitchFilter(&uwIn, 1, &h.uwHwCheck, 1, &ef.uwCntWIF, EF_GLITCH);
  // The display bits 2 and 4 are the inverse of the filtered EFL and EFH bits: with uwHwCheck at
  // 2, bit 2 is cleared and bit 4 is set. The other display bits are kept.
  h.uwHwCheckAnzeige =
      static_cast<UNS16>((h.uwHwCheckAnzeige & ~6u) | ((h.uwHwCheck & 2) ? 0 : 2) | ((h.uwHwCheck & 4) ? 0 : 4));
  // Tested after the filters and the display word, so both stay current while the error is
  // latched.
  if (ef.boErr) return;
  const bool boWif = (h.uwHwCheck & 1) != 0, boEfl = (h.uwHwCheck & 2) != 0, boEfh = (h.uwHwCheck & 4) != 0;
  // With this bit set, EFL and EFH are checked against XWIF. Otherwise XWIF alone decides, in the
  // part after this block.
  if (h.uwSeepTyp & 0x200) {
    // The inputs agree on enabled: EFL and EFH low, XWIF high.
    if (!boEfl && !boEfh && boWif) {
      QDX_SetRtControl(CMD_EF);
      ef.uwCntEF = 0;
    } else if ((boEfl || boEfh) && !boWif) {
      QDX_ClrRtControl(CMD_EF);
      ef.uwCntEF = 0;
      if (RfRequested() || RfOn()) {
        QDX_SetError(ERR_SRC_AW, 16, ERROR_AW_MODUL, 0, 0, 0, 0);
        ef.boErr = 1;
      }
    } else {
      // The inputs contradict each other. With the power stage requested this is an error at once.
      // Without a request the inputs get time to settle, counted in uwCntEF, which both consistent
      // states set back to 0.
      QDX_ClrRtControl(CMD_EF);
      if (RfRequested()) {
        QDX_SetError(ERR_SRC_AW, 16, ERROR_AW_MODUL, 1, 0, 0, 0);
        ef.boErr = 1;
      } else if (ef.uwCntEF++ > EF_SETTLE_MS) {
        QDX_SetError(ERR_SRC_AW, 57, ERROR_AW_MODUL, 0, 0, 0, 0);
        ef.boErr = 1;
      }
    }
    // The enable needs both the request bit set here and Q_EF from ctlfw. The result is negated
    // because the line is off at 1.
    HW_SetPio(PIO_EF_EN_P1, !((RtControl() & CMD_EF) && (State(pst) & Q_EF)));
    return;
  }
  if (boWif) {
    HW_SetPio(PIO_EF_EN_P1, 0);
    QDX_SetRtControl(CMD_EF);
  } else {
    HW_SetPio(PIO_EF_EN_P1, 1);
    QDX_ClrRtControl(CMD_EF);
    if (RfRequested() || RfOn()) {
      QDX_SetError(ERR_SRC_AW, 16, ERROR_AW_MODUL, 0, 2, 0, 0);
      ef.boErr = 1;
    }
  }
}

// The brake driver BA3 follows ctlfw's release request, and ctlfw learns
// from CMD_BRAKE_QUIT (1 = closed) what the brake's contact reports (GPIO 5
// high while the brake is open), unless a binary input carries that bit
// (code 33906): then the input's level is the feedback.
void BrakeLines(ST_DIAGNOSTIC* pst) {
  SetGpio(GPIO_BA3, (State(pst) & Q_BRAKE) != 0);
  if (BinControlBitsInUse() & CMD_BRAKE_QUIT) return;
  if (GpioLevel(GPIO_BRAKE_CONTACT))
    QDX_ClrRtControl(CMD_BRAKE_QUIT);
  else
    QDX_SetRtControl(CMD_BRAKE_QUIT);
}

// ---- 1 ms: hardware limit switches ----

void LimitSwitches(ST_DIAGNOSTIC* pst) {
  // The first part turns switch edges into stop bits and reports. The second part, a state machine
  // on ctlfw's Q_STOP bits, switches the power stage off and afterwards guards the direction of
  // travel.
  ST_HW_LIMIT& l = pst->stHwCheck.stHwLimit;
  if (!StartUpDone() || !l.boActive) return;
  l.uwLimitStatus = static_cast<UNS16>(((stApi.ulStatusInt & STATUS_INT_LIMIT_POS) ? 1 : 0) |
                                       ((stApi.ulStatusInt & STATUS_INT_LIMIT_NEG) ? 2 : 0));
  if (stApi.ulStatusInt & STATUS_INT_CAM) {
    // A reference run overrides the switches.
    if (!l.boRefActive) {
      // A set bit permits the direction and a cleared one stops it, so both directions are free
      // during the run.
      QDX_SetControlBits(CMD_STOP_POS | CMD_STOP_NEG);
      l.uwZustand = 0;
      l.ulFlanke = 0;
      // Presets the edge memory to the inactive level: 0 if a rising edge counts, 3 if a falling
      // one does. A switch still active after the run then gives a fresh edge and stops its
      // direction again.
      l.uwFlanke = l.uwCheckFlanke == 1 ? 0 : 3;
      l.boRefActive = 1;
    }
    return;
  }
  l.boRefActive = 0;
  struct Switch {
    UNS16 uwBit;
    UNS32 ulControl;
    UNS32 ulInfo1;
  };
  constexpr Switch astSwitch[] = {{1, CMD_STOP_POS, 0}, {2, CMD_STOP_NEG, 1}};
  for (const Switch& s : astSwitch) {
    const UNS16 uwEdge = CheckFlanke16(&l.uwFlanke, &l.uwLimitStatus, s.uwBit);
    if (uwEdge == 0) continue;
    // uwCheckFlanke names the edge that means a switch was reached. The opposite edge frees the
    // direction again. boErrSet limits the report to one for both switches until the error reset.
    if (uwEdge == l.uwCheckFlanke) {
      QDX_ClrControlBits(s.ulControl);
      if (!l.boErrSet) {
        QDX_SetError(ERR_SRC_AW, 62, l.boErr ? ERROR_AW_MODUL : WARNING_AW_MODUL, s.ulInfo1, 0, 0, 0);
        l.boErrSet = 1;
      }
    } else {
      QDX_SetControlBits(s.ulControl);
    }
  }
  if (l.pulState == nullptr) return;
  const UNS32 ulState = *l.pulState;
  switch (l.uwZustand) {
    case 0: {
      // Both edges are read before the condition is tested, so the edge memory follows the bits
      // even when the other conditions fail.
      const UNS16 uwPos = CheckFlanke32(&l.ulFlanke, &ulState, Q_STOP_POS);
      const UNS16 uwNeg = CheckFlanke32(&l.ulFlanke, &ulState, Q_STOP_NEG);
      if ((stApi.uwRealTimeBits & 0x2) && (uwPos == 1 || uwNeg == 1) && RfOn()) l.uwZustand = 1;
      return;
    }
    case 1:
      // Without a free message the state stays 1 and the switch-off is tried again in the next
      // millisecond.
      if (SendNoAnswer(pst, pst->pstRgraphEntry, DIAG_RGRAPH_OFF)) l.uwZustand = 2;
      return;
    case 2:
      if (RfOn()) return;
      l.uwZustand = 3;
      // Takes the setpoints once the power stage is off, as the starting point for the comparison
      // in state 3.
      if (l.pslXset != nullptr) l.slXsetOld = *l.pslXset;
      if (l.pslNset != nullptr) l.slNsetOld = *l.pslNset;
      return;
    case 3: {
      const SGN32 slX = l.pslXset != nullptr ? *l.pslXset : 0;
      const SGN32 slN = l.pslNset != nullptr ? *l.pslNset : 0;
      const UNS16 uwBa = l.puwBa != nullptr ? *l.puwBa : 0;
      const bool boPos = (ulState & Q_STOP_POS) != 0, boNeg = (ulState & Q_STOP_NEG) != 0;
      bool boOff = false;
      // While a stop bit is set and the power stage is on again, a setpoint further towards the
      // switch leads to another switch-off. With uwBa 4 and Q_STOP_POS, a change from 1000 to 1200
      // does so, while 1000 to 800 is allowed. With uwBa 3 the setpoint must have changed and
      // point in the blocked direction.
      if (boPos && RfOn()) { boOff = (uwBa == 4 && slX > l.slXsetOld) || (uwBa == 3 && slN != l.slNsetOld && slN > 0); }
      if (boNeg && RfOn()) {
        boOff = boOff || (uwBa == 4 && slX < l.slXsetOld) || (uwBa == 3 && slN != l.slNsetOld && slN < 0);
      }
      // Stored in each call of this state, so the comparison is with the previous millisecond and
      // not with the position at the switch-off.
      l.slXsetOld = slX;
      l.slNsetOld = slN;
      if (boOff) {
        l.uwZustand = 1;
      } else if (!boPos && !boNeg) {
        // The machine returns to state 0 on a falling edge, once both stop bits are clear.
        const UNS16 uwPos = CheckFlanke32(&l.ulFlanke, &ulState, Q_STOP_POS);
        const UNS16 uwNeg = CheckFlanke32(&l.ulFlanke, &ulState, Q_STOP_NEG);
        if (uwPos == 2 || uwNeg == 2) l.uwZustand = 0;
      }
      return;
    }
    default: l.uwZustand = 0; return;
  }
}

// ---- 10 ms: LEDs ----

void Led(UNS32 ulLine, bool boLit) {
  netx51::Gpio()->aulGpio_cfg[ulLine] = boLit ? netx51::GPIO_CFG_LED_LIT : netx51::GPIO_CFG_LED_DARK;
}

// The last states written, also handed out by DiagLeds. boLedsSet forces the first write, since
// the initial false values say nothing about the hardware.
bool boLedRed, boLedGreen, boLedsSet;

// Each LED's configuration word is written when its state changes (and once at first).
void SetLeds(bool boRed, bool boGreen) {
  if (boRed != boLedRed || !boLedsSet) Led(GPIO_LED_ROT, boRed);
  if (boGreen != boLedGreen || !boLedsSet) Led(GPIO_LED_GRUEN, boGreen);
  boLedRed = boRed;
  boLedGreen = boGreen;
  boLedsSet = true;
}

bool Blink(ST_DIAGNOSTIC* pst) {
  ST_LED_FKT& f = pst->stLedFkt;
  // The cast keeps the difference right when the counter wraps: from 65533 to 3 it is 6, which is
  // more than 5, so the LED toggles.
  if (static_cast<UNS16>(QDX_GetTime100() - f.uwTime) > LED_BLINK_100MS) {
    f.uwTime = QDX_GetTime100();
    f.uwToggle = static_cast<UNS16>(f.uwToggle ^ 1);
  }
  return f.uwToggle != 0;
}

// The order of the tests is the priority: error red, warning both LEDs, power stage on green
// blinking, ready green steady, otherwise dark. A warning with the power stage on blinks both LEDs
// together.
void Leds(ST_DIAGNOSTIC* pst) {
  const ST_DIAG_MONITOR& m = pst->stMonitor[DIAG_MONITOR_SYSTEM];
  if (m.boErr) return SetLeds(true, false);
  if (m.boWarn) {
    if (RfOn()) {
      const bool bo = Blink(pst);
      return SetLeds(bo, bo);
    }
    return SetLeds(true, true);
  }
  if (RfOn()) return SetLeds(false, Blink(pst));
  if (DiagMonitorBit(DIAG_MON_SYSTEM_READY)) return SetLeds(false, true);
  SetLeds(false, false);
}

}  // namespace

// ---- the slot functions ----

void iDiag250us(void*) {}

void iDiag1ms(void* pvArg) {
  auto* pst = static_cast<ST_DIAGNOSTIC*>(pvArg);
  // MotionMonitor runs first, so a brake error it finds is already known to SystemMonitor in the
  // same millisecond.
  if (StartUpDone()) MotionMonitor(pst);
  if (StartUpDone()) SystemMonitor(pst);
  DcBusCheck(pst);
  BrakeCheck(pst);
  EnableCheck(pst);
  BrakeLines(pst);
  LimitSwitches(pst);
}

void iDiag10ms(void* pvArg) {
  auto* pst = static_cast<ST_DIAGNOSTIC*>(pvArg);
  Leds(pst);
  // uwSecTime counts calls of this slot, and 0 stops the clock. With 100, bit 0x8000 changes once
  // per second.
  if (pst->uwSecTime != 0 && ++pst->stSecClock.uwTime >= pst->uwSecTime) {
    pst->stSecClock.uwTime = 0;
    pst->uwStatus = static_cast<UNS16>(pst->uwStatus ^ 0x8000);
  }
}

void iDiag100ms(void* pvArg) {
  auto* pst = static_cast<ST_DIAGNOSTIC*>(pvArg);
  if (!(stApi.ulStatusInt & STATUS_INT_MODULES_INIT)) return;
  ST_HW_TEMP_SENSOR& t = pst->stHwCheck.stHwTempSensor;
  // The contacts are low active: an open contact reads low.
  const UNS32 ulCand =
      (HW_GetPio(PIO_BTE) ? 0 : CMD_BTE) | (HW_GetPio(PIO_BTM) ? 0 : CMD_BTM) | (HW_GetPio(PIO_BTW) ? 0 : CMD_BTW);
  UNS32 ulCopy = t.ulBits;
  for (UNS32 ulBit : {CMD_BTE, CMD_BTM, CMD_BTW}) {
    // CheckFlanke32 answers 1 for a rising and 2 for a falling edge. Bits without an edge keep
    // their value from the last call.
    const UNS16 uwEdge = CheckFlanke32(&t.ulOld, &ulCand, ulBit);
    if (uwEdge == 1)
      ulCopy |= ulBit;
    else if (uwEdge == 2)
      ulCopy &= ~ulBit;
  }
  // The control bits are written only when a contact has changed.
  if (ulCopy == t.ulBits) return;
  // ctlfw reads the three control bits as the contacts' closed state (a
  // clear bit is an over-temperature): the open contacts are cleared, the
  // closed ones set.
  constexpr UNS32 ulAll = CMD_BTE | CMD_BTM | CMD_BTW;
  if (ulCopy != 0) {
    QDX_ClrControlBits(ulCopy);
    if ((ulCopy & ulAll) != ulAll) QDX_SetControlBits(ulAll & ~ulCopy);
  } else {
    QDX_SetControlBits(ulAll);
  }
  t.ulBits = ulCopy;
}

ST_DIAG_LEDS DiagLeds() { return {boLedRed, boLedGreen}; }

// ---- error reset (job 2) ----

namespace {

// A waiting state is its sending step times ten: 4 sends and 40 waits, 5 sends and 50 waits.
// ResetFail relies on this when it reports the step.
enum : UNS16 {
  RST_START = 0,
  RST_SYS = 4,
  RST_SYS_WAIT = 40,
  RST_SAFE = 5,
  RST_SAFE_WAIT = 50,
  RST_CLEAR = 6,
  RST_RESTART = 7,
  RST_HISTORY = 8,
};
constexpr UNS32 RESET_TIMEOUT_5S = 50;  // units of 100 ms

// Reports a failed step and answers its code.
SGN16 ResetFail(ST_DIAG_INSTANCE* pstInst, SGN16 swCode) {
  // Leads a waiting state back to its step, so 40 is reported as 4, while 8 stays 8.
  const UNS16 uwStep = pstInst->uwZustand1 >= 10 ? static_cast<UNS16>(pstInst->uwZustand1 / 10) : pstInst->uwZustand1;
  QDX_SetError(ERR_SRC_AZ, 46, ERROR_AZ_MODUL, 0, uwStep, 0, 0);
  return DiagFail(pstInst, swCode);
}

bool SendSysReset(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pstMsg == nullptr) return false;
  QDX_FillRequest(pstMsg, pst->pstSysEntry->ulModulNumber, DiagMyBox(pst), pstInst->uwIndex, MODUL_JOB_LEN,
                  SYS_ERROR_RESET, 0);
  // The time-out is started only after the post has succeeded, so a failed send leaves none
  // running for this instance.
  if (QDX_PostMessage(QDX_BoxToClient(pst->pstSysEntry->pvMessageBox), pstMsg) != OS_NO_ERR) return false;
  // SystemCommand's own wait has no limit: this one has 5 s.
  QDX_SetTimeout(pst->pstMyEntry->ulModulNumber, pstInst->uwIndex, TIMEOUT_BASE_100MS, RESET_TIMEOUT_5S);
  return true;
}

bool SendSafeReset(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  // ST_MESSAGE_SAFE: the head, uwController 0 and the rest of its 36 bytes zero.
  constexpr UNS32 ulSize = sizeof(ST_MESSAGE_DEFAULT) + 36;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulSize, &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, ulSize);
  QDX_FillRequest(pstMsg, pst->pstSafeEntry->ulModulNumber, DiagMyBox(pst), pstInst->uwIndex, 44, DIAG_SAFE_ERROR_RESET,
                  0);
  return QDX_PostMessage(QDX_BoxToClient(pst->pstSafeEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// Arms the checks again after a reset. The state numbers of the monitors are left alone, so a FIFO
// read in progress carries on.
void ClearLatches(ST_DIAGNOSTIC* pst) {
  pst->boErrBrake = 0;
  for (UNS32 m : {DIAG_MONITOR_MOTION, DIAG_MONITOR_SYSTEM}) {
    pst->stMonitor[m].boErr = 0;
    pst->stMonitor[m].boWarn = 0;
  }
  ST_HW_CHECK& h = pst->stHwCheck;
  h.stHwBrake.boErr = 0;
  h.stEf.boErr = 0;
  h.stHwDea = ST_HW_DEA{};
  h.stHwBns = ST_HW_BNS{};
  h.stSetpointStop = ST_HW_SETPOINT_STOP{};
  h.stHwLimit.boErrSet = 0;
}

}  // namespace

// Runs one step per call and returns MODUL_STEP_BUSY when it has to wait for an answer. The break
// statements lead to the common part after the switch, which clears the latches, restarts the
// system if needed and begins the history record.
SGN16 ErrorReset(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  switch (pstInst->uwZustand1) {
    case RST_START:
      QDX_FreeMessage(&pstInst->pstMessageIn);
      // Before the start-up is complete the job ends as done without resetting anything.
      if (!StartUpDone()) return MODUL_STEP_DONE;
      DiagResetStore(pst);
      stApi.boDivWarn = 0;
      stApi.boDivWarnSollIst = 0;
      pst->stEvent[DIAG_EVENT_ERROR_RESET].boEvent = 1;
      iCheckEvent(pst, nullptr);
      pst->stCounters.ulErrorResets++;
      if (pst->slDBerror != 0) {
        // A pending database error comes back at once; the reset ends here.
        QDX_SetError(ERR_SRC_BAV, static_cast<UNS32>(pst->slDBerror),
                     pst->slDBerror == 13 ? KONFIG_FEHLER : FATAL_ERROR, 0, 0, 0, 0);
        return MODUL_STEP_DONE;
      }
      // Set before the send, so that a failure is reported with step 4.
      pstInst->uwZustand1 = RST_SYS;
      if (!SendSysReset(pst, pstInst)) return ResetFail(pstInst, MODUL_ALLOC_FREE);
      pstInst->uwZustand1 = RST_SYS_WAIT;
      return MODUL_STEP_BUSY;
    case RST_SYS_WAIT: {
      ST_MESSAGE_DEFAULT* pstIn = pstInst->pstMessageIn;
      // The message is taken out of the instance, so it has one owner and is freed once.
      pstInst->pstMessageIn = nullptr;
      const bool boFromSys = pstIn->stKopf.ulServerModul == pst->pstSysEntry->ulModulNumber;
      const SGN16 sw = pstIn->stJob.swAttribut;
      DiagFreeMessage(pstIn);
      pstInst->uwZustand1 = RST_SYS;
      // Anything else is the time-out's expiry.
      if (!boFromSys) return ResetFail(pstInst, MODUL_AUFTRAG_ERR);
      // The answer has come, so the time-out is removed. Otherwise its expiry could arrive during
      // a later step and be taken for a wrong answer.
      QDX_ClrTimeout(pst->pstMyEntry->ulModulNumber, pstInst->uwIndex);
      if (sw == MODUL_BESETZT) {
        if (!SendSysReset(pst, pstInst)) return ResetFail(pstInst, MODUL_ALLOC_FREE);
        pstInst->uwZustand1 = RST_SYS_WAIT;
        return MODUL_STEP_BUSY;
      }
      if (sw < 0) return ResetFail(pstInst, MODUL_AUFTRAG_ERR);
      pstInst->uwZustand1 = RST_SAFE;
      [[fallthrough]];
    }
    case RST_SAFE:
      // Without a safety module this step is left out.
      if (pst->pstSafeEntry != nullptr) {
        if (!SendSafeReset(pst, pstInst)) return ResetFail(pstInst, MODUL_ALLOC_FREE);
        pstInst->uwZustand1 = RST_SAFE_WAIT;
        return MODUL_STEP_BUSY;
      }
      pstInst->uwZustand1 = RST_CLEAR;
      break;
    case RST_SAFE_WAIT: {
      ST_MESSAGE_DEFAULT* pstIn = pstInst->pstMessageIn;
      pstInst->pstMessageIn = nullptr;
      const bool boFromSafe = pstIn->stKopf.ulServerModul == pst->pstSafeEntry->ulModulNumber;
      const SGN16 sw = pstIn->stJob.swAttribut;
      DiagFreeMessage(pstIn);
      pstInst->uwZustand1 = RST_SAFE;
      // A busy answer sends the request again in the same call, because the state is already back
      // at RST_SAFE.
      if (boFromSafe && sw == MODUL_BESETZT) return ErrorReset(pst, pstInst);
      if (!boFromSafe || sw < 0) return ResetFail(pstInst, MODUL_AUFTRAG_ERR);
      pstInst->uwZustand1 = RST_CLEAR;
      break;
    }
    case RST_HISTORY: {
      const SGN16 sw = DiagHistoryStep(pst, pstInst);
      if (sw == MODUL_STEP_ERROR) QDX_SetError(ERR_SRC_AZ, 46, ERROR_AZ_MODUL, 0, RST_HISTORY, 0, 0);
      return sw;
    }
    default: QDX_FreeMessage(&pstInst->pstMessageIn); return ResetFail(pstInst, MODUL_DEFAULT);
  }
  // Steps 6 and 7, then the record.
  ClearLatches(pst);
  pstInst->uwZustand1 = RST_RESTART;
  // The system start is requested only if the power stage is off and the system is not ready.
  if (!DiagMonitorBit(DIAG_MON_RF_ON) && !DiagMonitorBit(DIAG_MON_SYSTEM_READY)) {
    if (pst->boResetRBR) {
      // The hardware initialisation bit is cleared only while the DC bus is missing, but
      // boResetRBR is used up either way.
      if (!(stApi.ulStatusInt & STATUS_INT_DC_LINK)) QDX_ClrStatusInt(STATUS_INT_HW_SYS_INIT);
      pst->boResetRBR = 0;
    }
    if (!SendNoAnswer(pst, pst->pstSgraphEntry, DIAG_SGRAPH_SYSTEM_INIT)) return ResetFail(pstInst, MODUL_ALLOC_FREE);
  }
  pstInst->uwZustand1 = RST_HISTORY;
  pstInst->uwZustand2 = 0;
  pstInst->uwEventCode = DIAGSTACKTYP_ERR_RESET;
  pstInst->stErrStruct = ERROR_STRUCT{};
  // Enters RST_HISTORY at once, since no message is awaited at this point.
  return ErrorReset(pst, pstInst);
}

// ---- park move (SystemCommand's setpoint event) ----

namespace {

enum : UNS16 { PARK_START = 0, PARK_MOVE = 1, PARK_MOVE_WAIT = 2, PARK_OFF = 3, PARK_OFF_WAIT = 4 };

// Copied byte for byte behind the message head, so the order and size of the fields are part of
// the message format. The five fields take 20 bytes, and the rest of the payload stays zero.
struct ST_CMD_POSITION {
  SGN32 slSpeed;
  SGN32 slEndPosition;
  UNS32 ulAcc;
  SGN32 slDec;
  UNS32 ulJerk;
};
constexpr UNS32 CMD1_SIZE = 68;

bool SendPark(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(CMD1_SIZE, &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, CMD1_SIZE);
  QDX_FillRequest(pstMsg, pst->pstCmdServerEntry->ulModulNumber, DiagMyBox(pst), pstInst->uwIndex, 48,
                  DIAG_CMD_POSITION_ABSOLUT, 0);
  const ST_DIAG_EVENT_HANDLER& e = pst->stEventHandler;
  const ST_CMD_POSITION st = {e.slParkSpeed, e.slParkPosition, static_cast<UNS32>(e.slAcc), e.slDec, 0};
  std::memcpy(reinterpret_cast<UNS08*>(pstMsg) + sizeof(ST_MESSAGE_DEFAULT), &st, sizeof st);
  return QDX_PostMessage(QDX_BoxToClient(pst->pstCmdServerEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

bool SendParkOff(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pstMsg == nullptr) return false;
  QDX_FillRequest(pstMsg, pst->pstRgraphEntry->ulModulNumber, DiagMyBox(pst), pstInst->uwIndex, MODUL_JOB_LEN,
                  DIAG_RGRAPH_OFF, 0);
  return QDX_PostMessage(QDX_BoxToClient(pst->pstRgraphEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// Each way out goes through here, so the next event starts at PARK_START. On an error
// STATUS_INT_SEQUENCE is cleared here. On success that has already happened after the move.
SGN16 ParkEnd(ST_DIAGNOSTIC* pst, SGN16 swResult) {
  if (swResult != 0) QDX_ClrStatusInt(STATUS_INT_SEQUENCE);
  pst->stEventHandler.uwZustand = PARK_START;
  return swResult;
}

}  // namespace

// 0 done, 1 waiting, negative error.
SGN16 iDiagParkPosition(ST_DIAGNOSTIC* pst) {
  ST_DIAG_INSTANCE* pstInst = pst->pstInstance;
  ST_DIAG_EVENT_HANDLER& e = pst->stEventHandler;
  switch (e.uwZustand) {
    case PARK_START:
      // Without a reference the absolute move is refused, before the sequence bit is set.
      if (!(stApi.ulStatusInt & STATUS_INT_REFERENCE)) return ParkEnd(pst, MODUL_AUFTRAG_ERR);
      QDX_SetStatusInt(STATUS_INT_SEQUENCE);
      pst->stCounters.ulParkMoves++;
      e.uwZustand = PARK_MOVE;
      [[fallthrough]];
    case PARK_MOVE:
      if (!SendPark(pst, pstInst)) return ParkEnd(pst, MODUL_ALLOC_FREE);
      e.uwZustand = PARK_MOVE_WAIT;
      return 1;
    case PARK_MOVE_WAIT:
    // Both waits handle their answer alike. They differ in the expected sender and in the step
    // that is repeated after a busy answer.
    case PARK_OFF_WAIT: {
      ST_MESSAGE_DEFAULT* pstIn = pstInst->pstMessageIn;
      pstInst->pstMessageIn = nullptr;
      // A call without a message just keeps waiting.
      if (pstIn == nullptr) return 1;
      const ST_MODUL_DIRECTORY_ENTRY* pstFrom =
          e.uwZustand == PARK_MOVE_WAIT ? pst->pstCmdServerEntry : pst->pstRgraphEntry;
      const bool boFrom = pstIn->stKopf.ulServerModul == pstFrom->ulModulNumber;
      const SGN16 sw = pstIn->stJob.swAttribut;
      DiagFreeMessage(pstIn);
      if (!boFrom) return ParkEnd(pst, MODUL_AUFTRAG_ERR);
      if (sw == MODUL_BESETZT) {
        e.uwZustand = e.uwZustand == PARK_MOVE_WAIT ? PARK_MOVE : PARK_OFF;
        return iDiagParkPosition(pst);
      }
      if (sw < 0) return ParkEnd(pst, MODUL_AUFTRAG_ERR);
      if (e.uwZustand == PARK_OFF_WAIT) return ParkEnd(pst, MODUL_AUFTRAG_OK);
      // The move is finished, so the sequence bit is cleared before the power stage is switched
      // off.
      QDX_ClrStatusInt(STATUS_INT_SEQUENCE);
      e.uwZustand = PARK_OFF;
      [[fallthrough]];
    }
    case PARK_OFF:
      if (!SendParkOff(pst, pstInst)) return ParkEnd(pst, MODUL_ALLOC_FREE);
      e.uwZustand = PARK_OFF_WAIT;
      return 1;
    default: return ParkEnd(pst, MODUL_DEFAULT);
  }
}

// Job -5: SystemCommand's event 0 (the bus setpoints failed) starts the park move.
SGN16 EventHandler(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  // Only the first call carries the event. Later calls bring the answers to the park requests,
  // which iDiagParkPosition takes out of the instance itself.
  if (pstInst->uwZustand1 == 0) {
    const auto* pstEv = reinterpret_cast<const ST_MESSAGE_EVENT*>(pstInst->pstMessageIn);
    const bool boFromSys = pstEv->stKopf.ulClientModul == QDX_BoxToClient(pst->pstSysEntry->pvMessageBox);
    // Read before the message is freed in the next line.
    const UNS32 ulEvent = pstEv->stEventData.ulEvent;
    QDX_FreeMessage(&pstInst->pstMessageIn);
    if (!boFromSys) return DiagFail(pstInst, DIAG_ERR_NO_EVENT_CLIENT);
    if (ulEvent != SYS_EVENT_OBSERVE_SETPOINT) return DiagFail(pstInst, DIAG_ERR_NO_FAULT_EVENT);
    pstInst->uwZustand1 = 1;
  }
  // iDiagParkPosition finds its message and the index for its requests through this pointer, so it
  // must be set before each call.
  pst->pstInstance = pstInst;
  const SGN16 sw = iDiagParkPosition(pst);
  if (sw == 1) return MODUL_STEP_BUSY;
  return sw == 0 ? MODUL_STEP_DONE : DiagFail(pstInst, sw);
}

}  // namespace sysfw
