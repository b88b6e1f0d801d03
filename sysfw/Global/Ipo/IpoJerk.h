// The jerk-limited seven-phase profile generator (table g_stIpoJerkCalcMethods).
//
// Internal units: positions and distances in 1/16 increment, speed in 1/16
// increment per cycle, acceleration per cycle², jerk per cycle³; times in
// cycles of uiCycleReduced × 0.1 ms. Integer arithmetic only; every division
// truncates toward zero.
#pragma once
#include "Global/Ipo/IpoIface.h"

namespace sysfw {

// Request bits of uwCtrl.
constexpr UNS16 IPO_JERK_CTRL_START = 0x0001;
constexpr UNS16 IPO_JERK_CTRL_HALT = 0x0002;
constexpr UNS16 IPO_JERK_CTRL_QUICKSTOP = 0x0004;

// uiIpoPhase: 0 no move, 1 hold, 2..8 profile phases 1..7.
constexpr UNS16 IPO_JERK_PHASE_IDLE = 0;
constexpr UNS16 IPO_JERK_PHASE_HOLD = 1;
constexpr UNS16 IPO_JERK_PHASE_1 = 2;  // jerk up to the acceleration
constexpr UNS16 IPO_JERK_PHASE_2 = 3;  // constant acceleration
constexpr UNS16 IPO_JERK_PHASE_3 = 4;  // jerk down to zero acceleration
constexpr UNS16 IPO_JERK_PHASE_4 = 5;  // constant speed
constexpr UNS16 IPO_JERK_PHASE_5 = 6;  // jerk into the deceleration
constexpr UNS16 IPO_JERK_PHASE_6 = 7;  // constant deceleration
constexpr UNS16 IPO_JERK_PHASE_7 = 8;  // jerk out to standstill

// Largest distance of one plan in increments; the rest runs at constant speed.
constexpr SGN32 IPO_JERK_DIST_MAX = 0x7FFFFFF;

struct ST_JERK_POS_IPO_ITEM {
  // request
  volatile UNS16 uwCtrl;
  // goal
  SGN32 slEndPos;  // distance to the target (increments), absolute once the move starts
  SGN32 slVel;     // 0.0001 rev/min
  UNS32 ulAcc;     // 0.001 rev/s²
  SGN32 slDec;     // 0.001 rev/s², ≤ 0
  UNS16 uiJerk;    // jerk time in cycles
  UNS32 udEncRes;  // increments per revolution
  // status
  UNS16 uiIpoStatus;
  UNS16 uiIpoPhase;
  // flags
  BOOLEAN boIpoStarted;
  BOOLEAN boIpoStoped;
  BOOLEAN boBraking;
  BOOLEAN boInPos;
  BOOLEAN boIpoOverride;
  BOOLEAN boSetpointValid;
  // inputs
  SGN32 diExternalPos;
  UNS16 uiCycleReduced;
  // plan
  SGN32 diEndPos;          // remaining distance × 16, clipped
  SGN32 diEndPosOriginal;  // unclipped distance (increments)
  SGN32 diRefPPoint;       // reference position of the move
  SGN32 diStartPos;        // position the plan starts at (increments)
  SGN32 diVelStart, diVelCalc;
  SGN16 iAccStart, iAccCalc, iDecCalc, iDecStart;
  SGN16 iJerkAcc, iJerkDec;
  SGN16 iDecMax, iJerkDecMax;  // deceleration and its jerk as the limits give them (before shaping)
  UNS16 uiT3angleAcc, uiT3angleDec;
  UNS16 uiT0T1, uiT2T3, uiT4T5, uiT5T6, uiT6T7;
  UNS32 ulT1T2;
  SGN32 diT3T4;
  SGN16 iJpToJnA;
  SGN32 diDeltaPos47;
  // phase ends (× 16, relative to diStartPos)
  SGN32 diPosEnd1, diPosEnd2, diPosEnd3, diPosEnd4, diPosEnd5, diPosEnd6;
  SGN32 diVelEnd1, diVelEnd2, diVelEnd5, diVelEnd6;
  SGN16 iAccEnd1, iAccEnd5;
  // running
  SGN32 diPhaseTimer;
  SGN32 diPosition;  // × 16, relative to diStartPos
  SGN32 diVelAct;
  SGN16 iAccAct;
  SGN16 iTaccDown;
  // constant speed
  SGN32 diPosPhase4;  // distance of phase 4 (increments)
  SGN32 diRestPhase4;
  // compensation
  SGN16 iPosComp;
  SGN32 diPosCompRest, diPosCompRinit;
  // output
  SGN32 diOutputPosition;
  SGN32 diPosClearedOverride;
};

// The interpolator's jerk generator: handle, instance, I/O.
struct ST_IPOJERK_IPO_DATA {
  ST_IPO_HANDLE Ipo;
  ST_JERK_POS_IPO_ITEM stJerkIpoInst;
  ST_IPO_IFACE_IO stJerkIpoIO;
};

// The last predicted stopping distance (× 16); 0 after a move.
extern volatile SGN32 slBrakeWay;

// Operations (also reachable through g_stIpoJerkCalcMethods).
SGN32 IpoJerkAction(_st_ipo_handle_type h);
SGN32 IpoJerkInitialize(_st_ipo_handle_type h);
SGN32 IpoJerkEnable(_st_ipo_handle_type h);
SGN32 IpoJerkDisable(_st_ipo_handle_type h);
SGN32 IpoJerkUpdate(_st_ipo_handle_type h, const ST_IPO_IFACE_UPDATE* pstUpdate);
SGN32 IpoJerkGetStatus(_st_ipo_handle_type h);
SGN32 IpoJerkHalt(_st_ipo_handle_type h);
SGN32 IpoJerkQuickStop(_st_ipo_handle_type h);

// Square root of an unsigned 32-bit value to 16 bits by successive steps
// (can be one above or below the floor of the root).
UNS16 FixPointSqrt(UNS32 ulIn);

}  // namespace sysfw
