// Service-command statechart: empty step until built.
#pragma once
#include "common/types.h"

namespace ctlfw {

// The enable as the service commands see it: uwRfStatus 0 off, 1 enabled,
// 2 enabled for a service command; uwRfControl 2 asks the ready graph to
// enable for the service command only.
struct SCmdDataItem {
  UNS16 uwRfStatus;
  UNS16 uwRfControl;
};
extern SCmdDataItem SCmdData;

void SCmdDoStep();
void SCmdInit(UNS16 uwId32953, UNS16* puwId32959, UNS16* puwKomm, UNS16* puwKommOffset);

}  // namespace ctlfw
