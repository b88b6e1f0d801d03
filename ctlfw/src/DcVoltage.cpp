// DC-link voltage: display value and adaption factor (nominal = 4096).
#include "src/DcVoltage.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit DcVoltChkItem DcVoltChk = {};

void DcVoltPreInit() { DcVoltChk.ulAdpNorm = 5660u * 4096u; }

void DcVoltInit() { DcVoltChk.ulAdpNorm = static_cast<UNS32>(PowerUnitWord(21) >> 1) * 4096u; }

UNS16 DcVoltageStep(SGN16 u) {
  stSysMst.uwDcVolt = static_cast<UNS16>(u);
  const UNS16 display = static_cast<UNS16>(SDiv32(u, 10));
  // A zero or negative reading divides by 1, so the factor saturates.
  const UNS32 den = u > 1 ? static_cast<UNS32>(u) : 1u;
  const UNS32 adp = UDiv32(DcVoltChk.ulAdpNorm, den);
  stSysMst.uwDcAdp = static_cast<UNS16>(adp > 32767 ? 32767 : (adp < 1 ? 1 : adp));
  return display;
}

void DcVoltage() { SC1_Stat.uwDcVoltage = DcVoltageStep(stAdWandler.swAdResult[AD_UDC]); }

}  // namespace ctlfw
