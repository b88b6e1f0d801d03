/*
 * Plays the memory's side of an I2C transfer as a small state machine. Start chooses the read or
 * the write path, WriteByte takes two address bytes and then data into a page buffer, and Stop
 * copies the bytes written to the cells and begins the busy time. Reads and writes share one
 * pointer, so a write of the address bytes alone sets where a following read begins. The busy time
 * is a moment compared with the scheduler's clock; no event ends it.
 */
#include "sim/i2c/eeprom.h"

namespace sim {

I2cEeprom::I2cEeprom(Scheduler& s, std::uint8_t address7, std::uint32_t pageBytes, Time writeCycle)
    : m_sched(s),
      m_addr7(address7),
      m_page(pageBytes),
      m_cycle(writeCycle),
      m_cells(kBytes, 0xFF),
      m_buf(pageBytes),
      m_dirty(pageBytes) {}

bool I2cEeprom::Start(std::uint8_t addressByte) {
  // A repeated start after the address bytes turns a write into a read at
  // the pointer; nothing of the page buffer is written then.
  if (m_injectNaks > 0) {
    --m_injectNaks;
    ++naks;
    m_phase = Phase::Idle;
    return false;
  }
  // The low bit is the direction: for address 0x50, both 0xA0 and 0xA1 match. Another device's
  // address is refused too, but does not count as a NAK of this one.
  if ((addressByte >> 1) != m_addr7 || Busy()) {
    if ((addressByte >> 1) == m_addr7) ++naks;
    m_phase = Phase::Idle;
    return false;
  }
  if (addressByte & 1u) {
    m_phase = Phase::Read;
  } else {
    m_phase = Phase::AddrHi;
    m_received = 0;
    // Old bytes stay in m_buf; only the cleared marks keep them from being committed.
    std::fill(m_dirty.begin(), m_dirty.end(), false);
  }
  return true;
}

bool I2cEeprom::WriteByte(std::uint8_t b) {
  switch (m_phase) {
    case Phase::AddrHi:
      m_pointer = (std::uint32_t(b) << 8) & (kBytes - 1);
      m_phase = Phase::AddrLo;
      return true;
    case Phase::AddrLo:
      m_pointer = (m_pointer | b) & (kBytes - 1);
      // The mask needs a page size that is a power of two. With 128, pointer 0x12F0 gives base
      // 0x1280 and column 112; after 16 bytes the next lands at 0x1280.
      m_pageBase = m_pointer & ~(m_page - 1);
      m_phase = Phase::Data;
      return true;
    case Phase::Data: {
      // Roll-over inside the page: the column wraps, the page stays.
      const std::uint32_t col = m_pointer - m_pageBase;
      m_buf[col] = b;
      m_dirty[col] = true;
      ++m_received;
      m_pointer = m_pageBase + ((col + 1) % m_page);
      return true;
    }
    default: return false;
  }
}

std::uint8_t I2cEeprom::ReadByte() {
  if (m_phase != Phase::Read) return 0xFF;  // the bus floats high
  const std::uint8_t b = m_cells[m_pointer];
  m_pointer = (m_pointer + 1) & (kBytes - 1);
  return b;
}

void I2cEeprom::Stop() {
  // A write that carried only the address commits nothing and starts no busy time.
  if (m_phase == Phase::Data && m_received > 0) {
    for (std::uint32_t c = 0; c < m_page; ++c) {
      if (m_dirty[c]) m_cells[m_pageBase + c] = m_buf[c];
    }
    m_busyUntil = m_sched.Now() + m_cycle;
    ++commits;
    if (onCommit) onCommit(m_pageBase, m_page);
  }
  m_phase = Phase::Idle;
}

void I2cEeprom::Erase() { std::fill(m_cells.begin(), m_cells.end(), 0xFF); }

ImageRead I2cEeprom::Load(const std::string& path, bool factoryNew) {
  Erase();
  ImageRead r = ReadImage(path, kBytes, factoryNew);
  // Any other source leaves the cells erased as above; the caller gets the outcome without the
  // data.
  if (r.source == ImageSource::kStateFolder) m_cells = r.bytes;
  r.bytes.clear();
  return r;
}

std::string I2cEeprom::Save(const std::string& path) const {
  if (path.empty()) return "";
  return WriteImage(path, m_cells);
}

}  // namespace sim
