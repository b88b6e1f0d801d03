// The motor's part of the board report: the plant's true electrical angle,
// speed and torque beside what ctlfw's commissioning functions found (the
// commutation, the check's line, the current offsets, the displays).
#pragma once
#include <array>

#include "sim/util/json.h"

namespace sim {

class Board;
void ReportMotor(const Board& b, Json& j);

// The estimates against the plant, sampled (every ms of the run) while they
// drive the motor: in closed loop (0x40, the supply unit) the synchronous
// observer's angle against the rotor's one and a half steps back (it reads
// the voltages of two steps ago) and its speed (the angle's advance over ten
// samples) against the rotor's; in mode 0x50 with the pulses on
// the induction observer's filtered speed against the rotor's. Worst and
// mean errors from the first sample on.
struct SensorlessWatch {
  int samples = 0;
  double firstS = 0, worstAngleDeg = 0, sumAngleDeg = 0, worstSpeedRpm = 0, sumSpeedRpm = 0;
  // The last samples (time, estimated mechanical and true electrical angle):
  // the speeds are compared over the span of kSpan of them (the estimated
  // angle jitters from step to step by a few degrees).
  static constexpr int kSpan = 10;
  struct Point {
    double s, est, truth;
  };
  std::array<Point, kSpan> last{};
  int inRow = 0;  // samples in a row while the estimate drives the motor
  void Sample(const Board& b);
  void Report(Json& j) const;
};

}  // namespace sim
