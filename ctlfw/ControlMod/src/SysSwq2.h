// SysSwq2: the position setpoint conditioning of the 250 us slice. Path 2
// differentiates the link-cycle position setpoint, delays, folds and
// compensates it and spreads it over the 250 us steps; path 1 gears the
// pulse counter. Both add to the position difference of the position loop.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

// The outer interface: inputs are pointers to be connected before SysSwq2Init, and outputs are
// copied from the blocks at the end of SysSwq2DoStep_0.
struct _ASys_SysSwq2 {
  struct {
    UNS16* Schalter = NullIn<UNS16>;
    UNS16* Pgt = NullIn<UNS16>;
    SGN32* LrDiff = NullIn<SGN32>;
    SGN32* SwMain = NullIn<SGN32>;
    SGN32* SwIpo = NullIn<SGN32>;
    SGN32* XsReal = NullIn<SGN32>;
    UNS32* HwSchalter = NullIn<UNS32>;
    SGN16* SwImp = NullIn<SGN16>;
  } In;
  struct {
    SGN32 Xs, LrDiff, Sak, Tot, Sak1, Tot1;
    UNS16 Pgt, Error;
    SGN32 Xs2Pi, Out;
  } Out;
};

struct _ACont_BaseLrSwq2 {
  ACONTAINER_HEAD;
  struct {
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* Schalter = NullIn<UNS16>;
    SGN32* SwIpo = NullIn<SGN32>;
    SGN32* SwMain = NullIn<SGN32>;
    SGN32* XsReal = NullIn<SGN32>;
  } In;
  struct {
    // The old setpoints are kept in the container and not in a module, so ModSwqMain, ModSwqIpo
    // and ModSwqLeer2 share them and a switch does not lose the reference.
    SGN32 Out, SwDiffAnz, OutIpo, SwIpoAlt, SwMainAlt;
    UNS16 Pgt, CountInit, Error;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseLrSwq2);

struct _ACont_BaseLrModFilt {
  ACONTAINER_HEAD;
  struct {
    SGN32* In = NullIn<SGN32>;
    SGN32* SwDiffAnz = NullIn<SGN32>;
  } In;
  struct {
    SGN32 Out, SwDiffAnz;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseLrModFilt);

struct _ACont_BaseLrSak {
  ACONTAINER_HEAD;
  struct {
    UNS16* Pgt = NullIn<UNS16>;
    SGN32* In = NullIn<SGN32>;
    SGN32* LrDiff = NullIn<SGN32>;
    UNS32* HwSchalter = NullIn<UNS32>;
  } In;
  struct {
    // Sak, Tot and PhiSak outlast a module switch here, which lets ModLrNoSak remove what ModLrSak
    // has added.
    SGN32 Out, Tot, Sak, LrDiff, PhiSak;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseLrSak);

struct _ACont_BaseLrFipo {
  ACONTAINER_HEAD;
  struct {
    UNS16* Schalter = NullIn<UNS16>;
    UNS16* Pgt = NullIn<UNS16>;
    SGN32* In = NullIn<SGN32>;
    SGN32* LrDiff = NullIn<SGN32>;
    UNS16* CountInit = NullIn<UNS16>;
    UNS32* HwSchalter = NullIn<UNS32>;
  } In;
  struct {
    SGN32 Out, Xs2Pi, LrDiff;
    UNS16 Count;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseLrFipo);

struct _ACont_BaseLrSwq {
  ACONTAINER_HEAD;
  struct {
    UNS32* HwSchalter = NullIn<UNS32>;
    UNS16* Schalter = NullIn<UNS16>;
    SGN16* SwImp = NullIn<SGN16>;
  } In;
  struct {
    SGN32 Out;
    // Counter reading of the previous step, shared by both pulse modules, so a switch does not
    // turn old counts into motion.
    SGN16 SwImpAlt;
    UNS16 Pgt;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseLrSwq);

struct _AMod_SwqMain {
  AMODUL_HEAD(_ACont_BaseLrSwq2);
  struct {
    UNS16 CountInit, Schritt;
    SGN32 GrenzZuwachs, Modulo;
  } Const;
  struct {
    // Zero until the first step has taken the real position as reference.
    UNS16 Startflag;
  } Loc;
};
struct _AMod_SwqIpo {
  AMODUL_HEAD(_ACont_BaseLrSwq2);
};
struct _AMod_SwqLeer2 {
  AMODUL_HEAD(_ACont_BaseLrSwq2);
};
struct _AMod_Modulofilt {
  AMODUL_HEAD(_ACont_BaseLrModFilt);
  struct {
    SGN32 Modulo;
  } Const;
};
struct _AMod_ModuloNofilt {
  AMODUL_HEAD(_ACont_BaseLrModFilt);
};
struct _AMod_LrSak {
  AMODUL_HEAD(_ACont_BaseLrSak);
  struct {
    // FaktSak and FaktTot multiply the cycle increment, FaktSakB its change from one cycle to the
    // next. Sak reports the FaktSak and FaktSakB parts together, Tot the FaktTot part.
    SGN32 FaktSak, FaktSakB, FaktTot;
  } Const;
  struct {
    SGN32 VOld;
  } Loc;
};
struct _AMod_LrNoSak {
  AMODUL_HEAD(_ACont_BaseLrSak);
};
struct _AMod_LrFipo {
  AMODUL_HEAD(_ACont_BaseLrFipo);
  struct {
    // At the start of a cycle Schritt times the step count plus Rest equals the cycle increment;
    // Rest then moves towards 0 by one per step. SchrittAlt holds the step size of the previous
    // call for the delayed mode.
    SGN32 Schritt, Rest, SchrittAlt;
  } Loc;
};
struct _AMod_LrNoFipo {
  AMODUL_HEAD(_ACont_BaseLrFipo);
};
struct _AMod_SwqImp {
  AMODUL_HEAD(_ACont_BaseLrSwq);
  struct {
    // Div is stored signed but read as unsigned, so a divisor above 2147483647 still acts as a
    // positive number.
    SGN32 Mult, Div;
  } Const;
  struct {
    // Undelivered part of the gear ratio, counted in units of 1/Div. It carries over from step to
    // step, and 64 bits hold the product of pulses and Mult.
    SGN64 Rest;
  } Loc;
};
struct _AMod_SwqLeer1 {
  AMODUL_HEAD(_ACont_BaseLrSwq);
};

// Has no container and cannot be switched; SysSwq2DoStep_0 steps it directly. A KDelay of 0 passes
// the increment undelayed.
struct _AMod_PosCmdDelay {
  struct {
    SGN32* In;
    UNS16* Sync;
  } In;
  struct {
    SGN32 Out;
  } Out;
  struct {
    UNS32 KDelay;
  } Const;
  struct {
    SGN32 DelayOld;
  } Loc;
};
struct _AMod_Xs {
  struct {
    SGN32* In;
  } In;
  struct {
    SGN32 Xs;
  } Out;
};

// The initialiser of ISysSwq2_0 names the members in this order, and C++ requires the two orders
// to agree, so a member moved here must be moved there too.
struct SysSwq2Items {
  _ACont_BaseLrSwq2 CLrSwq2;
  _AMod_SwqMain ModSwqMain;
  _AMod_SwqIpo ModSwqIpo;
  _AMod_SwqLeer2 ModSwqLeer2;
  _AMod_PosCmdDelay ModPosCmdDelay;
  _ACont_BaseLrModFilt CLrModFilt2;
  _AMod_Modulofilt ModModuloFilt2;
  _AMod_ModuloNofilt ModModuloNoFilt2;
  _ACont_BaseLrSak CLrSak2;
  _AMod_LrSak ModLrSak2;
  _AMod_LrNoSak ModLrNoSak2;
  _ACont_BaseLrFipo CLrFipo2;
  _AMod_LrFipo ModLrFipo2;
  _AMod_LrNoFipo ModLrNoFipo2;
  _AMod_Xs ModXs;
  _ACont_BaseLrSwq CLrSwq;
  _AMod_SwqImp ModSwqImp;
  _AMod_SwqLeer1 ModSwqLeer1;
  _ACont_BaseLrSak CLrSak;
  _AMod_LrSak ModLrSak;
  _AMod_LrNoSak ModLrNoSak;
};

// Each value is used as a row index into SysSwq2ContList, so the order here is tied to the table.
enum SysSwq2CCombine : SGN16 {
  SysSwq2_EMPTY = 0,
  SysSwq2_CLrSwq2_EMPTY,
  SysSwq2_CLrSwq2_ModSwqMain,
  SysSwq2_CLrSwq2_ModSwqIpo,
  SysSwq2_CLrSwq2_ModSwqLeer2,
  SysSwq2_CLrModFilt2_EMPTY,
  SysSwq2_CLrModFilt2_ModModuloFilt2,
  SysSwq2_CLrModFilt2_ModModuloNoFilt2,
  SysSwq2_CLrSak2_EMPTY,
  SysSwq2_CLrSak2_ModLrSak2,
  SysSwq2_CLrSak2_ModLrNoSak2,
  SysSwq2_CLrFipo2_EMPTY,
  SysSwq2_CLrFipo2_ModLrFipo2,
  SysSwq2_CLrFipo2_ModLrNoFipo2,
  SysSwq2_CLrSwq_EMPTY,
  SysSwq2_CLrSwq_ModSwqImp,
  SysSwq2_CLrSwq_ModSwqLeer1,
  SysSwq2_CLrSak_EMPTY,
  SysSwq2_CLrSak_ModLrSak,
  SysSwq2_CLrSak_ModLrNoSak,
};

typedef ModContItem SysSwq2ContItem;
constexpr int kSysSwq2ContRows = 22;

typedef AdrListItem SysSwq2AdrListItem;

// Gains and limits set here do not act at once: the steps work with the Const copies, which
// SysSwq2UpDate or the Task functions refresh.
struct ST_SYSSWQ2 {
  UNS16 uwSchalter;  // bit 6 no delay, 7 restart, 8 enabled, 14 setpoint valid
  UNS16 uwPgt;
  UNS16 uwCountInit, uwSchritt;
  UNS32 ulGrenzZuwachs;
  SGN32 slModulo, slModuloIn;
  // Share of a cycle by which the setpoint is delayed, where 65536 is one full cycle.
  UNS32 ulKPosDelay;
  UNS32 ulKSak, ulKSakB;
  SGN32 slKTot;
  // Compensation gains of the pulse path, separate from those of path 2 above and copied by
  // SysSwq2UpDate alone.
  UNS32 ulKSak1, ulKSakB1;
  SGN32 slKTot1;
  SGN32 slMultiplikator;
  UNS32 ulDivisor;
  UNS16 uwId55;
};

extern _ASys_SysSwq2 SysSwq2[1];
extern SysSwq2Items ISysSwq2_0;
extern SysSwq2Items* const ISysSwq2[1];
extern PF_MODSTEP pfSysSwq2DoStep[1];
extern const SysSwq2ContItem SysSwq2ContList[1][kSysSwq2ContRows];
extern const SysSwq2AdrListItem SysSwq2AdrList[1][3];
extern ST_SYSSWQ2 stSysSwq2;

void SysSwq2Init(SGN16 Inst);
void SysSwq2UpDate(SGN16 Inst);
SGN16 SysSwq2ContTo(SGN16 Inst, SGN16 c);
void SysSwq2DoStep_0();
void SysSwq2_TaskSwq2Temp(SGN16 Inst);
void SysSwq2_TaskPosDelTemp(SGN16 Inst);

}  // namespace ctlfw
