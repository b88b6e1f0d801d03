// The drive's serial port (UART "USBIO") on a pseudo-terminal of the host,
// so that a real service tool can open it: what the tool writes reaches the
// port at its baud rate, what the port sends is written back. Polled every
// millisecond of virtual time.
#pragma once
#include <string>

#include "sim/core/scheduler.h"
#include "sim/netx/usbio.h"

namespace sim {

class SerialPty {
 public:
  SerialPty(Scheduler& s, NetxSerialPort& port);
  ~SerialPty();
  // The terminal a tool opens (empty when none could be made).
  const std::string& Name() const { return m_name; }

 private:
  void Poll();
  Scheduler& m_sched;
  NetxSerialPort& m_port;
  int m_fd = -1;
  std::string m_name;
  Scheduler::EventId m_event = 0;
};

}  // namespace sim
