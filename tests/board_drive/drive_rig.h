// The whole board with the control chain closed on the plant, as the
// drive's board tests and the control-chain bench use it. The board's
// default parameter set goes into ctlfw, the master's side of the link is
// set as a bus master would use it (mode, setpoints every cycle, limits and
// gains in the service block), the drive is started with CMD_SYS_START and
// enabled with CMD_RF.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/SpiLink.h"
#include "sim/board/board.h"
#include "sim/rigs/default_params.h"

namespace board_drive {

// Units of the drive: speed 0.0001 rpm, position increments (65536 per
// turn), current 16384 = 400 A.
constexpr double kRpmUnit = 1e-4;
constexpr double kAmpsPerUnit = 400.0 / 16384.0;
constexpr double kNominalRpm = 5000.0;

class DriveRig {
 public:
  ~DriveRig();
  // Powers the board, waits for the link and sysfw's start-up, puts the
  // default parameters (plus overrides) into ctlfw, runs the drive
  // initialisation through CMD_SYS_START. False when a step did not come.
  bool Boot(const std::function<void()>& overrides = {});
  // Mode row of P-0-0032.. (0 speed, 1 position, 2 torque) in force at the enable.
  void SelectMode(UNS16 row);
  bool Enable();
  // CMD_RF raised without waiting for the drive (a run-up that takes its time).
  void RequestEnable();
  bool Disable();
  // Position setpoints through sysfw's setpoint generator (CMD_SWG).
  void UseSetpointGenerator();
  // The commutation found before is forgotten: the next enable finds it anew.
  void ForgetCommutation();
  // Setpoints as the master sends them every cycle (0.0001 rpm, increments).
  void SetSpeed(SGN32 n);
  void SetPosition(SGN32 x);
  // Limits and gains of the second service block (S-0-0091/92, S-0-0082/83, S-0-0100/101).
  void SetServiceBlock(SGN32 nPos, SGN32 nNeg, SGN16 tPos, SGN16 tNeg, UNS16 kp, UNS16 tn);
  void Run(double seconds) { board->RunFor(sim::Ns(static_cast<std::int64_t>(seconds * 1e9))); }
  double PlantRpm() const;

  // The board Boot builds.
  sim::BoardConfig config;
  // Rows the download brings beside the default set (before the overrides).
  std::vector<sim::DefaultParam> extraRows;
  // How long the start sequence may take (a factory-new board that takes
  // an encoder memory waits for the parameter EEPROM's first load).
  sim::Time startTimeout = sim::Seconds(3);
  // How long the drive initialisation of the rig's set may take (an SSI
  // encoder is read only 2 s after its set-up).
  sim::Time initTimeout = sim::Ms(200);
  std::unique_ptr<sim::Board> board;
  SGN32 speedSetpoint = 0;
  SGN32 positionSetpoint = 0;
};

// Stores a value of the default set in ctlfw's record (the parameter path's
// job once it is built).
void StoreInCtlfw(std::uint32_t id, std::int64_t value);

}  // namespace board_drive
