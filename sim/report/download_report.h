// The firmware download's part of the board report: the last download
// (carrier, files, result and where it failed, time per target) and what
// the Service module's download jobs did; the serial flash's and the FPGA
// flash's ids, protection and operations.
#pragma once
#include "sim/util/json.h"

namespace sim {

class Board;
void ReportDownload(const Board& b, Json& j);

}  // namespace sim
