/*
 * Runs the precharge as a state machine on scheduler events: On connects the source and calls
 * Check, which re-arms itself until the link is charged or time runs out. At most one check is
 * pending, its id in m_check.
 */
#include "sim/parts/supply.h"

#include <algorithm>

#include "sim/plant/plant.h"

namespace sim {

TractionSupply::TractionSupply(Scheduler& sched, Plant& plant) : TractionSupply(sched, plant, Params{}) {}

TractionSupply::TractionSupply(Scheduler& sched, Plant& plant, const Params& p)
    : m_sched(sched), m_plant(plant), m_p(p) {
  m_plant.SetSupply(false);
  m_plant.SetContactor(false);
}

void TractionSupply::SwitchOn(Time at) {
  m_sched.At(std::max(at, m_sched.Now()), [this] { On(); });
}

void TractionSupply::SwitchOff(Time at) {
  m_sched.At(std::max(at, m_sched.Now()), [this] { Off(); });
}

void TractionSupply::On() {
  // A failed precharge passes, so switching on again retries it.
  if (m_state == State::On || m_state == State::Precharging) return;
  m_state = State::Precharging;
  m_onAt = m_sched.Now();
  m_closedAt = 0;
  m_plant.SetContactor(false);
  m_plant.SetSupply(true);
  Check();
}

void TractionSupply::Off() {
  // Without this, a check left over from before a quick off and on would run beside the new one.
  if (m_check) m_sched.Cancel(m_check);
  m_check = 0;
  m_state = State::Off;
  m_plant.SetContactor(false);
  m_plant.SetSupply(false);
}

void TractionSupply::Check() {
  m_check = 0;
  if (m_state != State::Precharging) return;
  // Tested before the timeout, so a link that gets there at the deadline still closes; a 500 V
  // source needs 475 V by default.
  if (m_plant.Udc() >= m_p.closeFraction * m_plant.Params().dc.sourceVoltage) {
    m_state = State::On;
    m_closedAt = m_sched.Now();
    m_plant.SetContactor(true);
    return;
  }
  if (m_sched.Now() - m_onAt >= m_p.maxPrecharge) {
    m_state = State::PrechargeFailed;
    m_plant.SetSupply(false);
    return;
  }
  m_check = m_sched.After(m_p.checkEvery, [this] { Check(); });
}

void TractionSupply::Report(Json& j) const {
  // Indexed by State, so the order must match the enum.
  static constexpr const char* kStates[] = {"off", "precharging", "on", "precharge_failed"};
  j["state"] = kStates[int(m_state)];
  j["contactor_closed"] = ContactorClosed();
  j["switched_on_s"] = ToSeconds(m_onAt);
  j["contactor_closed_s"] = m_state == State::On ? Json(ToSeconds(m_closedAt)) : Json(nullptr);
  j["udc_v"] = m_plant.Udc();
}

}  // namespace sim
