// SysMst: the control system of the 62.5 us slice. Motor model, current
// transforms, current controller, voltage limits and space-vector PWM.
#pragma once
#include "ControlMod/src/ModLib.h"
#include "common/SpiLink.h"  // Q_RF, bit 11 of the status word: controller enabled

namespace ctlfw {

// ---- system record -----------------------------------------------------

struct _ASys_SysMst {
  // Each pointer starts on NullIn, so SysMstInit can copy the whole list even if the caller has
  // connected only part of it.
  struct {
    SGN32* DzSoll = NullIn<SGN32>;
    SGN32* DzSollRampe = NullIn<SGN32>;
    UNS32* Schalter = NullIn<UNS32>;
    UNS32* Control = NullIn<UNS32>;
    // Goes to two places: the motor model and the current controller both receive it as IqSoll.
    SGN16* MSoll = NullIn<SGN16>;
    SGN16* IuIst = NullIn<SGN16>;
    SGN16* IvIst = NullIn<SGN16>;
    SGN16* IwIst = NullIn<SGN16>;
    SGN16* IuAdc = NullIn<SGN16>;
    SGN16* IvAdc = NullIn<SGN16>;
    SGN16* IwAdc = NullIn<SGN16>;
    UNS16* KWinkel = NullIn<UNS16>;
    SGN16* FluxRef = NullIn<SGN16>;
    SGN16* MBegP = NullIn<SGN16>;
    SGN16* MBegN = NullIn<SGN16>;
    SGN16* IdSoftKomm = NullIn<SGN16>;
    SGN16* IqSoftKomm = NullIn<SGN16>;
    UNS16* WinkSoftKomm = NullIn<UNS16>;
    // Used by the current controller and by ZkAdpStep. The latter needs only its sign, to tell
    // whether the current acts with or against the rotation.
    SGN32* slNist = NullIn<SGN32>;
    UNS16* uwDcVolt = NullIn<UNS16>;
    SGN32* IsdParallel = NullIn<SGN32>;
    SGN16* WinkParallel = NullIn<SGN16>;
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* RampStat = NullIn<UNS16>;
    UNS16* TestSignalSchalter = NullIn<UNS16>;
    SGN16* IdAdd = NullIn<SGN16>;
  } In;
  struct {
    SGN32 DzIntSet;
    SGN32 DzSoll;
    SGN16 OffsU, OffsV, OffsW;
    UNS16 PwmStatus;
    SGN16 Flux, IsdRef, IqIst, IdIst;
    UNS16 DzReglerStat;
    SGN16 Begrenzung;
    UNS16 Error;
    // Umax is the limit after division by the DC-link factor, so it moves with stSysMst.uwDcAdp.
    // UdSoll and UqSoll are the container outputs, before any DC-link scaling.
    SGN16 StatFreqEl, IqSollBeg, IdFilt, IqFilt, UdSoll, UqSoll, Umax, RotorFreq;
    UNS16 Winkel;
    SGN16 IDiff, IdAmpl, IdAmplIst;
    UNS16 uwCountElUmdr1, uwResolverOffset;
    SGN32 slDeltaPosModelFilt;
    // Ualpha and Ubeta are taken ahead of the DC-link scaling, so they differ from what the
    // modulator receives unless the factor is 4096.
    SGN16 IsdParallel, WinkParallel, Ialpha, Ibeta, Ualpha, Ubeta, SinPhi, CosPhi;
  } Out;
};

// Bit 1 of PwmStatus: the model is ready (flux established).
constexpr UNS16 PWMSTAT_MODEL_READY = 0x0002;

// ---- containers ----------------------------------------------------------

struct _ACont_BaseMotorMod {
  ACONTAINER_HEAD;
  struct {
    SGN32* DzSoll = NullIn<SGN32>;
    SGN32* DzSollRampe = NullIn<SGN32>;
    UNS32* Schalter = NullIn<UNS32>;
    UNS32* Control = NullIn<UNS32>;
    UNS16* Winkel = NullIn<UNS16>;
    SGN16* IsdIst = NullIn<SGN16>;
    SGN16* IsqIst = NullIn<SGN16>;
    SGN16* FluxRef = NullIn<SGN16>;
    SGN16* IsqBeg = NullIn<SGN16>;
    SGN16* Ialpha = NullIn<SGN16>;
    SGN16* Ibeta = NullIn<SGN16>;
    SGN16* Ualpha = NullIn<SGN16>;
    SGN16* Ubeta = NullIn<SGN16>;
    SGN16* Usq = NullIn<SGN16>;
    SGN16* Usd = NullIn<SGN16>;
    SGN16* IqSoll = NullIn<SGN16>;
    SGN16* IdSoftKomm = NullIn<SGN16>;
    SGN16* IqSoftKomm = NullIn<SGN16>;
    UNS16* WinkSoftKomm = NullIn<UNS16>;
    SGN16* Umax = NullIn<SGN16>;
    SGN32* IsdParallel = NullIn<SGN32>;
    SGN16* WinkParallel = NullIn<SGN16>;
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* RampStat = NullIn<UNS16>;
    UNS16* TestSignalSchalter = NullIn<UNS16>;
    SGN16* IdAdd = NullIn<SGN16>;
  } In;
  // The active model writes here and not into a record of its own. The wiring in SysMstInit
  // therefore stays valid whichever model is selected.
  struct {
    SGN32 DzIntSet;
    SGN32 DzSoll;
    // Two angles, so that a model can place the current measurement and the voltage output at
    // different positions: PhiIn turns the measured currents into dq, and PhiOut turns the
    // voltages back. StatFreqEl is derived from PhiOut.
    UNS16 PhiIn, PhiOut, PwmStatus;
    SGN16 IsdRef, Flux;
    UNS16 DzReglerStat, Error;
    // UdSollUf and UqSollUf are voltages that a model passes to the current controller, next to
    // the current setpoint IsdRef.
    SGN16 UdSollUf, UqSollUf, RotorFreq, IDiff, IdAmpl, IdAmplIst;
    UNS16 uwCountElUmdr1, uwResolverOffset, uwPhiTr;
    SGN32 slDeltaPosModelFilt;
    SGN16 WinkParallel;
    UNS16 Winkel;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseMotorMod);

struct _ACont_BaseStromregler {
  ACONTAINER_HEAD;
  struct {
    SGN16* IuAdc = NullIn<SGN16>;
    SGN16* IvAdc = NullIn<SGN16>;
    SGN16* IwAdc = NullIn<SGN16>;
    SGN16* IdSoll = NullIn<SGN16>;
    SGN16* IdIst = NullIn<SGN16>;
    SGN16* IqSoll = NullIn<SGN16>;
    SGN16* IqIst = NullIn<SGN16>;
    SGN16* UdSollUf = NullIn<SGN16>;
    SGN16* UqSollUf = NullIn<SGN16>;
    SGN16* MBegP = NullIn<SGN16>;
    SGN16* MBegN = NullIn<SGN16>;
    SGN16* StatFreqEl = NullIn<SGN16>;
    SGN32* slNist = NullIn<SGN32>;
    UNS16* uwDcVolt = NullIn<UNS16>;
    SGN16* UdGrenz = NullIn<SGN16>;
    SGN16* UqGrenz = NullIn<SGN16>;
  } In;
  struct {
    // The offsets live in the container and not in ModUNull. ModStromregler does not write them,
    // so they hold their last tracked values while the controller runs.
    SGN16 UdSoll, UqSoll, IqSollBeg, OffsU, OffsV, OffsW, Begrenzung;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseStromregler);

// ---- motor models (container CMotorMod) -----------------------------------

struct _AMod_AsyncModel {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    UNS16 IsdGr, PolFaktor, KRot, Kp, Ki, KRho, Id32953;
    SGN32 VorsteuerIn, VorsteuerOut;
  } Const;
  struct {
    SGN32 Pt1Alt, PiAlt, Pt1Alt1;
    UNS32 Rho;
    SGN32 KommWinkel;
    UNS16 KWinkelAlt, PhiElAlt;
  } Loc;
};

struct _AMod_AsyncModelReg {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    UNS16 IsdGr, PolFaktor, KRot, Kp, Ki, KRho;
    SGN32 VorsteuerIn, VorsteuerOut;
    // KpU and KiU can be refreshed on their own by SysMst_TaskMotorModTemp; the same holds for
    // both Fs models below.
    UNS16 KpU, KiU, SpgRes;
    SGN16 Im;
  } Const;
  struct {
    SGN32 Pt1Alt, PiAlt, Pt1Alt1, IntU, Isum;
    UNS32 Rho;
    UNS16 KWinkelAlt, PhiElAlt;
  } Loc;
};

struct _AMod_SyncModel {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    SGN32 VorsteuerIn, VorsteuerOut;
    UNS16 PolFaktor;
  } Const;
  struct {
    SGN32 Pt1Alt1;
    UNS16 KWinkelAlt;
  } Loc;
};

// Type and item names do not match here: this type is used for ModSyncModelFs, while
// _AMod_SyncModelFs is used for ModSyncModelFsAlt. It is also the only motor model that ISysMst_0
// gives an Entry function.
struct _AMod_SyncModelFsNeu {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    SGN32 VorsteuerIn, VorsteuerOut;
    UNS16 PolFaktor, KpU, KiU, SpgRes, IsqNenn;
    SGN16 Im, Im1;
    UNS16 Id32953;
  } Const;
  struct {
    UNS16 KWinkelAlt;
    SGN32 IntU, Isum, Pt1Alt1, IntLim;
    SGN16 IdSls;
  } Loc;
};

struct _AMod_SyncModelFs {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    SGN32 VorsteuerIn, VorsteuerOut;
    UNS16 PolFaktor, KpU, KiU, SpgRes, IsqNenn;
    SGN16 Im, Im1;
  } Const;
  struct {
    UNS16 KWinkelAlt;
    SGN32 IntU, Isum, Pt1Alt1, Diff, IntLim;
  } Loc;
};

struct _AMod_ParallelSlave {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    SGN32 VorsteuerIn, VorsteuerOut, VorFakt;
    UNS16 PolFaktor;
    SGN16 CountInit;
  } Const;
  struct {
    UNS16 WinkelAlt;
    SGN32 WinkelAbs;
    SGN16 WinkelDiffAlt;
    SGN32 Schritt, Rest;
    UNS16 PgtAlt;
  } Loc;
};

// Adds neither constants nor state to the module head, so there is nothing of its own to load or
// clear.
struct _AMod_SoftKomm {
  AMODUL_HEAD(_ACont_BaseMotorMod);
};

struct _AMod_OpenLoop {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    UNS32 KDzl;
    UNS16 DeltaIdSoll;
  } Const;
  struct {
    UNS16 IdSoll;
    SGN32 WinkelRest, IdSollAkt;
    // A pointer, unlike the plain value of the same name in _AMod_UfGenerator and _AMod_GetParams.
    // Its target has to exist for as long as the model runs.
    SGN32* DzSollRampe = NullIn<SGN32>;
  } Loc;
};

struct _AMod_UfGenerator {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    UNS32 KDzl;
    UNS16 UMin;
    SGN16 KRpmVolt;
    SGN32 Rs;
    SGN16 KAmp;
    UNS32 ulUF_IntStop;
    UNS16 ZeitKonst;
    UNS32 ulKomp;
  } Const;
  struct {
    UNS16 PhiSt;
    SGN32 IsqIst_A;
    SGN32 DzSollRampe;
    // Takes two words on the 32-bit core, so code that interrupts an update, or is interrupted by
    // one, can read halves that do not belong together.
    SGN64 Int;
  } Loc;
};

struct _AMod_GetParams {
  AMODUL_HEAD(_ACont_BaseMotorMod);
  struct {
    UNS32 KDzl, VScale;
    SGN16 KRpmVolt;
  } Const;
  struct {
    UNS16 PhiSt;
    SGN32 DzSollRampe;
    UNS16 uwi;  // steps of the current 8-step average
    UNS32 uli;  // steps of the square wave
    SGN32 slIalpha, slUalpha, slIbeta, slUbeta;
    // Output voltages in Q14 of the voltage unit.
    SGN32 slUout, slUimax, slUimin, slUBaseStep, slUStep;
    SGN16 swImax, swUmax, swImag, swI2tFactor;
    SGN32 slUimagNom, slUimag, slUiKorr, DzSoll, DzStep, IntLim, slWirkleistung;
    UNS16 WaitMagnetisierung, WaitSettling;
    SGN16 PhiVorsteuer;
    UNS32 ulImag_quad;
  } Loc;
};

// ---- modules of the frame --------------------------------------------------

struct _AMod_SinCos {
  // Blocks from here on that have no module head are called directly with a reference. They run in
  // every frame and cannot be exchanged through the container list.
  struct {
    UNS16* Winkel = NullIn<UNS16>;
  } In;
  struct {
    SGN16 Sin, Cos;
  } Out;
  struct {
    UNS16 Winkel;
  } Loc;
};

struct _AMod_TransIn {
  struct {
    SGN16* Iu = NullIn<SGN16>;
    SGN16* Iv = NullIn<SGN16>;
    SGN16* SinPhi = NullIn<SGN16>;
    SGN16* CosPhi = NullIn<SGN16>;
  } In;
  struct {
    SGN16 Id, Iq, IdFilt, IqFilt, Ialpha, Ibeta;
  } Out;
  struct {
    // Q15 factors for half of the transform: the step function doubles the results. A Fakt3 that
    // looks too small by two is therefore right.
    SGN16 Fakt1, Fakt2, Fakt3, IdIqFilt;
  } Const;
  struct {
    // Filter states with 14 fractional bits. IdFilt and IqFilt are only their upper part;
    // filtering on the 16-bit outputs alone would lose differences too small to move them by one
    // count.
    SGN32 FVerzId, FVerzIq;
  } Loc;
};

struct _AMod_Stromregler {
  AMODUL_HEAD(_ACont_BaseStromregler);
};

struct _AMod_UNull {
  AMODUL_HEAD(_ACont_BaseStromregler);
  struct {
    SGN16 Ku, Kv, Kw;
  } Const;
  struct {
    // One state per phase with 16 fractional bits; the offset in the container is its integer
    // part.
    SGN32 VerzU, VerzV, VerzW;
  } Loc;
};

struct _AMod_TransDqAb {
  struct {
    UNS16* Winkel = NullIn<UNS16>;
    SGN16* Ud = NullIn<SGN16>;
    SGN16* Uq = NullIn<SGN16>;
    SGN16* SinPhi = NullIn<SGN16>;
    SGN16* CosPhi = NullIn<SGN16>;
  } In;
  struct {
    // StatFreqEl is the filtered change of the angle per step, with 65536 for a full turn. At
    // 16000 steps per second a value of 100 is about 24.4 Hz.
    SGN16 Ualpha, Ubeta, StatFreqEl;
  } Out;
  struct {
    SGN16 KFilt;
  } Const;
  struct {
    // Keeps the angle of the previous step. It has to be updated in each step, otherwise the next
    // difference would span several steps.
    UNS16 WinkelAlt;
    SGN32 FiltInt;
  } Loc;
};

struct _AMod_ZkAdaption {
  struct {
    SGN32* DzIst = NullIn<SGN32>;
    SGN16* IsqIst = NullIn<SGN16>;
    SGN16* Ud = NullIn<SGN16>;
    SGN16* Uq = NullIn<SGN16>;
    SGN16* Ua = NullIn<SGN16>;
    SGN16* Ub = NullIn<SGN16>;
    // Scale factor with 12 fractional bits; 4096 leaves the voltages unchanged.
    UNS16* UzkFakt = NullIn<UNS16>;
  } In;
  struct {
    // Two scales meet here: UdGrenz, UqGrenz and Umax apply to controller voltages before the
    // DC-link factor, while Ua and Ub already include it.
    SGN16 Ua, Ub, UdGrenz, UqGrenz, Umax;
  } Out;
  struct {
    // Only bits 4 to 7 of Id32953 are looked at. Umax is the limit that applies at a factor of
    // 4096.
    UNS16 Umax, Id32953;
  } Const;
  struct {
    // Used only in the modes that filter the d limit; the other branches write both limits
    // directly.
    SGN32 FiltInt;
  } Loc;
};

struct _AMod_TransAbUvw {
  struct {
    SGN16* Ualpha = NullIn<SGN16>;
    SGN16* Ubeta = NullIn<SGN16>;
  } In;
  struct {
    SGN16 CompU, CompV, CompW;
  } Out;
  struct {
    SGN16 Fakt1, Fakt2;
  } Const;
};

// Out holds the three compare values last written to the PWM timer.
struct _AMod_SvPwm {
  // The three Comp pointers are input and output at once: the modulator replaces the phase
  // voltages behind them with the centred ones.
  struct {
    SGN16* Iu = NullIn<SGN16>;
    SGN16* Iv = NullIn<SGN16>;
    SGN16* Iw = NullIn<SGN16>;
    SGN16* CompU = NullIn<SGN16>;
    SGN16* CompV = NullIn<SGN16>;
    SGN16* CompW = NullIn<SGN16>;
  } In;
  struct {
    UNS16 Ccr1, Ccr2, Ccr3;
  } Out;
  struct {
    // Only -1 exchanges phases V and W; every other value, 0 included, leaves them in order.
    SGN16 RichtNeg;
  } Const;
  struct {
    SGN16 CompV, CompW;
    // Set by the reset in SysMst.cpp, which is local to that file. Code that calls SvPwmModulate
    // with a module of its own has to point these at the phase values itself, with V and W
    // exchanged if the direction is to be reversed.
    SGN16* PCompV = NullIn<SGN16>;
    SGN16* PCompW = NullIn<SGN16>;
  } Loc;
};

// ISysMst_0 names these members in its initialiser, and C++ requires them there in the order of
// declaration. Moving a member means moving its entry as well.
struct SysMstItems {
  _ACont_BaseMotorMod CMotorMod;
  _AMod_AsyncModel ModAsyncModel;
  _AMod_AsyncModelReg ModAsyncModelReg;
  _AMod_SyncModel ModSyncModel;
  _AMod_SyncModelFsNeu ModSyncModelFs;
  _AMod_SyncModelFs ModSyncModelFsAlt;
  _AMod_UfGenerator ModUfGenerator;
  _AMod_GetParams ModGetParams;
  _AMod_ParallelSlave ModParallelSlave;
  _AMod_SoftKomm ModSoftKomm;
  _AMod_OpenLoop ModOpenLoop;
  _AMod_SinCos ModSinCosIn;
  _AMod_TransIn ModTransIn;
  _ACont_BaseStromregler CStromregler;
  _AMod_Stromregler ModStromregler;
  _AMod_UNull ModUNull;
  _AMod_SinCos ModSinCosOut;
  _AMod_TransDqAb ModTransDqAb;
  _AMod_ZkAdaption ModZkAdp;
  _AMod_TransAbUvw ModTransAbUvw;
  _AMod_SvPwm ModPwm;
};

// Each value is used directly as a row number of SysMstContList. A new name in the middle shifts
// those behind it, so the row must be inserted at the same place.
enum SysMstCCombine : SGN16 {
  SysMst_EMPTY = 0,
  SysMst_CMotorMod_EMPTY,
  SysMst_CMotorMod_ModAsyncModel,
  SysMst_CMotorMod_ModAsyncModelReg,
  SysMst_CMotorMod_ModSyncModel,
  SysMst_CMotorMod_ModSyncModelFs,
  SysMst_CMotorMod_ModSyncModelFsAlt,
  SysMst_CMotorMod_ModUfGenerator,
  SysMst_CMotorMod_ModGetParams,
  SysMst_CMotorMod_ModParallelSlave,
  SysMst_CMotorMod_ModSoftKomm,
  SysMst_CMotorMod_ModOpenLoop,
  SysMst_CStromregler_EMPTY,
  SysMst_CStromregler_ModStromregler,
  SysMst_CStromregler_ModUNull,
};

typedef ModContItem SysMstContItem;
// Names exist for rows 0 to 14. The remaining rows are zero-filled spares, and SysMstContTo uses
// this number as its upper bound.
constexpr int kSysMstContRows = 22;

typedef AdrListItem SysMstAdrListItem;

// Integer constants of SysMst, computed at drive initialisation.
struct ST_SYSMST {
  SGN16 swFakt1, swFakt2, swIdIqFilt;
  UNS16 uwUmax, uwId32953;
  // uwDcAdp is read through a pointer in each frame, so it may follow the DC-link voltage while
  // the drive runs.
  UNS16 uwDcVolt, uwDcAdp;
  // Copied into RichtNeg by SysMstUpDate, so a new direction waits for that call.
  SGN16 swMotorRicht;
  SGN16 swIdAdd;
  UNS16 uwIsdGr, uwPolFaktor, uwKRot, uwKpFlux, uwKiFlux, uwKRho;
  UNS16 uwIsdNenn;       // nominal magnetising current
  SGN16 swKsqA, swKsqK;  // torque-setpoint scales of the analog and the link source
  SGN32 slVorsteuerIn, slVorsteuerOut;
  UNS16 uwKpU, uwKiU, uwSpgRes, uwIsqNenn;
  SGN16 swIm, swIm1;
  SGN32 slVorFakt;
  UNS16 uwCountInit;
  UNS32 ulKDzl;
  UNS16 uwDeltaIdSoll, uwIdSollOpenLoop, uwIdSollStartOpenLoop, uwWinkelOpenLoop;
  SGN32* pslDzSollOpenLoop = NullIn<SGN32>;
  UNS16 uwWinkel;
  SGN16 swIdSoftKomm, swIqSoftKomm;
  UNS16 uwWinkSoftKomm;
  UNS16 uwUMin;
  SGN32 slKRpmVolt;
  SGN32 sl_Rs;
  SGN16 swKAmp;
  UNS32 ulUF_StromReduz;
  UNS16 uwZeitKonst;
  UNS32 ulKomp, ulVScale;
};

extern _ASys_SysMst SysMst[1];
extern SysMstItems ISysMst_0;
extern SysMstItems* const ISysMst[1];
extern PF_MODSTEP pfSysMstDoStep[1];
extern const SysMstContItem SysMstContList[1][kSysMstContRows];
extern const SysMstAdrListItem SysMstAdrList[1][11];
extern ST_SYSMST stSysMst;

// Set the pointers in SysMst.In, then call SysMstInit, then SysMstUpDate, and only then run
// frames. SysMstUpDate relies on the wiring, because the PWM reset copies pointers from it and
// writes zeros through them, and it needs stSysMst to be filled in already.
void SysMstInit(SGN16 Inst);
void SysMstUpDate(SGN16 Inst);
SGN16 SysMstContTo(SGN16 Inst, SGN16 c);
void SysMstDoStep_0();
void SysMst_TaskMotorModTemp(SGN16 Inst);
void SysMst_TaskSyncModelFSTemp1(SGN16 Inst);
void SysMst_TaskSyncModelFSTemp2(SGN16 Inst);
void SysMst_TaskOpenLoopTemp(SGN16 Inst);

// Writes the three compare values to the PWM timer (TIM1 channels 1-3);
// a test bench that runs the system without the chip points it elsewhere.
typedef void (*PF_PWMCOMPARE)(UNS16 ccr1, UNS16 ccr2, UNS16 ccr3);
extern PF_PWMCOMPARE pfPwmCompare;
void PwmCompareTim1(UNS16 ccr1, UNS16 ccr2, UNS16 ccr3);

// The PWM modulator of one step on its own (dead-time compensation with k,
// zero sequence, clamps, compare values); used by ModPwm.
void SvPwmModulate(_AMod_SvPwm& m, SGN16 k, BOOLEAN deadTimeComp);

// Motor models of CMotorMod (SysMstModels.cpp): constants and resets of
// all models, then their operations.
void SysMstModelsUpDate(SysMstItems& i);
void _AMod_AsyncModel_Reset(void* me);
void _AMod_AsyncModel_DoStep_ModAsyncModel_0();
void _AMod_AsyncModelReg_Reset(void* me);
void _AMod_AsyncModelReg_DoStep_ModAsyncModelReg_0();
void _AMod_SyncModel_DoStep_ModSyncModel_0();
void _AMod_SyncModelFsNeu_Reset(void* me);
void _AMod_SyncModelFsNeu_Entry(void* me);
void _AMod_SyncModelFsNeu_DoStep_ModSyncModelFs_0();
void _AMod_SyncModelFs_Reset(void* me);
void _AMod_SyncModelFs_DoStep_ModSyncModelFsAlt_0();
void _AMod_UfGenerator_Reset(void* me);
void _AMod_UfGenerator_DoStep_ModUfGenerator_0();
void _AMod_GetParams_Reset(void* me);
void _AMod_GetParams_DoStep_ModGetParams_0();
void _AMod_ParallelSlave_DoStep_ModParallelSlave_0();
void _AMod_SoftKomm_DoStep_ModSoftKomm_0();
void _AMod_OpenLoop_Reset(void* me);
void _AMod_OpenLoop_DoStep_ModOpenLoop_0();

}  // namespace ctlfw
