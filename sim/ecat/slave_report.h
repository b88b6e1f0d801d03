// The slave's side of the EtherCAT bus for a report's "ecat" section: AL
// state and code, product code, transitions, mailboxes, S-0-0028/29, error
// requests, the SoE, CoE, FoE and EoE services, the slave controller's
// counters. It reads the firmware's own records, as a debugger would; the
// masters (sim/ecat/master_run.h, tools/ecat-master) never do.
#pragma once
#include "sim/util/json.h"

namespace sim {

class Board;

void EcatSlaveReport(Board& b, Json& j);

}  // namespace sim
