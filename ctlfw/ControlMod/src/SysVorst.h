// SysVorst: feed-forward and position command preparation of the 250 us
// slice. Torque addition interpolation and delay, load model, tracking
// observer for missing setpoints, second-order fine interpolation, the cam
// merger and the velocity feed-forward of the speed controller.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

// Inputs are pointers, so a step reads the current value at its source without a copy; each starts
// at NullIn of its type until it is connected. Out holds the results by value.
struct _ASys_SysVorst {
  struct {
    SGN32* PosFfCam = NullIn<SGN32>;
    SGN32* VelFfCam = NullIn<SGN32>;
    SGN16* TorqFfCam = NullIn<SGN16>;
    SGN32* DzSw = NullIn<SGN32>;
    SGN32* DzSwAdd = NullIn<SGN32>;
    SGN32* Diw = NullIn<SGN32>;
    SGN32* LrDiffReal = NullIn<SGN32>;
    SGN32* Acc = NullIn<SGN32>;
    SGN32* Lage = NullIn<SGN32>;
    SGN32* LageSwAdd = NullIn<SGN32>;
    SGN32* XsReal = NullIn<SGN32>;
    SGN16* MSwAdd = NullIn<SGN16>;
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* Schalter = NullIn<UNS16>;
    UNS16* Schalter2 = NullIn<UNS16>;
  } In;
  struct {
    SGN32 DzVorst, LageVorst, VelFfP, VelFfI, DeltaPosCmd;
    SGN16 MomentVorst;
    UNS16 SetValError;
  } Out;
};

// The container owns the input pointers and the output for whichever module is active in it. The
// modules built on it declare no In or Out themselves, so readers of Out stay connected when the
// module is exchanged.
struct _ACont_BaseFipo16 {
  ACONTAINER_HEAD;
  struct {
    SGN16* In = NullIn<SGN16>;
    UNS16* Sync = NullIn<UNS16>;
  } In;
  struct {
    SGN16 Out;
  } Out;
};
ACONTAINER_CHECK(_ACont_BaseFipo16);

struct _ACont_BasePosCmdFilter {
  ACONTAINER_HEAD;
  struct {
    SGN32* SetValPos = NullIn<SGN32>;
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* Schalter = NullIn<UNS16>;
    UNS16* Schalter2 = NullIn<UNS16>;
  } In;
  struct {
    SGN32 SetValPos;
    UNS16 Schalter2;
  } Out;
};
ACONTAINER_CHECK(_ACont_BasePosCmdFilter);

// Const holds the parameter and Loc the state that survives from one step to the next; the output
// is in _ACont_BaseFipo16, not here.
struct _AMod_Fipo16 {
  AMODUL_HEAD(_ACont_BaseFipo16);
  struct {
    UNS16 Steps;
  } Const;
  struct {
    SGN16 FipoAct;
    UNS16 StepCnt;
    SGN16 StepLength;
  } Loc;
};
// Variant without constants or state, so there is nothing to set up or reset when it is selected.
struct _AMod_EmptyFipo16 {
  AMODUL_HEAD(_ACont_BaseFipo16);
};

// Stands outside the containers and so carries its own In and Out. The In pointer has no NullIn
// default and must be connected before TimeDelay16Step runs.
struct _AMod_TimeDelay16 {
  struct {
    SGN16* In;
  } In;
  struct {
    SGN16 Out;
  } Out;
  struct {
    UNS16 CycleDelay;
    SGN16 Fakt;
  } Const;
  struct {
    UNS16 Cnt250;
    SGN16 Alt;
    // The whole history is 32 values, so an index into it has to stay within 0 to 31 whatever
    // CycleDelay says.
    SGN16 Add[32];
  } Loc;
};

struct _AMod_Lastmodul {
  struct {
    // Unlike the container inputs, these pointers have no NullIn default, so the wiring has to
    // come before the first LastmodulStep.
    SGN32 *Acc, *DzSw, *DzSwAdd, *LageSwAdd, *Diw, *SetValPos, *PosDelay;
    SGN16* MSwAdd;
    UNS16 *Pgt, *Schalter, *Schalter2;
  } In;
  struct {
    SGN32 DzVorst, LageVorst, SpeedDeltaPos, DeltaPosCmd;
    SGN16 MomentVorst;
  } Out;
  struct {
    SGN16 IsqNenn;
    SGN32 Mtraege;
    SGN16 Mreibung, Mlinear, Mhalten;
    SGN32 ReibSchwelle;
    UNS32 Schalter, KSpeed;
    SGN16 KAnteil;
  } Const;
  struct {
    SGN32 DzSwOld, DzVorst, Beschleunigung, Speed, SpeedOld, SetValPosOld;
    // Two entries only: an index into this array must be 0 or 1.
    SGN32 PosDelArr[2];
    UNS16 PosDelCnt;
    SGN32 DzAddPosDelay;
    UNS16 Startflag;
  } Loc;
};

struct _AMod_PosCmdFilter {
  AMODUL_HEAD(_ACont_BasePosCmdFilter);
  struct {
    SGN32 KPos, KSpeed, KAccel, KPosInt, KSpeedInt;
  } Const;
  struct {
    SGN32 SetValPosOld, Speed, SpeedRest, Accel, AccelRest, VDiffPos, VDiffPosRest, DPos_diff, Pos, SetValPosFreeze;
    UNS16 Startflag;
  } Loc;
};
struct _AMod_NoPosCmdFilter {
  AMODUL_HEAD(_ACont_BasePosCmdFilter);
};

struct _AMod_PosErrIpo {
  struct {
    SGN32* SetValPos;
    UNS16 *Pgt, *Schalter, *Schalter2;
  } In;
  struct {
    SGN32 SetValPos;
  } Out;
  struct {
    UNS16 Startflag;
    SGN32 SetValPosOld, DeltaPos;
  } Loc;
};

struct _AMod_PosFipoNew {
  struct {
    SGN32* PosSet;
    UNS16* Pgt;
    SGN32* DzAdd;
    UNS16 *Schalter, *Schalter2;
  } In;
  struct {
    SGN32 XSetAdd, VSetAdd, LageVorst, DzAdd;
    UNS16 Error;
  } Out;
  struct {
    SGN32 LimVelP, LimVelN, LimAccP, LimAccN;
    UNS32 Switch, Service;
    UNS16 Steps;
  } Const;
  struct {
    // Loc.Steps and Const.Steps are separate fields of different width; writing the constant does
    // not change this one by itself.
    SGN32 x0, x1, Acc, Vel, k, Steps;
    UNS16 Startflag, MultVel, MultAcc;
  } Loc;
};

// Has neither Const nor Loc, so the struct carries nothing over from one step to the next.
struct _AMod_FfMerger {
  struct {
    SGN32 *LageVorst, *DzVorst, *PosFfCam, *VelFfCam;
    SGN16 *MomentVorst, *TorqFfCam;
  } In;
  struct {
    SGN32 LageVorst, DzVorst;
    SGN16 MomentVorst;
  } Out;
};

struct _AMod_FfVelCtrl {
  struct {
    SGN32* In;
    UNS16* Sync;
  } In;
  struct {
    SGN32 FfP, FfI;
  } Out;
  struct {
    UNS16 KScale;
    UNS32 KDelay;
  } Const;
  struct {
    SGN32 VelOld;
  } Loc;
};

// The modules are held by value, both variants of each container included. Exchanging a variant
// therefore needs no allocation, and addresses already stored in In pointers stay valid.
struct SysVorstItems {
  _ACont_BaseFipo16 CMswFipo;
  _AMod_Fipo16 ModMswFipo;
  _AMod_EmptyFipo16 NoMswFipo;
  _AMod_TimeDelay16 ModTimeDelayMswAdd;
  _AMod_Lastmodul ModLastmodul;
  _ACont_BasePosCmdFilter CPosCmdFilter;
  _AMod_PosCmdFilter ModPosCmdFilter;
  _AMod_NoPosCmdFilter ModNoPosCmdFilter;
  _AMod_PosErrIpo ModPosErrIpo;
  _AMod_PosFipoNew ModLrFipoNew;
  _AMod_FfMerger ModFfMerger;
  _AMod_FfVelCtrl ModFfVelCtrl;
};

// The values run on from 0 without gaps, so a new entry in the middle shifts those behind it.
enum SysVorstCCombine : SGN16 {
  SysVorst_EMPTY = 0,
  SysVorst_CMswFipo_EMPTY,
  SysVorst_CMswFipo_ModMswFipo,
  SysVorst_CMswFipo_NoMswFipo,
  SysVorst_CPosCmdFilter_EMPTY,
  SysVorst_CPosCmdFilter_ModPosCmdFilter,
  SysVorst_CPosCmdFilter_ModNoPosCmdFilter,
};

typedef ModContItem SysVorstContItem;
// Row bound of SysVorstContList; a longer table needs this raised with it.
constexpr int kSysVorstContRows = 13;

struct ST_SYSVORST {
  UNS16 uwSchalter2;  // bit 0 new setpoint in this cycle, bit 14 setpoints valid
  UNS16 uwTAddCmdFipoSteps, uwTAddCmdCycDel;
  SGN16 swTAddCmdFakt;
  UNS16 uwVAddCmdCycDel;
  SGN16 swVAddCmdFakt;
  SGN16 swIsqNenn;
  UNS32 ulMtraege;
  SGN16 swMreibung, swMlinear, swMhalten;
  SGN32 slReibSchwelle;
  UNS32 ulSchalter, ulKSpeedDPos;
  SGN16 swKAnteil;
  // Unsigned here, while KPos, KSpeed and KAccel of _AMod_PosCmdFilter are signed: a value of 2^31
  // or more does not fit there.
  UNS32 ulKPos, ulKSpeed, ulKAccel;
  SGN32 slKPosInt, slKSpeedInt;
  SGN32 slSetValVelP, slSetValVelN, slSetValAccP, slSetValAccN;
  UNS32 ulServiceBits;
  UNS16 uwFipoSteps, uwFfVelGain;
  UNS32 ulFfVelDelay;
};

// There is one instance, so 0 is the only valid index into these arrays.
extern _ASys_SysVorst SysVorst[1];
extern SysVorstItems ISysVorst_0;
extern SysVorstItems* const ISysVorst[1];
extern PF_MODSTEP pfSysVorstDoStep[1];
extern const SysVorstContItem SysVorstContList[1][kSysVorstContRows];
extern ST_SYSVORST stSysVorst;

void SysVorstInit(SGN16 Inst);
void SysVorstUpDate(SGN16 Inst);
SGN16 SysVorstContTo(SGN16 Inst, SGN16 c);
void SysVorstDoStep_0();
void SysVorst_TaskVorstTemp(SGN16 Inst);
void SysVorst_TaskSetValChTemp(SGN16 Inst);
void SysVorst_TaskFfVelCtrlTemp(SGN16 Inst);

// Single modules, for the benches.
void TimeDelay16Step(_AMod_TimeDelay16& m);
// Takes the module by reference, as the other single steps do, so it can run on an object outside
// SysVorstItems.
void TimeDelay16Reset(_AMod_TimeDelay16& m);
void LastmodulStep(_AMod_Lastmodul& m);
void PosFipoNewStep(_AMod_PosFipoNew& m);
void PosFipoNewReset(_AMod_PosFipoNew& m);
void PosErrIpoStep(_AMod_PosErrIpo& m);

}  // namespace ctlfw
