// The netX 51 I2C master unit: runs one command at a time on the bus at the
// rate of its speed mode and raises command-done or command-error.
#pragma once
#include <cstdint>
#include <deque>

#include "sim/core/bus.h"
#include "sim/core/scheduler.h"
#include "sim/i2c/eeprom.h"

namespace sim {

class NetxI2c : public Device {
 public:
  NetxI2c(Scheduler& s, I2cEeprom& dev) : m_sched(s), m_dev(dev) {}
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  // The interrupt and control registers change only by a command's end or
  // an access; the status (busy until a time) and the data FIFO do not count.
  bool StableRead(std::uint32_t off) const override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  std::uint64_t commands = 0;

 private:
  Time BitTime() const;
  void Run(std::uint32_t cmd);
  Scheduler& m_sched;
  I2cEeprom& m_dev;
  std::uint32_t m_mcr = 0, m_scr = 0, m_irqmsk = 0, m_irq = 0;
  bool m_nak = false;
  Time m_busyUntil = 0;
  std::uint32_t m_pendingIrq = 0;
  Scheduler::EventId m_done = 0;
  std::deque<std::uint8_t> m_tx, m_rx;
  std::uint64_t m_gen = 0;
};

}  // namespace sim
