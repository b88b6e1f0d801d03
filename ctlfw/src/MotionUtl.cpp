#include "src/MotionUtl.h"

#include <atomic>

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/MechIdent.h"
#include "src/Parameter.h"

namespace ctlfw {

ST_SWK_CHECK stSwkCheck;
ST_ROTPOS st_rotpos;

namespace {

SGN16 Sat16(SGN32 x) { return static_cast<SGN16>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

// The torque display: torque from the displayed torque current, filtered,
// into the status block with the torque-threshold bit.
void TorqueDisplay() {
  ST_MOMENT& m = stMoment;
  const ST_PARAMETER& p = stParameter;
  const SGN32 iq = stGlobDat.swIqAnz;
  const UNS16 n = p.uwId32953 & 0xF0;
  const SGN32 x = (n == 0x10 || n == 0x30 || n == 0x40) ? iq * 8192 : static_cast<SGN32>(SysMst[0].Out.Flux) * iq;
  // No torque constant (a motor not configured yet): no torque.
  m.swMiw = m.uwKm == 0 ? SGN16(0) : Sat16((x >> 3) / static_cast<SGN32>(m.uwKm));
  SGN16 a = 0;
  if (p.ulId34225 & (1u << 28)) {
    a = m.uwKm == 0 ? SGN16(0) : Sat16(iq * 1024 / static_cast<SGN32>(m.uwKm));
  } else if (m.uwKMiw != 0) {
    m.slMiwSum += (m.swMiw - (m.slMiwSum >> 16)) * static_cast<SGN32>(m.uwKMiw);
    a = static_cast<SGN16>(m.slMiwSum >> 16);
  } else {
    // The new quarter in, the one four places back out: the mean of the last four.
    const UNS16 k = m.uwFiltCount < 5 ? m.uwFiltCount : UNS16(0);
    m.swMiwRing[k] = static_cast<SGN16>(m.swMiw / 4);
    const UNS16 old = static_cast<UNS16>(k == 4 ? 0 : k + 1);
    m.slMiwRingSum += m.swMiwRing[k] - m.swMiwRing[old];
    m.uwFiltCount = old;
    a = Sat16(m.slMiwRingSum);
  }
  m.swAnzMiw = a;
  const UNS32 primask = stm32f4::GetPrimask();
  stm32f4::DisableIrq();
  RT_Stat.swTorqAct = (p.uwId85 & 4) ? Sat16(-SGN32(a)) : a;
  const SGN32 mag = a < 0 ? -SGN32(a) : SGN32(a);
  if (mag < p.swId126) {
    ClearStatusBits(RT_Stat.uwRealTimeBits, 0x0008);
    ClearStatusBits(stLageDat.uwLrSchalter, 0x0020);
  } else {
    SetStatusBits(RT_Stat.uwRealTimeBits, 0x0008);
    if (RT_Stat.uwRealTimeBits & 0x0002) SetStatusBits(stLageDat.uwLrSchalter, 0x0020);
  }
  stm32f4::SetPrimask(primask);
}

constexpr UNS16 DZR_HOLD = 0x0001;  // uwDzReglerStat: integrators held
constexpr UNS32 Q_LIST_CHANGED = 0x00000200;
constexpr UNS32 Q_COMM_FOUND = 0x00400000;
constexpr UNS16 SWK_LIST_ID = 34174;
constexpr UNS16 MOVE_TEST_STEPS = 128;  // 64 x P per step: 45 degrees mechanical

// The alignment's timed states: the timer counts down at the start of each
// call and the state acts when it reaches 0.
bool Expired() {
  if (st_rotpos.uw_swkomz > 0) --st_rotpos.uw_swkomz;
  return st_rotpos.uw_swkomz == 0;
}

void SetKomsteuer(UNS16 bits) {
  st_rotpos.uw_komsteuer = static_cast<SGN16>(static_cast<UNS16>(st_rotpos.uw_komsteuer) | bits);
}
void ClrKomsteuer(UNS16 bits) {
  st_rotpos.uw_komsteuer = static_cast<SGN16>(static_cast<UNS16>(st_rotpos.uw_komsteuer) & ~bits);
}

UNS16 Stopped() {
  st_rotpos.uw_komcase = 0;
  ClrKomsteuer(KOMSTEUER_RUNNING);
  return 2;
}

// The encoder's electrical angle (the commutation angle per mechanical turn
// times the pole pairs).
UNS16 KommEl() { return static_cast<UNS16>(stGeber.uwKomm * stSwkCheck.uwPolpaare); }
void Winkel(SGN32 w) { stSysMst.uwWinkSoftKomm = static_cast<UNS16>(w); }
SGN32 W() { return stSysMst.uwWinkSoftKomm; }

// States 0 and 1 of both variants: 1 while starting (0 manual brake mode,
// 2 ramp done).
UNS16 StartAndRamp(bool follow) {
  ST_ROTPOS& r = st_rotpos;
  if (r.uw_komcase == 0) {
    if (HoldBrCtrlGl.uwCtrlState & BR_MODE_MAN) {
      WriteErrorFifo(AZ, 47, ERROR_AW_MODUL, 3, 0, 0);
      return 0;
    }
    stGeber.uwKommOffset = 0;
    stGeber.uwKommMerk = stGeber.uwKomm;
    stSysMst.swIdSoftKomm = 0;
    stSysMst.swIqSoftKomm = 0;
    Winkel(0);
    r.uw_offset = 0;
    r.ul_swkommsum = 0;
    r.uwZaehler = 0;
    SetKomsteuer(KOMSTEUER_RUNNING);
    SetStatusBits(HoldBrCtrlGl.uwCtrlState, BR_CMD_RF);
    r.uw_komcase = 1;
    return 1;
  }
  if ((HoldBrCtrlGl.uwCtrlState & BR_Q_BRAKE) == 0) return 1;
  bool done = false;
  if (r.ul_swkommend - r.ul_swkommsum > r.ul_swkommfakt && r.ul_swkommsum < r.ul_swkommend) {
    r.ul_swkommsum += r.ul_swkommfakt;
  } else {
    r.ul_swkommsum = r.ul_swkommend;
    done = true;
  }
  stSysMst.swIdSoftKomm = static_cast<SGN16>(r.ul_swkommsum >> 16);
  // While the current rises the field runs to meet the rotor, ten times as
  // fast as the rotor moves towards it, so that the rotor hardly moves.
  if (follow) Winkel(r.swFaktor * static_cast<SGN16>(static_cast<UNS16>(stGeber.uwKommMerk - stGeber.uwKomm)));
  return done ? 2 : 1;
}

// The motion since the start, electrical, signed.
SGN16 Motion() {
  return static_cast<SGN16>(
      static_cast<UNS16>(stSwkCheck.uwPolpaare * static_cast<UNS16>(stGeber.uwKomm - stGeber.uwKommMerk)));
}

void Record(UNS16 i, SGN32 soll) {
  stSwkCheck.swPhiSoll[i] = static_cast<SGN16>(soll);
  stSwkCheck.uwPhiIst[i] = KommEl();
}

UNS16 Finish() {
  st_rotpos.uw_komcase = 0;
  ClearStatusBits(stGlobDat.uwDzReglerStat, DZR_HOLD);
  ClrKomsteuer(KOMSTEUER_RUNNING);
  return 0;
}

// The search of the variant with little motion: the field one step P per
// call, the motion watched; 1 searching, 0 found (aborted with an error:
// 2). Infos: pull the wrong way, too far, too many steps.
UNS16 Search(SGN16 dir, UNS16 infoBase) {
  ST_ROTPOS& r = st_rotpos;
  const SGN32 p = stSwkCheck.uwPolpaare;
  Winkel(W() + dir * p);
  ++r.uwZaehler;
  const SGN32 m = dir * Motion();
  if (m < -200) {
    AbbruchRotorAusrichten(infoBase);
    return 2;
  }
  if (m > 2000) {
    AbbruchRotorAusrichten(static_cast<UNS16>(infoBase + 1));
    return 2;
  }
  if (r.uwZaehler > 16383) {
    AbbruchRotorAusrichten(static_cast<UNS16>(infoBase + 2));
    return 2;
  }
  if (m > 100) {
    r.uwZaehler = 0;
    r.uw_swkomz = r.uw_swkomzinit;
    return 0;
  }
  return 1;
}

// Half the way back between where the field was at the two ends of the
// search and where the rotor went: the field over the rotor.
void Correct() {
  ST_ROTPOS& r = st_rotpos;
  const SGN16 d = static_cast<SGN16>(
      static_cast<UNS16>(r.uwMerk4 + stSwkCheck.uwPolpaare * static_cast<UNS16>(r.uwMerk1 - r.uwMerk3) - r.uwMerk2));
  Winkel(W() - d / 2);
  r.uw_offset = stSysMst.uwWinkSoftKomm;
  r.uw_swkomz = r.uw_swkomzinit;
}

void SwkError(UNS16 info, SGN32 value, SGN32 limit) {
  stSwkCheck.uwCase2 = 3;
  PwmDisaErr();
  WriteErrorFifo(AW1, 58, ERROR_AW_MODUL, info, value, limit);
  st_rotpos.uwSwkMerk = 0;
  st_rotpos.uwFlag = 0;
  ClearStatusBits(RT_Stat.ulState, Q_COMM_FOUND);
  stSwkCheck.uwCase2 = 4;
}

void SwkFinish() {
  stSwkCheck.uwReady = 0;
  stSwkCheck.uwCase2 = 0;
  stGlobDat.uwListId = SWK_LIST_ID;
  SetStatusBits(RT_Stat.ulState, Q_LIST_CHANGED);
}

SGN32 AbsRound(FLOAT32 v) {
  const FLOAT32 a = v < 0 ? -v : v;
  return a > 32767.0f ? 32767 : static_cast<SGN32>(a);
}

}  // namespace

void InitRotorAusrichten() {
  const ST_PARAMETER& p = stParameter;
  ST_ROTPOS& r = st_rotpos;
  const UNS32 isqn = stSysMst.uwIsqNenn;
  const FLOAT64 i110 = p.ulId110 == 0 ? 1.0 : static_cast<FLOAT64>(p.ulId110);
  FLOAT64 x = p.uwId34094 * 10737418.0 / i110;
  if (x > 1073676288.0) x = 1073676288.0;
  if (x == 0.0) x = 1.0;
  UNS32 f = p.uwId34094 != 0 ? static_cast<UNS32>(x) : isqn << 9;
  r.ul_swkommfakt = f > 40 ? f / 40 : 1;
  r.uw_komsteuer = 0;
  SGN32 v = static_cast<SGN16>(p.uwId34095);
  if (v < 0) {
    SetKomsteuer(KOMSTEUER_MOVE_TEST);
    v = -v;
  }
  FLOAT64 e = v * 1.073741824e11 / i110;
  if (e > 4294967295.0) e = 4294967295.0;
  r.ul_swkommend = v != 0 ? static_cast<UNS32>(e) : isqn << 16;
  r.uw_swkomzinit = p.uwId34099 != 0             ? static_cast<UNS16>(p.uwId34099 * 4)
                    : (p.ulId32773 & (1u << 28)) ? UNS16(600)
                                                 : UNS16(1600);
  r.uw_komcase = 0;
  r.uw_swkomz = 0;
}

void AbbruchRotorAusrichten(UNS16 Info) {
  PwmDisaErr();
  WriteErrorFifo(AW1, 58, ERROR_AW_MODUL, Info, 0, 0);
  ST_ROTPOS& r = st_rotpos;
  r.uwSwkMerk = 0;
  r.uwFlag = 0;
  r.uwZaehler = 0;
  ClearStatusBits(RT_Stat.ulState, Q_COMM_FOUND);
  ClearStatusBits(stGlobDat.uwDzReglerStat, DZR_HOLD);
  ClrKomsteuer(KOMSTEUER_RUNNING);
  r.uw_komcase = 0;
}

UNS16 RotorAusrichten() {
  ST_ROTPOS& r = st_rotpos;
  ST_SWK_CHECK& c = stSwkCheck;
  if ((RT_Ctrl.ulControl & CMD_RF) == 0) return Stopped();
  const SGN32 F = c.swFaktor;
  const SGN32 P = c.uwPolpaare;
  const UNS16 dwell = r.uw_swkomzinit;
  switch (r.uw_komcase) {
    case 0:
      if (StartAndRamp(false) == 0) return 2;
      return 1;
    case 1:
      if (StartAndRamp(false) == 2) {
        r.uwZaehler = 0;
        if (static_cast<UNS16>(r.uw_komsteuer) & KOMSTEUER_MOVE_TEST) {
          r.uw_swkomz = 40;
          r.uw_komcase = 2;
        } else {
          r.uw_swkomz = 200;
          r.uw_komcase = 4;
        }
      }
      return 1;
    case 2:
      // The movement test: 45 degrees mechanical forward in 128 steps and
      // back; the angle wraps as an angle does.
      if (Expired()) {
        r.uw_swkomz = 40;
        Winkel(W() + 64 * P);
        if (++r.uwZaehler >= MOVE_TEST_STEPS) {
          r.uwZaehler = 0;
          r.uw_komcase = 3;
        }
      }
      return 1;
    case 3:
      if (Expired()) {
        r.uw_swkomz = 40;
        Winkel(W() - 64 * P);
        if (++r.uwZaehler >= MOVE_TEST_STEPS) {
          r.uwZaehler = 0;
          r.uw_swkomz = 200;
          Winkel(0);
          r.uw_komcase = 4;
        }
      }
      return 1;
    case 4:
      if (Expired()) {
        Winkel(W() + 20 * F);
        r.uw_swkomz = dwell;
        r.uw_komcase = 5;
      }
      return 1;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14: {
      if (!Expired()) return 1;
      // The angle reached at the end of each dwell, with the one applied,
      // and the next angle.
      struct Step {
        SGN16 soll;  // applied angle (units of F), recorded from state 7 on
        SGN16 next;  // change of the applied angle
      };
      static constexpr Step kSteps[10] = {{0, -40},  {0, 40},  {20, -40}, {-20, 30}, {10, -20},
                                          {-10, 15}, {5, -10}, {-5, 6},   {1, -2},   {-1, 0}};
      const Step& s = kSteps[r.uw_komcase - 5];
      if (r.uw_komcase >= 7) Record(static_cast<UNS16>(r.uw_komcase - 6), s.soll * F);
      if (r.uw_komcase == 14)
        Winkel(0);
      else
        Winkel(W() + s.next * F);
      r.uw_swkomz = dwell;
      ++r.uw_komcase;
      return 1;
    }
    case 15:
      if (Expired()) {
        Record(0, 0);
        c.uwReady = 1;
        stLageDat.slLrdiff = 0;
        SetStatusBits(stGlobDat.uwDzReglerStat, DZR_HOLD);
        r.uw_swkomz = 8000;
        r.uw_komcase = 16;
      }
      return 1;
    case 16:
      if (Expired()) return Finish();
      return 1;
    default: return Stopped();
  }
}

UNS16 RotorAusrichtenBewegArm() {
  ST_ROTPOS& r = st_rotpos;
  const SGN32 P = stSwkCheck.uwPolpaare;
  if ((RT_Ctrl.ulControl & CMD_RF) == 0) return Stopped();
  switch (r.uw_komcase) {
    case 0:
      if (StartAndRamp(true) == 0) return 2;
      return 1;
    case 1:
      if (StartAndRamp(true) == 2) {
        r.uwZaehler = 0;
        if ((stParameter.ulId32773 & (1u << 17)) && r.uwFlag == 0) {
          r.uw_komcase = 100;
        } else {
          r.uw_swkomz = r.uw_swkomzinit;
          r.uw_komcase = 2;
        }
      }
      return 1;
    case 100:
      // One turn of the field first, then the start again.
      Winkel(W() + 8 * P);
      if (++r.uwZaehler >= 8192) {
        r.uwFlag = 1;
        r.uwZaehler = 0;
        r.uw_komcase = 0;
        ClrKomsteuer(KOMSTEUER_RUNNING);
      }
      return 1;
    case 2:
    case 8:
      // Each search watches the motion from where it starts.
      if (Expired()) {
        stGeber.uwKommMerk = stGeber.uwKomm;
        ++r.uw_komcase;
      }
      return 1;
    case 3:
    case 9: {
      const UNS16 s = Search(1, r.uw_komcase == 3 ? 1 : 7);
      if (s == 2) return 2;
      if (s == 0) ++r.uw_komcase;
      return 1;
    }
    case 4:
    case 10:
      if (Expired()) {
        r.uwMerk1 = stGeber.uwKomm;
        r.uwMerk2 = stSysMst.uwWinkSoftKomm;
        stGeber.uwKommMerk = stGeber.uwKomm;
        ++r.uw_komcase;
      }
      return 1;
    case 5:
    case 11: {
      const UNS16 s = Search(-1, r.uw_komcase == 5 ? 4 : 10);
      if (s == 2) return 2;
      if (s == 0) ++r.uw_komcase;
      return 1;
    }
    case 6:
    case 12:
      if (Expired()) {
        r.uwMerk3 = stGeber.uwKomm;
        r.uwMerk4 = stSysMst.uwWinkSoftKomm;
        ++r.uw_komcase;
      }
      return 1;
    case 7:
    case 13:
      Correct();
      ++r.uw_komcase;
      return 1;
    case 14:
      if (Expired()) {
        r.uw_swkomz = r.uw_swkomzinit;
        r.uw_komcase = 15;
      }
      return 1;
    case 15:
      if (Expired()) {
        stLageDat.slLrdiff = 0;
        return Finish();
      }
      return 1;
    default: return Stopped();
  }
}

void InitSwkCheck() {
  ST_SWK_CHECK& c = stSwkCheck;
  for (SGN16& v : c.swReserve) v = 0;
  if (c.uwListSize < SWK_CHECK_LIST_BYTES || (c.swMax_m == 0 && c.swMin_m == 0 && c.swMax_b == 0 && c.swMax_a == 0)) {
    c.swMax_m = 130;
    c.swMin_m = 90;
    c.swMax_b = 50;
    c.swMax_a = 50;
    c.swAuslenkung = 10;
    // Not pushed to sysfw here: this runs in every drive initialisation
    // that finds the list empty, the first one during sysfw's start, whose
    // downloads hold the command channel; the database takes the list with
    // the defaults once the first check has its results (SwkFinish).
    c.uwListSize = c.uwListSizeMax = SWK_CHECK_LIST_BYTES;
  }
  c.swIst_m = c.swIst_b = c.swIst_a = 0;
  const UNS16 P = static_cast<UNS16>(stParameter.uwId32775 >> 1);
  c.uwPolpaare = P;
  c.swFaktor = static_cast<SGN16>(c.swAuslenkung * P);
  st_rotpos.swFaktor = static_cast<SGN16>(P * 10);
  c.uwCase2 = 0;
  c.uwReady = 0;
}

SGN16 CalcLinReg(FLOAT32* pLinError, FLOAT32* pLinRegM, FLOAT32* pLinRegB, FLOAT32* pLinRegDet, UNS16 n, const SGN16* x,
                 const UNS16* y) {
  if (n < 3) return -1;
  FLOAT32 sx = 0, sy = 0, sxx = 0, sxy = 0;
  auto X = [x](UNS16 i) { return static_cast<FLOAT32>(x[i] - x[0]); };
  auto Y = [y](UNS16 i) { return static_cast<FLOAT32>(static_cast<SGN16>(static_cast<UNS16>(y[i] - y[0]))); };
  for (UNS16 i = 0; i < n; ++i) {
    sx += X(i);
    sy += Y(i);
    sxx += X(i) * X(i);
    sxy += X(i) * Y(i);
  }
  const FLOAT32 fn = n;
  const FLOAT32 det = fn * sxx - sx * sx;
  *pLinRegDet = det;
  if (det < 1e-10f && det > -1e-10f) return -2;
  const FLOAT32 m = (fn * sxy - sx * sy) / det;
  const FLOAT32 b = (sxx * sy - sx * sxy) / det;
  FLOAT32 q = 0;
  for (UNS16 i = 0; i < n; ++i) {
    const FLOAT32 e = Y(i) - m * X(i) - b;
    q += e * e;
  }
  q /= fn - 1;
  *pLinRegM = m;
  *pLinRegB = b;
  *pLinError = static_cast<FLOAT32>(SqrtTab(q >= 1073741823.0f ? 1073741823 : static_cast<SGN32>(q)));
  return 0;
}

namespace {

[[gnu::noinline]] void SwkCheckStep() {
  ST_SWK_CHECK& c = stSwkCheck;
  switch (c.uwCase2) {
    case 0:
      if (c.uwReady == 0) return;
      c.uwCase2 = 1;
      [[fallthrough]];
    case 1: {
      for (UNS16 i = 0; i < 10; ++i) c.swReserve[i] = static_cast<SGN16>(c.uwPhiIst[i]);
      c.swIst_m = c.swIst_b = c.swIst_a = 0;
      if (c.swMin_m <= 0) {
        SwkFinish();
        return;
      }
      if (CalcLinReg(&c.LinError, &c.LinRegM, &c.LinRegB, &c.LinRegDet, 9, c.swPhiSoll, c.uwPhiIst) != 0) {
        SwkError(10, 0, 0);
        return;
      }
      c.uwCase2 = 2;
      return;
    }
    case 2: {
      const FLOAT32 p = c.uwPolpaare == 0 ? 1.0f : static_cast<FLOAT32>(c.uwPolpaare);
      const FLOAT32 mf = c.LinRegM * 100.0f;
      const SGN32 M = mf > 32767.0f ? 32767 : mf < -32768.0f ? -32768 : static_cast<SGN32>(mf);
      const SGN32 B = AbsRound(c.LinRegB / p);
      const SGN32 A = AbsRound(c.LinError / p);
      c.swIst_m = static_cast<SGN16>(M);
      c.swIst_b = static_cast<SGN16>(B);
      c.swIst_a = static_cast<SGN16>(A);
      if (M < 0)
        SwkError(11, M, 0);
      else if (M > 32000)
        SwkError(12, 0, 32000);
      else if (M < c.swMin_m)
        SwkError(13, M, c.swMin_m);
      else if (M > c.swMax_m)
        SwkError(12, M, c.swMax_m);
      else if (B > c.swMax_b)
        SwkError(14, B, c.swMax_b);
      else if (A > c.swMax_a)
        SwkError(15, A, c.swMax_a);
      else
        SwkFinish();
      return;
    }
    case 3: SwkError(0, 0, 0); return;
    case 4: SwkFinish(); return;
    default: SwkError(16, 0, 0); return;
  }
}

}  // namespace

bool SwkCheck() {
  const ST_SWK_CHECK& c = stSwkCheck;
  if (c.uwCase2 == 0 && c.uwReady == 0) return false;  // no check asked for: the usual pass
  SwkCheckStep();
  return true;
}

void GetCurrOffsets() {
  if (stGlobDat.uwPwmStatus & PWM_STATUS_RELEASED) return;
  const auto& o = SysMst[0].Out;
  stAdWandler.swAdOffs[0] = static_cast<SGN16>(o.OffsU >> 1);
  stAdWandler.swAdOffs[1] = static_cast<SGN16>(o.OffsV >> 1);
  stAdWandler.swAdOffs[2] = static_cast<SGN16>(o.OffsW >> 1);
}

namespace {
// The list's data words change a few thousand times a second at most while
// the background loop passes far more often: their mean is kept and summed
// again only after a writer marked the list. The last word is still written
// on every pass (the speed slice's learning step overwrites it).
constinit volatile bool boOffsetListChanged = true;
constinit SGN16 swOffsetListMean = 0;
}  // namespace

void MarkOffsetListChanged() { boOffsetListChanged = true; }

bool CalcOffset() {
  SGN16* l = stParameter.swId34285;
  // The pass without a mark only writes the last word, which the passes
  // after it write with the same value: nothing they do is new.
  bool work = false;
  if (boOffsetListChanged) {
    work = true;
    // Cleared before the sum: a write during it marks the list again.
    boOffsetListChanged = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    SGN32 sum = 0;
    for (UNS16 i = 0; i < 256; ++i) sum += l[2 + i];
    swOffsetListMean = static_cast<SGN16>(sum >> 8);
  }
  l[258] = swOffsetListMean;
  if (stParameter.uwId34227 & 0x0020) {
    // The learned table added to the correction list (saturated: a sum
    // beyond 16 bits would turn the correction over).
    for (UNS16 i = 0; i < 256; ++i) l[2 + i] = Sat16(static_cast<SGN32>(l[2 + i]) + swList2[i]);
    stParameter.uwId34227 = static_cast<UNS16>(stParameter.uwId34227 & ~0x0020);
    MarkOffsetListChanged();
    work = true;
  }
  return work;
}

void FilterAnzeigewerte() {
  TorqueDisplay();
  const ST_PARAMETER& p = stParameter;
  ST_LEISTUNG& L = stLeistung;
  // The mechanical power from the displayed torque and the speed, and the
  // power-threshold bit.
  const SGN64 pm = L.ulKp == 0 ? 0 : static_cast<SGN64>(stGlobDat.slNist[0]) * stMoment.swAnzMiw / L.ulKp;
  const SGN32 pmech = Sat32(pm);
  FormalPar.slId34199 = pmech;
  FormalPar.slId33100 = pmech < 0 ? -pmech : pmech;
  const UNS32 primask = stm32f4::GetPrimask();
  stm32f4::DisableIrq();
  if (FormalPar.slId33100 > p.swId158)
    SetStatusBits(RT_Stat.uwRealTimeBits, 0x0080);
  else
    ClearStatusBits(RT_Stat.uwRealTimeBits, 0x0080);
  // The electrical power from one current-loop cycle's currents and voltage references.
  const auto& o = SysMst[0].Out;
  const SGN32 id = o.IdFilt, iq = o.IqFilt, uq = o.UqSoll, ud = o.UdSoll;
  stm32f4::SetPrimask(primask);
  L.slUqInt += (uq - L.swUqFilt) * 1638;
  L.swUqFilt = static_cast<SGN16>(L.slUqInt >> 14);
  L.slUdInt += (ud - L.swUdFilt) * 1638;
  L.swUdFilt = static_cast<SGN16>(L.slUdInt >> 14);
  const SGN64 active = static_cast<SGN64>(L.swUqFilt) * iq + static_cast<SGN64>(L.swUdFilt) * id;
  const SGN64 reactive = static_cast<SGN64>(id) * L.swUqFilt - static_cast<SGN64>(L.swUdFilt) * iq;
  L.swPint = static_cast<SGN16>(active >> 16);
  // No power scale (a power unit without its data): no power.
  const SGN64 k = L.ulSkalPowerEl;
  FormalPar.slId33171 = k == 0 ? 0 : Sat32(active / k);
  FormalPar.slId33172 = k == 0 ? 0 : Sat32(reactive / k);
  stMoment.swA2Filt = stAdWandler.swAdResult[7];
  KtAdap(L.swUqFilt, static_cast<SGN16>(iq), FormalPar.slId34299);
}

}  // namespace ctlfw
