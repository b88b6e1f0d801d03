#include "sim/parts/brake.h"

#include <cstring>

#include "sim/netx/gpio.h"

namespace sim {

HoldingBrake::HoldingBrake(Scheduler& sched, NetxGpio& gpio, int contactLine)
    : m_sched(sched), m_gpio(gpio), m_line(contactLine) {
  Contact();
}

void HoldingBrake::Coil(bool energised) {
  if (energised == m_energised) return;
  m_energised = energised;
  if (energised) m_energisedAt = m_sched.Now();
  Move();
  if (onDriverStatus) onDriverStatus(DriverFault());
}

// The armature heads for where coil and fault put it, after its time: a
// coil that is open never lifts it, an armature stuck closed no longer lifts
// once down, one stuck open no longer falls once up.
void HoldingBrake::Move() {
  if (m_pending) m_sched.Cancel(m_pending);
  m_pending = 0;
  bool target = m_energised;
  switch (m_fault) {
    case Fault::CoilOpen: target = false; break;
    case Fault::StuckClosed: target = m_open && m_energised; break;
    case Fault::StuckOpen: target = m_open || m_energised; break;
    default: break;
  }
  if (target == m_open) {
    Contact();
    return;
  }
  m_pending = m_sched.After(target ? m_opening : m_closing, [this, target] {
    m_pending = 0;
    m_open = target;
    Contact();
  });
}

bool HoldingBrake::ContactOpen() const {
  if (m_fault == Fault::ContactStuckOpen) return true;
  if (m_fault == Fault::ContactStuckClosed) return false;
  return m_open;
}

void HoldingBrake::Contact() { m_gpio.SetInput(m_line, ContactOpen()); }

void HoldingBrake::SetFault(Fault f) {
  m_fault = f;
  Move();
  if (onDriverStatus) onDriverStatus(DriverFault());
}

bool HoldingBrake::ParseFault(const char* name, Fault* f) {
  struct Row {
    const char* name;
    Fault fault;
  };
  constexpr Row rows[] = {{"none", Fault::None},
                          {"coil-open", Fault::CoilOpen},
                          {"stuck-closed", Fault::StuckClosed},
                          {"stuck-open", Fault::StuckOpen},
                          {"contact-open", Fault::ContactStuckOpen},
                          {"contact-closed", Fault::ContactStuckClosed}};
  for (const Row& r : rows)
    if (std::strcmp(name, r.name) == 0) {
      *f = r.fault;
      return true;
    }
  return false;
}

}  // namespace sim
