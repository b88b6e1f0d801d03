/*
 * Sets up the supply-unit board's plant from the default motor and steers its shaft speed and
 * source voltage.
 */
#include "sim/parts/supply_unit.h"

#include <cmath>

namespace sim {

PlantParams SupplyUnitPlant(const SupplySource& source) {
  PlantParams p = RacingMotorDefaults();
  p.pmsm.polePairs = 1;
  p.pmsm.flux = 0.382;
  p.dc.sourceVoltage = source.openCircuit;
  p.dc.sourceResistance = source.resistance;
  return p;
}

void HoldSupplyMachine(Plant& plant, double fraction) {
  // Rpm to mechanical rad/s: a fraction of 1 gives -3000 * 2 pi / 60, about -314.
  plant.HoldSpeed(true, -fraction * kSupplyRatedRpm * 2 * M_PI / 60.0);
}

void SetSourceOpenCircuit(Plant& plant, double volts) { plant.DcLink().sourceVoltage = volts; }

}  // namespace sim
