// The power stage and motor the drive controls: a three-phase inverter
// averaged per PWM half period (dead time with its current-sign voltage
// error, main-output enable and the PE2 gate), a DC link (source with
// internal resistance, capacitor, precharge resistor and main contactor), a
// permanent-magnet synchronous motor in dq or an induction motor, the
// mechanics and three current sensors with gain and offset.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

namespace sim {

struct PmsmParams {
  double rs = 0.018;     // ohm
  double ld = 175e-6;    // H
  double lq = 180e-6;    // H
  double flux = 0.0542;  // Vs, permanent-magnet flux linkage (peak, per phase)
  int polePairs = 10;
};

struct InductionParams {
  double rs = 0.012;     // ohm
  double rr = 0.010;     // ohm, referred to the stator
  double lm = 5.0e-3;    // H
  double lls = 0.15e-3;  // H, stator leakage
  double llr = 0.15e-3;  // H, rotor leakage
  int polePairs = 2;
  // Vs: a small flux fixed to the rotor (its iron's remanence), which the
  // stator sees as a weak magnet turning with the rotor.
  double remanence = 0.0;
};

struct MechParams {
  double inertia = 0.0383;  // kg m^2 (motor rotor and the reduced drive train)
  double viscous = 0.002;   // Nm s/rad
  double coulomb = 0.3;     // Nm
};

struct DcLinkParams {
  double sourceVoltage = 600.0;       // V, traction battery
  double sourceResistance = 0.10;     // ohm
  double capacitance = 300e-6;        // F
  double prechargeResistance = 500;   // ohm, bridged by the main contactor
  double dischargeResistance = 2000;  // ohm, across the link once the supply is off
};

struct InverterParams {
  std::uint32_t arr = 10500;   // TIM1 auto-reload: one up-down period is 2 * arr timer clocks
  double timerClock = 168e6;   // Hz
  double deadTime = 1.667e-6;  // s
};

struct CurrentSensorParams {
  double gain = 5.12;    // ADC counts per ampere (+-400 A over the 12-bit range)
  double offset = 2048;  // counts at zero current
};

enum class MotorKind { Pmsm, Induction };

struct PlantParams {
  MotorKind kind = MotorKind::Pmsm;
  PmsmParams pmsm;
  InductionParams im;
  MechParams mech;
  DcLinkParams dc;
  InverterParams inv;
  std::array<CurrentSensorParams, 3> sensors{};
  int subSteps = 16;  // integration steps per PWM half period
};

// The default board: a 600 V racing-car traction drive with an axial-flux
// permanent-magnet motor of 20 poles (about 240 Nm peak at 340 A).
PlantParams RacingMotorDefaults();

class Plant {
 public:
  explicit Plant(const PlantParams& p = RacingMotorDefaults());

  const PlantParams& Params() const { return m_p; }
  // Called before any input, part or state of the plant changes (the board
  // lets ADC conversions sampled before take their inputs first: they read
  // the plant's outputs after their sampling instants).
  std::function<void()> beforeChange;

  // Inputs.
  void SetCompare(std::uint32_t ccr1, std::uint32_t ccr2, std::uint32_t ccr3) {
    // The duties count only while the switches are gated: the gating's
    // change marks the plant changed, the compare values' does not.
    if (m_ccr[0] == ccr1 && m_ccr[1] == ccr2 && m_ccr[2] == ccr3) return;
    Settle();
    m_ccr = {ccr1, ccr2, ccr3};
  }
  void SetMainOutputEnable(bool on) {
    if (on == m_moe) return;
    Settle();
    m_changed = true;
    m_moe = on;
  }
  // The gate drivers enabled (the board derives it from PE2).
  void SetGate(bool enabled) {
    if (enabled == m_gate) return;
    Settle();
    m_changed = true;
    m_gate = enabled;
  }
  void SetContactor(bool closed) {
    Changing();
    m_contactor = closed;
  }
  // The traction battery connected (on) or cut off: the link then discharges
  // through its discharge resistor and the inverter's load.
  void SetSupply(bool on) {
    Changing();
    m_supply = on;
  }
  void SetLoadTorque(double nm) {
    Changing();
    m_load = nm;
  }
  // Holds the shaft at a speed (a dynamometer); a negative argument frees it.
  void HoldSpeed(bool hold, double omegaMech = 0.0);
  void SetDcVoltage(double v) {
    Changing();
    m_udc = v;
  }
  void SetRotorAngle(double thetaMech) {
    Changing();
    m_theta = thetaMech;
  }
  // The motor leads cut between inverter and motor: no phase current, no
  // torque, the legs unloaded.
  void SetLeadsOpen(bool open) {
    Changing();
    m_leadsOpen = open;
  }
  bool LeadsOpen() const { return m_leadsOpen; }
  // The shaft's mechanics (a test couples a load: inertia, friction, damping).
  MechParams& Mech() {
    Changing();
    return m_p.mech;
  }
  // The induction motor's data (a test warms its rotor: a resistance apart
  // from the drive's).
  InductionParams& Induction() {
    Changing();
    return m_p.im;
  }
  // The DC link's source and passive parts (a test steps the source).
  DcLinkParams& DcLink() {
    Changing();
    return m_p.dc;
  }
  // The current sensors' offsets and gains (counts at zero current, counts per ampere).
  CurrentSensorParams& Sensor(int k) {
    Changing();
    return m_p.sensors[k];
  }

  // Advances one PWM half period (62.5 us at 8 kHz).
  void StepHalfPeriod();
  // Whether the last half period found the plant at rest with nothing
  // changed since the one before: it left every output as it was.
  bool RestedUnchanged() const { return m_restedUnchanged; }
  // Whether the next half period will: it then changes no output (the DC
  // current aside, which it takes again from the rest's) and settles nothing
  // first.
  bool WillRestUnchanged() const { return !m_changed && m_rest.valid && !Gating(); }
  double HalfPeriod() const { return m_f.th; }

  // Outputs.
  double PhaseCurrent(int k) const { return m_iabc[k]; }
  std::uint16_t SensorCounts(int k) const;
  double Udc() const { return m_udc; }
  double OmegaMech() const { return m_omega; }
  double ThetaMech() const { return m_theta; }
  double ThetaElec() const;
  double Torque() const { return m_torque; }
  double DcCurrent() const { return m_idc; }
  // Rotor-frame currents of the synchronous motor (d on the magnet axis).
  double Id() const { return m_x[0]; }
  double Iq() const { return m_x[1]; }
  // Rotor flux magnitude of the induction motor, and its angle in the
  // stator frame (rad, electrical).
  double RotorFlux() const;
  double RotorFluxAngle() const;
  // Phase-to-midpoint leg voltages applied in the last half period.
  double LegVoltage(int k) const { return m_vleg[k]; }
  bool Gating() const { return m_moe && m_gate; }

 private:
  void Settle() {
    if (beforeChange) beforeChange();
  }
  void Changing() {
    Settle();
    m_changed = true;
  }
  struct Deriv {
    std::array<double, 4> dx;
    double torque;
  };
  // What one sub-step's four stages share: the stator voltage in the stator
  // frame and the electrical speed.
  struct Stage {
    double va, vb, we, weLq;
  };
  // The motor's derived constants, taken at the start of a half period (a
  // test may change the data between half periods).
  struct Derived {
    double torqueK;  // 1.5 x pole pairs
    double dL;       // ld - lq
    double lr, sigmaLs, tr, lmOverTr, lmOverLr, fluxTorqueK;
  };
  // What stays over the sub-steps of a half period.
  struct HalfStep {
    double h;                     // sub-step
    std::array<double, 3> duty;   // of each leg
    double r, source, linkDecay;  // the link's source resistance, voltage and decay over h
    bool gating;
  };
  // cos and sin of a stage's electrical angle (the induction motor needs
  // them only with remanence).
  struct CosSinPair {
    double c, s;
  };
  // The motor's parts for the synchronous motor (kPmsm) or the induction motor.
  template <bool kPmsm>
  Deriv Electrical(const std::array<double, 4>& x, const Stage& st, const CosSinPair& cs) const;
  template <bool kPmsm>
  void PhaseCurrentsFromState();
  // The half period's sub-steps from s on, energyIdc the sum of the DC
  // currents of those before; returns the sum of all their DC currents.
  template <bool kPmsm>
  double SubSteps(const HalfStep& in, int s, double energyIdc);
  void StepMechanics(double h);
  // The synchronous motor's sub-steps from s on while the switches are
  // gated, the leads joined and the shaft turning; adds their DC currents.
  void GatedTurning(const HalfStep& in, int& s, double& energyIdc);
  // After a sub-step that found the motor open at standstill: whether the
  // next ones leave everything but the link as it is.
  bool OpenAtRest(double h) const;
  // The state a sub-step starts from: the electrical state, the phase
  // currents, the link voltage, the shaft's speed and angle.
  std::array<double, 10> StateWords() const;
  bool StateIs(const std::array<double, 10>& s) const;
  // cos and sin of an electrical angle; the last angle's pair is kept, as the
  // stages of a sub-step and the next sub-step's phase currents meet the same
  // angles again.
  void CosSin(double th, double& c, double& s) const;
  // Whether the half period with these inputs starts in the rest the last
  // one ended in (a state its sub-step leaves as it finds it, with the same
  // inputs and data).
  bool InRest(const HalfStep& in) const;

  PlantParams m_p;
  Derived m_k{};
  // What the half period and the synchronous motor's gated sub-steps take
  // from the inverter's and the synchronous motor's data, which stay as
  // constructed (only the mechanics, the link and the induction motor's
  // data can be changed).
  struct Fixed {
    double th, h, td;    // the half period, the sub-step, the dead time per half period
    double half, sixth;  // h / 2, h / 6
    double invL[2];      // 1 / ld, 1 / lq
    double r[2], l[2];   // -rs / ld, -rs / lq; lq / ld, -(ld / lq)
    double fluxOverLq;   // flux / lq
    double torqueK, dL;  // 1.5 x pole pairs, ld - lq
    double torqueK6;     // torqueK / 6
    double halfAngle;    // the electrical angle over half a sub-step per rad/s of the shaft
  };
  Fixed m_f{};
  struct Trig {
    std::uint64_t arg = 0;  // the angle's bits (+0 to start with)
    double c = 1.0, s = 0.0;
  };
  mutable Trig m_trig;
  // The rest the last half period ended in: its state, inputs, data and
  // the DC current of each of its sub-steps.
  struct Rest {
    bool valid = false;
    std::array<double, 10> state{};
    HalfStep in{};
    PlantParams p{};
    bool leadsOpen = false, hold = false;
    double holdOmega = 0.0, load = 0.0;
    double idc = 0.0;
  };
  Rest m_rest;
  // Whether anything a sub-step reads (an input, the data or the state) may
  // have changed since the last half period ended, the compare values aside
  // (they count only while gated).
  bool m_changed = true;
  bool m_restedUnchanged = false;
  std::array<std::uint32_t, 3> m_ccr{5250, 5250, 5250};
  bool m_moe = false;
  bool m_gate = true;
  bool m_contactor = true;
  bool m_supply = true;
  bool m_hold = false;
  bool m_leadsOpen = false;
  bool m_countingUp = true;
  double m_holdOmega = 0.0;
  double m_load = 0.0;
  double m_udc = 0.0;
  double m_idc = 0.0;
  double m_omega = 0.0;
  double m_theta = 0.0;
  double m_torque = 0.0;
  // Pmsm: id, iq. Induction: i_alpha, i_beta, psi_r_alpha, psi_r_beta.
  std::array<double, 4> m_x{};
  std::array<double, 3> m_iabc{};
  std::array<double, 3> m_vleg{};
};

}  // namespace sim
