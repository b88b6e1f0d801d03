// Control-module library: empty module and container, null input area,
// container switch, sine and square-root tables.
#include "ControlMod/src/ModLib.h"

#include "platform/stm32f4/stm32f4.h"

namespace ctlfw {

// Stands in for an operation a module does not have, so callers can call through the pointer
// without a null test.
void NullModFunc(void*) {}
void NullModFuncVoid() {}

// One area shared by all unwired inputs: a write through any of them would change what the others
// read.
constinit NULLPTR_AREA NullPtr = {};

// Module and container refer to each other; constinit makes both complete before any code runs, so
// start-up order does not matter.
constinit _AModul _AModEmpty = {NullModFunc, NullModFunc, NullModFuncVoid, NullModFunc, NullModFunc, &_AContEmpty};
constinit _AContainer _AContEmpty = {NullModFunc, NullModFunc, NullModFuncVoid, &_AModEmpty};

// Runs Exit of the old module, then Entry of the new one, while the container's step is idle.
void ModLibSwitch(_AContainer* cont, _AModul* next) {
  _AModul* old = cont->ActualModul;
  // Selecting the active module again runs neither Exit nor Entry, so its state continues
  // undisturbed.
  if (next == old) return;
  // From here until the new pair is in place a slice reaching this container
  // does nothing for it, so its Out keeps the last values.
  cont->DoStep = NullModFuncVoid;
  if (old != nullptr) old->Exit(old);
  next->Entry(next);
  // Saving the mask lets a caller that already had interrupts off keep them off. The lock covers
  // only the two stores, so no interrupt sees a new module with the old step.
  const UNS32 primask = stm32f4::GetPrimask();
  stm32f4::DisableIrq();
  cont->ActualModul = next;
  cont->DoStep = next->DoStep;
  stm32f4::SetPrimask(primask);
}

SGN16 ModLibContTo(const ModContItem& item) {
  _AContainer* cont = static_cast<_AContainer*>(item.Container);
  _AModul* next = static_cast<_AModul*>(item.Modul);
  if (next == nullptr || cont == nullptr) return -1;
  _AModul* old = cont->ActualModul;
  // Ownership counts only between two real modules. The empty module fits any container, and a
  // container holding it accepts any module.
  if (next != &_AModEmpty && old != &_AModEmpty && next->Container != nullptr && next->Container != cont) return -2;
  ModLibSwitch(cont, next);
  return 0;
}

// 128 steps per turn plus a quarter turn for the cosine; the highest index read is 127 + 33 = 160.
constinit const std::array<SGN16, 162> SINTAB = {
    0,      1608,   3212,   4808,   6393,   7962,   9512,   11039,  12539,  14010,  15446,  16846,  18204,  19519,
    20787,  22005,  23170,  24279,  25329,  26319,  27245,  28105,  28898,  29621,  30273,  30852,  31356,  31785,
    32137,  32412,  32609,  32728,  32767,  32728,  32609,  32412,  32137,  31785,  31356,  30852,  30273,  29621,
    28898,  28105,  27245,  26319,  25329,  24279,  23170,  22005,  20787,  19519,  18204,  16846,  15446,  14010,
    12539,  11039,  9512,   7962,   6393,   4808,   3212,   1608,   0,      -1608,  -3212,  -4808,  -6393,  -7962,
    -9512,  -11039, -12539, -14010, -15446, -16846, -18204, -19519, -20787, -22005, -23170, -24279, -25329, -26319,
    -27245, -28105, -28898, -29621, -30273, -30852, -31356, -31785, -32137, -32412, -32609, -32728, -32767, -32728,
    -32609, -32412, -32137, -31785, -31356, -30852, -30273, -29621, -28898, -28105, -27245, -26319, -25329, -24279,
    -23170, -22005, -20787, -19519, -18204, -16846, -15446, -14010, -12539, -11039, -9512,  -7962,  -6393,  -4808,
    -3212,  -1608,  0,      1608,   3212,   4808,   6393,   7962,   9512,   11039,  12539,  14010,  15446,  16846,
    18204,  19519,  20787,  22005,  23170,  24279,  25329,  26319,  27245,  28105,  28898,  29621,  30273,  30852,
    31356,  31785,  32137,  32412,  32609,  32728,  32767,  32728,
};

// Entry i is 4096 * sqrt(i), with the last one held at 32767 instead of 32768.
constinit const std::array<UNS16, 65> uwSqrTab = {
    0,     4096,  5793,  7094,  8192,  9159,  10033, 10837, 11585, 12288, 12953, 13585, 14189,
    14768, 15326, 15864, 16384, 16888, 17378, 17854, 18318, 18770, 19212, 19644, 20066, 20480,
    20886, 21283, 21674, 22058, 22435, 22806, 23170, 23530, 23884, 24232, 24576, 24915, 25249,
    25580, 25905, 26227, 26545, 26859, 27170, 27477, 27780, 28081, 28378, 28672, 28963, 29251,
    29537, 29819, 30099, 30377, 30652, 30924, 31194, 31462, 31727, 31991, 32252, 32511, 32767,
};

// A turn is 65536. The upper 7 bits pick the entry, the lower 9 interpolate: phi = 256 gives Sin =
// 1608 / 2 = 804.
SINCOS SinCos(UNS16 phi) {
  const UNS32 i = phi >> 9;
  const SGN32 f = static_cast<UNS16>(phi << 7);
  SINCOS r;
  r.Sin = static_cast<SGN16>(SINTAB[i] + (((SINTAB[i + 1] - SINTAB[i]) * f) >> 16));
  r.Cos = static_cast<SGN16>(SINTAB[i + 32] + (((SINTAB[i + 33] - SINTAB[i + 32]) * f) >> 16));
  return r;
}

SGN32 SqrtTab(SGN32 x) {
  if (x <= 0) return 0;
  // An even shift, so its root is a whole shift by s / 2. For x = 100, s = 22, i = 25, y = 20480,
  // and 20480 >> 11 = 10.
  const int e = __builtin_clz(static_cast<UNS32>(x)) & ~1;
  const int s = e - 2;
  const UNS32 xs = static_cast<UNS32>(x) << s;
  // Below 2^30 the scaled value keeps i within 16 to 63, so i + 1 stays inside the table.
  const UNS32 i = xs >> 24;
  const UNS32 frac = (xs >> 4) & 0xFFFFF;
  const SGN32 y = uwSqrTab[i] + static_cast<SGN32>((frac * static_cast<UNS32>(uwSqrTab[i + 1] - uwSqrTab[i])) >> 20);
  return y >> (s / 2);
}

}  // namespace ctlfw
