/*
 * Carries setpoints from stApi into the control processor's link blocks and actual values back,
 * scaling them on the way. SysCopySoll fills the real-time and service control blocks, bridges
 * missing bus setpoints and feeds the interpolator ring. SysCopyIst reads the real-time status
 * block and refreshes the configured message and scope slots. Speeds and torques are multiplied,
 * shifted and saturated, while scaled positions are divided exactly with the remainder carried
 * into the next cycle. Those remainders live in stSyst.slDivResteRt, index 0 for the setpoint and
 * 1 and 2 for the actual positions, and belong to one value each.
 */
#include "Global/System/Modules/SysCopy.h"

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "NetX/NetX5x/NetX51/Standard/Divide.h"

namespace sysfw {

namespace {
constexpr SGN32 SGN16_MIN = -32768, SGN16_MAX = 32767;
constexpr SGN32 SGN32_MIN = static_cast<SGN32>(0x80000000u), SGN32_MAX = 0x7FFFFFFF;

// Works on 64 bits so that a product is clipped before it is narrowed: with the 16-bit limits
// 40000 becomes 32767, and the caller's cast to SGN16 then loses nothing.
SGN32 Saturate(SGN64 sd, SGN32 slMin, SGN32 slMax) {
  if (sd < slMin) return slMin;
  if (sd > slMax) return slMax;
  return static_cast<SGN32>(sd);
}
// A source that is not connected counts as setpoint 0.
SGN32 Src32(const SGN32* psl) { return psl != nullptr ? *psl : 0; }
SGN16 Src16(const SGN16* psw) { return psw != nullptr ? *psw : SGN16(0); }
}  // namespace

SGN32 SysScaleShift(SGN32 slValue, UNS16 uwKind, bool boSetpoint, SGN32 slMin, SGN32 slMax) {
  const ST_SCALING& s = stApi.stScaling[uwKind];
  // Unscaled values are still clipped to the caller's range.
  if (!s.boScaling) return Saturate(slValue, slMin, slMax);
  SGN64 p = static_cast<SGN64>(slValue) * static_cast<SGN64>(s.ulMul);
  // The offset steers the rounding, because the shift alone rounds down. With ulMul 3, slOffset 1
  // and ulDiv 1, a setpoint of -5 gives (-15 + 1) >> 1 = -7 and +5 gives 15 >> 1 = 7. As an actual
  // value +5 gives (15 + 1) >> 1 = 8 and -5 gives -8. Both directions stay symmetric about zero.
  if (boSetpoint ? p < 0 : p >= 1) p += s.slOffset;
  // ulDiv is a shift count here, not a divisor; the mask keeps it in 0 to 63, the range defined
  // for a 64-bit shift.
  p >>= (s.ulDiv & 63u);
  return Saturate(p, slMin, slMax);
}

// Carrying the remainder keeps the sum of many small steps exact. With ulMul 10 and ulDiv 3, three
// calls with value 1 divide 10, 11 and 12, giving 3, 3 and 4 with rests 1, 2 and 0, so the total
// is 10.
bool SysScaleExact(SGN32 slValue, UNS16 uwKind, SGN32* pslRest, SGN32* pslResult) {
  const ST_SCALING& s = stApi.stScaling[uwKind];
  const SGN64 sd = static_cast<SGN64>(slValue) * static_cast<SGN64>(s.ulMul) + *pslRest;
  SGN32 slHigh = static_cast<SGN32>(static_cast<UNS64>(sd) >> 32);
  UNS32 ulLow = static_cast<UNS32>(static_cast<UNS64>(sd));
  SGN32 slDivisor = static_cast<SGN32>(s.ulDiv);
  // DIVIDE works in place: afterwards ulLow holds the quotient and slDivisor the remainder.
  const UNS32 ulOverflow = DIVIDE(&slHigh, &ulLow, &slDivisor);
  *pslResult = static_cast<SGN32>(ulLow);
  // On overflow the caller's remainder stays as it was, though *pslResult has already been
  // written.
  if (ulOverflow) return true;
  *pslRest = slDivisor;
  return false;
}

void iScalingConfigMessage(ST_MESSAGE* pstSlot) {
  if (pstSlot->uwCode == 0 || pstSlot->pvIn == nullptr) return;
  // Both conditions are needed: a slot can have length 2 and still carry a 16-bit raw current, as
  // P 417 does when it is fetched through P 59. The short read also extends the sign.
  const SGN32 x = (pstSlot->boStrom || pstSlot->uwLen == 1) ? *static_cast<const SGN16*>(pstSlot->pvIn)
                                                            : *static_cast<const SGN32*>(pstSlot->pvIn);
  const ST_SCALING* s = pstSlot->pstScaling;
  if (s == nullptr || !s->boScaling) {
    pstSlot->slIn[0] = x;
    return;
  }
  if (s->boMulShift) {
    SGN64 p = static_cast<SGN64>(x) * static_cast<SGN64>(s->udMul);
    // Rounds like the actual-value case of SysScaleShift: the offset goes on positive products
    // only.
    if (p >= 1) p += s->slOffset;
    pstSlot->slIn[0] = static_cast<SGN32>(p >> (s->ulDiv & 63u));
    return;
  }
  const SGN64 sd = static_cast<SGN64>(x) * static_cast<SGN64>(s->udMul) + pstSlot->slRest;
  SGN32 slHigh = static_cast<SGN32>(static_cast<UNS64>(sd) >> 32);
  UNS32 ulLow = static_cast<UNS32>(static_cast<UNS64>(sd));
  SGN32 slDivisor = static_cast<SGN32>(s->ulDiv);
  // On overflow the slot keeps its previous output and remainder, so a client goes on reading the
  // last value that could be divided.
  if (DIVIDE(&slHigh, &ulLow, &slDivisor)) {
    if (!stApi.boDivWarn) stSyst.boDivWarn = 1;
    return;
  }
  pstSlot->slRest = slDivisor;
  pstSlot->slIn[0] = static_cast<SGN32>(ulLow);
}

void SysCopySoll() {
  ST_SPI_RT_CTRL& rt = SpiRtCtrl();
  ST_SPI_CTRL_BLOCK* pstSc1 = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC1];
  ST_SPI_CTRL_BLOCK* pstSc2 = &stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_SC2];
  const ST_SYS_COPY& c = stSyst.stSysCopy;
  const ST_SOLLIST& si = stApi.stSollIst;
  const UNS16 b = c.uwSwqSchalter;
  // Internal setpoints do not wait for a phase of the ring, so the full copy below runs on each
  // call.
  if (b & SWQ_INTERNAL) rt.uwPgt = 0;
  // In ring mode uwPgt is stored at the end of this function, after this test, so the phase seen
  // here was set before this call.
  if (rt.uwPgt == 0) {
    switch (c.uwBa) {
      case BA_POSITION:
        if (stApi.stScaling[EN_SCAL_POSITION_SOLL].boScaling && (b & SWQ_BUS)) {
          // Works on a copy of the remainder, so that remainder and setpoint advance together or
          // not at all. On overflow, or while boDivWarnSollIst is set, this branch leaves
          // rt.slXset alone.
          SGN32 slRest = stSyst.slDivResteRt[0], slQ = 0;
          if (SysScaleExact(si.slXset, EN_SCAL_POSITION_SOLL, &slRest, &slQ)) {
            if (!stApi.boDivWarnSollIst) stApi.boDivWarn = 1;
          } else if (!stApi.boDivWarnSollIst) {
            stSyst.slDivResteRt[0] = slRest;
            rt.slXset = slQ;
          }
        } else if (b & SWQ_BUS) {
          rt.slXset = si.slXset;
        }
        // Written last, so the internal position wins when both switches are set.
        if (b & SWQ_INTERNAL) rt.slXset = si.slXsetInt;
        break;
      case BA_SPEED:
        rt.slNset = (b & SWQ_BUS) ? SysScaleShift(Src32(c.pslNset), EN_SCAL_SPEED_SOLL, true, SGN32_MIN, SGN32_MAX)
                                  : Src32(c.pslNset);
        break;
      case BA_TORQUE:
        rt.swTorqSet = static_cast<SGN16>(
            (b & SWQ_BUS) ? SysScaleShift(Src16(c.pswTorqSet), EN_SCAL_TORQUE_SOLL, true, SGN16_MIN, SGN16_MAX)
                          : Src16(c.pswTorqSet));
        break;
      // This mode puts other quantities into the speed and torque words, which is why the additive
      // setpoints further down leave it out: they would overwrite slNsetAdd.
      case BA_CURRENT:
        rt.slNset = si.swParallelISQ;
        rt.slNsetAdd = si.swParallelISD;
        rt.swTorqSet = si.swParallelAngel;
        break;
      default: break;
    }
    if (!(b & (SWQ_IPO_RING | SWQ_INTERNAL)) && c.uwBa != BA_CURRENT) {
      rt.slNsetAdd = SysScaleShift(si.slNsetAdd, EN_SCAL_SPEED_SOLL, true, SGN32_MIN, SGN32_MAX);
      rt.swTorqAdd = static_cast<SGN16>(SysScaleShift(si.swTorqAdd, EN_SCAL_TORQUE_SOLL, true, SGN16_MIN, SGN16_MAX));
    }
    pstSc1->unCtrl.stSc1.ulXsetSIWL = static_cast<UNS32>(si.slXsetSIWL);
    pstSc1->unCtrl.stSc1.uwReserve[0] = c.puwBinInp != nullptr ? *c.puwBinInp : 0;
    ST_SPI_SC2_CTRL& sc2 = pstSc2->unCtrl.stSc2;
    sc2.swTorqLimPos =
        static_cast<SGN16>(SysScaleShift(si.swTorqLimPos, EN_SCAL_TORQUE_SOLL, true, SGN16_MIN, SGN16_MAX));
    sc2.swTorqLimNeg =
        static_cast<SGN16>(SysScaleShift(si.swTorqLimNeg, EN_SCAL_TORQUE_SOLL, true, SGN16_MIN, SGN16_MAX));
    sc2.slNlimPos = SysScaleShift(si.slNlimPos, EN_SCAL_SPEED_SOLL, true, SGN32_MIN, SGN32_MAX);
    sc2.slNlimNeg = SysScaleShift(si.slNlimNeg, EN_SCAL_SPEED_SOLL, true, SGN32_MIN, SGN32_MAX);
    rt.slAccSet = SysScaleShift(si.slAccSet, EN_SCAL_ACCEL_SOLL, true, SGN32_MIN, SGN32_MAX);
    SpiSetBlock(2, pstSc2);

    QDX_ChangeRtControl(stSyst.stSysCopy.boSWG ? CMD_SWG : 0u, stSyst.stSysCopy.boSWG ? 0u : CMD_SWG);
    ST_OBSERVE_SETPOINT& o = stSyst.stObserveSetpoint;
    const bool boSubscribers = stSyst.stModulEvent[0].uwCnt != 0;
    const bool boDriveEnableOn = CheckBitMessage(&stMonitorMessage.stModulMessage[0][0]) != 0;
    const bool boDriveEnableRequest = CheckBitMessage(&stMonitorMessage.stModulMessage[0][1]) != 0;
    bool boSetpoint = true;
    // Decides whether the setpoint bit is reported. Without the bus as source it stays set. If a
    // bus setpoint is missing, the position is bridged when module event 0 has subscribers;
    // otherwise the bit drops as soon as the drive enable is requested.
    if (!(b & SWQ_BUS)) {
      boSetpoint = true;
    } else if (stApi.boBusSetPoint) {
      // The flag is used up only while data exchange runs; otherwise it stays set here and the
      // next call again counts as having a setpoint.
      if (stApi.boDataExchange) stApi.boBusSetPoint = 0;
      if (boSubscribers) {
        o.uwBusFailCntAct = 0;
        // Must come before slXs is overwritten: the step is the distance from the previous
        // setpoint, 10 for 1000 followed by 1010, and bridging continues with it.
        o.sldX = rt.slXset - o.slXs;
        o.slXs = rt.slXset;
        o.uwZustand = 0;
      } else {
        o.slXs = rt.slXset;
      }
    } else if (boSubscribers) {
      if (boDriveEnableOn) {
        // State 0 repeats the last step, 1 ramps it down, 2 raises the event and 3 holds the
        // position. With sldX 10, uwBusFailCnt 2 and slRamp 4 the position moves by 10, 10, 6, 2
        // and 2; the sixth call raises the event.
        switch (o.uwZustand) {
          case 0:
            o.uwBusFailCntAct++;
            if (o.uwBusFailCntAct <= o.uwBusFailCnt) {
              o.slXs += o.sldX;
              break;
            }
            // Falls through so that the first cycle beyond the count already ramps; otherwise the
            // position would stand still for one cycle.
            o.uwZustand = 1;
            [[fallthrough]];
          case 1: {
            const SGN32 slAbs = o.sldX < 0 ? -o.sldX : o.sldX;
            if (slAbs > o.slRamp) {
              o.sldX = o.sldX < 0 ? o.sldX + o.slRamp : o.sldX - o.slRamp;
              o.slXs += o.sldX;
            } else {
              o.slXs += o.sldX;
              o.uwZustand = 2;
            }
            break;
          }
          case 2:
            stSyst.stModulEvent[0].boEvent = 1;
            o.uwZustand = 3;
            break;
          default: break;
        }
        // Applies in each state, so the drive keeps receiving the held position after the event
        // too.
        rt.slXset = o.slXs;
      } else {
        o.uwZustand = 0;
      }
    } else {
      boSetpoint = !boDriveEnableRequest;
    }
    QDX_ChangeRtControl(boSetpoint ? CMD_SETPOINT : 0u, boSetpoint ? 0u : CMD_SETPOINT);
    stSyst.boNewSetpoint = 0;
  }
  // Interpolator ring.
  ST_IPO_SYNC& ipo = stApi.stIpoSync;
  if (b & SWQ_IPO_RING) {
    // One ring entry is consumed on every fourth sync count, and none before the ring is
    // synchronised.
    if ((ipo.uwIpoSyncCnt & 3u) == 0 && ipo.boIpoSync) {
      QDX_ChangeRtControl(stSyst.stSysCopy.boSWG ? CMD_SWG : 0u, stSyst.stSysCopy.boSWG ? 0u : CMD_SWG);
      if (ipo.pslFifoOut != nullptr) {
        rt.slXset = *ipo.pslFifoOut;
        ipo.pslFifoOut++;
        // pslFifoEnd lies one past the last entry, so the read pointer wraps on reaching it.
        if (ipo.pslFifoOut >= ipo.pslFifoEnd) ipo.pslFifoOut = &ipo.slIpoPosition[0];
      }
      stSyst.boNewSetpoint = 0;
    }
    rt.uwPgt = static_cast<UNS16>(ipo.uwIpoSyncCnt & 3u);
  } else {
    ipo.boIpoSync = 0;
    // Leaving ring mode puts both pointers on the first entry, so the next start reads no leftover
    // positions.
    ipo.pslFifoOut = ipo.pslFifoIn = &ipo.slIpoPosition[0];
  }
}

void SysCopyIst() {
  const ST_SPI_RT_STAT& st = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt;
  ST_SOLLIST& si = stApi.stSollIst;
  stApi.uwRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits & st.uwRealTimeBits);
  // Actual values and configured slots are scaled only when the two counters match; the scope and
  // counter parts below run on every call.
  if (stApi.uwPgtCntInt == stApi.uwPgtCopyIst) {
    if (stApi.stScaling[EN_SCAL_POSITION_IST].boScaling) {
      SGN32 sl = 0;
      // SysScaleExact has to stay on the left of &&, since it must run even when the warning is
      // suppressed. The stored remainder can be passed directly because an overflow does not
      // change it.
      if (SysScaleExact(st.slXact, EN_SCAL_POSITION_IST, &stSyst.slDivResteRt[1], &sl) && !stApi.boDivWarnSollIst)
        stApi.boDivWarn = 1;
      si.slXact = sl;
      if (SysScaleExact(st.slXact2pi, EN_SCAL_POSITION_IST, &stSyst.slDivResteRt[2], &sl) && !stApi.boDivWarnSollIst)
        stApi.boDivWarn = 1;
      si.slXact2pi = sl;
    } else {
      si.slXact = st.slXact;
      si.slXact2pi = st.slXact2pi;
    }
    si.slNact = SysScaleShift(st.slNact, EN_SCAL_SPEED_IST, false, SGN32_MIN, SGN32_MAX);
    si.swTorqAct = static_cast<SGN16>(SysScaleShift(st.swTorqAct, EN_SCAL_TORQUE_IST, false, SGN16_MIN, SGN16_MAX));
    for (ST_MESSAGE& stSlot : stSyst.stMessage) iScalingConfigMessage(&stSlot);
  }
  if (!stSyst.boOscFast) {
    for (ST_MESSAGE& stSlot : stSyst.stOscMess) iScalingConfigMessage(&stSlot);
  } else {
    FastSyncOszci();
  }
  ST_MESS& m = stApi.stMess;
  // Bits 0 and 1 choose which counter pair receives ulUsrSwq1, low half first: 0x00050003 gives
  // reference 3 and actual 5.
  if (m.uwCopyMessage32 & 1u) {
    m.uwRefCount1 = static_cast<UNS16>(st.ulUsrSwq1);
    m.uwActCount1 = static_cast<UNS16>(st.ulUsrSwq1 >> 16);
  }
  if (m.uwCopyMessage32 & 2u) {
    m.uwRefCount2 = static_cast<UNS16>(st.ulUsrSwq1);
    m.uwActCount2 = static_cast<UNS16>(st.ulUsrSwq1 >> 16);
  }
  // Bits 2 and 3 come later on purpose of order: if set together with bits 0 or 1, the actual
  // count from ulUsrSwq2 replaces the one just stored.
  if (m.uwCopyMessage32 & 4u) m.uwActCount1 = static_cast<UNS16>(st.ulUsrSwq2);
  if (m.uwCopyMessage32 & 8u) m.uwActCount2 = static_cast<UNS16>(st.ulUsrSwq2);
}

}  // namespace sysfw
