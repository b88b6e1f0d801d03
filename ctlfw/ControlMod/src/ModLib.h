// Control-module library: the generic module and container records, the
// empty module and container, the null input target, the container switch
// and the fixed-point helpers every control system computes with.
#pragma once
#include <array>
#include <limits>

#include "common/types.h"

namespace ctlfw {

// Init, Reset, Entry and Exit take the module's (or container's) own address;
// DoStep is bound to one instance and takes nothing.
typedef void (*PF_MODFUNC)(void* me);
typedef void (*PF_MODSTEP)();

struct _AContainer;
struct _AModul;

void NullModFunc(void* me);
void NullModFuncVoid();

struct _AModul {
  PF_MODFUNC Init;
  PF_MODFUNC Reset;
  PF_MODSTEP DoStep;
  PF_MODFUNC Entry;
  PF_MODFUNC Exit;
  _AContainer* Container;
};

struct _AContainer {
  PF_MODFUNC Init;
  PF_MODFUNC Reset;
  PF_MODSTEP DoStep;
  _AModul* ActualModul;
};

extern _AModul _AModEmpty;
extern _AContainer _AContEmpty;

// The heads that concrete module and container types repeat, in this order.
// Their defaults are the static contents: empty operations, no owner, and
// for containers the empty module.
#define AMODUL_HEAD(ContType)          \
  PF_MODFUNC Init = NullModFunc;       \
  PF_MODFUNC Reset = NullModFunc;      \
  PF_MODSTEP DoStep = NullModFuncVoid; \
  PF_MODFUNC Entry = NullModFunc;      \
  PF_MODFUNC Exit = NullModFunc;       \
  ContType* Container = nullptr

#define ACONTAINER_HEAD                \
  PF_MODFUNC Init = NullModFunc;       \
  PF_MODFUNC Reset = NullModFunc;      \
  PF_MODSTEP DoStep = NullModFuncVoid; \
  _AModul* ActualModul = &_AModEmpty

// Checks that a concrete type starts with the generic head.
#define AMODUL_CHECK(T)                                                                                             \
  static_assert(offsetof(T, Init) == offsetof(_AModul, Init) && offsetof(T, DoStep) == offsetof(_AModul, DoStep) && \
                offsetof(T, Container) == offsetof(_AModul, Container))
#define ACONTAINER_CHECK(T)                                             \
  static_assert(offsetof(T, DoStep) == offsetof(_AContainer, DoStep) && \
                offsetof(T, ActualModul) == offsetof(_AContainer, ActualModul))

template <typename T>
inline _AModul* AsModul(T& m) {
  return reinterpret_cast<_AModul*>(&m);
}
template <typename T>
inline _AContainer* AsCont(T& c) {
  return reinterpret_cast<_AContainer*>(&c);
}

// Every input pointer starts out here, so an input nobody wires reads 0.
union NULLPTR_AREA {
  UNS32 aul[4];
  SGN32 sl;
  UNS32 ul;
  SGN16 sw;
  UNS16 uw;
};
static_assert(sizeof(NULLPTR_AREA) == 16);
extern NULLPTR_AREA NullPtr;

// The null target of an input pointer of each width.
template <typename T>
inline constexpr T* NullIn = nullptr;
template <>
inline constexpr SGN16* NullIn<SGN16> = &NullPtr.sw;
template <>
inline constexpr UNS16* NullIn<UNS16> = &NullPtr.uw;
template <>
inline constexpr SGN32* NullIn<SGN32> = &NullPtr.sl;
template <>
inline constexpr UNS32* NullIn<UNS32> = &NullPtr.ul;

// One row of a system's display list: a display identifier and the address
// of the output value it shows; the list ends with identifier 0xFFFF.
struct AdrListItem {
  UNS16 type;
  void* adr;
};

// One row of a system's combine table: the container and the module that
// the combine index selects (both null in spare rows). Kept untyped so the
// tables are constant data; they name concrete module records.
struct ModContItem {
  void* Container;
  void* Modul;
};

// Makes the module of one combine row active in its container (0 done,
// -1 no module in that row, -2 the module belongs to another container).
SGN16 ModLibContTo(const ModContItem& item);
// Switch without owner check, as the system Init does it.
void ModLibSwitch(_AContainer* cont, _AModul* next);

// ---- fixed point -------------------------------------------------------

constexpr SGN32 kSat32 = 2147483647;  // symmetric: the lower bound is -kSat32

constexpr SGN32 Sat32(SGN64 x) {
  return x > kSat32 ? kSat32 : (x < -static_cast<SGN64>(kSat32) ? -kSat32 : static_cast<SGN32>(x));
}

template <int N>
constexpr SGN32 MpyN(SGN32 No1, SGN32 No2) {
  return Sat32((static_cast<SGN64>(No1) * No2) >> N);
}

constexpr SGN32 Mpy7(SGN32 No1, SGN32 No2) { return MpyN<7>(No1, No2); }
constexpr SGN32 Mpy8(SGN32 No1, SGN32 No2) { return MpyN<8>(No1, No2); }
constexpr SGN32 Mpy9(SGN32 No1, SGN32 No2) { return MpyN<9>(No1, No2); }
constexpr SGN32 Mpy10(SGN32 No1, SGN32 No2) { return MpyN<10>(No1, No2); }
constexpr SGN32 Mpy12(SGN32 No1, SGN32 No2) { return MpyN<12>(No1, No2); }
constexpr SGN32 Mpy13(SGN32 No1, SGN32 No2) { return MpyN<13>(No1, No2); }
constexpr SGN32 Mpy14(SGN32 No1, SGN32 No2) { return MpyN<14>(No1, No2); }
constexpr SGN32 Mpy15(SGN32 No1, SGN32 No2) { return MpyN<15>(No1, No2); }
constexpr SGN32 Mpy16(SGN32 No1, SGN32 No2) { return MpyN<16>(No1, No2); }
constexpr SGN32 Mpy20(SGN32 No1, SGN32 No2) { return MpyN<20>(No1, No2); }

// Clamp to [LimU, LimO]; when the bounds cross, the upper one wins.
constexpr SGN32 Limit(SGN32 x, SGN32 LimU, SGN32 LimO) {
  return x < LimU ? (LimU > LimO ? LimO : LimU) : (x > LimO ? LimO : x);
}
constexpr SGN64 LlLimit(SGN64 x, SGN64 LimU, SGN64 LimO) {
  return x < LimU ? (LimU > LimO ? LimO : LimU) : (x > LimO ? LimO : x);
}

// Division as the Cortex-M4 does it (SDIV/UDIV with the divide-by-zero trap
// off): x / 0 = 0 and INT_MIN / -1 = INT_MIN, so host and target agree. The
// 64-bit forms follow the same rules.
constexpr SGN32 SDiv32(SGN32 a, SGN32 b) {
  if (b == 0) return 0;
  if (b == -1) return static_cast<SGN32>(0u - static_cast<UNS32>(a));
  return a / b;
}
constexpr UNS32 UDiv32(UNS32 a, UNS32 b) { return b == 0 ? 0 : a / b; }
constexpr SGN64 SDiv64(SGN64 a, SGN64 b) {
  if (b == 0) return 0;
  if (b == -1) return static_cast<SGN64>(0ull - static_cast<UNS64>(a));
  return a / b;
}
constexpr UNS64 UDiv64(UNS64 a, UNS64 b) { return b == 0 ? 0 : a / b; }

// Remainders to the same rules: x mod 0 = x (the quotient was 0) and
// INT_MIN mod -1 = 0; otherwise the C remainder (sign of the dividend).
constexpr SGN32 SMod32(SGN32 a, SGN32 b) {
  if (b == 0) return a;
  if (b == -1) return 0;
  return a % b;
}
constexpr UNS32 UMod32(UNS32 a, UNS32 b) { return b == 0 ? a : a % b; }
constexpr SGN64 SMod64(SGN64 a, SGN64 b) {
  if (b == 0) return a;
  if (b == -1) return 0;
  return a % b;
}
constexpr UNS64 UMod64(UNS64 a, UNS64 b) { return b == 0 ? a : a % b; }

// Float to integer, the one conversion of the initialisation code: truncates
// toward zero, saturates at the type's range and gives 0 for NaN, so that a
// zero divisor (an infinite quotient) gives one result on host and target.
template <typename T>
constexpr T FloatToInt(FLOAT64 x) {
  constexpr T lo = std::numeric_limits<T>::min();
  constexpr T hi = std::numeric_limits<T>::max();
  if (x != x) return T(0);
  if (x <= static_cast<FLOAT64>(lo)) return lo;
  if (x >= static_cast<FLOAT64>(hi)) return hi;
  return static_cast<T>(x);
}
constexpr SGN16 F2S16(FLOAT64 x) { return FloatToInt<SGN16>(x); }
constexpr UNS16 F2U16(FLOAT64 x) { return FloatToInt<UNS16>(x); }
constexpr SGN32 F2S32(FLOAT64 x) { return FloatToInt<SGN32>(x); }
constexpr UNS32 F2U32(FLOAT64 x) { return FloatToInt<UNS32>(x); }
constexpr SGN64 F2S64(FLOAT64 x) { return FloatToInt<SGN64>(x); }

constexpr SGN32 Abs32(SGN32 x) { return x < 0 ? static_cast<SGN32>(0u - static_cast<UNS32>(x)) : x; }

// Sine table (128 steps per turn, repeated start for cosine and interpolation)
// and the square-root table of the table square root.
extern const std::array<SGN16, 162> SINTAB;
extern const std::array<UNS16, 65> uwSqrTab;

struct SINCOS {
  SGN16 Sin;
  SGN16 Cos;
};
SINCOS SinCos(UNS16 phi);
// Table square root of a radicand below 2^30; 0 for x <= 0.
SGN32 SqrtTab(SGN32 x);

}  // namespace ctlfw
