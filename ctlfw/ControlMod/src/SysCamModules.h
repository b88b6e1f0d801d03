// SysCamModules: the cam entry of the position loop. Its one module forms a
// position difference from the link's position command alone; the cam
// feed-forward outputs have no source here and stay 0.
#pragma once
#include "ControlMod/src/ModLib.h"

namespace ctlfw {

struct _ASys_SysCamModules {
  struct {
    SGN32* PosFbVal = NullIn<SGN32>;
    SGN32* LrDiff = NullIn<SGN32>;
    SGN32* VelFbVal = NullIn<SGN32>;
    SGN32* PosCmdVal = NullIn<SGN32>;
    SGN32* VelCmdVal = NullIn<SGN32>;
    SGN32* AccFfVal = NullIn<SGN32>;
    SGN32* VelFfVal = NullIn<SGN32>;
    SGN16* TorqFbVal = NullIn<SGN16>;
    SGN16* TorqCmdVal = NullIn<SGN16>;
    SGN16* TorqFfVal = NullIn<SGN16>;
    UNS16* Pgt = NullIn<UNS16>;
    UNS16* Schalter = NullIn<UNS16>;
    UNS16* Schalter2 = NullIn<UNS16>;
  } In;
  struct {
    SGN32 LrDiff, Sak, PosFfCam, VelFfCam;
    SGN16 TorqFfCam;
    SGN32 PosFfCam250;
  } Out;
};

struct _AMod_PosCmdGeneration {
  struct {
    SGN32 *LrDiff, *PosCmdVal;
    UNS16 *Pgt, *Schalter, *Schalter2;
  } In;
  struct {
    SGN32 LrDiff, Sak;
  } Out;
  struct {
    SGN32 PosCmdValOld;
    UNS16 Startflag;
  } Loc;
};

struct SysCamModulesItems {
  _AMod_PosCmdGeneration ModPosCmdGeneration;
};

enum SysCamModulesCCombine : SGN16 { SysCamModules_EMPTY = 0 };

extern _ASys_SysCamModules SysCamModules[1];
extern SysCamModulesItems ISysCamModules_0;
extern SysCamModulesItems* const ISysCamModules[1];
extern PF_MODSTEP pfSysCamModulesDoStep[1];

void SysCamModulesInit(SGN16 Inst);
void SysCamModulesUpDate(SGN16 Inst);
void SysCamModulesDoStep_0();

}  // namespace ctlfw
