// Current-loop control system: the container switch that the pulse inhibit
// and release use. Until the full system is built only the current-control
// container CStromregler is present, with its two modules and the empty one.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct _AContainer;

struct _AModul {
  void (*Init)(_AModul* me);
  void (*Reset)(_AModul* me);
  void (*DoStep)();
  void (*Entry)(_AModul* me);
  void (*Exit)(_AModul* me);
  _AContainer* Container;
};

struct _AContainer {
  void (*Init)(_AContainer* me);
  void (*Reset)(_AContainer* me);
  void (*DoStep)();
  _AModul* ActualModul;
};

enum SysMstCCombine : UNS16 {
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

struct SysMstItems {
  _AContainer CStromregler;
  _AModul ModStromregler;
  _AModul ModUNull;
};

extern SysMstItems ISysMst_0;
extern _AModul _AModEmpty;

SGN16 SysMstContTo(SGN16 Inst, UNS16 c);

}  // namespace ctlfw
