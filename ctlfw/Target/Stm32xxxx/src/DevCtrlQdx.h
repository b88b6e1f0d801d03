// Operation modes, ready graph and run-up: empty steps until they are built.
#pragma once
#include "common/types.h"

namespace ctlfw {

void InitBa();
void AwmMain();
void RGraph();
void SystemHochlauf();

// The mode manager's mailbox: 1 busy, 0 done, 0xFFFF failed.
UNS16 DrvAwm(UNS16 uw_user, UNS16 uw_job, UNS16 uw_banr, UNS16 uw_art);

}  // namespace ctlfw
