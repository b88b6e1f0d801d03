// Signed 64-by-32-bit division in place, with saturation, for exact scaling.
#pragma once
#include "common/types.h"

namespace sysfw {

// high:low / divisor. Result 0: quotient in high:low (sign-extended),
// remainder (sign of the dividend) in *pslDivisor. Result 1: divisor 0
// (nothing written) or the quotient left the signed 32-bit range (saturated,
// remainder 0).
UNS32 DIVIDE(SGN32* pslHigh, UNS32* pulLow, SGN32* pslDivisor);

}  // namespace sysfw
