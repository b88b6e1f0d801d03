// SysMBeg: the 1 ms torque and flux limitation. Limit source (fixed or
// analog), motor-model stage (field weakening, tabulated limit curve),
// reduction near the voltage limit and the reduced limits at standstill of
// the position command.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

// Declares the data layout and entry points for limiting torque and flux, with two exchangeable
// stages and two fixed ones. The containers CSwqMBeg and CMBeg each hold the inputs and outputs
// that their modules share, so one module can take another's place without rewiring the code that
// reads the result. Inputs are pointers and outputs are plain values, which lets a stage read
// another stage's Out in place without a copy. SysMBegItems gathers the blocks, and
// SysMBegCCombine numbers the pairs of container and module.
struct _ASys_SysMBeg {
  struct {
    SGN32* DeltaPosCmd = NullIn<SGN32>;
    SGN16* MGrAkt = NullIn<SGN16>;
    SGN16* FreqIst = NullIn<SGN16>;
    UNS16* UDc = NullIn<UNS16>;
    SGN16* IDiff = NullIn<SGN16>;
    SGN16* UdSoll = NullIn<SGN16>;
    SGN16* UqSoll = NullIn<SGN16>;
    SGN16* Umax = NullIn<SGN16>;
    SGN16* FluxRef = NullIn<SGN16>;
    UNS16* DzReglerStat = NullIn<UNS16>;
  } In;
  struct {
    SGN16 FluxRef, MBegP, MBegN;
  } Out;
};

struct _ACont_BaseSwqMBeg {
  ACONTAINER_HEAD;
  struct {
    SGN16* MGrAkt = NullIn<SGN16>;
    SGN16* MGrP = NullIn<SGN16>;
    SGN16* MGrN = NullIn<SGN16>;
  } In;
  struct {
    SGN16 MGrP, MGrN;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseSwqMBeg);

struct _ACont_BaseMBeg {
  ACONTAINER_HEAD;
  struct {
    SGN16* FreqIst = NullIn<SGN16>;
    UNS16* UDc = NullIn<UNS16>;
    SGN16* MBegPSwq = NullIn<SGN16>;
    SGN16* MBegNSwq = NullIn<SGN16>;
    SGN16* IDiff = NullIn<SGN16>;
    SGN16* FluxRef = NullIn<SGN16>;
    UNS16* DzReglerStat = NullIn<UNS16>;
  } In;
  struct {
    SGN16 FluxRef, MBegP, MBegN;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseMBeg);

struct _AMod_SwqMBegFix {
  AMODUL_HEAD(_ACont_BaseSwqMBeg);
};
struct _AMod_SwqMBegAna {
  AMODUL_HEAD(_ACont_BaseSwqMBeg);
  struct {
    SGN16 MGrA;
  } Const;
};
struct _AMod_MBegAsync {
  AMODUL_HEAD(_ACont_BaseMBeg);
  struct {
    UNS16 FreqNenn, FreqNenn1, IsdNenn, IsdNenn1, KSt, Id32953;
  } Const;
};
// Serves two items, ModMBegAsyncReg and ModMBegUF. Each has its own Const, so an IsdNenn meant for
// both has to be written twice.
struct _AMod_MBegIsd {
  AMODUL_HEAD(_ACont_BaseMBeg);
  struct {
    UNS16 IsdNenn;
  } Const;
};
struct _AMod_MBegSync {
  AMODUL_HEAD(_ACont_BaseMBeg);
  struct {
    UNS16 Schalter, FreqKnick, Schrittweite, MGrenzTab[21];
  } Const;
};
struct _AMod_MBegSyncFs {
  AMODUL_HEAD(_ACont_BaseMBeg);
  struct {
    UNS16 FreqKnick, Mmax, PolFaktor, Schalter;
  } Const;
};

// Without a container head this block cannot be exchanged like the modules above. Its In pointers
// also lack the NullIn default of the containers, so each one must be wired before the first read
// through it.
struct _AMod_MBegSpGrenze {
  struct {
    SGN16 *MGrPKennl, *MGrNKennl, *MGrPSwq, *MGrNSwq, *UdSoll, *UqSoll, *Umax;
  } In;
  struct {
    SGN16 MBegP, MBegN;
  } Out;
  struct {
    SGN32 FiltIntP, FiltIntN;
    SGN16 MGrP, MGrN;
  } Loc;
};

struct _AMod_MBegFric {
  struct {
    SGN32* DeltaPosCmd;
    SGN16 *TorqLimP, *TorqLimN;
  } In;
  struct {
    SGN16 TorqLimP, TorqLimN;
  } Out;
  struct {
    UNS32 Switch;
    SGN16 VarTorqLimP, VarTorqLimN;
    UNS16 VarTorqLimT;
  } Const;
  struct {
    SGN32 FiltIntP, FiltIntN;
    SGN16 VarTorqLimP, VarTorqLimN;
    UNS16 KFilt;
  } Loc;
};

struct SysMBegItems {
  _ACont_BaseSwqMBeg CSwqMBeg;
  _AMod_SwqMBegFix ModSwqMBegFix;
  _AMod_SwqMBegAna ModSwqMBegAna;
  _ACont_BaseMBeg CMBeg;
  _AMod_MBegAsync ModMBegAsync;
  _AMod_MBegIsd ModMBegAsyncReg;
  _AMod_MBegIsd ModMBegUF;
  _AMod_MBegSync ModMBegSync;
  _AMod_MBegSyncFs ModMBegSyncFs;
  _AMod_MBegSpGrenze ModMBegSpGrenze;
  _AMod_MBegFric ModMBegFric;
};

// The values count up from 0 without gaps, so a name inserted in the middle renumbers those behind
// it: SysMBeg_CMBeg_EMPTY is 4 and would become 5 after one more CSwqMBeg pair.
enum SysMBegCCombine : SGN16 {
  SysMBeg_EMPTY = 0,
  SysMBeg_CSwqMBeg_EMPTY,
  SysMBeg_CSwqMBeg_ModSwqMBegFix,
  SysMBeg_CSwqMBeg_ModSwqMBegAna,
  SysMBeg_CMBeg_EMPTY,
  SysMBeg_CMBeg_ModMBegAsync,
  SysMBeg_CMBeg_ModMBegAsyncReg,
  SysMBeg_CMBeg_ModMBegUF,
  SysMBeg_CMBeg_ModMBegSync,
  SysMBeg_CMBeg_ModMBegSyncFs,
};

typedef ModContItem SysMBegContItem;
// The names in SysMBegCCombine run from 0 to 9, so rows 10 and 11 have no name.
constexpr int kSysMBegContRows = 12;

struct ST_SYSMBEG {
  SGN16 swMbegP, swMbegN, swMbegA;
  UNS16 uwIsdNenn, uwIsdNenn1, uwFreqNenn, uwFreqNenn1, uwKpSi;
  UNS32 ulServiceBits;
  // uwMgrenz has the same 21 entries as MGrenzTab in _AMod_MBegSync; keep the two sizes equal.
  UNS16 uwSchalter, uwFreqKnick, uwSchrittweite, uwMgrenz[21], uwMmax;
};

extern _ASys_SysMBeg SysMBeg[1];
extern SysMBegItems ISysMBeg_0;
extern SysMBegItems* const ISysMBeg[1];
extern PF_MODSTEP pfSysMBegDoStep[1];
extern const SysMBegContItem SysMBegContList[1][kSysMBegContRows];
extern ST_SYSMBEG stSysMBeg;

void SysMBegInit(SGN16 Inst);
void SysMBegUpDate(SGN16 Inst);
SGN16 SysMBegContTo(SGN16 Inst, SGN16 c);
void SysMBegDoStep_0();
void SysMBeg_TaskMbegSwqTemp(SGN16 Inst);
void SysMBeg_TaskMFricTemp(SGN16 Inst);

// The tabulated limit of ModMBegSync for a frequency n (above the knee).
SGN32 MBegSyncLimit(const _AMod_MBegSync& m, SGN32 n, SGN32 udc);

}  // namespace ctlfw
