// SysLiwBildung: position actual values of the 250 us slice. Counter
// increments scaled with a carried remainder, absolute, modulo and
// reference-related positions, software end positions and the referencing
// to a cam, a zero pulse or a fixed stop. Instance 0 (position use Liw1) is
// stepped; instance 1 (Liw2) is set up alike but never stepped.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

struct LIW_OUT {
  UNS16 Status, StatusBits, Trigger;
  SGN16 XiH;
  SGN32 Xi, Xi2Pi, LrDiff, AbstNkNip, PosNip, XiRef;
};

struct _ASys_SysLiwBildung {
  struct {
    UNS16* Control = NullIn<UNS16>;
    UNS16* Schalter = NullIn<UNS16>;
    SGN32* LrDiff = NullIn<SGN32>;
    SGN32* Zstand = NullIn<SGN32>;
    SGN16* ZstandH = NullIn<SGN16>;
    SGN32* XiAdd = NullIn<SGN32>;
  } In;
  LIW_OUT Out;
};

struct _ACont_BaseLrIwq {
  ACONTAINER_HEAD;
  struct {
    UNS16* Control = NullIn<UNS16>;
    UNS16* NkStat = NullIn<UNS16>;
    UNS16* Schalter = NullIn<UNS16>;
    SGN32* LrDiff = NullIn<SGN32>;
    SGN32* Zstand = NullIn<SGN32>;
    SGN16* ZstandH = NullIn<SGN16>;
    SGN32* XiAdd = NullIn<SGN32>;
  } In;
  LIW_OUT Out;
};
ACONTAINER_CHECK(_ACont_BaseLrIwq);

// Constants and states common to the incremental kinds (sin/cos, pulse).
struct LIW_SIN_CONST {
  SGN32 Kliw, Modulo, RefOffset, NkVerschieb, SwEndPos, SwEndNeg;
  UNS16 RefSteuer;
  SGN16 MotorRicht;
  UNS16 Id76, Wartezeit;
  SGN32 AktGeber;
};
struct LIW_SIN_LOC {
  SGN32 ZstandAlt, RestL, RestH, PosNocken, NkVerschieb;
  UNS16 ControlAlt, ControlFlipFlop, NkStatAlt, EichZustand, FestZaehl;
};

struct _AMod_LrIwqSin {
  AMODUL_HEAD(_ACont_BaseLrIwq);
  LIW_SIN_CONST Const;
  LIW_SIN_LOC Loc;
};
struct _AMod_LrIwqImp {
  AMODUL_HEAD(_ACont_BaseLrIwq);
  LIW_SIN_CONST Const;
  LIW_SIN_LOC Loc;
};
struct _AMod_LrIwqMulti {
  AMODUL_HEAD(_ACont_BaseLrIwq);
  struct {
    SGN32 Kliw, Modulo;
    UNS16 Id76;
    SGN32 SwEndPos, SwEndNeg;
  } Const;
  struct {
    SGN32 ZstandAlt, RestL, RestH;
  } Loc;
};
struct _AMod_LrIwqRes {
  AMODUL_HEAD(_ACont_BaseLrIwq);
  struct {
    SGN32 Kliw, KliwP, Modulo, ModuloSingle, RefOffset, NkVerschieb, SwEndPos, SwEndNeg, GeberMax;
    UNS16 RefSteuer, Id76, Id55, Wartezeit;
  } Const;
  struct {
    SGN32 ZstandAlt, RestL, RestH, PosNocken, NkVerschieb, ModuloSgb;
    UNS16 ControlAlt, ControlFlipFlop, NkStatAlt, NipStatAlt, EichZustand, FestZaehl;
  } Loc;
};
struct _AMod_LrIwqAbs {
  AMODUL_HEAD(_ACont_BaseLrIwq);
  struct {
    SGN32 Kliw, Modulo, RefOffset, NkVerschieb, AktGeber, SwEndPos, SwEndNeg;
    UNS16 RefSteuer;
    UNS32 MaxPos;
    UNS16 Id76;
  } Const;
  struct {
    SGN32 ZstandAlt, RestL, RestH, NkVerschieb;
    UNS16 ControlAlt, ControlFlipFlop, NkStatAlt;
  } Loc;
};

struct SysLiwBildungItems {
  _ACont_BaseLrIwq CLrIwq;
  _AMod_LrIwqSin ModLrIwqSin;
  _AMod_LrIwqMulti ModLrIwqMulti;
  _AMod_LrIwqRes ModLrIwqRes;
  _AMod_LrIwqAbs ModLrIwqAbs;
  _AMod_LrIwqImp ModLrIwqImp;
};

enum SysLiwBildungCCombine : SGN16 {
  SysLiwBildung_EMPTY = 0,
  SysLiwBildung_CLrIwq_EMPTY,
  SysLiwBildung_CLrIwq_ModLrIwqSin,
  SysLiwBildung_CLrIwq_ModLrIwqMulti,
  SysLiwBildung_CLrIwq_ModLrIwqRes,
  SysLiwBildung_CLrIwq_ModLrIwqAbs,
  SysLiwBildung_CLrIwq_ModLrIwqImp,
};

typedef ModContItem SysLiwBildungContItem;
constexpr int kSysLiwBildungContRows = 7;

struct ST_SYSLIWBILDUNG {
  SGN32 slKliw, slKliwP, slModulo, slModuloSingle, slRefOffset, slNkVerschieb;
  UNS32 ulAktGeber;
  SGN32 slSwEndPos, slSwEndNeg, slGeberMax;
  UNS16 uwRefSteuer;
  SGN16 swMotorRicht;
  UNS32 ulMaxPos;
  UNS16 uwId55, uwId76, uwWartezeit;
  UNS16 uwSchalter;  // written by the 250 us slice
};

// The zero-pulse latch of the encoder counter (capture channel 3 of TIM5):
// pending flag, clear and captured value.
struct LIW_ZERO_PULSE {
  BOOLEAN (*pfCaptured)();
  void (*pfClear)();
  SGN32 (*pfValue)();
};
extern LIW_ZERO_PULSE stLiwZeroPulse;

extern _ASys_SysLiwBildung SysLiwBildung[2];
extern SysLiwBildungItems ISysLiwBildung_0, ISysLiwBildung_1;
extern SysLiwBildungItems* const ISysLiwBildung[2];
extern PF_MODSTEP pfSysLiwBildungDoStep[2];
extern const SysLiwBildungContItem SysLiwBildungContList[2][kSysLiwBildungContRows];
extern ST_SYSLIWBILDUNG _stSysLiwBildung[2];

void SysLiwBildungInit(SGN16 Inst);
void SysLiwBildungUpDate(SGN16 Inst);
SGN16 SysLiwBildungContTo(SGN16 Inst, SGN16 c);
void SysLiwBildungDoStep_0();
void SysLiwBildungDoStep_1();
void SysLiwBildung_TaskLiwTemp(SGN16 Inst);
// The multiturn evaluation's next step takes the whole counter as its
// increment (the count since power-on) instead of the change since the update.
void SysLiwBildungMultiFromZero(SGN16 Inst);

// Increment scaling with carried remainder (Q11 gain).
SGN32 LiwScale(SGN32 dZ, SGN32 kliw, SGN32& rest);

}  // namespace ctlfw
