// DC-link voltage: display value for the link and the voltage-adaption
// factor of the current loop.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct DcVoltChkItem {
  UNS16 uwState;
  UNS32 ulAdpNorm;  // adaption numerator: nominal voltage x 4096
};

extern DcVoltChkItem DcVoltChk;

void DcVoltPreInit();
// The numerator from the power unit's DC-voltage reference (element 21 of
// its data list, halved).
void DcVoltInit();
// One 1 ms step: u is the DC-link channel of the converter; returns the
// display value (u / 10) for the status block.
UNS16 DcVoltageStep(SGN16 u);
// The 1 ms slice's step: the DC-link channel of the analog inputs, and its
// display value into the first status service block for sysfw.
void DcVoltage();

}  // namespace ctlfw
