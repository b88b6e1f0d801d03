/*
 * Divides a signed 64-bit value, held in two 32-bit words, by a signed 32-bit divisor: it divides
 * the magnitudes and puts the signs back afterwards, so the quotient truncates toward zero. The
 * three pointers are inputs and outputs at once, so a caller that needs the dividend or divisor
 * again must keep a copy.
 */
#include "NetX/NetX5x/NetX51/Standard/Divide.h"

namespace sysfw {

UNS32 DIVIDE(SGN32* pslHigh, UNS32* pulLow, SGN32* pslDivisor) {
  const SGN32 slDivisor = *pslDivisor;
  if (slDivisor == 0) return 1;
  const UNS64 udDividend = (static_cast<UNS64>(static_cast<UNS32>(*pslHigh)) << 32) | *pulLow;
  const bool boNegDividend = *pslHigh < 0;
  const bool boNegDivisor = slDivisor < 0;
  // Magnitudes in unsigned arithmetic, so -2^63 and -2^31 need no special case.
  const UNS64 udMagN = boNegDividend ? (~udDividend + 1) : udDividend;
  const UNS64 udMagD =
      boNegDivisor ? static_cast<UNS64>(0u - static_cast<UNS32>(slDivisor)) : static_cast<UNS64>(slDivisor);
  const UNS64 udQuot = udMagN / udMagD;
  const UNS64 udRem = udMagN % udMagD;
  const bool boNegQuot = boNegDividend != boNegDivisor;
  // Both directions saturate: +2^31 - 1 is the largest positive, -2^31 the smallest negative quotient.
  if ((!boNegQuot && udQuot > 0x7FFFFFFFull) || (boNegQuot && udQuot > 0x80000000ull)) {
    if (boNegQuot) {
      *pslHigh = -1;
      *pulLow = 0x80000000u;
    } else {
      *pslHigh = 0;
      *pulLow = 0x7FFFFFFFu;
    }
    *pslDivisor = 0;
    return 1;
  }
  // The magnitude fits 32 bits here. -7 / 2 becomes 7 / 2 and gives -3, remainder -1; magnitude
  // 0x80000000 negates to itself, the valid -2^31.
  const UNS32 ulQuot = boNegQuot ? 0u - static_cast<UNS32>(udQuot) : static_cast<UNS32>(udQuot);
  const UNS32 ulRem = boNegDividend ? 0u - static_cast<UNS32>(udRem) : static_cast<UNS32>(udRem);
  *pulLow = ulQuot;
  *pslHigh = static_cast<SGN32>(ulQuot) < 0 ? -1 : 0;
  *pslDivisor = static_cast<SGN32>(ulRem);
  return 0;
}

}  // namespace sysfw
