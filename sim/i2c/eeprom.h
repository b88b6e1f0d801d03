// A serial EEPROM on the I2C bus (24C512 kind): 64 KB, two address bytes high
// first, writes land in a page buffer that rolls over inside its page, and
// after the stop condition the device is busy for its write cycle, during
// which it does not acknowledge its address. Erased cells read 0xFF.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/state_folder.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"

namespace sim {

class I2cEeprom {
 public:
  static constexpr std::uint32_t kBytes = 65536;
  I2cEeprom(Scheduler& s, std::uint8_t address7 = 0x50, std::uint32_t pageBytes = 128, Time writeCycle = Ms(5));

  // Bus side: each call is one condition or byte; the result is the
  // device's acknowledge (true = ACK).
  bool Start(std::uint8_t addressByte);  // start or repeated start with the address byte
  bool WriteByte(std::uint8_t b);
  std::uint8_t ReadByte();  // the master acknowledges or not; the device does not care
  void Stop();

  // Test and board access.
  std::vector<std::uint8_t>& Cells() { return m_cells; }
  bool Busy() const { return m_sched.Now() < m_busyUntil; }
  // The next n address bytes are not acknowledged (a disturbed bus).
  void InjectNaks(int n) { m_injectNaks = n; }
  // Called with (address, length) after each committed write.
  std::function<void(std::uint32_t, std::uint32_t)> onCommit;
  std::uint64_t commits = 0;
  std::uint64_t naks = 0;

  // Persistence: a missing file is a new, erased device; a file of another
  // size is refused (the device stays erased). Save: "" when done, else why not.
  ImageRead Load(const std::string& path, bool factoryNew = false);
  std::string Save(const std::string& path) const;
  void Erase();

 private:
  enum class Phase { Idle, AddrHi, AddrLo, Data, Read };
  Scheduler& m_sched;
  std::uint8_t m_addr7;
  std::uint32_t m_page;
  Time m_cycle;
  std::vector<std::uint8_t> m_cells;
  Phase m_phase = Phase::Idle;
  std::uint32_t m_pointer = 0;
  std::uint32_t m_pageBase = 0;
  std::vector<std::uint8_t> m_buf;  // page buffer
  std::vector<bool> m_dirty;
  std::uint32_t m_received = 0;
  Time m_busyUntil = 0;
  int m_injectNaks = 0;
};

}  // namespace sim
