// The parameter set of the default board: the racing motor of the plant on
// its encoder, the power unit's limits, the gains of the control cascade and
// the operation modes. drive-sim writes it through the DataBase when the
// board is factory-new; values are in the parameters' internal units.
#pragma once
#include <cstdint>
#include <span>

#include "sim/plant/plant.h"

namespace sim {

struct DefaultParam {
  std::uint32_t id;  // S-0-n is n, P-0-n is 32768 + n
  std::int64_t value;
  const char* what;
};

std::span<const DefaultParam> BoardDefaultParameters();
// The value of one identifier in the set (0 when it is not in it).
std::int64_t BoardDefault(std::uint32_t id);

// The induction motor of the board's second plant: ten poles, 0.85 mH main
// and 0.04 mH leakage inductances, 12 mOhm stator and 8 mOhm rotor
// resistance, 90 A magnetising and 200 A rated current, 98 N m at 5000 rpm.
InductionParams InductionMotor();
constexpr double kInductionRatedNm = 98.0;
// Its data in the drive's units, written over the default set (without an
// encoder: ID 32953 = 0x50).
std::span<const DefaultParam> InductionMotorParameters();

// What the runner (drive-sim) adds to the set on a factory-new board: the
// operation modes of a bus master's cyclic setpoints beside the set's own
// (mode 1, P-0-0033, is position from the cyclic bus already): mode 3
// (P-0-0035) speed from the cyclic bus through the speed ramp, mode 4
// (P-0-0036) torque from the cyclic bus; S-0-0036 = 0, as the drive comes on
// in mode 0 (speed from that parameter) before a master's mode takes over;
// the ramps P-0-0012/0013 about 2000
// rpm/s (2.5 s to the rated 5000 rpm), so a speed step is not taken at the
// torque limit (which overshoots by a third). On a CoE drive modes 1-3 are
// the CiA 402 profile's (P-0-0033..35 as its state machine keeps them:
// position, speed through the ramp, torque, all from the cyclic bus).
std::span<const DefaultParam> RunnerParameters(bool coe);

// The supply-unit board's machine (sim/parts/supply_unit.h) in the drive's
// units, written over the default set: two poles, rated 3000 rpm, mode 0x40
// with the supply unit and its maximum-power tracker, the DC-link voltage
// controller, the link's monitoring from 200 V (the source's maximum power
// lies at half its open-circuit voltage).
std::span<const DefaultParam> SupplyUnitParameters();

// Operation modes of the set: speed (row 0, P-0-0032), position (row 1,
// fine interpolation and velocity feed-forward) and torque (row 2),
// setpoints from the bus.
constexpr std::uint32_t kModeSpeed = 0x00000003, kModePosition = 0x003C0604, kModeTorque = 0x00000002;
// Speed (through the speed ramp) and torque from the cyclic bus ('C').
constexpr std::uint32_t kModeSpeedCyclic = 0x00430043, kModeTorqueCyclic = 0x00430002;
// The rows the command server switches to: torque (7) and speed (9) from
// internal setpoints ('H'), position from the interpolator's ring (8, 'D')
// with fine interpolation and velocity feed-forward.
constexpr std::uint32_t kModeTorqueInternal = 0x00480002, kModeInterpolated = 0x00440604,
                        kModeSpeedInternal = 0x00480003;

}  // namespace sim
