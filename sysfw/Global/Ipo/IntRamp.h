// The acceleration ramp generator with protection zone (table
// g_stIntRampCalcMethods), run once per millisecond.
//
// Internal units: position in increments with a rest in 1/2048 increment;
// speed in 1/1024 increment per cycle with a rest in 1/4096 speed unit;
// acceleration added to the speed as (acceleration + rest) >> 12 per cycle.
// Integer arithmetic in the cycle; floating point only where goals come in
// (Update) and outputs go out.
#pragma once
#include "Global/Ipo/IpoIface.h"

namespace sysfw {

enum EN_INT_RAMP_STATUS : SGN32 { IPO_DISABLED = 0, IPO_ACTIVE = 1, IPO_READY = 2 };

struct ST_INT_RAMP_ITEM_IN {
  SGN32 GoalPos, GoalSpeed, GoalAccel, GoalDecel;
  SGN32 InitialPos, InitialSpeed, InitialAccel, ExtPos;
  SGN32 ProtSpeedPos, ProtSpeedNeg, ProtPosLeft, ProtPosRight, ProtAddPos;
  SGN32 IncrPerRev;
  SGN32 boNoRef;
};

struct _int_ramp_t;
typedef void (*PF_INT_RAMP_ACTION)(_int_ramp_t* pst);

struct _int_ramp_t {
  SGN32 GoalAccel, GoalDecel, GoalSpeed, GoalPos;  // goals in use (magnitudes; absolute position)
  SGN32 ProtSpeedPos, ProtSpeedNeg;                // zone speed limits (magnitudes)
  SGN32 ProtPosLeft, ProtPosRight;                 // zone borders; a zone only when left < right
  SGN32 IsAccel, IsSpeed, IsPos;
  SGN32 IsAccelRest, IsSpeedRest, IsPosRest;
  SGN64 DiffPos;    // goal − position of the last positioning cycle
  FLOAT64 Vb;       // last braking-speed limit
  SGN32 Brakepath;  // not used
  SGN32 ExtPos;     // position given by the interpolator
  SGN32 slOldActPos;
  SGN32 Status;
  SGN32 slEncRes;  // increments per revolution of the last Update
  SGN32 InProtZone;
  SGN32 ProtAddPos;  // allowance over the actual position for a blocked drive
  PF_INT_RAMP_ACTION DoAction;
  ST_INT_RAMP_ITEM_IN stIn;  // pending goals written by Update
};
typedef _int_ramp_t IntRampItem;

// The interpolator's ramp generator: instance, handle, I/O.
struct ST_INTRAMP_IPO_DATA {
  IntRampItem IntRamp;
  ST_IPO_HANDLE Ipo;
  ST_IPO_IFACE_IO stIntRampIO;
};

SGN32 IntRampAction(_st_ipo_handle_type h);
SGN32 IntRampInitialize(_st_ipo_handle_type h);
SGN32 IntRampEnable(_st_ipo_handle_type h);
SGN32 IntRampDisable(_st_ipo_handle_type h);
SGN32 IntRampUpdate(_st_ipo_handle_type h, const ST_IPO_IFACE_UPDATE* pstUpdate);
SGN32 IntRampGetStatus(_st_ipo_handle_type h);
SGN32 IntRampHalt(_st_ipo_handle_type h);
SGN32 IntRampQuickStop(_st_ipo_handle_type h);

// The actions a cycle runs (state of the generator).
void IntRampDoNothing(IntRampItem* pst);
void IntRampDoTrack(IntRampItem* pst);
void IntRampDoRefresh(IntRampItem* pst);
void IntRampDoRefreshNewStart(IntRampItem* pst);
void IntRampDoHalt(IntRampItem* pst);
void IntRampDoPosProtected(IntRampItem* pst);

// Highest speed from which deceleration a ends at speed v after distance s.
SGN32 IntCalcVb(SGN64 s, SGN32 a, SGN32 v);
// Braking distance (increments) from speed v with deceleration a.
SGN32 IntCalcSbrake(SGN32 v, SGN32 a);
// Square root rounded to nearest; 0 for a negative argument.
SGN32 longlongsqrt(SGN64 N);

}  // namespace sysfw
