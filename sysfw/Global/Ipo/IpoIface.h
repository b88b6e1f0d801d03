// The profile-generator interface of the interpolator: one table of
// operations per generator, a handle that binds the table to an instance and
// its input/output record, and the records a start or update hands over.
#pragma once
#include "common/types.h"

namespace sysfw {

// Bits of a generator's status.
enum EN_IPO_IFACE_STATUSES : SGN32 {
  IPO_STATUS_DISABLED = 0,
  IPO_STATUS_ACTIVE = 1,
  IPO_STATUS_READY = 2,
  IPO_STATUS_ERROR = 4,
};

enum EN_IPO_IFACE_UPDATE_RESULTS : SGN32 {
  EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK = 0,
  EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_WITH_OVERRIDE = 1,  // a move was running and is redirected
  EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_PREV_LOST = 2,
  EN_IPO_IFACE_UPDATE_RESULT_REJECTED_NEW_LOST = 3,  // an earlier start has not been taken up yet
  EN_IPO_IFACE_UPDATE_RESULT_REJECTED_ASSERT_FAILED = 4,
};

struct ST_IPO_IFACE_IO_IN {
  SGN32 slSystemPosition;  // position the generator starts from or follows (increments)
  SGN32 slActualPosition;  // actual position (increments), set by the ramp variant
  SGN32 slSystemVelocity;  // not set by the interpolator: 0
  BOOLEAN boSetpointValid;
  BOOLEAN boOutOfControl;  // blocked in the protection zone (torque limit reached)
};

struct ST_IPO_IFACE_IO_OUT {
  SGN32 IsPos;    // position setpoint (increments)
  SGN32 IsSpeed;  // 0.0001 rev/min
  SGN32 IsAccel;  // 0.001 rev/s²
  SGN32 IsJerk;
  SGN32 Status;
  SGN32 InProtZone;
  SGN32 IsPosOld;  // the position handed to the ring in the previous step (kept by the interpolator)
};

struct ST_IPO_IFACE_IO {
  ST_IPO_IFACE_IO_IN stIn;
  ST_IPO_IFACE_IO_OUT stOut;
};

// Goals of a start or update, filled on the interpolator's stack.
struct ST_IPO_IFACE_UPDATE {
  SGN32 GoalPos;
  SGN32 GoalSpeed;
  SGN32 GoalAccel;
  SGN32 GoalDecel;
  SGN32 GoalJerk;
  SGN32 ProtSpeedPos;
  SGN32 ProtSpeedNeg;
  SGN32 ProtPosLeft;
  SGN32 ProtPosRight;
  SGN32 ProtAddPos;
  SGN32 IncrementsPerRevolution;
  SGN32 InitialPos;
  SGN32 InitialSpeed;  // neither filled nor read
  SGN32 InitialAccel;  // neither filled nor read
  BOOLEAN boNoRef;
};

struct ST_IPO_IFACE_METHODS;
struct ST_IPO_HANDLE_TYPE {
  const ST_IPO_IFACE_METHODS* Do;
  void* pvInstData;
  ST_IPO_IFACE_IO* pstIo;
};
typedef ST_IPO_HANDLE_TYPE ST_IPO_HANDLE;
typedef ST_IPO_HANDLE_TYPE* _st_ipo_handle_type;

// The operations every generator implements, in this slot order.
struct ST_IPO_IFACE_METHODS {
  SGN32 (*Action)(_st_ipo_handle_type h);  // one generator cycle
  SGN32 (*Initialize)(_st_ipo_handle_type h);
  SGN32 (*Enable)(_st_ipo_handle_type h);
  SGN32 (*Disable)(_st_ipo_handle_type h);
  SGN32 (*Update)(_st_ipo_handle_type h, const ST_IPO_IFACE_UPDATE* pstUpdate);  // EN_IPO_IFACE_UPDATE_RESULTS
  SGN32 (*GetStatus)(_st_ipo_handle_type h);
  SGN32 (*Halt)(_st_ipo_handle_type h);
  SGN32 (*QuickStop)(_st_ipo_handle_type h);
};

extern const ST_IPO_IFACE_METHODS g_stIpoJerkCalcMethods;
extern const ST_IPO_IFACE_METHODS g_stIntRampCalcMethods;

}  // namespace sysfw
