// The motor's holding brake: spring-applied, released while its coil is
// energised (netX GPIO 27, binary output BA3). The armature lifts after the
// opening time and falls after the closing time; the brake's contact on netX
// GPIO 5 reads 1 while the armature is lifted (brake open). The coil's
// driver reports on its status line (netX PIO 38) 1 while it is switched on
// into an open load. Faults: the coil open (it never lifts), the armature
// stuck closed or stuck open, the contact stuck at a level.
#pragma once
#include <functional>

#include "sim/core/scheduler.h"
#include "sim/core/time.h"

namespace sim {

class NetxGpio;

class HoldingBrake {
 public:
  enum class Fault { None, CoilOpen, StuckClosed, StuckOpen, ContactStuckOpen, ContactStuckClosed };
  HoldingBrake(Scheduler& sched, NetxGpio& gpio, int contactLine);
  void SetTimes(Time opening, Time closing) {
    m_opening = opening;
    m_closing = closing;
  }
  // The coil's drive line changed.
  void Coil(bool energised);
  void SetFault(Fault f);
  Fault GetFault() const { return m_fault; }
  bool Energised() const { return m_energised; }
  Time EnergisedAt() const { return m_energisedAt; }  // the last switch-on of the coil
  bool Open() const { return m_open; }                // the armature lifted
  bool ContactOpen() const;
  // The driver's status line: 1 while the coil is driven and open.
  bool DriverFault() const { return m_energised && m_fault == Fault::CoilOpen; }
  // Called with the status line's level whenever it may have changed.
  std::function<void(bool)> onDriverStatus;
  // "coil-open", "stuck-closed", "stuck-open", "contact-open",
  // "contact-closed", "none"; false for another name.
  static bool ParseFault(const char* name, Fault* f);

 private:
  void Move();
  void Contact();
  Scheduler& m_sched;
  NetxGpio& m_gpio;
  int m_line;
  Time m_opening = Ms(30), m_closing = Ms(20);
  Fault m_fault = Fault::None;
  bool m_energised = false, m_open = false;
  Time m_energisedAt = 0;
  Scheduler::EventId m_pending = 0;
};

}  // namespace sim
