// Control-system slice wrappers: each slice applies the mode switches it
// owns, feeds the systems from the link blocks, steps them in their fixed
// order and publishes their results to the status blocks, the display
// values and the supervision words. FastParameter takes the limits and
// gains of the service blocks every 1 ms.
#include "src/BaControl.h"

#include "ControlMod/src/SysCamModules.h"
#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"

namespace ctlfw {

// Runs the control systems in time slices: a slice copies its inputs, calls the systems through
// their step pointers and spreads their outputs. Results pass between slices through shared
// structures, so a system that steps early works with the other systems' values from their
// previous step. Lr250 has the strictest order, since feedforward, setpoint and position
// controller build on one another. FastParameter converts limits and gains for the controllers and
// collects the error bits left by Lr250.
constinit ST_PHASENSTROM stPhasenstrom = {};

namespace {

// Interrupts masked around a multi-word update of the status block.
struct IrqMask {
  UNS32 primask;
  IrqMask() : primask(stm32f4::GetPrimask()) { stm32f4::DisableIrq(); }
  ~IrqMask() { stm32f4::SetPrimask(primask); }
};

// Share of uwIsqNenn in thousandths: x = 500 with uwIsqNenn = 2000 gives 250. The product is
// formed in 32 bits, so x must stay within about 2147483 either way.
SGN16 PerMille(SGN32 x) { return static_cast<SGN16>(SDiv32(x * 1000, stSysMst.uwIsqNenn)); }

}  // namespace

void Mst625() {
  BaChTorqCtrl();
  stGlobDat.swIu = stAdWandler.swAdResult[AD_IU];
  stGlobDat.swIv = stAdWandler.swAdResult[AD_IV];
  stGlobDat.swIw = stAdWandler.swAdResult[AD_IW];
  pfSysMstDoStep[0]();
  const SGN16 iq = SysMst[0].Out.IqIst;
  // Mean of the last two samples: 100 and 103 give 101. swIqHold is updated afterwards, or the
  // mean would be of one sample with itself.
  stGlobDat.swIqAnz = static_cast<SGN16>((static_cast<SGN32>(stGlobDat.swIqHold) + iq) >> 1);
  stGlobDat.swIqHold = iq;
}

void Dzr125() {
  BaChSpeedCtrl();
  // The speed controller's inputs point at these two fields, so they have to be written before its
  // step.
  stSysDzr.uwDzReglerStatus = static_cast<UNS16>(stGlobDat.uwDzReglerStat | SysMst[0].Out.DzReglerStat);
  stSysDzr.swFlux = SysMst[0].Out.Flux;
  pfSysDzrDoStep[0]();

  // Displayed speed: first-order lag of 1/16 per step.
  SGN64& f = stDrehzahl.sllIntFilt;
  const SGN64 x = stGlobDat.slNist[0];
  // f carries 16 fractional bits, and the shift by 12 adds 1/16 of the difference. From f = 0 with
  // x = 1600 the display reads 100 after one step and 193 after two. Shifting as unsigned keeps a
  // negative difference well defined.
  f += static_cast<SGN64>(static_cast<UNS64>(x - (f >> 16)) << 12);
  SGN32 n = static_cast<SGN32>(static_cast<UNS32>(static_cast<UNS64>(f >> 16)));
  if (stParameter.uwId43 & 0x0004) n = static_cast<SGN32>(0u - static_cast<UNS32>(n));
  RT_Stat.slNact = n;

  const auto& o = SysDzr[0].Out;
  if ((RT_Stat.ulState & Q_RF) || (RT_Ctrl.ulControl & CMD_RF)) {
    stGlobDat.swIsqRef = o.MSoll;
    stGlobDat.swIsdRef = SysMst[0].Out.IsdRef;
  } else {
    stGlobDat.swIsqRef = stGlobDat.swIsdRef = 0;
  }
  if (o.Status & 0x0001) {
    stGlobDat.uwListId = 34285;
    SetStatusBits(RT_Stat.ulState, Q_CMD_REQ);
  }
  // Tested second, so with both status bits set 32916 replaces 34285 in uwListId.
  if (o.Status & 0x0040) {
    stGlobDat.uwListId = 32916;
    SetStatusBits(RT_Stat.ulState, Q_CMD_REQ);
  }
  FormalPar.slId34299 = o.AnzDzSoll;
  FormalPar.slId34300 = o.AnzDzIst;
  FormalPar.swId34301 = PerMille(o.AnzDzRegOut);
  FormalPar.swId34302 = PerMille(o.AnzFiltOut);
}

void Liw250() {
  const UNS16 s = static_cast<UNS16>(stLageDat.uwLrSchalter | stGlobDat.uwModeChCtrl);
  _stSysLiwBildung[0].uwSchalter = _stSysLiwBildung[1].uwSchalter = s;
  pfSysLiwBildungDoStep[0]();
  const LIW_OUT& l0 = SysLiwBildung[0].Out;
  const LIW_OUT& l1 = SysLiwBildung[1].Out;
  stLageDat.slLrdiff = l0.LrDiff;
  FormalPar.slId173 = l0.PosNip;
  FormalPar.slId174 = l1.PosNip;
  FormalPar.ulId34070 = static_cast<UNS32>(l0.AbstNkNip);
  FormalPar.swId32915 = static_cast<SGN16>(SysDzr[0].Out.MSollAddCycl + PerMille(SysVorst[0].Out.MomentVorst));
  FormalPar.slId32914 = SysVorst[0].Out.DzVorst;
  // Both bits act for one step: s has already carried them into the systems, and left set they
  // would be requested again on the next pass. InitAntrieb relies on this when it sets 0x0010.
  ClearStatusBits(stLageDat.uwLrSchalter, 0x0410);
  const SGN32 sync = stEncConfigData_Liw1.pEncBaseData->slZaehlSync;
  {
    IrqMask m;
    SetStatusBits(stLageDat.uwTrigger, l0.Trigger);
    ChangeStatusBits(RT_Stat.ulState, l0.Status, Q_IWQ_CAL);
    ChangeStatusBits(RT_Stat.uwRealTimeBits, l0.StatusBits, 0x8100);
  }
  {
    // The position words change together, so an interrupt reader cannot pair a new slXact with an
    // old slXact2pi.
    IrqMask m;
    RT_Stat.slXact = l0.Xi;
    RT_Stat.slXact2pi = l0.Xi2Pi;
    SC2_Stat.uwXactH = static_cast<UNS16>(l0.XiH);
    RT_Stat.ulUsrSwq1 = static_cast<UNS32>(sync) << 16;
    RT_Stat.ulUsrSwq2 = static_cast<UNS32>(sync);
  }
  FormalPar.slId53 = l1.Xi;
}

void Lr250() {
  ST_LAGEDAT& ld = stLageDat;
  const UNS32 ctl = RT_Ctrl.ulControl;
  const UNS16 low = static_cast<UNS16>(ctl);
  // Bits that differ from the last slice, so this must come before uwControl is overwritten. Old
  // 0x0005 and new 0x0004 give 0x0001.
  ld.uwControlFlanke = static_cast<UNS16>(ld.uwControl ^ low);
  ld.uwControl = low;
  BaChPosCtrl();
  // SysCamModules and SysVorst read their Pgt from this word and need the commanded value. Further
  // down it may be forced to 0 for SysSwq2, so the two assignments cannot be merged.
  stSysSwq2.uwPgt = RT_Ctrl.uwPgt;
  stSysVorst.uwSchalter2 = static_cast<UNS16>((stSysVorst.uwSchalter2 & ~1) | ((ctl & CMD_SETPOINT) ? 1 : 0));
  if (ctl & CMD_SWG) {
    if (ld.uwLrSwg == 1) stSysVorst.uwSchalter2 |= 0x4000;
  } else {
    ClearStatusBits(RT_Stat.ulState, Q_SWG);
    stSysVorst.uwSchalter2 = static_cast<UNS16>(stSysVorst.uwSchalter2 & ~0x4000);
  }
  // Stepped before SysVorst, whose feedforward inputs point at the cam outputs.
  if (stParameter.uwId34090[10] & 0x001F) pfSysCamModulesDoStep[0]();
  pfSysVorstDoStep[0]();
  SetStatusBits(stHwCheck.uwErrorSW1_250, static_cast<UNS16>(SysVorst[0].Out.SetValError & 0x18));
  ld.swZaehlSync = static_cast<SGN16>(stEncConfigData_Liw1.pEncBaseData->slZaehlSync);
  stSysSwq2.uwPgt = (stParameter.ulId32773 & 0x80000000u) ? UNS16(0) : RT_Ctrl.uwPgt;
  if (ctl & CMD_SWG) {
    if (ld.uwLrSwg == 1) SetStatusBits(stSysSwq2.uwSchalter, 0x4000);
  } else {
    ClearStatusBits(stSysSwq2.uwSchalter, 0x4000);
  }
  stSysLageregler.uwSchalter =
      static_cast<UNS16>((stSysLageregler.uwSchalter & ~0x2000) | (stGlobDat.uwModeChCtrl & 0x2000));
  if (RT_Ctrl.uwPgt == 0) {
    const UNS16 rf = (ctl & CMD_RF) ? 0x0100 : 0;
    ChangeStatusBits(stSysSwq2.uwSchalter, rf, 0x0100);
    stSysLageregler.uwSchalter = static_cast<UNS16>((stSysLageregler.uwSchalter & ~0x0100) | rf);
  }
  pfSysSwq2DoStep[0]();
  const auto& sq = SysSwq2[0].Out;
  const SGN32 x = static_cast<SGN32>(static_cast<UNS32>(sq.LrDiff) + static_cast<UNS32>(sq.Out));
  ld.slLrdiff = x;
  ClearStatusBits(stSysSwq2.uwSchalter, 0x0080);
  SetStatusBits(stHwCheck.uwErrorSW1_250, static_cast<UNS16>(sq.Error & 0x20));
  stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwModeChCtrl & ~0x0200);
  // Conditional clearing of the position difference on a rising edge.
  if ((ld.uwControlFlanke & CMD_CLR_LRDIFF_COND) && (ld.uwControl & CMD_CLR_LRDIFF_COND)) {
    // Widened to 64 bits because the magnitude of the lowest 32-bit value does not fit in 32 bits.
    // With ulId32922 = 1000, a difference of -1001 is cleared and flagged, while -1000 stays.
    const SGN64 a = x < 0 ? -static_cast<SGN64>(x) : x;
    if (a > stParameter.ulId32922) {
      ld.slLrdiff = 0;
      SetStatusBits(RT_Stat.uwRealTimeBits, 0x2000);
    } else {
      ClearStatusBits(RT_Stat.uwRealTimeBits, 0x2000);
    }
  }
  stSysLageregler.slSak1 = static_cast<SGN32>(static_cast<UNS32>(sq.Sak1) + static_cast<UNS32>(sq.Sak));
  stSysLageregler.slTot1 = static_cast<SGN32>(static_cast<UNS32>(sq.Tot1) + static_cast<UNS32>(sq.Tot));
  pfSysLagereglerDoStep[0]();
  ld.slLrdiff = SysLageregler[0].Out.LrDiff;
  {
    IrqMask m;
    const UNS32 c = RT_Ctrl.ulControl;
    UNS32 st = 0;
    if ((c & CMD_STOP_POS) == 0) st |= Q_STOP_POS;
    if ((c & CMD_STOP_NEG) == 0) st |= Q_STOP_NEG;
    ChangeStatusBits(RT_Stat.ulState, st, Q_STOP_POS | Q_STOP_NEG);
  }
  {
    IrqMask m;
    ChangeStatusBits(stGlobDat.uwPwmStatus, SysMst[0].Out.PwmStatus, 0x0002);
    // The three steps b = (b AND NOT 0x10) OR limit, (b AND 0xFFD8) OR speed
    // status, (b AND 0xF9BF) OR position status, as one clear and one set.
    constexpr UNS16 keep1 = 0xFFEF, keep2 = 0xFFD8, keep3 = 0xF9BF;
    // A set value is masked by the clears that come after it in the sequence, so a Begrenzung bit
    // 0x0001 is dropped as the second step would drop it. The combined clear mask is 0x0677.
    const UNS16 set = static_cast<UNS16>((static_cast<UNS16>(SysMst[0].Out.Begrenzung) & keep2 & keep3) |
                                         (SysLageregler[0].Out.DzStatus & keep3) | SysLageregler[0].Out.Status);
    ChangeStatusBits(RT_Stat.uwRealTimeBits, set, static_cast<UNS16>(~(keep1 & keep2 & keep3)));
    // Dropped after the controller has stepped, since its Trigger input points at this word.
    ClearStatusBits(stLageDat.uwTrigger, 1);
  }
}

void Mbeg1ms() {
  BaChTorqLim();
  pfSysMBegDoStep[0]();
  // uwBaFlag is cleared only once DrvAwm returns 0; until then the call is repeated in the next
  // pass.
  if (stMonitor.uwBaFlag == 1 && (RT_Ctrl.ulControl & CMD_SWG)) {
    if (DrvAwm(2, 3, 0, 0) == 0) {
      SetStatusBits(RT_Stat.ulState, Q_SWG);
      stMonitor.uwBaFlag = 0;
    }
  }
}

// The service blocks' limits and gains. A limit pair out of order is not
// taken; a positive limit below 0 or a negative one above 0 counts as 0, so
// that zero stays inside the limits (both flagged).
void FastParameter() {
  ST_HWCHECK& hw = stHwCheck;
  SGN32 np = 0, nn = 0;
  const UNS16 rn = LimitPair<SGN32>(*Limits.pslNlimPos, *Limits.pslNlimNeg, &np, &nn);
  if (rn != 0) SetStatusBits(hw.uwErrorSW1, ERRSW1_SPEED_LIM);
  if (rn != 2) {
    stSysDzr.slGrenzDzlPos = np;
    stSysDzr.slGrenzDzlNeg = nn;
  }
  SGN16 tp = 0, tn = 0;
  const UNS16 rt = LimitPair<SGN16>(*Limits.pswTorqLimPos, *Limits.pswTorqLimNeg, &tp, &tn);
  if (rt != 0) SetStatusBits(hw.uwErrorSW1, ERRSW1_TORQUE_LIM);
  if (rt != 2) {
    const SGN32 norm = stGlobDat.uwIsqNorm;
    // uwIsqNorm is a factor with 10 fractional bits: 2048 doubles, so a limit of 10000 becomes
    // 20000 and is held at 16383.
    stSysMBeg.swMbegP = static_cast<SGN16>(Limit((tp * norm) >> 10, -16383, 16383));
    stSysMBeg.swMbegN = static_cast<SGN16>(Limit((tn * norm) >> 10, -16383, 16383));
  }
  // Here 8192 stands for a factor of 1. The result is kept within 1 to 32767, and ki and kd below
  // are built on this limited gain.
  UNS32 kp = (static_cast<UNS32>(stGlobDat.uwKpFakt) * SC2_Ctrl.uwKp) >> 13;
  if (kp == 0) {
    SetStatusBits(hw.uwErrorSW1, ERRSW1_KP);
    kp = 1;
  } else if (kp > 32767) {
    SetStatusBits(hw.uwErrorSW1, ERRSW1_KP);
    kp = 32767;
  }
  stSysDzAdp.uwKp = static_cast<UNS16>(kp);
  const UNS16 tn2 = SC2_Ctrl.uwTn;
  UNS32 ki = 0;
  if (tn2 != 0) {
    if (tn2 < 10 || tn2 > 40000) {
      SetStatusBits(hw.uwErrorSW1, ERRSW1_KI);
    } else {
      // kp = 500 and tn2 = 100 give 800. Unlike kp, a result out of range is not clamped but
      // switches the integral part off, as tn2 = 0 does without a flag.
      ki = 160u * kp / tn2;
      if (ki == 0 || ki > 32767) {
        SetStatusBits(hw.uwErrorSW1, ERRSW1_KI);
        ki = 0;
      }
    }
  }
  stSysDzAdp.uwKi = static_cast<UNS16>(ki);
  const UNS32 kd = static_cast<UNS32>(SC2_Ctrl.uwTd) * kp / 10;
  stSysDzr.swKd = static_cast<SGN16>(kd > 32767 ? 32767 : kd);
  stSysSwq2.ulDivisor = SC1_Ctrl.ulDivider != 0 ? SC1_Ctrl.ulDivider : 1;
  stSysSwq2.slMultiplikator = SC1_Ctrl.slMultiplier;
  {
    IrqMask m;
    // Lr250 collects 0x18 and 0x20 in its own word; they are taken over here.
    SetStatusBits(hw.uwErrorSW1, static_cast<UNS16>(hw.uwErrorSW1_250 & 0x38));
  }
}

}  // namespace ctlfw
