/*
 * Models a serial NOR flash at the level of single SPI bytes. Select opens a command, Byte takes
 * the opcode, address and data and returns read data at once, and the release of the select runs
 * Execute, where writes, erases and protection changes take effect. Programming and erasing change
 * the memory immediately but keep the chip busy on the scheduler's clock. Load and Save tie the
 * memory to an image file through the change counter.
 */
#include "sim/board/serial_flash.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kReadId = 0x9F, kReadStatus = 0x05, kWriteEnable = 0x06, kWriteDisable = 0x04;
constexpr std::uint8_t kReadProtection = 0x3C, kUnprotect = 0x39, kProtect = 0x36, kRead = 0x03;
constexpr std::uint8_t kPageProgram = 0x02, kBlockErase = 0xD8, kWake = 0xAB;
}  // namespace

SerialNorFlash::SerialNorFlash(Scheduler& s) : m_sched(s), m_mem(kSize, 0xFF), m_protected(kSectors, true) {}

// The memory is kept, as in a real flash, while every sector becomes protected again and must be
// unprotected before it can be written.
void SerialNorFlash::PowerOn() {
  std::fill(m_protected.begin(), m_protected.end(), true);
  m_selected = m_wel = m_error = false;
  m_busyUntil = 0;
  m_op = 0;
  m_count = 0;
}

std::uint8_t SerialNorFlash::Status() const {
  // The write enable stays set until the operation under way ends.
  if (Busy()) return kStatusBusy | kStatusWel | (m_error ? kStatusError : 0);
  return static_cast<std::uint8_t>((m_wel ? kStatusWel : 0) | (m_error ? kStatusError : 0));
}

std::uint32_t SerialNorFlash::ProtectedSectors() const {
  return static_cast<std::uint32_t>(std::count(m_protected.begin(), m_protected.end(), true));
}

void SerialNorFlash::Select(bool on) {
  // Repeating the same level must do nothing, or it would restart a command or execute it twice.
  if (on == m_selected) return;
  m_selected = on;
  if (on) {
    m_count = 0;
    m_op = 0;
    m_page.clear();
    return;
  }
  if (m_count > 0) Execute();
}

void SerialNorFlash::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) {
  for (std::size_t i = 0; i < n; ++i) Byte(mosi[i], &miso[i]);
}

void SerialNorFlash::Byte(std::uint8_t in, std::uint8_t* out) {
  *out = 0xFF;
  if (!m_selected) return;
  // m_count includes the opcode, so k is 0 for the opcode, 1 to 3 for the address and 4 for the
  // first byte after it.
  const std::uint32_t k = m_count++;
  if (k == 0) {
    m_op = in;
    m_addr = 0;
    ++commands;
    return;
  }
  // While busy the chip answers only its status.
  if (Busy() && m_op != kReadStatus) return;
  const bool addressed = m_op == kReadProtection || m_op == kUnprotect || m_op == kProtect || m_op == kRead ||
                         m_op == kPageProgram || m_op == kBlockErase;
  if (addressed && k <= 3) {
    // The address comes high byte first: 0x01, 0x23, 0x45 gives 0x012345. The mask wraps it into
    // the memory and needs kSize to be a power of two.
    m_addr = ((m_addr << 8) | in) & (kSize - 1);
    return;
  }
  switch (m_op) {
    // The id goes out high byte first: 0x11223344 is read as 0x11, 0x22, 0x33, 0x44, then zeros.
    case kReadId: *out = k <= 4 ? static_cast<std::uint8_t>(id >> (8 * (4 - k))) : 0; break;
    case kReadStatus: *out = Status(); break;
    case kReadProtection: *out = m_protected[m_addr / kSector] ? 0xFF : 0x00; break;
    case kRead:
      *out = m_mem[m_addr];
      m_addr = (m_addr + 1) & (kSize - 1);
      break;
    case kPageProgram:
      if (m_page.size() < kPage) m_page.push_back(in);
      break;
    default: break;
  }
}

// What a command does when its chip select is released.
void SerialNorFlash::Execute() {
  if (Busy()) return;
  const std::uint32_t sector = m_addr / kSector;
  switch (m_op) {
    case kWriteEnable: m_wel = true; return;
    case kWriteDisable: m_wel = false; return;
    case kWake: return;
    case kUnprotect:
    case kProtect:
      // Opcode and three address bytes make 4. A break in this switch leads to the ignored
      // counter; a return does not.
      if (m_count < 4 || !m_wel) break;
      m_protected[sector] = m_op == kProtect;
      ++(m_op == kProtect ? protects : unprotects);
      m_wel = false;
      return;
    case kPageProgram: {
      // At least one data byte must follow the address. Past this check the write enable is used
      // up, even if the sector turns out to be protected.
      if (m_count < 5 || !m_wel) break;
      m_wel = false;
      if (m_protected[sector]) break;
      ++pagePrograms;
      programs.emplace_back(m_addr, static_cast<std::uint32_t>(m_page.size()));
      // An injected failure still takes the busy time but leaves the memory and the change counter
      // alone. The next accepted program or erase sets the error flag anew.
      m_error = failProgramAt != 0 && pagePrograms == failProgramAt;
      m_busyUntil = m_sched.Now() + pageTime;
      if (m_error) return;
      // The address wraps inside its page.
      const std::uint32_t page = m_addr & ~(kPage - 1);
      for (std::size_t i = 0; i < m_page.size(); ++i) {
        std::uint8_t& b = m_mem[page + ((m_addr + i) & (kPage - 1))];
        // Programming can only clear bits: 0xF0 programmed with 0x3C becomes 0x30. Only an erase
        // sets them again.
        b = static_cast<std::uint8_t>(b & m_page[i]);
      }
      ++changes;
      return;
    }
    case kBlockErase: {
      if (m_count != 4 || !m_wel) break;
      m_wel = false;
      if (m_protected[sector]) break;
      ++blockErases;
      erases.push_back(sector * kSector);
      m_error = failEraseAt != 0 && blockErases == failEraseAt;
      m_busyUntil = m_sched.Now() + eraseTime;
      if (m_error) return;
      std::fill_n(m_mem.begin() + static_cast<std::ptrdiff_t>(sector * kSector), kSector, 0xFF);
      ++changes;
      return;
    }
    default: return;
  }
  ++ignored;
}

ImageRead SerialNorFlash::Load(const std::string& path, bool factoryNew) {
  return m_kept.Load(path, factoryNew, m_mem, changes);
}

std::string SerialNorFlash::Save(const std::string& path) { return m_kept.Save(path, m_mem, changes); }

void SerialNorFlash::Report(Json& j) const {
  j["jedec_id"] = id;
  j["size"] = kSize;
  j["protected_sectors"] = ProtectedSectors();
  j["commands"] = commands;
  j["page_programs"] = pagePrograms;
  j["block_erases"] = blockErases;
  j["unprotects"] = unprotects;
  j["protects"] = protects;
  j["ignored"] = ignored;
}

}  // namespace sim
