// The jerk-limited seven-phase profile generator: jerk up (1), constant
// acceleration (2), jerk down (3), constant speed (4), jerk into the
// deceleration (5), constant deceleration (6), jerk out (7). The whole
// profile is planned at the start; the stopping distance from the next cycle
// is predicted in every accelerating cycle so that braking begins in time;
// the rounding error of the plan is spread over the phases from the constant
// speed on, so that the move ends exactly on the target.
//
// Products of the kinematics are formed in 64 bits (a jerk time of 255
// cycles cubed overflows 32 bits) and stored back saturated; every division
// truncates toward zero.
#include "Global/Ipo/IpoJerk.h"

namespace sysfw {

volatile SGN32 slBrakeWay;

namespace {

using S = ST_JERK_POS_IPO_ITEM;

S& Inst(_st_ipo_handle_type h) { return *static_cast<S*>(h->pvInstData); }

SGN32 Sat32(SGN64 x) {
  if (x > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (x < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return static_cast<SGN32>(x);
}
SGN16 Sat16(SGN64 x) {
  if (x > 32767) return 32767;
  if (x < -32767) return -32767;
  return static_cast<SGN16>(x);
}
UNS16 Sat16u(SGN64 x) {
  if (x < 0) return 0;
  if (x > 0xFFFF) return 0xFFFF;
  return static_cast<UNS16>(x);
}
SGN64 Abs64(SGN64 x) { return x < 0 ? -x : x; }
SGN32 Sgn(SGN64 x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }
// Wrapping sum of absolute positions (increments).
SGN32 AddPos(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) + static_cast<UNS32>(b)); }
SGN32 SubPos(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) - static_cast<UNS32>(b)); }

void SetEndPos(S& s, SGN32 slDistance) {
  s.diEndPosOriginal = slDistance;
  SGN32 sl = slDistance;
  if (sl > IPO_JERK_DIST_MAX) sl = IPO_JERK_DIST_MAX;
  if (sl < -IPO_JERK_DIST_MAX) sl = -IPO_JERK_DIST_MAX;
  s.diEndPos = sl * 16;
}

// ---- the deceleration part (phases 5 to 7) ----

struct ST_DEC_PLAN {
  SGN16 iJerk, iDec;
  UNS16 uiT3, uiT45, uiT56, uiT67;
  SGN32 diVelEnd5, diVelEnd6;
  SGN32 diDelta47;  // d5 + d6 + d7, signed by the direction
};

// From the plateau speed slVel down to 0 with the deceleration and jerk the
// limits give (signs against the travel).
ST_DEC_PLAN PlanDec(SGN32 slVel, SGN16 iDecMax, SGN16 iJerkMax, UNS16 uiJerk, bool boNegative) {
  ST_DEC_PLAN d{};
  SGN64 jd = iJerkMax, dec = iDecMax;
  SGN64 v = slVel;
  UNS32 T3 = 0, T56 = 0;
  if (jd == 0) {
    // The deceleration is smaller than the jerk time: jerk of one unit.
    jd = dec < 0 ? -1 : 1;
    T3 = static_cast<UNS32>(Abs64(dec));
    SGN64 t = jd * T3 * T3;
    if (Abs64(t) > Abs64(v)) {
      t = -v;
      T3 = 0;
    }
    if (dec != 0) T56 = static_cast<UNS32>(Abs64((t + v) / dec));
  }
  if (T3 == 0) {
    const SGN64 q = Abs64(v / jd);
    T3 = FixPointSqrt(static_cast<UNS32>(q > 0xFFFFFFFF ? 0xFFFFFFFF : q));
    if (T3 == 0 && v != 0) T3 = 1;
  }
  UNS32 T45 = 0;
  if (T3 > uiJerk) {
    dec = jd * uiJerk;
    T45 = uiJerk;
    if (dec != 0) T56 = static_cast<UNS32>(Abs64((jd * uiJerk * uiJerk + v) / dec));
  } else {
    if (Abs64(jd * T3 * T3) > Abs64(v) && T3 >= 2) T3 -= 1;
    dec = jd * T3;
    T45 = T3;
    // What the triangle leaves of the speed (the root is whole) runs off at
    // its peak deceleration, so that phase 7 ends near standstill.
    if (dec != 0) T56 = static_cast<UNS32>(Abs64((jd * T3 * T3 + v) / dec));
  }
  d.iJerk = Sat16(jd);
  d.iDec = Sat16(dec);
  d.uiT3 = Sat16u(T3);
  d.uiT45 = d.uiT67 = Sat16u(T45);
  d.uiT56 = Sat16u(T56);
  const SGN64 T = d.uiT45, T6 = d.uiT56;
  const SGN64 v5 = v + jd * T * T / 2;
  const SGN64 v6 = v5 + dec * T6;
  SGN64 d7 = Abs64(jd) * T * T * T / 6;
  if (d7 < 1) d7 = 1;
  SGN64 d6 = Abs64(v5 * T6 + T6 * (T6 * dec) / 2);
  if (d6 < 1) d6 = 1;
  SGN64 d5 = Abs64(v5) * T + Abs64(dec * T * T / 2) - d7;
  if (d5 < 1) d5 = 1;
  d.diVelEnd5 = Sat32(v5);
  d.diVelEnd6 = Sat32(v6);
  d.diDelta47 = Sat32(boNegative ? -(d5 + d6 + d7) : d5 + d6 + d7);
  return d;
}

void TakeDecPlan(S& s, SGN32 slVel) {
  const ST_DEC_PLAN d = PlanDec(slVel, s.iDecMax, s.iJerkDecMax, s.uiJerk, s.diEndPos < 0);
  s.iJerkDec = d.iJerk;
  s.iDecCalc = d.iDec;
  s.uiT3angleDec = d.uiT3;
  s.uiT4T5 = d.uiT45;
  s.uiT5T6 = d.uiT56;
  s.uiT6T7 = d.uiT67;
  s.diVelEnd5 = d.diVelEnd5;
  s.diVelEnd6 = d.diVelEnd6;
  s.diDeltaPos47 = d.diDelta47;
}

// ---- kinematics of the decelerating phases, without the compensation ----

SGN64 Pos5(const S& s, SGN64 t) {
  return s.diPosEnd4 + t * s.diVelCalc + t * t * s.iDecStart / 2 + t * t * t * s.iJerkDec / 6;
}
SGN64 Vel5(const S& s, SGN64 t) { return s.diVelCalc + t * s.iDecStart + t * (t * s.iJerkDec) / 2; }
SGN64 Acc5(const S& s, SGN64 t) { return s.iDecStart + t * s.iJerkDec; }
SGN64 Pos6(const S& s, SGN64 t) { return s.diPosEnd5 + t * s.diVelEnd5 + t * (t * s.iDecCalc) / 2; }
SGN64 Vel6(const S& s, SGN64 t) { return s.diVelEnd5 + t * s.iDecCalc; }
// Phase 7 takes the deceleration the profile has reached (iAccEnd5), so
// that position and speed stay one curve also after a shortened triangle.
SGN64 Pos7(const S& s, SGN64 t) {
  return s.diPosEnd6 + t * s.diVelEnd6 + t * t * s.iAccEnd5 / 2 - t * t * t * s.iJerkDec / 6;
}
SGN64 Vel7(const S& s, SGN64 t) { return s.diVelEnd6 + t * s.iAccEnd5 - t * t * s.iJerkDec / 2; }
SGN64 Acc7(const S& s, SGN64 t) { return s.iAccEnd5 - t * s.iJerkDec; }

void ClearCompensation(S& s) {
  s.iPosComp = 0;
  s.diPosCompRest = 0;
  s.diPosCompRinit = 0;
  s.diRestPhase4 = 0;
}

// The error the plan leaves at the target, spread over the cycles from the
// constant speed on: iPosComp per cycle and a rest of single units.
void IpoCalcCompensation(S& s) {
  S p = s;  // the prediction runs on a copy of the plan
  const SGN64 T45 = s.uiT4T5, T56 = s.uiT5T6, T67 = s.uiT6T7;
  p.diPosEnd5 = Sat32(Pos5(p, T45));
  p.diVelEnd5 = Sat32(Vel5(p, T45));
  p.iAccEnd5 = Sat16(Acc5(p, T45));
  if (T56 != 0) {
    p.diPosEnd6 = Sat32(Pos6(p, T56));
    p.diVelEnd6 = Sat32(Vel6(p, T56));
    p.iAccEnd5 = p.iDecCalc;
  } else {
    p.diPosEnd6 = p.diPosEnd5;
    p.diVelEnd6 = p.diVelEnd5;
  }
  const SGN64 slEnd = Pos7(p, T67);
  const SGN64 E = static_cast<SGN64>(s.diEndPos) - slEnd;
  SGN64 N = T45 + T56 + T67 + (s.diT3T4 > 0 ? s.diT3T4 : 0);
  if (N < 1) N = 1;
  SGN64 comp = E / N;
  if (comp > 32767) comp = 32767;
  if (comp < -32767) comp = -32767;
  s.iPosComp = static_cast<SGN16>(comp);
  s.diPosCompRest = Sat32(E - comp * N);
  s.diPosCompRinit = s.diPosCompRest;
  s.diRestPhase4 = 0;
}

// The rest of the compensation in phases 5 to 7: one unit per cycle.
SGN64 CompRest(S& s, SGN64 t) {
  if (s.diPosCompRest < 0) {
    s.diPosCompRest += 1;
    return -t;
  }
  if (s.diPosCompRest > 0) {
    s.diPosCompRest -= 1;
    return t;
  }
  return s.diPosCompRinit;
}
void CompRestPhaseEnd(S& s, SGN32 t) {
  if (s.diPosCompRest > 0)
    s.diPosCompRinit -= t;
  else if (s.diPosCompRest < 0)
    s.diPosCompRinit += t;
  else
    s.diPosCompRinit = 0;
}

// Phase 4 runs in whole increments: u per cycle, the compensation and its
// rest accumulated; the fraction left at its end goes on into phase 5.
SGN64 Phase4Comp(const S& s, SGN64 t) {
  const SGN64 rest0 = s.diPosCompRinit;
  SGN64 r = Abs64(rest0);
  if (r > 16 * t) r = 16 * t;
  return t * s.iPosComp + (rest0 < 0 ? -r : r);
}

void LeavePhase4(S& s, SGN64 t) {
  const SGN64 c = Phase4Comp(s, t);
  SGN64 r = Abs64(s.diPosCompRinit);
  if (r > 16 * t) r = 16 * t;
  s.diPosCompRinit = Sat32(s.diPosCompRinit < 0 ? s.diPosCompRinit + r : s.diPosCompRinit - r);
  s.diPosCompRest = s.diPosCompRinit;
  s.diRestPhase4 = Sat32(c - 16 * (c / 16));
  s.diPosEnd4 = Sat32(static_cast<SGN64>(s.diPosEnd3) + s.diRestPhase4);
}

// ---- planning ----

void PlanAcc(S& s);

void IpoCalcPar(S& s) {
  if (s.slVel <= 9999 && s.diEndPos != 0) s.slVel = 10000;
  s.diPosition = 0;
  s.diPosPhase4 = 0;
  s.diVelEnd2 = 0;
  s.diPhaseTimer = 0;
  s.diStartPos = s.diExternalPos;
  s.iAccStart = s.iAccAct;
  s.iDecStart = 0;
  // A move from standstill starts without speed; a new target while moving
  // re-plans from the speed and acceleration the profile has.
  if (s.uiIpoPhase <= IPO_JERK_PHASE_HOLD) {
    s.diVelAct = 0;
    s.iAccAct = 0;
    s.iAccStart = 0;
  }
  s.diVelStart = s.diVelAct;
  s.uiT3angleAcc = s.uiT3angleDec = 0;
  s.uiT0T1 = s.uiT2T3 = s.uiT4T5 = s.uiT5T6 = s.uiT6T7 = 0;
  s.ulT1T2 = 0;
  s.diT3T4 = 0;
  s.iJpToJnA = 0;
  ClearCompensation(s);
  const SGN64 cyc = s.uiCycleReduced;
  // Plateau speed: whole rev/min × increments per revolution × cycle in 1/16 increment per cycle.
  SGN64 v = (((static_cast<SGN64>(s.slVel) / 10000) * static_cast<SGN64>(s.udEncRes / 4)) / 75 * cyc) / 125;
  if (v < 2) v = 2;
  if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  if (s.diEndPos < 0) {
    s.slVel = -s.slVel;
    v = -v;
  }
  s.diVelCalc = static_cast<SGN32>(v);
  // Acceleration and deceleration: whole rev/s² in 1/16 increment per cycle².
  const SGN64 enc8 = static_cast<SGN64>(s.udEncRes >> 3);
  const SGN64 a = s.ulAcc < 30000000u ? static_cast<SGN64>(s.ulAcc) : 30000000;
  SGN64 x = (a / 1000) * enc8 / 6250 * cyc * cyc;
  s.iAccCalc = x > 4095875 ? SGN16(32767) : (x < -4095875 ? SGN16(-32767) : static_cast<SGN16>(x / 125));
  if (s.iAccCalc == 0) s.iAccCalc = 1;
  const SGN64 d = s.slDec > -30000000 ? static_cast<SGN64>(s.slDec) : -30000000;
  x = (d / 1000) * enc8 / 6250 * cyc * cyc;
  s.iDecCalc = x > 4095875 ? SGN16(32767) : (x < -4095875 ? SGN16(-32767) : static_cast<SGN16>(x / 125));
  if (s.iDecCalc == 0) s.iDecCalc = -1;
  if (s.slVel < 0) {
    s.iAccCalc = static_cast<SGN16>(-s.iAccCalc);
    s.iDecCalc = static_cast<SGN16>(-s.iDecCalc);
  }
  // Faster than the new plateau: the first phases slow down.
  if (s.slVel < 0 ? s.diVelCalc > s.diVelStart : s.diVelCalc < s.diVelStart) s.iAccCalc = s.iDecCalc;
  const SGN64 vAbs = Abs64(s.diVelCalc);
  s.iJerkAcc = static_cast<SGN16>(s.iAccCalc / s.uiJerk);
  s.iJerkDec = static_cast<SGN16>(s.iDecCalc / s.uiJerk);
  if (Abs64(s.iAccCalc) > vAbs) s.iAccCalc = static_cast<SGN16>(Sgn(s.iAccCalc) * vAbs);
  if (Abs64(s.iDecCalc) > vAbs) s.iDecCalc = static_cast<SGN16>(Sgn(s.iDecCalc) * vAbs);
  if (Abs64(s.iJerkAcc) > vAbs) s.iJerkAcc = static_cast<SGN16>(Sgn(s.iJerkAcc) * vAbs);
  if (Abs64(s.iJerkDec) > vAbs) s.iJerkDec = static_cast<SGN16>(Sgn(s.iJerkDec) * vAbs);
  s.iDecMax = s.iDecCalc;
  s.iJerkDecMax = s.iJerkDec;
  PlanAcc(s);
  TakeDecPlan(s, s.diVelCalc);
}

// Phases 1 to 3: from the start speed and acceleration to the plateau.
void PlanAcc(S& s) {
  const SGN64 dv = static_cast<SGN64>(s.diVelCalc) - s.diVelStart;
  const SGN64 vAbs = Abs64(s.diVelCalc);
  const SGN64 a0 = s.iAccStart;
  const SGN64 Tj = s.uiJerk;
  SGN64 cnt = 0;
  UNS32 T3 = 0;
  if (s.iJerkAcc == 0) {
    // The acceleration is smaller than the jerk time: jerk of one unit.
    s.iJerkAcc = static_cast<SGN16>(s.iAccCalc < 0 ? -1 : 1);
    T3 = static_cast<UNS32>(Abs64(s.iAccCalc));
    SGN64 t = s.iJerkAcc * static_cast<SGN64>(T3) * T3;
    if (Abs64(t) > vAbs) {
      T3 = 0;
      t = s.diVelCalc;
    }
    cnt = (dv - t) / s.iAccCalc;
    if (cnt < 0) cnt = 0;
    SGN64 ve = s.diVelStart + t / 2 + cnt * s.iAccCalc;
    if (ve == 0) ve = t < 0 ? -1 : 1;
    s.diVelEnd2 = Sat32(ve);
  }
  const SGN64 j = s.iJerkAcc;
  if (T3 == 0) {
    const SGN64 q = Abs64(dv / j);
    T3 = FixPointSqrt(static_cast<UNS32>(q > 0xFFFFFFFF ? 0xFFFFFFFF : q));
    if (T3 == 0 && dv != 0) T3 = 1;
  }
  SGN64 T01 = 0, T23 = 0, jpjn = 0;
  if (T3 > s.uiJerk) {
    // Trapezoid: the acceleration is reached and held.
    const SGN64 acc = j * Tj;
    s.iAccCalc = Sat16(acc);
    T01 = (acc - a0) / j;
    if (T01 < 0) T01 = 0;
    T23 = Tj;
    jpjn = Tj - T01;
    const SGN64 w = a0 * T01 + j * T01 * T01 / 2;
    const SGN64 r = dv - w - j * Tj * Tj / 2;
    if (Abs64(r) < vAbs && Sgn(r) == Sgn(dv)) {
      cnt = r / acc;
      s.diVelEnd2 = Sat32(s.diVelStart + w + acc * cnt);
    } else if (Tj > T01) {
      cnt = 0;
      T01 = 0;
      T23 = jpjn;
      jpjn = 0;
    } else {
      T23 = Abs64(a0 / j);
      T01 = 2 * T23;
    }
  } else {
    // Triangle: the acceleration peaks at j × T3.
    SGN64 acc = j * T3;
    s.iAccCalc = Sat16(acc);
    T01 = (acc - a0) / j;
    if (T01 < 0) T01 = 0;
    T23 = T3;
    jpjn = T3 - T01;
    const SGN64 ve = s.diVelStart + j * T3 * T3 / 2 + a0 * T01 + j * T01 * T01 / 2;
    if (Abs64(ve) > vAbs) {
      if (jpjn > 0 && s.uiIpoPhase > IPO_JERK_PHASE_2) {
        T01 = 0;
        T23 = a0 / j;
      } else if (jpjn >= 0) {
        T23 = T3 > 0 ? T3 - 1 : 0;
        acc = j * T23;
        s.iAccCalc = Sat16(acc);
        T01 = (acc - a0) / j;
        if (T01 < 0) T01 = 0;
      } else {
        T23 = Abs64(a0 / j);
        T01 = 2 * T23;
      }
    }
    if (acc != 0 && cnt == 0) {
      // What the triangle leaves of the speed (the root is whole) is gained
      // at its peak acceleration.
      const SGN64 ve3 = s.diVelStart + a0 * T01 + j * T01 * T01 / 2 + acc * T23 - j * T23 * T23 / 2;
      const SGN64 r = s.diVelCalc - ve3;
      if (Sgn(r) == Sgn(acc)) {
        cnt = r / acc;
        s.diVelEnd2 = Sat32(ve3 + acc * cnt);
      }
    }
  }
  if (j == s.diVelCalc && dv != 0) {
    s.iJerkAcc = s.iAccCalc = Sat16(dv);
    T23 = T3;
    T01 = (dv - a0) / dv;
  }
  s.uiT3angleAcc = Sat16u(T3);
  s.uiT0T1 = Sat16u(T01);
  s.uiT2T3 = Sat16u(T23);
  s.iJpToJnA = Sat16(jpjn);
  s.ulT1T2 = cnt > 0xFFFF ? 0xFFFF : static_cast<UNS32>(cnt);
}

// Stop planning: from the current state, bring the acceleration to zero and
// decelerate to standstill; a running deceleration goes on.
void IpoStop(S& s) {
  if (s.uiIpoPhase <= IPO_JERK_PHASE_HOLD) return;  // no move to stop
  if (s.uiIpoPhase <= IPO_JERK_PHASE_3) {
    SGN64 T23 = s.iTaccDown;
    if (s.iTaccDown < 0) {
      T23 = 1;
      s.iDecStart = Sat16(static_cast<SGN64>(s.iAccAct) - s.iJerkAcc);
    }
    s.uiT2T3 = Sat16u(T23);
    s.diVelEnd2 = s.diVelAct;
    s.iAccEnd1 = s.iAccCalc = s.iAccAct;
    s.diVelCalc = Sat32(static_cast<SGN64>(s.diVelAct) + s.iAccAct * T23 - s.iJerkAcc * T23 * T23 / 2);
    s.diPosEnd2 = s.diPosition;
    s.diPhaseTimer = 0;
    s.uiIpoPhase = IPO_JERK_PHASE_3;
    TakeDecPlan(s, s.diVelCalc);
  } else if (s.uiIpoPhase == IPO_JERK_PHASE_4) {
    LeavePhase4(s, s.diPhaseTimer);
    s.uiIpoPhase = IPO_JERK_PHASE_5;
    s.diPhaseTimer = 0;
    TakeDecPlan(s, s.diVelCalc);
  }
}

// The distance to standstill if the acceleration were brought down from the
// next cycle on; starts braking now when the target is nearer than that.
void IpoCalcBrakeWayNext(S& s, SGN32 slCycles) {
  const bool boNeg = s.diEndPos < 0;
  SGN64 brake = 0;
  if (s.uiIpoPhase >= IPO_JERK_PHASE_5) {
    brake = PlanDec(s.diVelAct, s.iDecMax, s.iJerkDecMax, s.uiJerk, boNeg).diDelta47;
  } else {
    SGN64 k = slCycles < 1 ? 1 : slCycles;
    const SGN64 j = s.iJerkAcc;
    SGN64 aN = s.iAccAct;
    if (s.uiIpoPhase == IPO_JERK_PHASE_1)
      aN += j;
    else if (s.uiIpoPhase == IPO_JERK_PHASE_3)
      aN -= j;
    const SGN64 vN = s.diVelAct + (s.iAccAct + aN) / 2;
    SGN64 step = (static_cast<SGN64>(s.diVelAct) + vN) / 2;
    SGN64 ramp = vN * k + aN * k * k / 2 - j * k * k * k / 6;
    SGN64 vE = vN + aN * k - j * k * k / 2;
    // Past standstill the ramp brakes by itself.
    if ((boNeg && vE > 0) || (!boNeg && vE < 0)) vE = 0;
    const SGN64 dec = PlanDec(Sat32(vE), s.iDecMax, s.iJerkDecMax, s.uiJerk, boNeg).diDelta47;
    brake = step + ramp + (vE != 0 ? dec : 0);
  }
  slBrakeWay = Sat32(brake);
  if (s.uiIpoPhase <= IPO_JERK_PHASE_3 && Abs64(static_cast<SGN64>(s.diEndPos) - s.diPosition) < Abs64(brake)) {
    IpoStop(s);
    s.boBraking = 1;
  }
}

void MoveEndsOnTheSpot(S& s) {
  s.uiIpoPhase = IPO_JERK_PHASE_IDLE;
  s.boBraking = 0;
  s.uiIpoStatus |= IPO_STATUS_READY;
  s.diPhaseTimer = 0;
  s.boInPos = 1;
  s.iAccAct = 0;
  s.diVelAct = 0;
}

// Constant speed from diPosEnd3 on: the number of cycles that leaves the
// planned deceleration for the rest, the part of the distance beyond the
// clip of one plan added at the same speed.
void EnterConstSpeed(S& s) {
  const SGN64 vc = s.diVelCalc;
  SGN64 n = (static_cast<SGN64>(s.diEndPos) - s.diPosEnd3 - s.diDeltaPos47) / vc;
  if (n < 0) n = 0;  // already past the point where braking must begin
  const SGN64 u = vc / 16;
  SGN64 end4 = s.diPosEnd3 + n * u * 16;
  const SGN64 e = static_cast<SGN64>(s.diEndPosOriginal) - s.diEndPos / 16;
  SGN64 t34 = n;
  if (u != 0) {
    t34 += e / u;
    if (e != 0) end4 -= 16 * (e % u);
  }
  s.diPosEnd4 = Sat32(end4);
  s.diT3T4 = Sat32(t34);
  IpoCalcCompensation(s);
  s.diPhaseTimer = 0;
  if (s.diT3T4 != 0) {
    s.uiIpoPhase = IPO_JERK_PHASE_4;
  } else {
    s.diPosEnd4 = s.diPosEnd3;
    s.uiIpoPhase = IPO_JERK_PHASE_5;
  }
}

void EndOfAcceleration(S& s, SGN64 p) {
  s.iTaccDown = 0;
  s.diPhaseTimer = 0;
  s.diPosEnd3 = Sat32(p);
  IpoStop(s);
  if (s.boBraking && (s.boIpoOverride || s.boIpoStoped)) {
    s.diPosEnd4 = s.diPosEnd3;
    ClearCompensation(s);
    s.uiIpoPhase = IPO_JERK_PHASE_5;
  } else if (s.iDecStart != 0) {
    ClearCompensation(s);
    s.diT3T4 = 0;
    s.diPosEnd4 = s.diPosEnd3;
    IpoCalcCompensation(s);
    s.uiIpoPhase = IPO_JERK_PHASE_5;
  } else {
    EnterConstSpeed(s);
  }
}

void MoveEnd(S& s) {
  s.uiIpoPhase = IPO_JERK_PHASE_IDLE;
  s.boBraking = 0;
  if (s.boIpoOverride) {
    IpoCalcBrakeWayNext(s, 1);
    return;
  }
  s.uiIpoStatus |= IPO_STATUS_READY;
  s.diPhaseTimer = 0;
  if (!s.boIpoStoped) s.diPosition = Sat32((static_cast<SGN64>(s.diEndPosOriginal) - s.diPosPhase4) * 16);
  s.iAccAct = 0;
  s.diVelAct = 0;
  s.boIpoStoped = 0;
  s.boInPos = 1;
  slBrakeWay = 0;
}

// ---- the phases of a move, one cycle each ----

// The cycles the acceleration of the next cycle needs to come down to zero.
SGN32 CyclesToZeroAcc(const S& s) {
  if (s.uiIpoPhase == IPO_JERK_PHASE_1) return s.iJpToJnA + s.diPhaseTimer + 1;
  if (s.uiIpoPhase == IPO_JERK_PHASE_2) return s.uiT0T1 + s.iJpToJnA;
  if (s.uiIpoPhase == IPO_JERK_PHASE_3) return s.uiT2T3 - s.diPhaseTimer - 1;
  return 1;
}

void TakeCycle(S& s, SGN64 a, SGN64 v, SGN64 p) {
  s.iAccAct = Sat16(a);
  s.diVelAct = Sat32(v);
  s.diPosition = Sat32(p);
}

// A very short move passes its target while still accelerating: it ends there.
bool PassedTarget(S& s, SGN64 p) {
  if (s.boBraking || Sgn(p) != Sgn(s.diEndPos) || Abs64(p) <= Abs64(s.diEndPos)) return false;
  s.diPosition = s.diEndPos;
  MoveEndsOnTheSpot(s);
  return true;
}

void JerkUp(S& s, SGN64 t) {
  const SGN64 j = s.iJerkAcc;
  const SGN64 p = s.diVelStart * t + s.iAccStart * t * t / 2 + t * t * t * j / 6;
  TakeCycle(s, s.iAccStart + t * j, s.diVelStart + t * s.iAccStart + t * t * j / 2, p);
  if (PassedTarget(s, p)) return;
  s.iTaccDown = Sat16(s.iJpToJnA + t);
  if (t >= s.uiT0T1) {
    s.diVelEnd1 = s.diVelAct;
    s.diPosEnd1 = s.diPosition;
    s.iAccEnd1 = s.iAccAct;
    s.diPhaseTimer = 0;
    if (s.ulT1T2 != 0) {
      s.uiIpoPhase = IPO_JERK_PHASE_2;
    } else {
      s.diPosEnd2 = s.diPosition;
      s.diVelEnd2 = s.diVelAct;
      s.uiIpoPhase = IPO_JERK_PHASE_3;
    }
  }
  IpoCalcBrakeWayNext(s, CyclesToZeroAcc(s));
}

void ConstantAcceleration(S& s, SGN64 t) {
  const SGN64 j = s.iJerkAcc;
  const SGN64 p = s.diPosEnd1 +
                  t * (s.diVelStart + static_cast<SGN64>(s.uiT0T1) * s.iAccStart +
                       j * (static_cast<SGN64>(s.uiT0T1) * s.uiT0T1 / 2)) +
                  t * t * s.iAccCalc / 2;
  TakeCycle(s, s.iAccCalc, s.diVelEnd1 + t * s.iAccCalc, p);
  if (PassedTarget(s, p)) return;
  s.iTaccDown = Sat16(static_cast<SGN64>(s.uiT0T1) + s.iJpToJnA);
  if (t >= static_cast<SGN64>(s.ulT1T2)) {
    s.diPosEnd2 = s.diPosition;
    s.diVelEnd2 = s.diVelAct;
    s.diPhaseTimer = 0;
    s.uiIpoPhase = IPO_JERK_PHASE_3;
  }
  IpoCalcBrakeWayNext(s, CyclesToZeroAcc(s));
}

void JerkDown(S& s, SGN64 t) {
  const SGN64 j = s.iJerkAcc;
  const SGN64 p = s.diPosEnd2 + t * s.diVelEnd2 + s.iAccEnd1 * t * t / 2 - t * t * t * j / 6;
  TakeCycle(s, s.iAccEnd1 - t * j, s.diVelEnd2 + t * s.iAccEnd1 - t * t * j / 2, p);
  if (PassedTarget(s, p)) return;
  s.iTaccDown = Sat16(static_cast<SGN64>(s.uiT2T3) - t);
  if (t >= s.uiT2T3) {
    EndOfAcceleration(s, p);
    return;
  }
  if (s.boBraking) return;
  IpoCalcBrakeWayNext(s, CyclesToZeroAcc(s));
}

// The position stays; the distance of the phase grows in diPosPhase4.
void ConstantSpeed(S& s, SGN64 t) {
  const SGN64 u = s.diVelCalc / 16;
  const SGN64 c = Phase4Comp(s, t);
  const SGN64 ph4 = t * u + c / 16;
  s.diRestPhase4 = Sat32(c - 16 * (c / 16));
  s.diVelAct = s.diVelCalc;
  s.iAccAct = 0;
  if (s.diEndPosOriginal != static_cast<SGN32>(0x80000000u) &&
      Abs64(ph4 + s.diPosition / 16) > Abs64(s.diEndPosOriginal)) {
    s.diPosPhase4 = Sat32(static_cast<SGN64>(s.diEndPosOriginal) - s.diPosition / 16);
    MoveEndsOnTheSpot(s);
    return;
  }
  s.diPosPhase4 = Sat32(ph4);
  if (t >= s.diT3T4) {
    LeavePhase4(s, t);
    s.uiIpoPhase = IPO_JERK_PHASE_5;
    s.diPhaseTimer = 0;
  }
}

void JerkIn(S& s, SGN64 t) {
  const SGN64 a = Acc5(s, t), v = Vel5(s, t);
  TakeCycle(s, a, v, Pos5(s, t) + t * s.iPosComp + CompRest(s, t));
  if (t >= s.uiT4T5) {
    s.diPosEnd5 = s.diPosition;
    s.diVelEnd5 = s.diVelAct;
    s.iAccEnd5 = s.iAccAct;
    CompRestPhaseEnd(s, static_cast<SGN32>(t));
    s.diPhaseTimer = 0;
    if (s.uiT5T6 != 0) {
      s.uiIpoPhase = IPO_JERK_PHASE_6;
    } else {
      s.diVelEnd6 = s.diVelAct;
      s.diPosEnd6 = s.diPosition;
      s.uiIpoPhase = IPO_JERK_PHASE_7;
    }
  }
  IpoCalcBrakeWayNext(s, CyclesToZeroAcc(s));
}

void ConstantDeceleration(S& s, SGN64 t) {
  const SGN64 a = s.iDecCalc, v = Vel6(s, t);
  TakeCycle(s, a, v, Pos6(s, t) + t * s.iPosComp + CompRest(s, t));
  if (t >= s.uiT5T6) {
    s.diPosEnd6 = s.diPosition;
    s.diVelEnd6 = s.diVelAct;
    s.iAccEnd5 = s.iAccAct;
    CompRestPhaseEnd(s, static_cast<SGN32>(t));
    s.diPhaseTimer = 0;
    s.uiIpoPhase = IPO_JERK_PHASE_7;
  }
  IpoCalcBrakeWayNext(s, CyclesToZeroAcc(s));
}

void JerkOut(S& s, SGN64 t) {
  const SGN64 a = Acc7(s, t), v = Vel7(s, t);
  TakeCycle(s, a, v, Pos7(s, t) + t * s.iPosComp + CompRest(s, t));
  if (t >= s.uiT6T7) {
    MoveEnd(s);
    return;
  }
  IpoCalcBrakeWayNext(s, CyclesToZeroAcc(s));
}

// One cycle of the running phase; the output is set by the caller.
void RunPhase(S& s) {
  const SGN64 t = ++s.diPhaseTimer;
  switch (s.uiIpoPhase) {
    case IPO_JERK_PHASE_1: JerkUp(s, t); break;
    case IPO_JERK_PHASE_2: ConstantAcceleration(s, t); break;
    case IPO_JERK_PHASE_3: JerkDown(s, t); break;
    case IPO_JERK_PHASE_4: ConstantSpeed(s, t); break;
    case IPO_JERK_PHASE_5: JerkIn(s, t); break;
    case IPO_JERK_PHASE_6: ConstantDeceleration(s, t); break;
    case IPO_JERK_PHASE_7: JerkOut(s, t); break;
    default: break;
  }
}

// The first phase of a re-planned move whose planned time is not 0.
void EnterReplanned(S& s) {
  if (s.uiT0T1 != 0) {
    s.uiIpoPhase = IPO_JERK_PHASE_1;
  } else if (s.ulT1T2 != 0) {
    s.uiIpoPhase = IPO_JERK_PHASE_2;
    s.iAccEnd1 = s.iAccAct;
    s.diVelEnd1 = s.diVelAct;
    s.diPosEnd1 = 0;
  } else if (s.uiT2T3 != 0) {
    s.uiIpoPhase = IPO_JERK_PHASE_3;
    s.iAccEnd1 = s.iAccAct;
    s.diVelEnd2 = s.diVelAct;
    s.diPosEnd2 = 0;
  } else {
    s.diPosEnd3 = 0;
    EnterConstSpeed(s);
  }
}

void StartFromStandstill(S& s) {
  SetEndPos(s, SubPos(s.slEndPos, s.diOutputPosition));
  IpoCalcPar(s);
  s.boBraking = 0;
  s.boIpoStarted = 1;
  s.uiIpoStatus = static_cast<UNS16>((s.uiIpoStatus | IPO_STATUS_ACTIVE) & ~IPO_STATUS_READY);
  s.uiIpoPhase = IPO_JERK_PHASE_1;
  s.boInPos = 0;
  s.boIpoOverride = 0;
}

// A new target while a move runs.
void IpoOverride(S& s) {
  if (s.boIpoOverride) {
    // Waiting for standstill before the new move starts.
    if (s.uiIpoPhase != IPO_JERK_PHASE_IDLE) return;
    s.slEndPos = AddPos(s.diRefPPoint, s.slEndPos);
    StartFromStandstill(s);
    return;
  }
  s.slEndPos = AddPos(s.diRefPPoint, s.slEndPos);
  s.diPosClearedOverride = s.diOutputPosition;
  SetEndPos(s, SubPos(s.slEndPos, s.diOutputPosition));
  const bool boAgainst = (s.diVelAct > 0 && s.diEndPos < 0) || (s.diVelAct < 0 && s.diEndPos > 0);
  if (boAgainst || Abs64(s.diEndPos) < Abs64(slBrakeWay)) {
    s.diEndPosOriginal = s.slEndPos;
    s.slEndPos = SubPos(s.slEndPos, s.diRefPPoint);
    IpoStop(s);
    s.boBraking = 1;
    s.boIpoOverride = 1;
    return;
  }
  if (s.uiIpoPhase <= IPO_JERK_PHASE_HOLD) {
    // The previous move has just ended: the new target is not taken up.
    s.diPosition = 0;
    s.diPosPhase4 = 0;
    s.diStartPos = s.diExternalPos;
    return;
  }
  IpoCalcPar(s);
  s.boBraking = 0;
  s.boIpoStarted = 1;
  s.uiIpoStatus = static_cast<UNS16>((s.uiIpoStatus | IPO_STATUS_ACTIVE) & ~IPO_STATUS_READY);
  EnterReplanned(s);
  s.boInPos = 0;
}

void PosIpo(S& s) {
  const UNS16 uwCtrl = s.uwCtrl;
  if (uwCtrl & IPO_JERK_CTRL_QUICKSTOP) {
    s.boIpoStarted = 0;
    s.boIpoStoped = 0;
    s.boIpoOverride = 0;
    s.boBraking = 0;
    s.uiIpoPhase = IPO_JERK_PHASE_IDLE;
    s.uiIpoStatus = 0;
    s.diPosPhase4 = 0;
    s.diPosClearedOverride = 0;
    s.boInPos = 0;
    s.iAccAct = 0;
    s.diVelAct = 0;
    s.uwCtrl = static_cast<UNS16>(s.uwCtrl & ~IPO_JERK_CTRL_QUICKSTOP);
    s.diOutputPosition = s.diExternalPos;
    return;
  }
  bool boHalt = (uwCtrl & IPO_JERK_CTRL_HALT) != 0;
  if ((uwCtrl & IPO_JERK_CTRL_START) || s.boIpoOverride) {
    if (boHalt) {
      // The halt acts first; the start stays pending for the next cycle.
    } else if (s.boIpoStarted) {
      IpoOverride(s);
      s.uwCtrl = static_cast<UNS16>(s.uwCtrl & ~IPO_JERK_CTRL_START);
    } else {
      s.diPosClearedOverride = 0;
      s.diRefPPoint = s.diExternalPos;
      s.diOutputPosition = s.diExternalPos;
      s.slEndPos = AddPos(s.diExternalPos, s.slEndPos);
      s.boIpoStoped = 0;
      s.uiIpoPhase = IPO_JERK_PHASE_IDLE;  // from standstill
      StartFromStandstill(s);
      s.uwCtrl = static_cast<UNS16>(s.uwCtrl & ~IPO_JERK_CTRL_START);
    }
  }
  if (boHalt) {
    if (s.boIpoStarted) {
      s.boIpoStoped = 1;
      IpoStop(s);
      s.boBraking = 1;
    }
    s.boIpoOverride = 0;
    s.uwCtrl = static_cast<UNS16>(s.uwCtrl & ~IPO_JERK_CTRL_HALT);
  }
  if (!s.boIpoStarted || !s.boSetpointValid) {
    s.diOutputPosition = AddPos(s.diExternalPos, s.diPosPhase4);
    return;
  }
  switch (s.uiIpoPhase) {
    case IPO_JERK_PHASE_IDLE:
      if (uwCtrl == 0) {
        s.uiIpoStatus = static_cast<UNS16>(s.uiIpoStatus & ~IPO_STATUS_ACTIVE);
        s.boIpoStarted = 0;
      }
      s.diStartPos = 0;
      s.diPosPhase4 = 0;
      s.diOutputPosition = s.diExternalPos;
      return;
    case IPO_JERK_PHASE_HOLD: s.diOutputPosition = AddPos(s.diExternalPos, s.diPosPhase4); return;
    default: break;
  }
  if (s.uiIpoPhase > IPO_JERK_PHASE_7) {
    s.diOutputPosition = AddPos(s.diExternalPos, s.diPosPhase4);
    return;
  }
  RunPhase(s);
  s.diOutputPosition = AddPos(AddPos(s.diStartPos, s.diPosition / 16), s.diPosPhase4);
}

}  // namespace

UNS16 FixPointSqrt(UNS32 ulIn) {
  if (ulIn == 0x3FFF0001u) return 0x7FFF;
  UNS32 r = ulIn > 0x3FFF0000u ? 0xBFFFu : 0x3FFFu;
  for (UNS32 ulStep = 0x2000; ulStep != 0; ulStep >>= 1) {
    const UNS32 ulSq = r * r;
    if (ulSq == ulIn) return static_cast<UNS16>(r);
    r = (ulIn < ulSq ? r - ulStep : r + ulStep) & 0xFFFFu;
  }
  return static_cast<UNS16>(r);
}

SGN32 IpoJerkAction(_st_ipo_handle_type h) {
  S& s = Inst(h);
  ST_IPO_IFACE_IO& io = *h->pstIo;
  s.diExternalPos = io.stIn.slSystemPosition;
  s.boSetpointValid = io.stIn.boSetpointValid;
  PosIpo(s);
  io.stOut.IsPos = s.diOutputPosition;
  if (s.udEncRes != 0 && s.uiCycleReduced != 0) {
    const SGN64 cyc = s.uiCycleReduced;
    io.stOut.IsSpeed = static_cast<SGN32>(static_cast<SGN64>(s.diVelAct) * (6000000000LL / (cyc * 16)) /
                                          static_cast<SGN64>(s.udEncRes));
    io.stOut.IsAccel = static_cast<SGN32>(static_cast<SGN64>(s.iAccAct) * (100000000000LL / (cyc * cyc * 16)) /
                                          static_cast<SGN64>(s.udEncRes));
  } else {
    io.stOut.IsSpeed = 0;
    io.stOut.IsAccel = 0;
  }
  io.stOut.Status = s.uiIpoStatus;
  io.stOut.InProtZone = 0;
  return 0;
}

SGN32 IpoJerkInitialize(_st_ipo_handle_type h) {
  Inst(h).uiCycleReduced = 10;
  return IpoJerkDisable(h);
}

SGN32 IpoJerkEnable(_st_ipo_handle_type) { return 0; }

SGN32 IpoJerkDisable(_st_ipo_handle_type h) {
  Inst(h).uwCtrl = 0;
  return 0;
}

SGN32 IpoJerkUpdate(_st_ipo_handle_type h, const ST_IPO_IFACE_UPDATE* pstUpdate) {
  S& s = Inst(h);
  if (s.uwCtrl & IPO_JERK_CTRL_START) return EN_IPO_IFACE_UPDATE_RESULT_REJECTED_NEW_LOST;
  s.slEndPos = pstUpdate->GoalPos;
  s.slVel = pstUpdate->GoalSpeed;
  // A jerk time of 0 cycles is taken as 1.
  const UNS16 uiJerk = static_cast<UNS16>(pstUpdate->GoalJerk);
  s.uiJerk = uiJerk != 0 ? uiJerk : 1;
  s.ulAcc = pstUpdate->GoalAccel < 0 ? 0u - static_cast<UNS32>(pstUpdate->GoalAccel)
                                     : static_cast<UNS32>(pstUpdate->GoalAccel);
  s.slDec = pstUpdate->GoalDecel < 0 ? pstUpdate->GoalDecel : -pstUpdate->GoalDecel;
  s.udEncRes = static_cast<UNS32>(pstUpdate->IncrementsPerRevolution);
  const bool boWasActive = (s.uiIpoStatus & IPO_STATUS_ACTIVE) != 0;
  // The request bit last: the generator's cycle takes the goals up once it sees it.
  s.uwCtrl = static_cast<UNS16>(s.uwCtrl | IPO_JERK_CTRL_START);
  s.uiIpoStatus = static_cast<UNS16>(s.uiIpoStatus | IPO_STATUS_ACTIVE);
  return boWasActive ? EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_WITH_OVERRIDE : EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK;
}

SGN32 IpoJerkGetStatus(_st_ipo_handle_type h) { return Inst(h).uiIpoStatus & 0xFF; }

SGN32 IpoJerkHalt(_st_ipo_handle_type h) {
  S& s = Inst(h);
  s.uwCtrl = static_cast<UNS16>(s.uwCtrl | IPO_JERK_CTRL_HALT);
  return 0;
}

SGN32 IpoJerkQuickStop(_st_ipo_handle_type h) {
  S& s = Inst(h);
  s.uwCtrl = static_cast<UNS16>(s.uwCtrl | IPO_JERK_CTRL_QUICKSTOP);
  return 0;
}

const ST_IPO_IFACE_METHODS g_stIpoJerkCalcMethods = {
    IpoJerkAction, IpoJerkInitialize, IpoJerkEnable, IpoJerkDisable,
    IpoJerkUpdate, IpoJerkGetStatus,  IpoJerkHalt,   IpoJerkQuickStop,
};

}  // namespace sysfw
