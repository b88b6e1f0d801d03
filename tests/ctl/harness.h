// Test harness: the 62.5 us control system (SysMst with its current
// controllers) stepped against the plant. The system's inputs are wired to
// harness variables and its constant records hold values chosen here, in the
// units the frame uses:
//   current: 16384 = kIRef amperes (dq amplitude),
//   voltage: 32768 = kUNom volts of phase amplitude at the nominal link,
//   angle:   65536 = one turn, encoder = mechanical angle.
// The compare values computed in one step act in the next half period.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ControlMod/src/SysMst.h"
#include "sim/plant/plant.h"
#include "sim/trace/csv.h"

namespace harness {

constexpr double kIRef = 400.0;  // A per 16384
constexpr double kUNom = 600.0;  // V per 32768 at the nominal link
constexpr double kTs = 62.5e-6;  // s per step
// Phase current to the SGN16 unit the Clarke transform expects (it scales by 1.5).
constexpr double kPhaseUnit = 16384.0 / (1.5 * kIRef);

// Integer gains of the PI controllers for a crossover of wc rad/s on L, R.
struct PiGains {
  UNS16 kp, ki;
};
PiGains CurrentGains(double l, double r, double wc);
// Back-EMF feed-forward gain for a magnet flux (Vs).
double EmkGain(double flux);

enum class Mode { Sync, SyncFieldWeakening, Uf };

struct Options {
  Mode mode = Mode::Sync;
  sim::PlantParams plant = sim::RacingMotorDefaults();
  double udc = 600.0;
  double wc = 5000.0;  // current-loop crossover, rad/s
};

class Harness {
 public:
  explicit Harness(const Options& o);
  ~Harness();

  // Pulse enable: the current controller in place of the zero-voltage module
  // and the power stage's outputs on.
  void Enable();
  void Disable();
  void Step();
  void Run(double seconds);

  void SetIq(double amps) { msoll = static_cast<SGN16>(amps / kIRef * 16384.0); }
  void SetSpeedCommand(SGN32 n) { dzSollRampe = n; }

  double Id() const { return ctlfw::SysMst[0].Out.IdIst * kIRef / 16384.0; }
  double Iq() const { return ctlfw::SysMst[0].Out.IqIst * kIRef / 16384.0; }
  double VoltageMagnitude() const;  // controller output |U| in voltage units
  double VoltageLimit() const { return ctlfw::ISysMst_0.ModZkAdp.Out.Umax; }

  sim::Plant plant;
  sim::SignalRegistry signals;
  double time = 0.0;

  // Harness variables the system inputs point at.
  SGN16 iu = 0, iv = 0, iw = 0;
  SGN16 iuAdc = 0, ivAdc = 0, iwAdc = 0;
  UNS16 kwinkel = 0;
  SGN16 msoll = 0;
  SGN16 mbegp = 16384, mbegn = -16384;
  SGN16 fluxRef = 0;
  SGN32 nist = 0, dzSoll = 0, dzSollRampe = 0;
  UNS16 rampStat = 1;
  UNS32 schalter = 0;

  // Writes every step's signals to path (the drive-sim CSV format).
  void RecordCsv(const std::string& path, const std::string& list);

 private:
  void Sample();
  std::array<UNS16, 3> m_ccr{5250, 5250, 5250};
  std::unique_ptr<sim::CsvWriter> m_csv;
};

}  // namespace harness
