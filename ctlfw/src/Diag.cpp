#include "src/Diag.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysVorst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit ST_HWCHECK stHwCheck = {.pfHwc1 = CallRet, .pfHwc5 = CallRet};

void RetHwCheck() {
  stHwCheck.pfHwc1 = CallRet;
  stHwCheck.pfHwc5 = CallRet;
}
void SetHwCheck() {}

namespace {
// One limit of the setpoint supervision, reported and replaced when it
// reaches 2^30 in magnitude.
SGN32 SetValLimit(FLOAT32 x, bool positive, SGN32 info) {
  if (positive ? x >= 1073741824.0f : x <= -1073741824.0f) {
    WriteErrorFifo(BAV, 172, KONFIG_FEHLER, info, 0, 0);
    return positive ? 0x40000000 : static_cast<SGN32>(0xC0000000u);
  }
  return F2S32(x);
}
}  // namespace

// Limits of the position increment and of its change per cycle.
void InitSetValChk() {
  const ST_PARAMETER& p = stParameter;
  ST_SYSVORST& v = stSysVorst;
  if (p.ulId136 == 0 && p.slId137 == 0) {
    v.slSetValVelP = 0x3FFFFFFF;
    v.slSetValVelN = static_cast<SGN32>(0xC0000001u);
    v.slSetValAccP = 0x3FFFFFFF;
    v.slSetValAccN = static_cast<SGN32>(0xC0000001u);
    return;
  }
  const FLOAT32 c = static_cast<FLOAT32>(p.uwId2) * static_cast<FLOAT32>(p.ulId116);
  v.slSetValVelP = SetValLimit(c * static_cast<FLOAT32>(p.slId38) * 1.6666666666666666e-12f, true, 1);
  v.slSetValVelN = SetValLimit(c * static_cast<FLOAT32>(p.slId39) * 1.6666666666666666e-12f, false, 2);
  v.slSetValAccP = SetValLimit(c * static_cast<FLOAT32>(p.ulId136) * 1e-9f, true, 3);
  v.slSetValAccN = SetValLimit(c * static_cast<FLOAT32>(p.slId137) * 1e-9f, false, 4);
}

}  // namespace ctlfw
