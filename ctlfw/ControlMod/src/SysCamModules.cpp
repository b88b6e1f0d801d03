// SysCamModules: the position-command differencer of the cam functions.
#include "ControlMod/src/SysCamModules.h"

namespace ctlfw {

// Adds the change of the position command to the incoming difference and publishes the sum in
// SysCamModules. SysCamModulesInit copies the input pointers, so the links must be set before it
// runs. SysCamModulesUpDate clears the start flag, which makes the next step take the present
// command as its reference and start with a change of 0.
constinit _ASys_SysCamModules SysCamModules[1] = {};
constinit SysCamModulesItems ISysCamModules_0 = {
    {{&NullPtr.sl, &NullPtr.sl, &NullPtr.uw, &NullPtr.uw, &NullPtr.uw}, {}, {}}};
SysCamModulesItems* const ISysCamModules[1] = {&ISysCamModules_0};
constinit PF_MODSTEP pfSysCamModulesDoStep[1] = {SysCamModulesDoStep_0};

void SysCamModulesDoStep_0() {
  _AMod_PosCmdGeneration& m = ISysCamModules_0.ModPosCmdGeneration;
  const SGN32 v = *m.In.PosCmdVal;
  if ((*m.In.Schalter & 0x0080) != 0 || m.Loc.Startflag == 0 || (*m.In.Schalter2 & 0x4000) == 0) {
    m.Loc.Startflag = 1;
    m.Loc.PosCmdValOld = v;
  }
  if (*m.In.Pgt == 0) {
    // Unsigned arithmetic lets the command wrap: going from 2147483647 to -2147483648 counts as
    // +1.
    m.Out.LrDiff = static_cast<SGN32>(static_cast<UNS32>(v) - static_cast<UNS32>(m.Loc.PosCmdValOld) +
                                      static_cast<UNS32>(*m.In.LrDiff));
    // The reference moves on only while Pgt is 0, so the next such step covers the whole change
    // since the last one.
    m.Loc.PosCmdValOld = v;
  } else {
    m.Out.LrDiff = *m.In.LrDiff;
  }
  m.Out.Sak = 0;
  SysCamModules[0].Out.LrDiff = m.Out.LrDiff;
  SysCamModules[0].Out.Sak = 0;
}

void SysCamModulesInit(SGN16 Inst) {
  const auto& in = SysCamModules[Inst].In;
  ISysCamModules[Inst]->ModPosCmdGeneration.In = {in.LrDiff, in.PosCmdVal, in.Pgt, in.Schalter, in.Schalter2};
}

void SysCamModulesUpDate(SGN16 Inst) {
  auto& l = ISysCamModules[Inst]->ModPosCmdGeneration.Loc;
  l.Startflag = 0;
  l.PosCmdValOld = 0;
}

}  // namespace ctlfw
