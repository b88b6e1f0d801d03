#include "src/FixLimit.h"

#include "ControlMod/src/ModLib.h"

namespace ctlfw {

// Sensorless asynchronous operation limits the speed by the pole number.
SGN32 InitIntSpeedLimit(UNS16 uwPoleNo, UNS16 Model) {
  if ((Model & 0xF0) == 0x20) return SDiv32(718800000, uwPoleNo);
  return 300000000;
}

SGN16 GetTempMax(UNS16 x) { return static_cast<SGN16>(x); }

}  // namespace ctlfw
