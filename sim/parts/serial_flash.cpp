/*
 * Turns SPI bytes into flash commands: Exchange hands each byte to Byte, which lets the framing
 * sort opcode, address and body, and answers reads on the spot. Writes and erases wait for
 * Select's end edge, which calls Execute. The memory then changes at once, and only m_busyUntil,
 * compared with the scheduler's clock, stands for the time the chip takes.
 */
#include "sim/parts/serial_flash.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kReadId = 0x9F, kReadStatus = 0x05, kWriteEnable = 0x06, kWriteDisable = 0x04;
constexpr std::uint8_t kReadProtection = 0x3C, kUnprotect = 0x39, kProtect = 0x36, kRead = 0x03;
constexpr std::uint8_t kPageProgram = 0x02, kBlockErase = 0xD8, kWake = 0xAB;
}  // namespace

SerialNorFlash::SerialNorFlash(Scheduler& s)
    : m_sched(s),
      m_mem(kSize, 0xFF),
      m_protected(kSectors, true),
      m_frame(kReadStatus, {kReadProtection, kUnprotect, kProtect, kRead, kPageProgram, kBlockErase}, kSize) {}

void SerialNorFlash::PowerOn() {
  std::fill(m_protected.begin(), m_protected.end(), true);
  m_frame.PowerOn();
  // The memory and the counters stay, so failProgramAt and failEraseAt go on counting across a
  // power cycle.
  m_wel = m_error = false;
  m_busyUntil = 0;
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
  const SpiFlashFrame::Edge e = m_frame.Select(on);
  if (e == SpiFlashFrame::Edge::kBegin) m_page.clear();
  if (e == SpiFlashFrame::Edge::kEnd) Execute();
}

void SerialNorFlash::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) {
  for (std::size_t i = 0; i < n; ++i) Byte(mosi[i], &miso[i]);
}

void SerialNorFlash::Byte(std::uint8_t in, std::uint8_t* out) {
  *out = 0xFF;
  const SpiFlashFrame::Byte b = m_frame.Take(in, Busy());
  if (b == SpiFlashFrame::Byte::kOpcode) ++commands;
  if (b != SpiFlashFrame::Byte::kBody) return;
  // The opcode is number 0, so the first id byte comes at k = 1 with a shift of 24 (0x1F for the
  // default id) and the fourth at k = 4 with a shift of 0.
  const std::uint32_t k = m_frame.count - 1;
  std::uint32_t& addr = m_frame.addr;
  switch (m_frame.op) {
    case kReadId: *out = k <= 4 ? static_cast<std::uint8_t>(id >> (8 * (4 - k))) : 0; break;
    case kReadStatus: *out = Status(); break;
    case kReadProtection: *out = m_protected[addr / kSector] ? 0xFF : 0x00; break;
    case kRead:
      *out = m_mem[addr];
      // Steps the framing's own address through the reference, so a read runs on for as long as it
      // is clocked; the mask takes 0x3FFFFF back to 0 and needs a power-of-two size.
      addr = (addr + 1) & (kSize - 1);
      break;
    case kPageProgram:
      if (m_page.size() < kPage) m_page.push_back(in);
      break;
    default: break;
  }
}

// What a command does when its chip select is released.
void SerialNorFlash::Execute() {
  // A command released while busy is dropped here without counting as ignored.
  if (Busy()) return;
  const std::uint8_t op = m_frame.op;
  const std::uint32_t count = m_frame.count, addr = m_frame.addr;
  const std::uint32_t sector = addr / kSector;
  switch (op) {
    case kWriteEnable: m_wel = true; return;
    case kWriteDisable: m_wel = false; return;
    case kWake: return;
    case kUnprotect:
    case kProtect:
      // Four bytes are the opcode and the whole address; a shorter command leaves the write enable
      // set.
      if (count < 4 || !m_wel) break;
      m_protected[sector] = op == kProtect;
      ++(op == kProtect ? protects : unprotects);
      m_wel = false;
      return;
    case kPageProgram: {
      // The fifth byte is the first data byte, so m_page is never empty below.
      if (count < 5 || !m_wel) break;
      // Cleared before the protection check: a refused program still uses up the write enable.
      m_wel = false;
      if (m_protected[sector]) break;
      ++pagePrograms;
      programs.emplace_back(addr, static_cast<std::uint32_t>(m_page.size()));
      // The count is already raised, so 1 fails the first program; an accepted one that succeeds
      // clears an earlier error.
      m_error = failProgramAt != 0 && pagePrograms == failProgramAt;
      m_busyUntil = m_sched.Now() + pageTime;
      if (m_error) return;
      // The address wraps inside its page.
      const std::uint32_t page = addr & ~(kPage - 1);
      for (std::size_t i = 0; i < m_page.size(); ++i) {
        // Four bytes at 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101.
        std::uint8_t& b = m_mem[page + ((addr + i) & (kPage - 1))];
        b = static_cast<std::uint8_t>(b & m_page[i]);
      }
      ++changes;
      return;
    }
    case kBlockErase: {
      // Exactly four bytes: one extra byte cancels the erase.
      if (count != 4 || !m_wel) break;
      m_wel = false;
      if (m_protected[sector]) break;
      ++blockErases;
      // An address inside the block selects it whole: 0x012345 gives sector 1, logged as 0x010000.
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
  // Reached only by the breaks above, the refused commands; accepted ones and unknown opcodes
  // return earlier.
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
