// The drive's own parameters, one member per identifier (width prefix and
// number). Members are added as the functions that read them are built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_PARAMETER {
  UNS16 uwId34184;  // dead-time compensation of the PWM
  UNS16 uwId34189;  // bit list sensorless
  UNS16 uwId34190;  // test-signal switch
};

extern ST_PARAMETER stParameter;

}  // namespace ctlfw
