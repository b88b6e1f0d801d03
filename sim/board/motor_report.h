// The motor's part of the board report: the plant's true electrical angle,
// speed and torque beside what ctlfw's commissioning functions found (the
// commutation, the check's line, the current offsets, the displays).
#pragma once
#include "sim/util/json.h"

namespace sim {

class Board;
void ReportMotor(const Board& b, Json& j);

}  // namespace sim
