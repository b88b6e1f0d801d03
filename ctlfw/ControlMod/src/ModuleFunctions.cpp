// Initialisation and parameter update of the control systems, in the fixed
// order: a system that steps another is wired before the one it steps.
#include "ControlMod/src/ModuleFunctions.h"

#include "ControlMod/src/SysCamModules.h"
#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"

namespace ctlfw {

constinit UNS16 stInstanz = 0;

void InitControlModules() {
  const SGN16 inst = static_cast<SGN16>(stInstanz);
  SysMstInit(inst);
  SysStromreglerInit(inst);
  SysIReglerInit(inst);
  SysMBegInit(inst);
  SysDzrInit(inst);
  SysDzAdpInit(inst);
  SysVorstInit(inst);
  SysCamModulesInit(inst);
  SysLiwBildungInit(0);
  SysLiwBildungInit(1);
  SysSwq2Init(inst);
  SysLagereglerInit(inst);
}

void ResetControlModules() {
  const SGN16 inst = static_cast<SGN16>(stInstanz);
  SysMstUpDate(inst);
  SysStromreglerUpDate(inst);
  SysIReglerUpDate(inst);
  SysMBegUpDate(inst);
  SysDzrUpDate(inst);
  SysDzAdpUpDate(inst);
  SysVorstUpDate(inst);
  SysCamModulesUpDate(inst);
  SysSwq2UpDate(inst);
  SysLagereglerUpDate(inst);
  SysLiwBildungUpDate(0);
  SysLiwBildungUpDate(1);
}

}  // namespace ctlfw
