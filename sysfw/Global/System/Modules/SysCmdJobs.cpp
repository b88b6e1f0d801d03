// The SystemCommand jobs that reach the control processor: parameters and
// lists by identifier, the error FIFO, monitor memory, encoder and position
// services, the system-start, error-reset and operation-mode handshakes, the
// switch into flash mode, the ED block, and the push machine that copies
// parameters changed in the control processor into the database.
#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/Utility.h"
#include "Modules/GeraeteSeep.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

namespace {

constexpr UNS16 ERROR_RESET_TIMEOUT = 50;  // 5 s in 100 ms ticks
constexpr UNS32 FLASH_MODE_TIMEOUT = 20;   // units of time base 3
constexpr UNS16 ID_VERSION = 41025;        // P-0-8257
constexpr UNS16 ID_P1293 = 34061;
// Must stay above P2_LIST_MAX: P2Fetch fills the buffer up to the length in the list's head
// without a further check.
constexpr UNS32 P2_LIST_BUFFER = 66000;  // push machine's list buffer
constexpr UNS16 P2_LIST_MAX = 65532;     // longest list it takes (bytes, head included)
constexpr UNS16 READ_CHUNK = SPI_LIST_READ_PER_BLOCK;

// A mode word holds the kind in bits 0 to 3 and a letter in bits 16 to 23: 0x00480002 gives kind 2
// and letter 'H'.
UNS16 Kind(UNS32 ulMode) { return static_cast<UNS16>(ulMode & 0xFu); }
UNS16 Letter(UNS32 ulMode) { return static_cast<UNS16>((ulMode >> 16) & 0xFFu); }

// Single-transaction jobs: step 0 has filled the command block and freed the
// request; each call runs one step of the handshake.
SGN16 PollCmd(ST_SYST* pst, SGN16 swFail, void (*pfTake)(ST_SYST*)) {
  // The caller has to move uwZustand1 to 1 once the command block is filled; any other step ends
  // the job as failed.
  if (pst->uwZustand1 != 1) return SysFail(pst, MODUL_DEFAULT);
  const UNS16 uwRes = SysCmdStep();
  if (uwRes == 1) return MODUL_STEP_BUSY;
  if (uwRes != 0) return SysFail(pst, swFail);
  // Runs only after a successful handshake, while the status block still holds this command's
  // answer.
  if (pfTake != nullptr) pfTake(pst);
  return MODUL_STEP_DONE;
}

// Starts a command with uwPara and the first data word, then polls it.
SGN16 CmdJob(ST_SYST* pst, UNS16 uwCase, UNS16 uwPara, UNS32 ulData0, SGN16 swFail, void (*pfTake)(ST_SYST*)) {
  if (pst->uwZustand1 == 0) {
    // The request can go at once because its payload stays in unSysRequest, which later steps and
    // the pfTake callbacks read.
    SysFreeIn(pst);
    SysCmdSet(uwCase, uwPara);
    SysCmdCtrl().unPara.ulData[0] = ulData0;
    pst->uwZustand1 = 1;
  }
  return PollCmd(pst, swFail, pfTake);
}

// Null when no answer message exists, so that callers skip the list words instead of writing them
// into the scratch record.
UNS16* AnswerList(ST_SYST* pst) {
  return pst->pstMessageOut != nullptr ? pst->pstMessageOut->unData.stList.uwList : nullptr;
}

// Negation that saturates, as the most negative value has no positive counterpart: 0x80000000
// becomes 0x7FFFFFFF, and in Neg16 -32768 becomes 32767.
SGN32 Neg32(SGN32 sl) { return sl == static_cast<SGN32>(0x80000000u) ? 0x7FFFFFFF : -sl; }
SGN16 Neg16(SGN16 sw) { return sw == -32768 ? SGN16(32767) : static_cast<SGN16>(-sw); }

}  // namespace

SGN16 SysCommand(ST_SYST* pst) {
  SysFreeIn(pst);
  return MODUL_STEP_DONE;
}

SGN16 SysSetControlBits(ST_SYST* pst) {
  iSetControlBits(pst, unSysRequest.stControlBits.ulControl);
  SysFreeIn(pst);
  return MODUL_STEP_DONE;
}

SGN16 SysClrControlBits(ST_SYST* pst) {
  // iClrControlBits is given the inverted mask, here and in the handshakes below: to clear 0x4,
  // 0xFFFFFFFB is passed.
  iClrControlBits(pst, ~unSysRequest.stControlBits.ulControl);
  SysFreeIn(pst);
  return MODUL_STEP_DONE;
}

SGN16 SysGetStatusBits(ST_SYST* pst) {
  SysFreeIn(pst);
  // Read from the real-time status block, so no command transaction is needed and the job ends in
  // one call.
  SysOut(pst)->unData.stStatusBits.ulStatusBits = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.ulState;
  return MODUL_STEP_DONE;
}

// ---- system start and error reset ----

SGN16 SysSystemStart(ST_SYST* pst) {
  // A handshake in both directions: set CMD_SYS_START, wait for Q_SYS_START, take the command
  // back, then wait until Q_SYS_START has gone as well.
  switch (pst->uwZustand1) {
    case 0:
      SysFreeIn(pst);
      SystemClrReste(pst, 1);
      iSetControlBits(pst, CMD_SYS_START);
      pst->uwZustand1 = 1;
      return MODUL_STEP_BUSY;
    case 1:
    case 2:
      if (iGetStatusBits(Q_ERROR)) {
        // The command bit is withdrawn before the job fails, so that it does not stay set after an
        // error; in step 2 it is already clear and this changes nothing.
        iClrControlBits(pst, ~CMD_SYS_START);
        return SysFail(pst, MODUL_AUFTRAG_ERR);
      }
      if (pst->uwZustand1 == 1) {
        if (!iGetStatusBits(Q_SYS_START)) return MODUL_STEP_BUSY;
        iClrControlBits(pst, ~CMD_SYS_START);
        pst->uwZustand1 = 2;
        return MODUL_STEP_BUSY;
      }
      // Waiting for the fall matters: a following start would otherwise take the old Q_SYS_START
      // for its own acknowledgement.
      return iGetStatusBits(Q_SYS_START) ? MODUL_STEP_BUSY : MODUL_STEP_DONE;
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

SGN16 SysErrorReset(ST_SYST* pst) {
  switch (pst->uwZustand1) {
    case 0:
      SysFreeIn(pst);
      iSetControlBits(pst, CMD_CLR_ERR);
      pst->uwZustand1 = 1;
      return MODUL_STEP_BUSY;
    case 1:
      if (!iGetStatusBits(Q_CLR_ERR)) return MODUL_STEP_BUSY;
      iClrControlBits(pst, ~CMD_CLR_ERR);
      // The time runs from the acknowledgement, so the limit in step 2 covers the fall of
      // Q_CLR_ERR and not the wait for its rise.
      pst->uwTimeout = QDX_GetTime100();
      pst->uwZustand1 = 2;
      return MODUL_STEP_BUSY;
    case 2:
      if (!iGetStatusBits(Q_CLR_ERR)) return MODUL_STEP_DONE;
      // The cast to 16 bits keeps the difference right when the tick count wraps: from 65530 to 45
      // it gives 51, which is over the limit of 50.
      if (static_cast<UNS16>(QDX_GetTime100() - pst->uwTimeout) > ERROR_RESET_TIMEOUT) return SysFail(pst, MODUL_ERROR);
      return MODUL_STEP_BUSY;
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// ---- operation mode ----

SGN16 SysChangeOperationMode(ST_SYST* pst) {
  // Read anew at each call, so unSysRequest must keep this request's payload until the job has
  // ended.
  const UNS16 uwIdx = unSysRequest.stOperationMode.uwOperationMode;
  ST_SYS_COPY& c = pst->stSysCopy;
  ST_SPI_RT_CTRL& rt = SpiRtCtrl();
  switch (pst->uwZustand1) {
    case 0: {
      SysFreeIn(pst);
      // Checked before the index is used for the table and for the shift that forms uwAktBaBits.
      if (uwIdx >= SYS_OPERATION_MODES) return SysFail(pst, MODUL_AUFTRAG_ERR);
      const UNS32 ulMode = c.ulOperationMode[uwIdx];
      const UNS16 uwKind = Kind(ulMode);
      const UNS16 uwLetter = Letter(ulMode);
      ST_SOLLIST& si = stApi.stSollIst;
      bool boSkip = false;
      if (uwKind == BA_POSITION) {
        if (stApi.uwHardwareCode == 0) QDX_SetError(ERR_SRC_BAV, 128, KONFIG_FEHLER, 3, 0, 0, 0);
        QDX_SetSetpoint();
      } else if (uwKind == BA_TORQUE) {
        // The letter picks the word the setpoint copy reads: none takes the parameter value, 'H'
        // the internal one, and any other the bus value. The speed branch below chooses in the
        // same way.
        c.pswTorqSet = uwLetter == 0 ? &si.swTorquePara : uwLetter == 'H' ? &si.swTorqueInt : &si.swTorqSet;
      } else if (uwKind == BA_SPEED) {
        c.pslNset = uwLetter == 0 ? &si.slNsetPara : uwLetter == 'H' ? &si.slNsetInt : &si.slNset;
      } else if (uwKind == BA_CURRENT && !(uwIdx == 0 && uwLetter == 'C')) {
        // Current mode is accepted only as mode 0 with letter 'C'. Otherwise the error is reported
        // and the mode data in stSysCopy stays as it was.
        QDX_SetError(ERR_SRC_BAV, 128, KONFIG_FEHLER, 2, 0, 0, 0);
        boSkip = true;
      }
      if (!boSkip) {
        SystemClrReste(pst, 0);
        if (uwKind == BA_POSITION) {
          // Position mode puts bits 0x2400 into the mask; if real-time bit 0x2000 is already set,
          // 0x0240 leaves it. The other kinds take out 0x2640, which is both groups together.
          stApi.uwMaskRealTimeBits |= 0x2400;
          if (stApi.uwRealTimeBits & 0x2000) stApi.uwMaskRealTimeBits &= static_cast<UNS16>(~0x0240);
        } else {
          stApi.uwMaskRealTimeBits &= static_cast<UNS16>(~0x2640);
        }
        c.uwBa = uwKind;
        c.uwAktBa = uwIdx;
        // One bit per mode index: mode 3 gives 0x0008.
        c.uwAktBaBits = static_cast<UNS16>(1u << uwIdx);
        // Cleared first, so that a parked mode or an unknown letter ends up with no source
        // selected.
        c.uwSwqSchalter = 0;
        // Bits 24 to 27 decide whether the letter counts at all; if one of them is set, the
        // setpoints are parked below.
        if ((ulMode & 0x0F000000u) == 0) {
          switch (uwLetter) {
            case 'C':
            case 'A':
            case '<': c.uwSwqSchalter = SWQ_BUS | SWQ_CYCLIC; break;
            case 'D': c.uwSwqSchalter = SWQ_IPO_RING; break;
            case 'H': c.uwSwqSchalter = SWQ_INTERNAL; break;
            case 0: c.uwSwqSchalter = SWQ_BUS; break;
            default: QDX_SetError(ERR_SRC_BAV, 128, KONFIG_FEHLER, 2, 0, 0, 0); break;
          }
        } else {
          // No setpoint source: the setpoints are parked.
          c.pslNset = reinterpret_cast<const SGN32*>(&ulDummy);
          c.pswTorqSet = reinterpret_cast<const SGN16*>(&ulDummy);
          // The actual position becomes the setpoint and the additive values go to zero, so that
          // parking asks for no movement.
          rt.slXset = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.slXact;
          rt.slNsetAdd = 0;
          rt.swTorqAdd = 0;
        }
        if (c.uwSwqSchalter & (SWQ_IPO_RING | SWQ_INTERNAL)) {
          rt.slNsetAdd = 0;
          rt.swTorqAdd = 0;
          // The interpolator's position starts at the setpoint now in the real-time block, so the
          // change of source brings no jump.
          stApi.stIpoSync.slIpoPosition[0] = rt.slXset;
        }
      }
      // Set after all fields above, because the setpoint copy acts on this flag and has to find
      // the mode data complete. Step 1 waits until it has been cleared.
      pst->boNewSetpoint = 1;
      pst->uwZustand1 = 1;
      return MODUL_STEP_BUSY;
    }
    case 1:
      // The setpoint copy applies the new mode in its next cycle.
      if (pst->boNewSetpoint) return MODUL_STEP_BUSY;
      // The control processor is told only now, when the setpoint copy already works with the new
      // mode.
      SysCmdSet(P2_BA_CHANGE, uwIdx);
      pst->uwZustand1 = 2;
      [[fallthrough]];
    case 2: {
      const UNS16 uwRes = SysCmdStep();
      if (uwRes == 1) return MODUL_STEP_BUSY;
      if (uwRes != 0) return SysFail(pst, MODUL_ERROR);
      pst->boBaUpdate = 0;
      return MODUL_STEP_DONE;
    }
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// ---- parameters ----

SGN16 SysReadParameter(ST_SYST* pst) {
  // SysOut gives a scratch record when no answer is wanted, so the reference can be written in
  // either case.
  ST_PAR_SET_DATA& a = SysOut(pst)->unData.stParSetData;
  switch (pst->uwZustand1) {
    case 0: {
      SysFreeIn(pst);
      const UNS16 uwId = unSysRequest.stParSet.uwParameterNr;
      a.uwParameterNr = uwId;
      pst->uwIdNr = uwId;
      pst->uwAliasIdNr = 0;
      const ST_SPI_SC2_CTRL& sc2 = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unCtrl.stSc2;
      // Both limits are answered from the SC2 control block, where SysWriteParameter puts them in
      // drive units; no transaction takes place.
      if (uwId == IdS(91)) {
        a.unData.slData = sc2.slNlimPos;
        return MODUL_STEP_DONE;
      }
      if (uwId == IdS(92)) {
        a.unData.slData = sc2.swTorqLimPos;
        return MODUL_STEP_DONE;
      }
      if (const ST_MODUL_PARA* pstRow = SysFindSetOsc(uwId)) {
        // Scope words live in this processor's memory, at the address in their table row, and are
        // read there directly.
        a.unData.ulData = *static_cast<const UNS32*>(pstRow->pvAdresse);
        return MODUL_STEP_DONE;
      }
      UNS16 uwSend = uwId;
      // An alias is fetched under another identifier. uwIdNr keeps the requested one, which goes
      // into the answer and selects the scaling in step 1.
      if (const ST_CONFIG_ALIAS* pstAlias = SysFindAlias(uwId)) {
        pst->uwAliasIdNr = uwId;
        uwSend = static_cast<UNS16>(pstAlias->ulIdNrOut);
      }
      SysCmdSet(P2_READ_PARA, uwSend);
      pst->uwZustand1 = 1;
      [[fallthrough]];
    }
    case 1: {
      const UNS16 uwRes = SysCmdStep();
      if (uwRes == 1) return MODUL_STEP_BUSY;
      if (uwRes != 0) return SysFail(pst, MODUL_AUFTRAG_ERR);
      const UNS32 ulRaw = SysCmdStat().unPara.ulData[0];
      a.uwParameterNr = pst->uwIdNr;
      pst->uwAliasIdNr = 0;
      BOOLEAN boScaled = 0, bo16 = 0;
      const SGN32 slScaled = SysScaleConfigValue(pst->uwIdNr, ulRaw, &boScaled, &bo16);
      // A scaled 16-bit result is stored without sign extension: -1 is answered as 0x0000FFFF,
      // while a 32-bit result keeps all its bits. Without scaling the raw word goes out unchanged.
      if (!boScaled)
        a.unData.ulData = ulRaw;
      else
        a.unData.ulData = bo16 ? static_cast<UNS16>(slScaled) : static_cast<UNS32>(slScaled);
      return MODUL_STEP_DONE;
    }
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// The gear of the pulse path (P-0-0124 divisor, P-0-0125 multiplier): the
// control processor takes it from the SC1 block every millisecond, so a
// value it has taken goes there as well, or the next copy would undo it.
void TakePulseGear(ST_SYST*) {
  // The request was freed in step 0; its payload is still in unSysRequest when PollCmd calls this.
  const ST_PAR_SET_DATA& r = unSysRequest.stParSetData;
  ST_SPI_SC1_CTRL& sc1 = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unCtrl.stSc1;
  if (r.uwParameterNr == IdP(124)) sc1.ulDivider = r.unData.ulData;
  if (r.uwParameterNr == IdP(125)) sc1.slMultiplier = r.unData.slData;
}

// Depending on the identifier, the value goes to stApi alone, to stApi and the SC2 block, or
// through the command block. Only the last way needs more than one call.
SGN16 SysWriteParameter(ST_SYST* pst) {
  switch (pst->uwZustand1) {
    case 0: {
      SysFreeIn(pst);
      const ST_PAR_SET_DATA& r = unSysRequest.stParSetData;
      SysOut(pst)->unData.stParSet.uwParameterNr = r.uwParameterNr;
      ST_SOLLIST& si = stApi.stSollIst;
      ST_SPI_CTRL_BLOCK* pstSc2 = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2];
      const UNS16 uwId = r.uwParameterNr;
      if (uwId >= IdP(1513) && uwId <= IdP(1515)) {
        // Outside current mode the value is dropped and the job still ends as done. The modulo
        // keeps the index within the mode table.
        if (Kind(pst->stSysCopy.ulOperationMode[pst->stSysCopy.uwAktBa % SYS_OPERATION_MODES]) == BA_CURRENT) {
          // The order follows the identifiers: 1513 is the first entry, 1514 the second and 1515
          // the third.
          SGN16* apsw[3] = {&si.swParallelISQ, &si.swParallelISD, &si.swParallelAngel};
          *apsw[uwId - IdP(1513)] = r.unData.swData;
        }
        return MODUL_STEP_DONE;
      }
      // The velocity and torque limits are sent from stApi by the setpoint
      // copy every cycle: the value goes there, in the bus units it keeps.
      if (uwId == IdS(91)) {
        const SGN32 sl = r.unData.slData;
        pstSc2->unCtrl.stSc2.slNlimPos = sl;
        // The negative limit is derived from the positive one, so one write changes both
        // directions.
        pstSc2->unCtrl.stSc2.slNlimNeg = Neg32(sl);
        // stSollIst keeps bus units and the SC2 block drive units, so both copies have to be
        // updated together; SysReadParameter answers from the block.
        si.slNlimPos =
            SysLimitToBus(sl, EN_SCAL_SPEED_SOLL, EN_SCAL_SPEED_IST, static_cast<SGN32>(0x80000000u), 0x7FFFFFFF);
        si.slNlimNeg = SysLimitToBus(Neg32(sl), EN_SCAL_SPEED_SOLL, EN_SCAL_SPEED_IST, static_cast<SGN32>(0x80000000u),
                                     0x7FFFFFFF);
        SpiSetBlock(2, pstSc2);
        return MODUL_STEP_DONE;
      }
      if (uwId == IdS(92)) {
        const SGN16 sw = r.unData.swData;
        pstSc2->unCtrl.stSc2.swTorqLimPos = sw;
        pstSc2->unCtrl.stSc2.swTorqLimNeg = Neg16(sw);
        // The bounds passed are those of SGN16, the type the result is cast to.
        si.swTorqLimPos = static_cast<SGN16>(SysLimitToBus(sw, EN_SCAL_TORQUE_SOLL, EN_SCAL_TORQUE_IST, -32768, 32767));
        si.swTorqLimNeg =
            static_cast<SGN16>(SysLimitToBus(Neg16(sw), EN_SCAL_TORQUE_SOLL, EN_SCAL_TORQUE_IST, -32768, 32767));
        SpiSetBlock(2, pstSc2);
        return MODUL_STEP_DONE;
      }
      // uwTemp chooses between two commands; the data word and the handshake are the same for
      // both.
      SysCmdSet(r.uwTemp != 0 ? P2_WRITE_PARA_TEMP : P2_WRITE_PARA, uwId);
      SysCmdCtrl().unPara.ulData[0] = r.unData.ulData;
      pst->uwZustand1 = 1;
      [[fallthrough]];
    }
    // TakePulseGear runs after every successful write but acts on the two gear identifiers alone.
    case 1: return PollCmd(pst, MODUL_AUFTRAG_ERR, TakePulseGear);
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// ---- lists ----

SGN16 SysReadList(ST_SYST* pst) {
  ST_SPI_CMD_BLK& c = SysCmdCtrl();
  const ST_SPI_CMD_BLK& s = SysCmdStat();
  UNS16* puwList = AnswerList(pst);
  switch (pst->uwZustand1) {
    case 0:
      SysFreeIn(pst);
      pst->uwIdNr = unSysRequest.stList.uwParameterNr;
      SysOut(pst)->unData.stList.uwParameterNr = pst->uwIdNr;
      SysCmdSet(P2_READ_LIST, pst->uwIdNr);
      // uwData[0] is the first word wanted and uwData[1] the number of words. Words 0 and 1 are
      // the list's head: its current and its maximum length in bytes, head included.
      c.unPara.uwData[0] = 0;
      c.unPara.uwData[1] = 2;
      pst->uwZustand1 = 1;
      [[fallthrough]];
    case 1:
    case 2: {
      const UNS16 uwRes = SysCmdStep();
      if (uwRes == 1) return MODUL_STEP_BUSY;
      if (uwRes != 0) return SysFail(pst, MODUL_AUFTRAG_ERR);
      if (pst->uwZustand1 == 1) {
        const UNS16 uwCur = s.unPara.uwData[0], uwMax = s.unPara.uwData[1];
        // A head that makes no sense is answered as an empty list, both lengths being 4, and not
        // as an error.
        if (uwCur < 4 || uwMax < 4 || uwCur > uwMax) {
          if (puwList != nullptr) puwList[0] = puwList[1] = 4;
          SysOut(pst)->stJob.ulLen = MODUL_JOB_LEN + 4;
          return MODUL_STEP_DONE;
        }
        // Checked before anything is copied, as the answer has room for SYS_LIST_MAX at most.
        if (uwCur > SYS_LIST_MAX) return SysFail(pst, MODUL_AUFTRAG_ERR);
        if (puwList != nullptr) {
          puwList[0] = uwCur;
          puwList[1] = uwMax;
        }
        pst->uwListLen = uwCur;
        pst->uwListIdx = 2;
        // Words left after the head: a current length of 10 bytes is 5 words, so 3 remain and
        // reading goes on at index 2.
        pst->uwRestLen = static_cast<UNS16>(uwCur / 2 - 2);
        pst->uwZustand1 = 2;
      } else {
        // The control block still holds the count asked for, which is the number of words that
        // have now arrived.
        const UNS16 uwN = c.unPara.uwData[1];
        // Without an answer nothing is copied, but index and remainder still advance so that the
        // job comes to its end.
        for (UNS16 i = 0; i < uwN && puwList != nullptr; i++) puwList[pst->uwListIdx + i] = s.unPara.uwData[i];
        pst->uwListIdx = static_cast<UNS16>(pst->uwListIdx + uwN);
        pst->uwRestLen = static_cast<UNS16>(pst->uwRestLen - uwN);
      }
      // Also true right after the head when the list is empty, so no request for zero words is
      // sent.
      if (pst->uwRestLen == 0) {
        SysOut(pst)->stJob.ulLen = MODUL_JOB_LEN + pst->uwListLen;
        return MODUL_STEP_DONE;
      }
      SysCmdSet(P2_READ_LIST, pst->uwIdNr);
      c.unPara.uwData[0] = pst->uwListIdx;
      c.unPara.uwData[1] = pst->uwRestLen < READ_CHUNK ? pst->uwRestLen : READ_CHUNK;
      return MODUL_STEP_BUSY;
    }
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// Unlike the other jobs this one keeps its request until the transfer is over, because
// SpiWriteList reads the list out of the message at each call.
SGN16 SysWriteList(ST_SYST* pst) {
  if (pst->uwZustand1 == 0) {
    // The list must lie within the request.
    const UNS32 ulLen = pst->pstMessageIn->stJob.ulLen;
    const UNS16 uwCur = pst->pstMessageIn->unData.stList.uwList[0];
    pst->uwIdNr = pst->pstMessageIn->unData.stList.uwParameterNr;
    SysOut(pst)->unData.stList.uwParameterNr = pst->uwIdNr;
    // The length must be even and cover at least the head. The test of ulLen comes before the
    // subtraction, which would wrap for a shorter request.
    if (uwCur < 4 || (uwCur & 1u) || ulLen < MODUL_JOB_LEN + 4 || uwCur > ulLen - MODUL_JOB_LEN - 4) {
      SysFreeIn(pst);
      return SysFail(pst, MODUL_AUFTRAG_ERR);
    }
    pst->uwZustand1 = 1;
  }
  const UNS16 uwRes = SpiWriteList(SPI_CHANNEL_CTL, pst->uwIdNr, pst->pstMessageIn->unData.stList.uwList);
  if (uwRes == 1) return MODUL_STEP_BUSY;
  SysFreeIn(pst);
  if (uwRes != 0) {
    // SpiWriteList runs without SysCmdStep, which does the counting for the other jobs, so the
    // results are counted here.
    stSysCounters.ulCmdFailed++;
    return SysFail(pst, MODUL_AUFTRAG_ERR);
  }
  stSysCounters.ulCmdBlocks++;
  return MODUL_STEP_DONE;
}

// ---- error FIFO, sync values, monitor ----

SGN16 SysReadErrorFifo(ST_SYST* pst) {
  // Passes on the uwPara already in the block, so that field stays as it is; the two sync value
  // jobs do the same.
  return CmdJob(pst, P2_READ_ERR, SysCmdCtrl().uwPara, 0, SysErrCode(SYS_ERR_COMMAND), [](ST_SYST* p) {
    const ST_SPI_CMD_BLK& s = SysCmdStat();
    ST_ERROR_DATA& e = SysOut(p)->unData.stErrorData;
    // A returned uwPara of 0 means there is no entry: the answer is zeroed and ulModulNr set to
    // 0xFFFFFFFF as the mark.
    if (s.uwPara == 0) {
      e = {};
      e.ulModulNr = 0xFFFFFFFFu;
      return;
    }
    e.ulModulNr = s.unPara.uwData[0];
    e.ulErrorClass = s.unPara.uwData[1];
    // uwData and ulData are views of the same memory: uwData[0] and [1] fill ulData[0], so the
    // next value is ulData[1].
    e.ulErrorCode = s.unPara.ulData[1];
    e.ulInfo1 = s.unPara.ulData[2];
    e.ulInfo2 = s.unPara.ulData[3];
    e.ulInfo3 = s.unPara.ulData[4];
  });
}

SGN16 SysTriggerSyncValue(ST_SYST* pst) {
  return CmdJob(pst, P2_TRIG_SYNC_WERTE, SysCmdCtrl().uwPara, 0, MODUL_ERROR, nullptr);
}

SGN16 SysReadSyncValue(ST_SYST* pst) {
  return CmdJob(pst, P2_READ_SYNC_WERTE, SysCmdCtrl().uwPara, 0, MODUL_ERROR, [](ST_SYST* p) {
    const ST_SPI_CMD_BLK& s = SysCmdStat();
    ST_READ_SYNC& r = SysOut(p)->unData.stReadSync;
    r.slXsAct = static_cast<SGN32>(s.unPara.ulData[0]);
    r.slXsReal = static_cast<SGN32>(s.unPara.ulData[1]);
    r.slXs2Pi = static_cast<SGN32>(s.unPara.ulData[2]);
    // Three 32-bit values take 12 of the 20 bytes, which leaves 8 for the job part.
    // SysReadMonitor's 16 is formed alike, with 8 bytes of data.
    SysOut(p)->stJob.ulLen = 20;
  });
}

SGN16 SysReadMonitor(ST_SYST* pst) {
  // The address travels in the first data word, and the 16-bit value comes back in uwPara.
  return CmdJob(pst, P2_MONITOR_READ, 0, unSysRequest.stMonitor.ulAddress, MODUL_ERROR, [](ST_SYST* p) {
    const ST_SPI_CMD_BLK& s = SysCmdStat();
    ST_MONITOR& m = SysOut(p)->unData.stMonitor;
    m.ulAddress = s.unPara.ulData[0];
    m.uwData = s.uwPara;
    m.uwReserve = 0;
    SysOut(p)->stJob.ulLen = 16;
  });
}

SGN16 SysWriteMonitor(ST_SYST* pst) {
  // The value to write takes the place of uwPara and the address that of the first data word.
  return CmdJob(pst, P2_MONITOR_WRITE, unSysRequest.stMonitor.uwData, unSysRequest.stMonitor.ulAddress, MODUL_ERROR,
                nullptr);
}

// ---- encoder and position services ----

SGN16 SysAbsEncInit(ST_SYST* pst) {
  // If mode 0 is a current mode, the answer is zeroed and no command is sent. Tested in step 0
  // only, so a command under way is always polled to its end.
  if (pst->uwZustand1 == 0 && Kind(pst->stSysCopy.ulOperationMode[0]) == BA_CURRENT) {
    SysFreeIn(pst);
    SysOut(pst)->unData.stAbsEncInitRet = {};
    return MODUL_STEP_DONE;
  }
  return CmdJob(pst, P2_INIT_AWG, unSysRequest.stAbsEncInit.uwEncTyp, 0, MODUL_ERROR, [](ST_SYST* p) {
    const ST_SPI_CMD_BLK& s = SysCmdStat();
    ST_ABS_ENC_INIT_RET& a = SysOut(p)->unData.stAbsEncInitRet;
    a.uwError = s.unPara.uwData[0];
    a.uwEncTyp = s.unPara.uwData[1];
    a.uwEncMemLen = s.unPara.uwData[2];
    a.uwReserve = s.unPara.uwData[3];
    a.uwMdbKey = s.unPara.uwData[4];
    a.uwAdbKey = s.unPara.uwData[5];
    // The six 16-bit fields above fill ulData[0] to [2], so the checksums begin at index 3.
    a.ulMdbChecksum = s.unPara.ulData[3];
    a.ulAdbChecksum = s.unPara.ulData[4];
  });
}

SGN16 SysSetPosition(ST_SYST* pst) {
  // Shares P2_SERVICE_CMD with SysGetPosition and SysService; the mode in uwPara tells the control
  // processor which service is meant.
  return CmdJob(pst, P2_SERVICE_CMD, unSysRequest.stSetPosition.uwMode,
                static_cast<UNS32>(unSysRequest.stSetPosition.slPosition), MODUL_ERROR, nullptr);
}

SGN16 SysGetPosition(ST_SYST* pst) {
  return CmdJob(pst, P2_SERVICE_CMD, unSysRequest.stGetPosition.uwMode, 0, MODUL_ERROR, [](ST_SYST* p) {
    const ST_SPI_CMD_BLK& s = SysCmdStat();
    ST_SET_POSITION& a = SysOut(p)->unData.stGetPositionRet;
    a.uwMode = s.uwPara;
    a.uwReserve = 0;
    a.slPosition = static_cast<SGN32>(s.unPara.ulData[0]);
  });
}

SGN16 SysService(ST_SYST* pst) {
  return CmdJob(pst, P2_SERVICE_CMD, unSysRequest.stSetService.uwMode,
                static_cast<UNS32>(unSysRequest.stSetService.slWert), MODUL_ERROR, [](ST_SYST* p) {
                  const ST_SPI_CMD_BLK& s = SysCmdStat();
                  ST_SET_SERVICE& a = SysOut(p)->unData.stSetService;
                  a.uwMode = s.uwPara;
                  a.uwReserve = 0;
                  a.slWert = static_cast<SGN32>(s.unPara.ulData[0]);
                });
}

SGN16 SysGetVersion(ST_SYST* pst) {
  // The version is an ordinary parameter whose 32 bits are split into two 16-bit numbers.
  return CmdJob(pst, P2_READ_PARA, ID_VERSION, 0, MODUL_ERROR, [](ST_SYST* p) {
    const ST_SPI_CMD_BLK& s = SysCmdStat();
    SysOut(p)->unData.stGetVersionRet.uwFpga = s.unPara.uwData[0];
    SysOut(p)->unData.stGetVersionRet.uwP2 = s.unPara.uwData[1];
  });
}

// ---- ED block ----

SGN16 SysWriteEdBlock(ST_SYST* pst) {
  ST_SPI_CTRL_BLOCK& stEd = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_ED];
  switch (pst->uwZustand1) {
    case 0:
      SysFreeIn(pst);
      // The size comes from the block, so the request's data must be at least as long. Copied
      // once, before the first SpiSetEdBlock, and left alone while the transfer is polled.
      std::memcpy(&stEd.unCtrl.stEd, unSysRequest.stWriteEdBlock.uwData, sizeof stEd.unCtrl.stEd);
      pst->boCheckTimeout = unSysRequest.stWriteEdBlock.uwTimeoutCheck != 0 ? 1 : 0;
      pst->uwZustand1 = 1;
      [[fallthrough]];
    case 1: {
      const UNS16 uwRes = SpiSetEdBlock(SPI_CHANNEL_CTL, SPI_BLOCK_ED, pst->boCheckTimeout);
      if (uwRes == 1) return MODUL_STEP_BUSY;
      if (uwRes != 0) return SysFail(pst, MODUL_ERROR);
      // The reply is taken from the status side only after success; a failed transfer leaves the
      // answer's data untouched.
      std::memcpy(SysOut(pst)->unData.stWriteEdBlock.uwData, &stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_ED].unStat.stEd,
                  sizeof(ST_SPI_ED_BLK));
      return MODUL_STEP_DONE;
    }
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// ---- flash mode ----

SGN16 SysSetFlashMode(ST_SYST* pst) {
  switch (pst->uwZustand1) {
    case 0:
      SysFreeIn(pst);
      // boP2OK is cleared at the end of this job, so a repeated request finds nothing to do and
      // ends as done.
      if (!pst->boP2OK) return MODUL_STEP_DONE;
      if (SpiEnableFlashModeCommunication(1) != 1) return SysFail(pst, MODUL_ERROR);
      SysCmdSet(P2_SET_FLASH_MODE, 0);
      pst->uwZustand1 = 1;
      [[fallthrough]];
    case 1: {
      const UNS16 uwRes = SysCmdStep();
      if (uwRes == 1) return MODUL_STEP_BUSY;
      if (uwRes != 0) return SysFail(pst, MODUL_ERROR);
      // Switched off only after the control processor has accepted the command, since the command
      // itself still needs the link.
      SpiEnable250erBlockCom(0);
      if (QDX_SetTimeout(SYS_MODUL_NR, 0, TIMEOUT_BASE_100MS, FLASH_MODE_TIMEOUT) == 0)
        return SysFail(pst, MODUL_ERROR);
      pst->uwZustand1 = 2;
      return MODUL_STEP_BUSY;
    }
    case 2: {
      ST_MESSAGE_DEFAULT* pstAns = SysTakeAnswer(pst);
      // Other messages that come in during the wait are served by SysTakeAnswer, as while any job
      // runs.
      if (pstAns == nullptr) return MODUL_STEP_BUSY;
      // The box also takes other answers, so the sender decides whether this is the one from the
      // timeout module. Attribute and sender are read before the message is freed.
      const bool boTimeout =
          pst->pstTimeout != nullptr && pstAns->stKopf.ulServerModul == pst->pstTimeout->ulModulNumber;
      const SGN16 swAttr = pstAns->stJob.swAttribut;
      UNS08 ubErr = 0;
      QDX_MemFree(pstAns, &ubErr);
      if (!boTimeout) return MODUL_STEP_BUSY;
      // MODUL_NO_ANSWER is the one negative attribute that counts as an elapsed wait.
      if (swAttr < 0 && swAttr != MODUL_NO_ANSWER) return SysFail(pst, MODUL_AUFTRAG_ERR);
      if (SpiEnable250erBlockCom(1) != 1) return SysFail(pst, MODUL_ERROR);
      // Also keeps the push machine from starting, as P2WaitInit and P2Idle both test this flag.
      pst->boP2OK = 0;
      return MODUL_STEP_DONE;
    }
    default: return SysFail(pst, MODUL_DEFAULT);
  }
}

// ---- push machine ----

namespace {

// The values index apfP2States. A scalar passes through 0 to 7 in order; the list P-0-1293 goes
// from PUSH_FETCH to the two SEEP states instead of the DB ones.
enum : UNS16 {
  PUSH_WAIT_INIT = 0,
  PUSH_IDLE = 1,
  PUSH_GET_CMD = 2,
  PUSH_ASK_ATTRIBUTE = 3,
  PUSH_TAKE_ATTRIBUTE = 4,
  PUSH_FETCH = 5,
  PUSH_WRITE_DB = 6,
  PUSH_WAIT_DB = 7,
  PUSH_WRITE_SEEP = 8,
  PUSH_WAIT_SEEP = 9,
};

void P2End(ST_SYST* pst, bool boPushed) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  if (p.pList != nullptr) {
    UNS08 ubErr = 0;
    QDX_MemFree(p.pList, &ubErr);
    // Cleared after the free, so that a second end, for instance by SysP2Abort, does not free the
    // buffer twice.
    p.pList = nullptr;
  }
  if (boPushed)
    stSysCounters.ulPushes++;
  else
    stSysCounters.ulPushFailed++;
  // Back to the first state, where the conditions for running are tested again before the next
  // push.
  p.uwZustand = PUSH_WAIT_INIT;
}

ST_MESSAGE_DEFAULT* P2Answer(ST_SYST* pst) {
  // The push machine has a queue of its own, so its answers do not mix with those the jobs take
  // from the module's box.
  if (pst->stP2Ctrl.pQueue == nullptr) return nullptr;
  return static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(static_cast<OS_EVENT*>(pst->stP2Ctrl.pQueue)));
}

void P2AskChunk(ST_P2_CTRL& p) {
  // uwRest is the end of the list counted in words, not a remainder: with uwRest 10 and uwIdx 2, 8
  // words are left to fetch.
  const UNS16 uwLeft = static_cast<UNS16>(p.uwRest - p.uwIdx);
  p.uwLen = uwLeft < READ_CHUNK ? uwLeft : READ_CHUNK;
  SysCmdSet(P2_READ_LIST, p.uwIdNr);
  SysCmdCtrl().unPara.uwData[0] = p.uwIdx;
  SysCmdCtrl().unPara.uwData[1] = p.uwLen;
}

// An answer from the queue: its attribute (-1 busy), or false when it is
// not the addressee's answer.
bool P2TakeAnswer(ST_SYST* pst, const ST_MODUL_DIRECTORY_ENTRY* pstFrom, SGN16* pswAttr, UNS32* pulAttribut) {
  ST_MESSAGE_DEFAULT* pstAns = P2Answer(pst);
  // False means that the queue is empty. A message from another module is consumed too and
  // reported as MODUL_AUFTRAG_ERR.
  if (pstAns == nullptr) return false;
  const bool boOk = pstFrom != nullptr && pstAns->stKopf.ulServerModul == pstFrom->ulModulNumber;
  *pswAttr = boOk ? pstAns->stJob.swAttribut : static_cast<SGN16>(MODUL_AUFTRAG_ERR);
  if (pulAttribut != nullptr)
    *pulAttribut = reinterpret_cast<ST_MESSAGE_DTH*>(pstAns)->unDth.stReadElementRet.unAttribut.ul;
  UNS08 ubErr = 0;
  QDX_MemFree(pstAns, &ubErr);
  return true;
}

// The states of the push machine, in their order. Each returns true while
// the machine waits for the command block or an answer (the dispatcher then
// takes no job), false when it is idle or has ended; a state that finishes at
// once goes on into the next one in the same call.

UNS32 P2Queue(const ST_SYST* pst) { return QDX_BoxToClient(pst->stP2Ctrl.pQueue); }

bool P2Fail(ST_SYST* pst) {
  // The false returned afterwards lets the dispatcher take jobs again.
  P2End(pst, false);
  return false;
}

bool P2Idle(ST_SYST* pst);
bool P2GetCmd(ST_SYST* pst);
bool P2AskAttribute(ST_SYST* pst);
bool P2Fetch(ST_SYST* pst);

// After Init, with the control processor there.
bool P2WaitInit(ST_SYST* pst) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  if (!pst->boModulInit || !pst->boP2OK || p.pQueue == nullptr) return false;
  p.uwZustand = PUSH_IDLE;
  return P2Idle(pst);
}

// The control processor announces a changed parameter: ask which.
bool P2Idle(ST_SYST* pst) {
  if (!pst->boP2OK || !iGetStatusBits(Q_CMD_REQ)) return false;
  SysCmdSet(P2_GET_CMD, SysCmdCtrl().uwPara);
  // Set before the call, because P2GetCmd may already move the state on; an assignment afterwards
  // would undo that.
  pst->stP2Ctrl.uwZustand = PUSH_GET_CMD;
  return P2GetCmd(pst);
}

bool P2GetCmd(ST_SYST* pst) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  const UNS16 uwRes = SysCmdStep();
  // While this returns true the dispatcher starts no job, which would otherwise overwrite the
  // command block in use.
  if (uwRes == 1) return true;
  if (uwRes != 0) return P2Fail(pst);
  p.uwIdNr = SysCmdStat().uwPara;
  p.uwZustand = PUSH_ASK_ATTRIBUTE;
  return P2AskAttribute(pst);
}

// The database tells the identifier's attribute: scalar or list.
bool P2AskAttribute(ST_SYST* pst) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  // Asks for element 3; the answer goes to the push queue and is picked up by P2TakeAttribute.
  if (!SysSendDthRead(pst, p.uwIdNr, 3, P2Queue(pst))) return P2Fail(pst);
  p.uwZustand = PUSH_TAKE_ATTRIBUTE;
  return true;
}

bool P2TakeAttribute(ST_SYST* pst) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  SGN16 swAttr = 0;
  UNS32 ulAttribut = 0;
  if (!P2TakeAnswer(pst, pst->pstDbEntry, &swAttr, &ulAttribut)) return true;
  // The busy answer has been consumed, so the question has to be sent again at the next call.
  if (swAttr == MODUL_BESETZT) {
    p.uwZustand = PUSH_ASK_ATTRIBUTE;
    return true;
  }
  if (swAttr < 0) return P2Fail(pst);
  p.unAttribut.ul = ulAttribut;
  const UNS32 ulCode = p.unAttribut.b_laenge();
  // Length codes 1 to 3 are scalars, and any other code is treated as a list. P2WriteDb sends 2
  // bytes for code 1 and 4 bytes for codes 2 and 3.
  p.boList = (ulCode < 1 || ulCode > 3) ? 1 : 0;
  if (!p.boList) {
    SysCmdSet(P2_READ_PARA, p.uwIdNr);
  } else {
    UNS08 ubErr = 0;
    // Kept over many calls until P2End frees it, so each way out of the later states has to go
    // through P2End.
    p.pList = static_cast<UNS16*>(QDX_MemAlloc(P2_LIST_BUFFER, &ubErr));
    if (p.pList == nullptr) return P2Fail(pst);
    p.uwIdx = 0;
    // The length is not known yet, so one full chunk from word 0 is requested; its head then gives
    // the real end.
    p.uwRest = READ_CHUNK;
    p.uwListLen = 0;
    P2AskChunk(p);
  }
  p.uwZustand = PUSH_FETCH;
  return P2Fetch(pst);
}

// The value, or the list chunk by chunk, from the control processor.
bool P2Fetch(ST_SYST* pst) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  const UNS16 uwRes = SysCmdStep();
  if (uwRes == 1) return true;
  // Matches that first full request only. The retry has uwLen 2, so a second failure ends the
  // push; READ_CHUNK must therefore stay above 2.
  if (uwRes != 0 && p.boList && p.uwIdx == 0 && p.uwLen == READ_CHUNK) {
    // A list shorter than one chunk: its head alone first.
    p.uwRest = 2;
    P2AskChunk(p);
    return true;
  }
  if (uwRes != 0) return P2Fail(pst);
  const ST_SPI_CMD_BLK& s = SysCmdStat();
  if (!p.boList) {
    p.unData.ulData = s.unPara.ulData[0];
    p.uwZustand = PUSH_WRITE_DB;
    return true;
  }
  if (p.uwIdx == 0) {
    // The first chunk: the head decides how much follows; a head the
    // buffer cannot take ends the push with nothing written.
    const UNS16 uwCur = s.unPara.uwData[0], uwMax = s.unPara.uwData[1];
    if (uwCur < 4 || uwCur > uwMax || uwCur > P2_LIST_MAX) return P2Fail(pst);
    p.uwListLen = static_cast<UNS16>((uwCur - 4) / 2);
    // Words including the head: 20 bytes give 10. A larger first chunk is cut to 10 and the list
    // is complete; after a head-only read 8 more are requested.
    p.uwRest = static_cast<UNS16>(uwCur / 2);
    if (p.uwLen > p.uwRest) p.uwLen = p.uwRest;
  }
  for (UNS16 i = 0; i < p.uwLen; i++) p.pList[p.uwIdx + i] = s.unPara.uwData[i];
  p.uwIdx = static_cast<UNS16>(p.uwIdx + p.uwLen);
  if (p.uwIdx >= p.uwRest) {
    // Scalars have left above, so P2WriteSeep can rely on pList being there.
    p.uwZustand = static_cast<UNS16>(p.uwIdNr == ID_P1293 ? PUSH_WRITE_SEEP : PUSH_WRITE_DB);
    return true;
  }
  P2AskChunk(p);
  return true;
}

// The value or the list into the database.
bool P2WriteDb(ST_SYST* pst) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  // The list's first word is its length in bytes including the head, so head and elements are
  // written together.
  const UNS32 ulBytes = p.boList ? p.pList[0] : (p.unAttribut.b_laenge() == 1 ? 2u : 4u);
  UNS08 ubErr = 0;
  // At least 4 data bytes, because a scalar is stored through the 32-bit ulData even when only 2
  // bytes count.
  auto* pstMsg = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(40 + (ulBytes < 4 ? 4 : ulBytes), &ubErr));
  if (pstMsg == nullptr || pst->pstDbEntry == nullptr) {
    if (pstMsg != nullptr) QDX_MemFree(pstMsg, &ubErr);
    return P2Fail(pst);
  }
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstDbEntry->ulModulNumber, P2Queue(pst), 0,
                  20 + (ulBytes < 4 ? 4 : ulBytes), DTH_WRITE_ELEMENT, 0);
  ST_WRITE_ELEMENT& w = pstMsg->unDth.stWriteElement;
  w.stReq = {};
  w.stReq.unParameterNr.ulIdNr = p.uwIdNr;
  // Element 7 takes the value, where element 3 gave the attribute.
  w.stReq.uwElementNr = 7;
  if (p.boList) {
    std::memcpy(&w.unData, p.pList, ulBytes);
  } else {
    // A 2-byte value is widened, so the upper half of ulData is zero.
    w.unData.ulData = ulBytes == 2 ? p.unData.uwData : p.unData.ulData;
  }
  if (QDX_PostMessage(QDX_BoxToClient(pst->pstDbEntry->pvMessageBox), pstMsg) != OS_NO_ERR) return P2Fail(pst);
  p.uwZustand = PUSH_WAIT_DB;
  return true;
}

// The write's answer: busy writes again, any other ends the push.
bool P2WaitWrite(ST_SYST* pst, const ST_MODUL_DIRECTORY_ENTRY* pstFrom, UNS16 uwWrite) {
  SGN16 swAttr = 0;
  if (!P2TakeAnswer(pst, pstFrom, &swAttr, nullptr)) return true;
  if (swAttr == MODUL_BESETZT) {
    // The write state builds its message afresh from unData or pList, which is why the buffer must
    // outlive the first attempt.
    pst->stP2Ctrl.uwZustand = uwWrite;
    return true;
  }
  P2End(pst, swAttr >= 0);
  return false;
}

bool P2WaitDb(ST_SYST* pst) { return P2WaitWrite(pst, pst->pstDbEntry, PUSH_WRITE_DB); }

// P-0-1293 goes to the device EEPROM module, its elements without the head.
bool P2WriteSeep(ST_SYST* pst) {
  ST_P2_CTRL& p = pst->stP2Ctrl;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SEEP*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SEEP), &ubErr));
  if (pstMsg == nullptr || pst->pstSeepEntry == nullptr) {
    if (pstMsg != nullptr) QDX_MemFree(pstMsg, &ubErr);
    return P2Fail(pst);
  }
  std::memset(pstMsg, 0, sizeof *pstMsg);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstSeepEntry->ulModulNumber, P2Queue(pst), 0, 136,
                  SEEP_SCHREIBE_HERST_INFOS2, 0);
  // Cannot wrap, as P2Fetch has refused lengths below 4.
  const UNS32 ulBytes = static_cast<UNS32>(p.pList[0]) - 4;
  // Starts behind the two head words. A longer list is cut to the size of unData, and a shorter
  // one leaves the rest zero from the memset.
  std::memcpy(&pstMsg->unData, &p.pList[2], ulBytes < sizeof pstMsg->unData ? ulBytes : sizeof pstMsg->unData);
  if (QDX_PostMessage(QDX_BoxToClient(pst->pstSeepEntry->pvMessageBox), pstMsg) != OS_NO_ERR) return P2Fail(pst);
  p.uwZustand = PUSH_WAIT_SEEP;
  return true;
}

bool P2WaitSeep(ST_SYST* pst) { return P2WaitWrite(pst, pst->pstSeepEntry, PUSH_WRITE_SEEP); }

// Indexed by the state.
constexpr bool (*apfP2States[])(ST_SYST*) = {P2WaitInit, P2Idle,    P2GetCmd, P2AskAttribute, P2TakeAttribute,
                                             P2Fetch,    P2WriteDb, P2WaitDb, P2WriteSeep,    P2WaitSeep};
// Checks the number of entries only; their order has to follow the enum by hand.
static_assert(sizeof(apfP2States) / sizeof(apfP2States[0]) == PUSH_WAIT_SEEP + 1);

}  // namespace

// Drops a push under way with its list buffer and counts it as failed; nothing is reported to the
// control processor.
void SysP2Abort(ST_SYST* pst) { P2End(pst, false); }

bool SysP2Push(ST_SYST* pst) {
  const UNS16 uwState = pst->stP2Ctrl.uwZustand;
  // A state outside the table ends the push, which also sets the state back to a valid one.
  if (uwState > PUSH_WAIT_SEEP) return P2Fail(pst);
  return apfP2States[uwState](pst);
}

}  // namespace sysfw
