// Service-command statechart: empty step until built.
#pragma once
#include "common/types.h"

namespace ctlfw {

void SCmdDoStep();
void SCmdInit(UNS16 uwId32953, UNS16* puwId32959, UNS16* puwKomm, UNS16* puwKommOffset);

}  // namespace ctlfw
