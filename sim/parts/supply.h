// The car's high-voltage supply as the drive sees it: on a switch-on the
// traction battery is connected to the DC link through the precharge
// resistor; once the link has charged to closeFraction of the battery the
// main contactor bridges the resistor. Switched off, battery and contactor
// open and the link discharges through its discharge resistor. A link that
// does not charge within maxPrecharge (a short, a failed resistor) is cut
// off again, as the car's battery management does.
#pragma once
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/util/json.h"

namespace sim {

class Plant;

class TractionSupply {
 public:
  enum class State { Off, Precharging, On, PrechargeFailed };
  struct Params {
    double closeFraction = 0.95;
    Time maxPrecharge = Seconds(2);
    Time checkEvery = Ms(1);
  };
  TractionSupply(Scheduler& sched, Plant& plant);
  TractionSupply(Scheduler& sched, Plant& plant, const Params& p);

  // At `at` (not before now): switched on (precharge, then the contactor) or off.
  void SwitchOn(Time at);
  void SwitchOff(Time at);
  State GetState() const { return m_state; }
  bool ContactorClosed() const { return m_state == State::On; }
  // The instants of the last switch-on and of the contactor's closing after it.
  Time SwitchedOnAt() const { return m_onAt; }
  Time ContactorClosedAt() const { return m_closedAt; }
  void Report(Json& j) const;

 private:
  void On();
  void Off();
  void Check();
  Scheduler& m_sched;
  Plant& m_plant;
  Params m_p;
  State m_state = State::Off;
  Time m_onAt = 0, m_closedAt = 0;
  Scheduler::EventId m_check = 0;
};

}  // namespace sim
