// SysDzAdp: the 5 ms adaptation of the speed-controller gains to the actual
// speed (full gains above the upper speed, scaled gains below the lower one,
// linear between).
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

struct _ASys_SysDzAdp {
  struct {
    UNS16* DzIstwertAbs = NullIn<UNS16>;
  } In;
  struct {
    SGN16 Kp, Ki;
    UNS16 ErrorStat;
  } Out;
};

struct _AMod_DzAdaption {
  struct {
    UNS16* DzIstwertAbs = NullIn<UNS16>;
    UNS16* Kp = NullIn<UNS16>;
    UNS16* Ki = NullIn<UNS16>;
  } In;
  struct {
    SGN16 Kp, Ki;
    UNS16 ErrorStat;
  } Out;
  struct {
    SGN16 KpAdp, KiAdp;
    UNS16 AdpGrU, AdpGrO;
  } Const;
  struct {
    SGN16 KiAdp;
  } Loc;
};

struct SysDzAdpItems {
  _AMod_DzAdaption ModDzAdaption;
};

enum SysDzAdpCCombine : SGN16 { SysDzAdp_EMPTY = 0 };

struct ST_SYSDZADP {
  UNS16 uwKp, uwKi;  // unadapted gains, from the service block every 1 ms
  UNS16 uwKpAdp, uwKiAdp, uwDzAdpU, uwDzAdpO;
};

extern _ASys_SysDzAdp SysDzAdp[1];
extern SysDzAdpItems ISysDzAdp_0;
extern SysDzAdpItems* const ISysDzAdp[1];
extern PF_MODSTEP pfSysDzAdpDoStep[1];
extern ST_SYSDZADP stSysDzAdp;

void SysDzAdpInit(SGN16 Inst);
void SysDzAdpUpDate(SGN16 Inst);
void SysDzAdpDoStep_0();
void DzAdaptionStep(_AMod_DzAdaption& m);
void DzAdaptionReset(_AMod_DzAdaption& m);

}  // namespace ctlfw
