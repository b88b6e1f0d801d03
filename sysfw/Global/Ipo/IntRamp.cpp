// The acceleration ramp generator: a trapezoidal speed profile to an
// absolute goal, braking in time from the highest speed that still stops at
// the goal, and a protection zone in which the speed is limited and a
// blocked drive has its setpoint pulled back to the actual position.
//
// The position advances twice per cycle by half the speed, once with the
// speed before and once with the speed after the change of the cycle
// (trapezoidal integration): a speed of 1024 moves one increment per cycle.
#include "Global/Ipo/IntRamp.h"

#include <cmath>

namespace sysfw {

namespace {

IntRampItem& Inst(_st_ipo_handle_type h) { return *static_cast<IntRampItem*>(h->pvInstData); }

constexpr SGN32 SGN32_MAX = 0x7FFFFFFF;
constexpr SGN32 SGN32_MIN = -0x7FFFFFFF - 1;
constexpr FLOAT32 SPEED_MAX = 199990000.0f;  // 19999 rev/min
constexpr FLOAT32 ACCEL_MIN = 10.0f, ACCEL_MAX = 7999000.0f;
// A goal acceleration keeps room for the rest added to it in a cycle.
constexpr FLOAT32 ACCEL_INT_MAX = 2147479552.0f;

SGN32 Sat32(SGN64 x) { return x > SGN32_MAX ? SGN32_MAX : (x < SGN32_MIN ? SGN32_MIN : static_cast<SGN32>(x)); }

// float to int, truncated; out of range saturated (the conversion itself
// would be undefined).
SGN32 ToInt(FLOAT32 f) {
  // The negated test also catches a NaN, which gives SGN32_MAX. 2147483520 is the largest float
  // below 2^31, so whatever passes both tests fits the cast.
  if (!(f < 2147483520.0f)) return SGN32_MAX;
  if (f < -2147483520.0f) return SGN32_MIN;
  return static_cast<SGN32>(f);
}

// 0.0001 rev/min into 1/1024 increment per cycle.
SGN32 ConvSpeed(SGN32 slSpeed, SGN32 slEncRes, bool boNegZero) {
  // The result is a magnitude: the sign is dropped, or with boNegZero a negative speed counts as
  // 0. With a cycle of 1 ms, 1000 rev/min (10000000) at 4096 increments gives 4096 × 10000000 ×
  // 1.024 / 600000 = 69905, about 68.3 increments per cycle.
  FLOAT32 v = boNegZero && slSpeed < 0 ? 0.0f : std::fabs(static_cast<FLOAT32>(slSpeed));
  if (v > SPEED_MAX) v = SPEED_MAX;
  const FLOAT32 n = static_cast<FLOAT32>(slEncRes);
  const FLOAT32 fProd = n * v;
  const FLOAT32 f = static_cast<FLOAT32>(static_cast<FLOAT64>(fProd) * 1.024);
  return ToInt(f / 600000.0f);
}

// 0.001 rev/s² into the acceleration unit.
SGN32 ConvAccel(SGN32 slAccel, SGN32 slEncRes) {
  FLOAT32 a = std::fabs(static_cast<FLOAT32>(slAccel));
  // Without this floor a requested 0 would leave TowardSpeed stuck at its present speed.
  if (a < ACCEL_MIN) a = ACCEL_MIN;
  if (a > ACCEL_MAX) a = ACCEL_MAX;
  const FLOAT32 n = static_cast<FLOAT32>(slEncRes);
  FLOAT32 f = (n * static_cast<FLOAT32>(static_cast<FLOAT64>(a) * 4.096)) / 1000.0f;
  if (f > ACCEL_INT_MAX) f = ACCEL_INT_MAX;
  return ToInt(f);
}

// Snaps onto the goal and drops speed, acceleration and rests. Status is left alone: a move that
// arrives in mid-cycle stays active until the D == 0 branch of the next cycle reports IPO_READY.
void Finish(IntRampItem* pst) {
  pst->IsSpeed = 0;
  pst->IsAccel = 0;
  pst->IsSpeedRest = 0;
  pst->IsPosRest = 0;
  pst->IsPos = pst->GoalPos;
}

// Half a cycle's travel at the present speed.
void HalfStep(IntRampItem* pst) {
  const SGN64 s = static_cast<SGN64>(pst->IsPosRest) + pst->IsSpeed;
  pst->IsPos = Sat32(static_cast<SGN64>(pst->IsPos) + (s >> 11));
  pst->IsPosRest = static_cast<SGN32>(s & 0x7FF);
}

// The speed toward the goal speed g (signed), approached with the goal
// acceleration from either side.
void TowardSpeed(IntRampItem* pst, SGN32 g) {
  const SGN32 w = pst->IsSpeed;
  if (w <= g) {
    const SGN64 x = static_cast<SGN64>(pst->GoalAccel) + pst->IsSpeedRest;
    pst->IsSpeed = Sat32(w + (x >> 12));
    pst->IsSpeedRest = static_cast<SGN32>(x & 0xFFF);
    pst->IsAccel = pst->GoalAccel;
    if (pst->IsSpeed >= g) {
      pst->IsSpeed = g;
      pst->IsAccel = 0;
      pst->IsSpeedRest = 0;
    }
  } else {
    const SGN64 x = static_cast<SGN64>(pst->IsSpeedRest) - pst->GoalAccel;
    pst->IsSpeed = Sat32(w + (x >> 12));
    pst->IsSpeedRest = static_cast<SGN32>(x & 0xFFF);
    pst->IsAccel = -pst->GoalAccel;
    if (pst->IsSpeed <= g) {
      pst->IsSpeed = g;
      pst->IsAccel = 0;
      pst->IsSpeedRest = 0;
    }
  }
}

bool ZoneExists(const IntRampItem* pst) { return pst->ProtPosLeft < pst->ProtPosRight; }

}  // namespace

// Takes the root bit by bit from the top; after the loop n holds N - root².
SGN32 longlongsqrt(SGN64 N) {
  if (N < 0) return 0;
  UNS64 n = static_cast<UNS64>(N);
  UNS64 root = 0;
  for (UNS64 b = 1ULL << 62; b != 0; b >>= 2) {
    if (n >= root + b) {
      n -= root + b;
      root = (root >> 1) | b;
    } else {
      root >>= 1;
    }
  }
  // A remainder above root means N lies beyond (root + 0.5)². For 7 the root is 2 and the
  // remainder 3, so it rounds up to 3; for 6 the remainder is 2 and it stays 2.
  if (root < n) root += 1;
  return static_cast<SGN32>(static_cast<UNS32>(root));
}

// Computes sqrt(v² + 2·a·s) in the internal units, where the factors 1024 and 4096 leave a·s / 4:
// s = 100, a = 4096, v = 0 gives sqrt(204800) = 453. LIMIT is SGN32_MAX squared; beyond it
// SGN32_MAX comes back, which limits nothing in the callers' comparisons.
SGN32 IntCalcVb(SGN64 s, SGN32 a, SGN32 v) {
  constexpr SGN64 LIMIT = 0x3FFFFFFF00000001LL;
  // a × s beyond 64 bits is beyond the limit as well.
  const SGN64 absS = s < 0 ? -s : s;
  const SGN64 absA = a < 0 ? -static_cast<SGN64>(a) : a;
  if (absS != 0 && absA > LIMIT / absS) return SGN32_MAX;
  const SGN64 x = 2 * ((static_cast<SGN64>(a) * s) >> 2) + static_cast<SGN64>(v) * v;
  if (x > LIMIT || x < -LIMIT) return SGN32_MAX;
  return longlongsqrt(x);
}

// The counterpart of IntCalcVb for an end speed of 0. The quotient is truncated before the factor
// 4, so the distance comes in steps of 4 increments: v = 453, a = 4096 gives 205209 / 8192 = 25,
// then 100.
SGN32 IntCalcSbrake(SGN32 v, SGN32 a) {
  // No deceleration yet (a halt before the first Update): no distance.
  if (a == 0) return 0;
  const SGN64 q = (static_cast<SGN64>(v) * v) / (2 * static_cast<SGN64>(a));
  return Sat32(static_cast<SGN64>(static_cast<SGN32>(q)) * 4);
}

void IntRampDoNothing(IntRampItem*) {}

// Follows the external position and derives speed and acceleration from its change. The
// acceleration must be taken before IsSpeed is overwritten, as it needs the speed of the last
// cycle.
void IntRampDoTrack(IntRampItem* pst) {
  const SGN64 d = static_cast<SGN64>(pst->ExtPos) - pst->IsPos;
  pst->IsPos = pst->ExtPos;
  pst->IsPosRest = 0;
  const SGN64 vNew = d * 1024;
  pst->IsAccel = Sat32((vNew - pst->IsSpeed) * 4096);
  pst->IsSpeed = Sat32(vNew);
  pst->IsSpeedRest = 0;
  pst->Status = IPO_DISABLED;
}

static void TakeGoals(IntRampItem* pst) {
  pst->GoalPos = pst->stIn.GoalPos;
  pst->GoalSpeed = pst->stIn.GoalSpeed;
  pst->GoalAccel = pst->stIn.GoalAccel;
  pst->GoalDecel = pst->stIn.GoalDecel;
}

// Changes the goals of a running move without touching position, speed or zone; the zone values of
// the same Update wait in stIn for a new start. Positioning runs in the same cycle, so none is
// lost.
void IntRampDoRefresh(IntRampItem* pst) {
  TakeGoals(pst);
  pst->DoAction = IntRampDoPosProtected;
  IntRampDoPosProtected(pst);
}

// With boNoRef set the move starts from the present IsPos instead of InitialPos. IsSpeed is kept
// in both cases.
void IntRampDoRefreshNewStart(IntRampItem* pst) {
  TakeGoals(pst);
  if (pst->stIn.boNoRef == 0) pst->IsPos = pst->stIn.InitialPos;
  pst->ProtSpeedPos = pst->stIn.ProtSpeedPos;
  pst->ProtSpeedNeg = pst->stIn.ProtSpeedNeg;
  pst->ProtPosLeft = pst->stIn.ProtPosLeft;
  pst->ProtPosRight = pst->stIn.ProtPosRight;
  pst->ProtAddPos = pst->stIn.ProtAddPos;
  pst->DoAction = IntRampDoPosProtected;
  IntRampDoPosProtected(pst);
}

// Turns the halt into an ordinary move whose goal lies one braking distance ahead: speed 453 with
// deceleration 4096 puts it 100 increments away. At standstill the goal is the present position,
// so this same cycle reports IPO_READY.
void IntRampDoHalt(IntRampItem* pst) {
  const SGN64 b = IntCalcSbrake(pst->IsSpeed, pst->GoalDecel);
  if (pst->IsSpeed > 0)
    pst->GoalPos = Sat32(static_cast<SGN64>(pst->IsPos) + b);
  else if (pst->IsSpeed < 0)
    pst->GoalPos = Sat32(static_cast<SGN64>(pst->IsPos) - b);
  else
    pst->GoalPos = pst->IsPos;
  pst->DoAction = IntRampDoPosProtected;
  IntRampDoPosProtected(pst);
}

void IntRampDoPosProtected(IntRampItem* pst) {
  const SGN64 D = static_cast<SGN64>(pst->GoalPos) - pst->IsPos;
  pst->DiffPos = D;
  if (D == 0) {
    pst->Status = IPO_READY;
    Finish(pst);
    return;
  }
  const SGN64 s = static_cast<SGN64>(pst->IsSpeed) + pst->IsPosRest;
  const SGN64 step = s >> 11;
  // The first half step would pass the goal, so the move ends here: at speed 8192 the step is 4,
  // and with 3 increments left the position is set to the goal.
  if ((D < 0 ? -D : D) < (step < 0 ? -step : step)) {
    Finish(pst);
    return;
  }
  pst->Status = IPO_ACTIVE;
  pst->IsPos = Sat32(static_cast<SGN64>(pst->IsPos) + step);
  pst->IsPosRest = static_cast<SGN32>(s & 0x7FF);
  if (D >= 1) {
    TowardSpeed(pst, pst->GoalSpeed);
    if (ZoneExists(pst) && static_cast<SGN64>(pst->ProtPosRight) - pst->IsPos > 0) {
      const SGN64 toLeft = static_cast<SGN64>(pst->ProtPosLeft) - pst->IsPos;
      if (toLeft <= 0) {
        if (pst->IsSpeed > pst->ProtSpeedPos) {
          pst->IsSpeed = pst->ProtSpeedPos;
          pst->IsAccel = 0;
        }
      } else {
        // Ahead of the zone the speed is held low enough to be down to ProtSpeedPos at the left
        // border. This slowing uses GoalAccel, not GoalDecel.
        const SGN32 vz = IntCalcVb(toLeft, pst->GoalAccel, pst->ProtSpeedPos);
        if (vz < pst->IsSpeed) {
          pst->IsSpeed = vz;
          pst->IsAccel = -pst->GoalAccel;
        }
      }
    }
    // The braking limit is applied last, so it wins over the goal speed and the zone limit.
    const SGN32 vb = IntCalcVb(D, pst->GoalDecel, 0);
    pst->Vb = vb;
    if (vb <= pst->IsSpeed) {
      pst->IsSpeed = vb;
      pst->IsAccel = -pst->GoalDecel;
      pst->IsSpeedRest = 0;
    }
    HalfStep(pst);
    if (pst->IsPos >= pst->GoalPos) Finish(pst);
  } else {
    TowardSpeed(pst, -pst->GoalSpeed);
    if (ZoneExists(pst) && static_cast<SGN64>(pst->ProtPosLeft) - pst->IsPos < 0) {
      const SGN64 toRight = static_cast<SGN64>(pst->ProtPosRight) - pst->IsPos;
      if (toRight >= 0) {
        if (pst->IsSpeed < -pst->ProtSpeedNeg) {
          pst->IsSpeed = -pst->ProtSpeedNeg;
          pst->IsAccel = 0;
        }
      } else {
        // Travel to the left works with negative speeds, so a limit holds when it is the greater
        // value: -300 limits -500.
        const SGN32 vz = -IntCalcVb(-toRight, pst->GoalAccel, pst->ProtSpeedNeg);
        if (vz > pst->IsSpeed) {
          pst->IsSpeed = vz;
          pst->IsAccel = pst->GoalAccel;
        }
      }
    }
    const SGN32 vb = -IntCalcVb(-D, pst->GoalDecel, 0);
    pst->Vb = vb;
    if (vb > pst->IsSpeed) {
      pst->IsSpeed = vb;
      pst->IsAccel = pst->GoalDecel;
      pst->IsSpeedRest = 0;
    }
    HalfStep(pst);
    // Landing exactly on the goal does not finish here, unlike on the positive side; the D == 0
    // branch does it in the next cycle.
    if (pst->IsPos < pst->GoalPos) Finish(pst);
  }
}

SGN32 IntRampAction(_st_ipo_handle_type h) {
  IntRampItem& r = Inst(h);
  ST_IPO_IFACE_IO& io = *h->pstIo;
  r.ExtPos = io.stIn.slSystemPosition;
  if (io.stIn.boOutOfControl) {
    // Blocked in the protection zone: the setpoint goes back to the actual
    // position plus the allowance in the direction of travel.
    const SGN64 D = static_cast<SGN64>(r.GoalPos) - r.IsPos;
    const SGN64 e = static_cast<SGN64>(r.IsPos) - io.stIn.slActualPosition;
    // Only a setpoint that is ahead in the direction of travel is pulled back. With the goal at
    // 5000, the setpoint at 1500, the drive at 1000 and an allowance of 50, the setpoint becomes
    // 1050 and the ramp restarts from speed 0.
    if (D >= 1 && e > 0) {
      r.IsPos = Sat32(static_cast<SGN64>(io.stIn.slActualPosition) + r.ProtAddPos);
      r.IsSpeed = 0;
      r.IsSpeedRest = 0;
    } else if (D < 0 && e < 0) {
      r.IsPos = Sat32(static_cast<SGN64>(io.stIn.slActualPosition) - r.ProtAddPos);
      r.IsSpeed = 0;
      r.IsSpeedRest = 0;
    }
  }
  r.DoAction(&r);
  io.stOut.IsPos = r.IsPos;
  // The resolution is the divisor for both outputs, so they stay 0 while it is 0.
  if (r.slEncRes != 0) {
    const FLOAT64 dv = static_cast<FLOAT64>(static_cast<SGN64>(r.IsSpeed) * 600000) / 1.024;
    io.stOut.IsSpeed = static_cast<SGN32>(static_cast<SGN64>(dv) / r.slEncRes);
    const SGN64 qa = (static_cast<SGN64>(r.IsAccel) * 1000) / r.slEncRes;
    io.stOut.IsAccel = static_cast<SGN32>(static_cast<SGN64>(static_cast<FLOAT64>(qa) / 4.096));
  } else {
    io.stOut.IsSpeed = 0;
    io.stOut.IsAccel = 0;
  }
  io.stOut.Status = r.Status;
  r.slOldActPos = io.stIn.slActualPosition;
  return 0;
}

SGN32 IntRampInitialize(_st_ipo_handle_type h) {
  IntRampItem& r = Inst(h);
  r.DoAction = IntRampDoTrack;
  r.InProtZone = 0;
  return 0;
}

SGN32 IntRampEnable(_st_ipo_handle_type h) {
  Inst(h).DoAction = IntRampDoNothing;
  return 0;
}

// Only the action changes; Status becomes IPO_DISABLED when the next cycle runs IntRampDoTrack.
SGN32 IntRampDisable(_st_ipo_handle_type h) {
  Inst(h).DoAction = IntRampDoTrack;
  return 0;
}

SGN32 IntRampUpdate(_st_ipo_handle_type h, const ST_IPO_IFACE_UPDATE* pstUpdate) {
  IntRampItem& r = Inst(h);
  const SGN32 slResult = r.DoAction == IntRampDoRefresh ? EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_PREV_LOST
                                                        : EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK;
  r.slEncRes = pstUpdate->IncrementsPerRevolution;
  r.stIn.GoalSpeed = ConvSpeed(pstUpdate->GoalSpeed, r.slEncRes, false);
  r.stIn.GoalAccel = ConvAccel(pstUpdate->GoalAccel, r.slEncRes);
  r.stIn.GoalDecel = ConvAccel(pstUpdate->GoalDecel, r.slEncRes);
  r.stIn.InitialPos = pstUpdate->InitialPos;
  r.stIn.GoalPos = pstUpdate->GoalPos;
  r.stIn.ProtSpeedPos = ConvSpeed(pstUpdate->ProtSpeedPos, r.slEncRes, true);
  r.stIn.ProtSpeedNeg = ConvSpeed(pstUpdate->ProtSpeedNeg, r.slEncRes, true);
  r.stIn.ProtPosLeft = pstUpdate->ProtPosLeft;
  r.stIn.ProtPosRight = pstUpdate->ProtPosRight;
  r.stIn.ProtAddPos = pstUpdate->ProtAddPos;
  // The goals first, then the action: the cycle takes them up when it sees it.
  if (r.Status == IPO_ACTIVE) {
    // A new start the cycle has not taken up yet must stay one, or its start position and zone
    // would be lost.
    if (r.DoAction != IntRampDoRefreshNewStart) r.DoAction = IntRampDoRefresh;
  } else {
    r.stIn.boNoRef = pstUpdate->boNoRef != 0 ? 1 : 0;
    r.DoAction = IntRampDoRefreshNewStart;
  }
  // Set before any cycle runs, so GetStatus reports the move at once and a second Update takes the
  // branch for a running move.
  r.Status = IPO_ACTIVE;
  return slResult;
}

SGN32 IntRampGetStatus(_st_ipo_handle_type h) { return Inst(h).Status & 0xFF; }

// Replaces a pending refresh or new start as well, whose goals are then not taken up.
SGN32 IntRampHalt(_st_ipo_handle_type h) {
  Inst(h).DoAction = IntRampDoHalt;
  return 0;
}

// Stops dead, without a ramp. The action is switched off first so that a cycle coming in between
// no longer moves the position; IPO_READY makes the next Update a new start.
SGN32 IntRampQuickStop(_st_ipo_handle_type h) {
  IntRampItem& r = Inst(h);
  r.DoAction = IntRampDoNothing;
  r.GoalPos = r.IsPos;
  r.IsPosRest = 0;
  r.IsSpeed = 0;
  r.IsSpeedRest = 0;
  r.IsAccel = 0;
  r.IsAccelRest = 0;
  r.GoalSpeed = 0;
  r.Status = IPO_READY;
  return 0;
}

// Filled by position, so the order must match the members of ST_IPO_IFACE_METHODS.
const ST_IPO_IFACE_METHODS g_stIntRampCalcMethods = {
    IntRampAction, IntRampInitialize, IntRampEnable, IntRampDisable,
    IntRampUpdate, IntRampGetStatus,  IntRampHalt,   IntRampQuickStop,
};

}  // namespace sysfw
