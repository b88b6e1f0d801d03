// Initialisation and parameter update of the control systems, in the fixed
// order: a system that steps another is wired before the one it steps.
#include "ControlMod/src/ModuleFunctions.h"

#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"

namespace ctlfw {

constinit UNS16 stInstanz = 0;

void InitControlModules() {
  const SGN16 inst = static_cast<SGN16>(stInstanz);
  SysMstInit(inst);
  SysStromreglerInit(inst);
  SysIReglerInit(inst);
}

void ResetControlModules() {
  const SGN16 inst = static_cast<SGN16>(stInstanz);
  SysMstUpDate(inst);
  SysStromreglerUpDate(inst);
  SysIReglerUpDate(inst);
}

}  // namespace ctlfw
