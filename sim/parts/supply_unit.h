// The supply-unit board: the drive runs a two-pole synchronous machine
// that a dynamometer holds near minus its rated speed, and on the DC link
// sits a source with an open-circuit voltage and an internal resistance
// (contactor closed): it delivers U (Uoc - U) / Ri at link voltage U, a
// single maximum Uoc^2 / (4 Ri) at U = Uoc / 2. The drive's machine takes
// what the source gives and the dynamometer takes it off the shaft.
#pragma once
#include "sim/plant/plant.h"

namespace sim {

struct SupplySource {
  double openCircuit = 500.0;  // V
  double resistance = 2.0;     // ohm
  double Power(double u) const { return u * (openCircuit - u) / resistance; }
  double MaxPowerVoltage() const { return openCircuit / 2; }
  double MaxPower() const { return Power(MaxPowerVoltage()); }
};

// The machine: two poles, 0.382 Vs (120 V phase peak at 3000 rpm), the
// default motor's winding; rated 3000 rpm.
constexpr double kSupplyRatedRpm = 3000.0;
PlantParams SupplyUnitPlant(const SupplySource& source = {});

// The machine held at minus its rated speed times `fraction`.
void HoldSupplyMachine(Plant& plant, double fraction = 1.0);
// The source's open-circuit voltage stepped while running.
void SetSourceOpenCircuit(Plant& plant, double volts);

}  // namespace sim
