// The power stage's and the motor's heat: per switch position (IGBT and its
// diode in one package, six of them) the conduction loss of the share of
// the half period it carries the phase current and the switching loss of
// the IGBT that commutates it, each into a junction node and a case node
// (Foster chain) above the heat sink; the heat sink between the six losses
// and the coolant; the winding between the copper losses and the coolant.
// Stepped with the plant's half periods; the temperatures in degC.
#pragma once
#include <array>

namespace sim {

class Plant;

struct ThermalParams {
  double v0 = 1.0;      // V, forward threshold of IGBT and diode
  double ron = 0.002;   // ohm, on-resistance
  double esw = 3.0e-8;  // J per A and V: turn-on plus turn-off energy of one switching period
  // Junction node, case node and the direct term of one device (K/W, s).
  double rJunction = 0.1, tauJunction = 0.051;
  double rCase = 0.05, tauCase = 2.0;
  double rDirect = 0.02;
  double rHeatSink = 0.02, cHeatSink = 1500.0;  // K/W to the coolant, J/K
  double rWinding = 0.05, cWinding = 4000.0;    // K/W to the coolant, J/K
};

class ThermalModel {
 public:
  explicit ThermalModel(const ThermalParams& p = {}) : m_p(p) {}
  // The coolant's temperature; the model starts (and a reset puts it) at it.
  void SetCoolant(double degC) {
    m_coolant = degC;
    m_still = false;
  }
  double Coolant() const { return m_coolant; }
  void Reset();
  // One half period of the plant just integrated.
  void Step(const Plant& plant);
  // Device 2k is phase k's upper switch, 2k + 1 its lower one.
  double Junction(int device) const;
  double HottestJunction() const;
  double Loss(int device) const { return m_loss[device]; }
  double HeatSink() const { return m_heatSink; }
  double Winding() const { return m_winding; }
  // The winding put at a temperature (its time constant is minutes).
  void SetWinding(double degC) {
    m_winding = degC;
    m_still = false;
  }
  const ThermalParams& Params() const { return m_p; }
  // Whether the last step had no loss and left every temperature as it
  // found them: a further step from the same plant outputs does the same.
  bool Still() const { return m_still; }

 private:
  ThermalParams m_p;
  double m_coolant = 25.0, m_heatSink = 25.0, m_winding = 25.0;
  std::array<double, 6> m_loss{}, m_nodeJ{}, m_nodeC{};
  // The step factors for the step length they were taken for (the nodes',
  // the switching frequency, the heat sink's and the winding's step over
  // their capacities).
  double m_factorsDt = -1.0, m_aJ = 0.0, m_aC = 0.0, m_fsw = 0.0, m_dtHeatSink = 0.0, m_dtWinding = 0.0;
  // Whether the last step had no loss and left every temperature as it found
  // them (with the motor's resistance m_stillRs).
  bool m_still = false;
  double m_stillRs = 0.0;
};

}  // namespace sim
