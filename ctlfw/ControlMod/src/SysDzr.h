// SysDzr: the speed loop of the 125 us slice. Fine interpolation of the
// position raster's speed setpoint, ramp, speed controller, compensation of
// angle-periodic torque ripple, output filters and the choice of the
// torque-current setpoint source.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

struct _ASys_SysDzr {
  struct {
    SGN32* DzSoll = NullIn<SGN32>;
    SGN32* DzIstwert = NullIn<SGN32>;
    SGN32* VelFfP = NullIn<SGN32>;
    SGN32* VelFfI = NullIn<SGN32>;
    SGN32* IntSet = NullIn<SGN32>;
    SGN32* IsqParallel = NullIn<SGN32>;
    SGN32* slStart_IstDrz = NullIn<SGN32>;
    UNS16* Sync1 = NullIn<UNS16>;
    UNS16* Sync2 = NullIn<UNS16>;
    SGN16* Kp = NullIn<SGN16>;
    SGN16* Ki = NullIn<SGN16>;
    SGN16* Kd = NullIn<SGN16>;
    SGN16* LimO = NullIn<SGN16>;
    SGN16* LimU = NullIn<SGN16>;
    UNS16* DzReglerStat = NullIn<UNS16>;
    UNS16* KWinkel = NullIn<UNS16>;
    SGN16* MSwAna = NullIn<SGN16>;
    SGN16* MSwKomm = NullIn<SGN16>;
    SGN16* MSwAdd = NullIn<SGN16>;
    SGN16* Flux = NullIn<SGN16>;
    UNS16* uwDcVolt = NullIn<UNS16>;
    SGN16* IsqIst = NullIn<SGN16>;
    SGN16* IsdIst = NullIn<SGN16>;
  } In;
  struct {
    SGN32 RecInFilter, DzSollRampe;
    SGN16 MSoll, MSollAddCycl, Status;
    UNS16 RampStat, ModeId;
    SGN32 AnzDzSoll, AnzDzIst;
    SGN16 AnzDzRegOut, AnzFiltOut;
  } Out;
};

// ---- containers --------------------------------------------------------------

struct _ACont_BaseFipo {
  ACONTAINER_HEAD;
  struct {
    SGN32* In = NullIn<SGN32>;
    UNS16* Sync1 = NullIn<UNS16>;
    UNS16* Sync2 = NullIn<UNS16>;
  } In;
  struct {
    // Out belongs to the container and not to the module, so the next stage can keep one fixed
    // pointer whichever module is selected.
    SGN32 Out;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseFipo);

struct _ACont_BaseRampe {
  ACONTAINER_HEAD;
  struct {
    SGN32* In = NullIn<SGN32>;
    // Start value for RampeEntry, connected to the actual speed.
    SGN32* Start = NullIn<SGN32>;
    // Replaces the ramp's last value in each step in which status bit 0x0080 is set.
    SGN32* slStart_IstDrz = NullIn<SGN32>;
    UNS16* DzReglerStat = NullIn<UNS16>;
    UNS16* DcVoltage = NullIn<UNS16>;
    SGN16* IsqIst = NullIn<SGN16>;
    SGN16* IsdIst = NullIn<SGN16>;
  } In;
  struct {
    SGN32 Out;
    UNS16 RampStat;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseRampe);

struct _ACont_BaseDzRegler {
  ACONTAINER_HEAD;
  struct {
    SGN32* Soll = NullIn<SGN32>;
    SGN32* Ist = NullIn<SGN32>;
    // Added to the control difference for the P term only; FfI does the same for the integrator.
    // ModDzReglerAlt uses neither.
    SGN32* FfP = NullIn<SGN32>;
    SGN32* FfI = NullIn<SGN32>;
    SGN32* IntSet = NullIn<SGN32>;
    SGN16* Kp = NullIn<SGN16>;
    SGN16* Ki = NullIn<SGN16>;
    SGN16* Kd = NullIn<SGN16>;
    SGN16* LimO = NullIn<SGN16>;
    SGN16* LimU = NullIn<SGN16>;
    // Bit 0x0001 holds the integrator at 0 in both PID variants; bit 0x0008 is a single reset that
    // only ModDzRegler carries out.
    UNS16* DzReglerStat = NullIn<UNS16>;
  } In;
  struct {
    SGN16 Out;
    SGN32 AnzSoll, AnzIst;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseDzRegler);

struct _ACont_BaseMstSwq {
  ACONTAINER_HEAD;
  struct {
    SGN32* IsqParallel = NullIn<SGN32>;
    SGN16* MSwAna = NullIn<SGN16>;
    SGN16* MSwKomm = NullIn<SGN16>;
    // Connected to the output of the second lag, the end of the controller's filter chain.
    SGN16* MSwDzr = NullIn<SGN16>;
    SGN16* MSwAdd = NullIn<SGN16>;
    SGN16* Flux = NullIn<SGN16>;
  } In;
  struct {
    SGN16 MSoll;
    // Number of the source that wrote MSoll: 1 analog, 2 Komm, 3 speed controller, 4 zero, 5
    // parallel.
    UNS16 ModeId;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseMstSwq);

// ---- modules -------------------------------------------------------------------

struct _AMod_Fipo {
  AMODUL_HEAD(_ACont_BaseFipo);
  struct {
    // SchrAnzahl is the number of steps per segment and the divisor for the step width, so it must
    // not be 0.
    UNS16 Sync1, Sync2, SchrAnzahl;
  } Const;
  struct {
    // Value reached so far, and the starting point of the next segment.
    SGN32 FipoAkt;
    SGN16 SchrZaehler, SchrWeite;
  } Loc;
};
struct _AMod_LeerFipo {
  AMODUL_HEAD(_ACont_BaseFipo);
};

struct _AMod_Rampe1 {
  AMODUL_HEAD(_ACont_BaseRampe);
  struct {
    // Largest speed change per call for acceleration and deceleration, and the growth per call of
    // the acceleration step during a soft start.
    SGN32 KHl, KTl, KSanftHl;
    UNS32 SanftSchwelle;
    // Between Uunten and Uoben the deceleration step falls linearly from KTl to 0, provided bit 18
    // of ID32773 is set.
    UNS16 Uoben, Uunten;
    UNS32 ID32773;
    UNS16 ID32953;
  } Const;
  struct {
    // KHl and KTl are the steps in force now, after soft start and voltage reduction; the values
    // of the same name in Const are their upper bounds.
    SGN32 KHl, KTl, RampeAkt, DzAlt;
  } Loc;
};
struct _AMod_LeerRampe {
  AMODUL_HEAD(_ACont_BaseRampe);
};

struct _AMod_PIDReglerNeu {
  AMODUL_HEAD(_ACont_BaseDzRegler);
  struct {
    // Integrator with 23 fractional bits. An output of 32767 is about 2.7e11 here, so 32 bits
    // would not do.
    SGN64 IntLim;
    SGN32 RegelDiffAlt;
  } Loc;
};
struct _AMod_PIDRegler {
  AMODUL_HEAD(_ACont_BaseDzRegler);
  struct {
    // IntAlt has 16 fractional bits: 32767 becomes 2147418112, which just fits.
    SGN32 RegelDiffAlt, IntAlt;
  } Loc;
};
struct _AMod_DZRelay {
  AMODUL_HEAD(_ACont_BaseDzRegler);
};
struct _AMod_UfSteuer {
  AMODUL_HEAD(_ACont_BaseDzRegler);
};

struct _AMod_CyclicFilter {
  struct {
    SGN16* Soll = NullIn<SGN16>;
    SGN32* Ist = NullIn<SGN32>;
    UNS16* Winkel = NullIn<UNS16>;
  } In;
  struct {
    SGN32 RecInFilter;
    SGN16 Out, MAdd, Status;
  } Out;
  struct {
    SGN32 MaxAdd, MaxDelta, Harm1, Harm2;
    // Switch bits: 0 ends the learning when it falls, 1 learns the list, 2 applies it, 4 learns
    // swList2.
    SGN16 KAnzeige, Schalter;
  } Const;
  struct {
    // a and b are the cosine and sine coefficients of the first harmonic, c and d those of the
    // second, and I0 is the learned mean. Each Rest field holds the 24 fractional bits of its
    // partner and stays between 0 and 16777215.
    SGN32 I0, a, b, c, d, I0Rest, aRest, bRest, cRest, dRest, LastOut;
    UNS16 Winkel;
    SGN32 Delta;
    SGN16 SchalterAlt;
    UNS16 Index;
  } Loc;
};

// One second-order section: coefficients x 16384 and the shift.
struct BIQUAD_CONST {
  SGN16 Alpha0, Alpha1, Alpha2, Beta1, Beta2;
  UNS16 Shift;
};

struct _AMod_FirIirFilter {
  struct {
    SGN16* In = NullIn<SGN16>;
  } In;
  struct {
    SGN16 Out;
  } Out;
  struct {
    BIQUAD_CONST F[4];
    SGN16 LimO, LimU;
  } Const;
  struct {
    UNS16 Index;
    // The length of 4 is tied to the masks with 3 in FirIirFilterStep. Two old samples are needed,
    // and a power of two lets the index wrap without a comparison.
    SGN16 F1_In[4], F2_In[4], F3_In[4], F4_In[4];
    SGN32 F4_Out[4];
  } Loc;
};

struct _AMod_Pt1Glied {
  struct {
    SGN16* In = NullIn<SGN16>;
  } In;
  struct {
    SGN16 Out;
  } Out;
  struct {
    SGN16 LimO, LimU;
    // Share of the distance covered per step, times 16384; 16384 lets the input through
    // unfiltered, smaller values filter more.
    UNS16 KFilt;
  } Const;
  struct {
    // Output before the limit, with 14 fractional bits.
    SGN32 FVerz;
  } Loc;
};

struct _AMod_MstSwqAna {
  AMODUL_HEAD(_ACont_BaseMstSwq);
  struct {
    SGN16 KsqA;
    UNS16 IsdNenn, Id32953;
  } Const;
};
struct _AMod_MstSwqKomm {
  AMODUL_HEAD(_ACont_BaseMstSwq);
  struct {
    SGN16 KsqK;
    UNS16 IsdNenn, Id32953;
  } Const;
};
struct _AMod_MstSwq {
  AMODUL_HEAD(_ACont_BaseMstSwq);
};

struct SysDzrItems {
  _ACont_BaseFipo CDzFipo;
  _AMod_Fipo ModDzFipo;
  _AMod_LeerFipo LeerDzFipo;
  _ACont_BaseRampe CDzRampe;
  _AMod_Rampe1 ModDzRampe;
  _AMod_Rampe1 ModDzRampeRF;
  _AMod_LeerRampe LeerDzRampe;
  _ACont_BaseDzRegler CDzRegler;
  _AMod_PIDReglerNeu ModDzRegler;
  _AMod_PIDRegler ModDzReglerAlt;
  _AMod_DZRelay ModDzRelay;
  _AMod_UfSteuer ModUfSteuer;
  _AMod_CyclicFilter ModDzCyclicFilter;
  _AMod_FirIirFilter ModFirIirFilter;
  _AMod_Pt1Glied ModDzFilter1;
  _AMod_Pt1Glied ModDzFilter2;
  _ACont_BaseMstSwq CMstSwq;
  _AMod_MstSwqAna ModMstSwqAna;
  _AMod_MstSwqKomm ModMstSwqKomm;
  // These three sources need no constants, so they share one type and differ only in the DoStep
  // entered in ISysDzr_0.
  _AMod_MstSwq ModMstSwqDzr;
  _AMod_MstSwq ModMstSwq0;
  _AMod_MstSwq ModMstSwqPara;
};

// Each value is the row of its container and module pair in SysDzrContList, so the order here and
// there must match.
enum SysDzrCCombine : SGN16 {
  SysDzr_EMPTY = 0,
  SysDzr_CDzFipo_EMPTY,
  SysDzr_CDzFipo_ModDzFipo,
  SysDzr_CDzFipo_LeerDzFipo,
  SysDzr_CDzRampe_EMPTY,
  SysDzr_CDzRampe_ModDzRampe,
  SysDzr_CDzRampe_ModDzRampeRF,
  SysDzr_CDzRampe_LeerDzRampe,
  SysDzr_CDzRegler_EMPTY,
  SysDzr_CDzRegler_ModDzRegler,
  SysDzr_CDzRegler_ModDzReglerAlt,
  SysDzr_CDzRegler_ModDzRelay,
  SysDzr_CDzRegler_ModUfSteuer,
  SysDzr_CMstSwq_EMPTY,
  SysDzr_CMstSwq_ModMstSwqAna,
  SysDzr_CMstSwq_ModMstSwqKomm,
  SysDzr_CMstSwq_ModMstSwqDzr,
  SysDzr_CMstSwq_ModMstSwq0,
  SysDzr_CMstSwq_ModMstSwqPara,
};

typedef ModContItem SysDzrContItem;
constexpr int kSysDzrContRows = 23;

typedef AdrListItem SysDzrAdrListItem;

// Integer constants of the speed loop and of the speed-setpoint limitation of
// the position system, computed at drive initialisation.
struct ST_SYSDZR {
  UNS16 uwDzReglerStatus;  // rebuilt every 125 us from the device control and SysMst
  SGN16 swFlux;
  SGN32 slGrenzDzlPos, slGrenzDzlNeg;
  SGN16 swKd;
  UNS16 uwSync1, uwSync2, uwFipoSchrAnzahl;
  SGN32 slFaktHl, slFaktTl, slFaktSanftHl, slFaktTRF;
  UNS32 ulSanftSchwelle;
  UNS16 uwUoben, uwUunten;
  UNS32 ulID32773;
  UNS16 uwMaxAdd, uwMaxDelta, uwHarm1, uwHarm2;
  SGN16 swKAnzeige;
  UNS16 uwSchalter;
  BIQUAD_CONST stFirIir[4];  // swFirIir_F1_A0 ... swFirIir_F4_S
  SGN16 swLimO, swLimU;
  UNS16 uwKFilt1, uwKFilt2;
  // Output value at which SysDzr_TaskDzReglerTemp lets the controller start.
  SGN16 swIqSls;
  UNS16 uwId43;
  SGN16 swKDzlsA;
  SGN32 slOffset;
  UNS32 ulNFenster, ulN0Fenster, ulNx, ulDzMinSls;
  SGN32 slDzGrFix;
};

extern _ASys_SysDzr SysDzr[1];
extern SysDzrItems ISysDzr_0;
extern SysDzrItems* const ISysDzr[1];
extern PF_MODSTEP pfSysDzrDoStep[1];
extern const SysDzrContItem SysDzrContList[1][kSysDzrContRows];
extern const SysDzrAdrListItem SysDzrAdrList[1][2];
extern ST_SYSDZR stSysDzr;
// Second learned torque table by angle (bit 4 of the cyclic filter's switch).
extern SGN16 swList2[256];

void SysDzrInit(SGN16 Inst);
// Restarts the ramps, the integrators and the filter histories, so the output jumps if it is
// called while the loop is running; SysDzr_TaskDzFilterTemp takes over a few constants without
// that.
void SysDzrUpDate(SGN16 Inst);
SGN16 SysDzrContTo(SGN16 Inst, SGN16 c);
void SysDzrDoStep_0();
void SysDzr_TaskDzFilterTemp(SGN16 Inst);
void SysDzr_TaskDzReglerTemp(SGN16 Inst);

// The modules' arithmetic on their own, for the benches.
void CyclicFilterStep(_AMod_CyclicFilter& m);
void FirIirFilterStep(_AMod_FirIirFilter& m);
void FirIirFilterReset(_AMod_FirIirFilter& m);

}  // namespace ctlfw
