// The move a bus master runs on the drive (drive-sim --move), one language
// for every road: "enable@5 speed=1000@5.5 pos=+5rev@7 stop@9".
//
//   enable@S          switch the drive on (the road's enable sequence)
//   speed=RPM@S       turn at RPM (cyclic speed setpoints; :pv the drive's
//                     profile velocity mode on CoE)
//   pos=REV@S         move to REV revolutions from the position at the
//                     enable, pos=+REV / -REV from the last position target
//                     (cyclic position setpoints along the master's own
//                     trapezoid; :pp the drive's profile position mode on CoE)
//   torque=PCT%@S     cyclic torque setpoint in percent of the rated torque
//   stop@S            switch the drive off
//
// Times are virtual seconds from power-on, in order, or @+S: S seconds after
// the step before reached its target (the drive enabled, the speed within
// its window, the position in its window, the drive off). A step whose road
// is not ready yet (the bus not in Op, the drive not yet enabled) waits for
// it.
// ParseMoves turns the text into a MovePlan, which any rig may consume: a
// MoveRunner follows it cycle by cycle from the actual values the road's
// inputs carry and gives the setpoints and the enable its outputs should
// carry, and keeps the timeline of what the drive did (Op, enabled, each
// target reached, the errors at the end).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/util/json.h"

namespace sim {

struct MoveStep {
  enum class Kind { Enable, Speed, Position, Torque, Stop };
  Kind kind = Kind::Enable;
  double value = 0;            // rpm, revolutions, percent of the rated torque
  bool relative = false;       // pos=+REV / -REV
  bool profile = false;        // :pv / :pp, the drive's own profile
  double at = 0;               // virtual seconds from power-on
  bool afterPrevious = false;  // @+S: at S seconds after the step before reached its target
  std::string text;            // the step as written
};
using MovePlan = std::vector<MoveStep>;

// The steps of a --move text; nullopt with the reason in *why.
std::optional<MovePlan> ParseMoves(const std::string& text, std::string* why);

// The operation a step asks of the drive.
enum class MoveMode { Speed, Position, Torque };

// What the drive's inputs show, each cycle.
struct MoveActual {
  bool op = false;        // the bus is in its operational state
  bool enabled = false;   // the drive is on
  bool modeReady = true;  // it runs the operation mode asked for and follows the setpoints
  double speedRpm = 0, positionRev = 0, torquePct = 0;
  bool targetReached = false;  // profile position: the drive's own target-reached bit
};

// What the master's outputs carry, each cycle.
struct MoveCommand {
  bool enable = false;
  MoveMode mode = MoveMode::Position;
  bool profile = false;
  double speedRpm = 0;     // speed setpoint
  double positionRev = 0;  // cyclic: this cycle's point of the trapezoid; profile: the target
  double torquePct = 0;
  std::uint32_t newTarget = 0;  // counts the profile position targets (a new one sets the set-point bit)
};

class MoveRunner {
 public:
  // The trapezoid of the cyclic position steps and the windows of "reached".
  struct Settings {
    double maxRpm = 600, accelRpmPerS = 3000;
    double speedWindowRpm = 10;
    double incrementsPerRev = 65536, positionWindowIncrements = 100;
  };
  explicit MoveRunner(MovePlan plan);
  MoveRunner(MovePlan plan, const Settings& s);
  Settings settings;
  // The road's name for the timeline ("EtherCAT SoE", ...).
  std::string road;

  // One bus cycle at virtual second t.
  MoveCommand Cycle(double t, const MoveActual& a);
  const MovePlan& plan() const { return m_plan; }
  bool Done() const;  // every step started and the last one settled

  // The timeline as JSON ("timeline" of the report) and as a few lines of text.
  void Report(Json& j) const;
  std::string Text() const;

 private:
  struct StepLog {
    double startS = -1, reachedS = -1, endS = -1;
    double endError = 0;  // rpm, revolutions or percent at the step's end
    bool ended = false;
  };
  void Begin(std::size_t i, double t, const MoveActual& a);
  void End(double t, const MoveActual& a);
  double PositionError(const MoveActual& a) const { return a.positionRev - m_posTarget; }
  MovePlan m_plan;
  std::vector<StepLog> m_log;
  std::size_t m_next = 0;        // the next step to start
  std::ptrdiff_t m_cur = -1;     // the step in force (-1 none)
  std::ptrdiff_t m_motion = -1;  // the motion step in force
  MoveCommand m_cmd;
  bool m_enabledOnce = false, m_wasEnabled = false;
  double m_opS = -1, m_enabledS = -1, m_disabledS = -1, m_lastT = 0;
  double m_origin = 0;  // the position at the enable
  // The trapezoid of a cyclic position step: from, to, its start time.
  double m_posFrom = 0, m_posTarget = 0, m_posStartS = 0;
  MoveActual m_last;
};

}  // namespace sim
