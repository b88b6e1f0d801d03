#include "sim/rigs/default_params.h"

namespace sim {

namespace {

constexpr std::uint32_t P(std::uint32_t n) { return 32768 + n; }

// Motor: 20 poles, 0.0542 Vs, 18 mOhm, 180 uH, 150 A rated of 340 A peak,
// 122 Nm rated at 5000 rpm (sim::RacingMotorDefaults). Current loop for a
// crossover of 5000 rad/s, speed loop for about 100 rad/s on 0.0383 kg m2,
// position loop Kv 20/s. The load model's data start away from the plant's
// mechanics (friction 0, inertia 0.03 kg m2) for the identification to find.
constexpr DefaultParam kSet[] = {
    {2, 1000, "link cycle, us"},
    {38, 60000000, "speed limit +6000 rpm"},
    {39, -60000000, "speed limit -6000 rpm"},
    {57, 100, "in-position window, increments"},
    {82, 2200, "torque limit +220 %"},
    {83, -2200, "torque limit -220 %"},
    {100, 88, "speed-controller Kp"},
    {101, 400, "speed-controller Tn 40 ms"},
    {104, 1200, "position-loop Kv"},
    {109, 34000, "motor peak current 340 A"},
    {110, 40000, "inverter peak current 400 A"},
    {111, 15000, "motor rated current 150 A"},
    {112, 20000, "inverter rated current 200 A"},
    {113, 60000000, "maximum speed 6000 rpm"},
    {116, 65536, "motor encoder: increments per revolution"},
    {117, 65536, "external encoder: increments per revolution"},
    {124, 100000, "standstill window 10 rpm"},
    {157, 100000, "speed window 10 rpm"},
    {159, 10000000, "excessive following distance"},
    {296, 100, "velocity feed-forward 100 %"},
    {348, 100, "acceleration feed-forward"},
    {P(0), 400, "motor voltage"},
    {P(3), 1220, "rated torque 122 Nm"},
    {P(4), 50000000, "rated speed 5000 rpm"},
    {P(5), 0x04010001, "service bits: encoder monitoring, voltage feed-forward, phase order"},
    {P(6), 100, "rotor time constant (no meaning for the synchronous motor, in range)"},
    {P(7), 20, "pole number"},
    {P(32), kModeSpeed, "mode 0: speed control from the bus"},
    {P(33), kModePosition, "mode 1: position control from the bus"},
    {P(34), kModeTorque, "mode 2: torque control from the bus"},
    {P(39), kModeTorqueInternal, "mode 7: torque control from an internal setpoint (command server)"},
    {P(40), kModeInterpolated, "mode 8: position from the interpolator's ring (command server)"},
    {P(41), kModeSpeedInternal, "mode 9: speed control from an internal setpoint (command server)"},
    {P(185), 0x0013, "encoder type: synchronous motor, resolver"},
    {P(381), 34000, "saturation current 340 A"},
    {P(382), 0, "braking torque when the estimate takes over from the encoder: none, the motor keeps turning"},
    {P(383), 300, "largest angle between encoder and estimate, 30 degrees electrical"},
    {P(1277), 124, "d inductance of the decoupling feed-forward"},
    {P(1278), 127, "q inductance of the decoupling feed-forward"},
    {P(1280), 8, "PWM frequency 8 kHz"},
    {P(1301), 10000, "sensorless starting current 100 A"},
    {P(1282), 8, "current controller Tn q"},
    {P(1284), 8, "current controller Tn d"},
    {P(1383), 1046, "current controller Kp q"},
    {P(1398), 2, "motor temperature: no sensor"},
    {P(1384), 1046, "current controller Kp d"},
    {P(1414), 65535, "largest position increment per cycle"},
    {P(1456), 300000, "inertia of the load model 0.03 kg m2, below the plant's: identification corrects it"},
    {P(1457), 0x0008, "load model: acceleration torque from the position command"},
    {P(1465), 127, "stator resistance 18 mOhm in the sensorless observer's unit"},
    {P(1466), 695, "voltage constant Ke"},
    {P(1467), 1186, "voltage limit of the current loop"},
};

// The drive comes on in mode 0 (speed from S-0-0036) before a bus master's
// mode takes over: at the catalogue's 1000 rpm it would jump there at the
// torque limit, so the set holds it at 0 (--drive writes its own speed).
constexpr DefaultParam kRunner[] = {
    {36, 0, "speed command 0: mode 0 stands still"},
    {P(35), kModeSpeedCyclic, "mode 3: speed from the cyclic bus through the ramp"},
    {P(36), kModeTorqueCyclic, "mode 4: torque from the cyclic bus"},
    {P(12), 25000, "ramp up, about 2000 rpm/s"},
    {P(13), 25000, "ramp down, about 2000 rpm/s"},
};
constexpr DefaultParam kRunnerCoe[] = {
    {36, 0, "speed command 0: mode 0 stands still"},
    {P(33), 0x00430C04, "mode 1: position from the cyclic bus (CiA 402 csp)"},
    {P(34), kModeSpeedCyclic, "mode 2: speed from the cyclic bus through the ramp (CiA 402 csv, pv)"},
    {P(35), kModeTorqueCyclic, "mode 3: torque from the cyclic bus (CiA 402 cst)"},
    {P(1496), 2200, "maximum torque 0x6072 at the set's limit, 220 % (0 holds the torque at 0)"},
    {P(12), 25000, "ramp up, about 2000 rpm/s"},
    {P(13), 25000, "ramp down, about 2000 rpm/s"},
};

// The induction motor's data in the units the sensorless observer's
// constants give them with this board's voltage unit (16384 = 250 V):
// stator resistance in 0.1414 mOhm, rotor resistance in 14.14 uOhm,
// inductances in 14.14 nH, the rotor time constant in 0.1 ms, currents in
// 0.01 A. The voltage feed-forward stays off: its inductance unit is a
// thousand times the observer's.
constexpr DefaultParam kInduction[] = {
    {111, 20000, "motor rated current 200 A"},
    {392, 2000, "speed feedback averaged over 2 ms"},
    {P(0), 263, "motor voltage"},
    {P(1), 9000, "magnetising current 90 A"},
    {P(2), 9000, "magnetising current above base speed 90 A"},
    {P(3), 980, "rated torque 98 Nm"},
    {P(5), 0x00010000, "service bits: phase order, no voltage feed-forward"},
    {P(6), 1113, "rotor time constant 111.3 ms"},
    {P(7), 10, "pole number"},
    {P(185), 0x0050, "encoder type: induction motor without encoder"},
    {P(1383), 454, "current controller Kp q (leakage inductance 78 uH)"},
    {P(1384), 454, "current controller Kp d"},
    {P(1417), 566, "rotor resistance 8 mOhm"},
    {P(1418), 62933, "stator inductance 0.89 mH"},
    {P(1419), 62933, "rotor inductance 0.89 mH"},
    {P(1420), 60104, "main inductance 0.85 mH"},
    {P(1465), 85, "stator resistance 12 mOhm"},
};

// The link's own set value P-0-0532 (ID 33300) is not stored by the
// database, which passes its writes on to ctlfw and loses it at a power
// cycle: the tracker sets it.
constexpr DefaultParam kSupplyUnit[] = {
    {392, 2000, "speed feedback averaged over 2 ms"},
    {P(4), 30000000, "rated speed 3000 rpm"},
    {P(7), 2, "pole number"},
    {P(69), 2000, "DC-link monitoring from 200 V"},
    {P(185), 0x0040, "synchronous machine without encoder"},
    {P(381), 34000, "saturation current 340 A"},
    {P(1380), 82, "DC-link voltage controller: about 1 A per V"},
    {P(1381), 100, "and 10 ms"},
    {P(1421), 0x0018, "sensorless bits: supply unit, tracker"},
    {P(1465), 127, "stator resistance"},
    {P(1466), 490, "voltage constant Ke"},
};

}  // namespace

std::span<const DefaultParam> BoardDefaultParameters() { return kSet; }

std::span<const DefaultParam> SupplyUnitParameters() { return kSupplyUnit; }

std::span<const DefaultParam> RunnerParameters(bool coe) {
  if (coe) return kRunnerCoe;
  return kRunner;
}

InductionParams InductionMotor() { return {0.012, 0.008, 0.85e-3, 0.04e-3, 0.04e-3, 5, 0.0}; }

std::span<const DefaultParam> InductionMotorParameters() { return kInduction; }

std::int64_t BoardDefault(std::uint32_t id) {
  for (const DefaultParam& p : kSet)
    if (p.id == id) return p.value;
  return 0;
}

}  // namespace sim
