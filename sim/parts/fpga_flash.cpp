/*
 * Models a serial flash whose reads are answered byte by byte and whose writes happen at deselect.
 * Select and Exchange feed m_frame, which splits the stream into opcode, address and body; Byte
 * answers reads and gathers write data in m_data, and Execute acts on it at the end. A write needs
 * m_wel from an earlier frame and uses it up. Memory changes at once, and only m_busyUntil models
 * the time taken.
 */
#include "sim/parts/fpga_flash.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kReadId = 0x9F, kWriteStatus = 0x01, kWriteEnable = 0x06, kReadStatus = 0x05;
constexpr std::uint8_t kPageProgram = 0x02, kChipErase = 0xC7, kFastRead = 0x0B;
}  // namespace

FpgaFlash::FpgaFlash(Scheduler& s)
    : m_sched(s), m_mem(kSize, 0xFF), m_frame(kReadStatus, {kPageProgram, kFastRead}, kSize) {}

// Drops the write enable and any busy time; memory contents and protection bits survive.
void FpgaFlash::PowerOn() {
  m_frame.PowerOn();
  m_wel = false;
  m_busyUntil = 0;
}

std::uint8_t FpgaFlash::Status() const {
  const auto prot = static_cast<std::uint8_t>(protection & kStatusProtect);
  // While busy the write enable reads as set although Execute has already cleared m_wel:
  // unprotected, the status is 0x03.
  if (Busy() || stuckBusy) return static_cast<std::uint8_t>(kStatusBusy | kStatusWel | prot);
  return static_cast<std::uint8_t>((m_wel ? kStatusWel : 0) | prot);
}

void FpgaFlash::Select(bool on) {
  const SpiFlashFrame::Edge e = m_frame.Select(on);
  if (e == SpiFlashFrame::Edge::kBegin) m_data.clear();
  if (e == SpiFlashFrame::Edge::kEnd) Execute();
}

void FpgaFlash::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) {
  for (std::size_t i = 0; i < n; ++i) Byte(mosi[i], &miso[i]);
}

void FpgaFlash::Byte(std::uint8_t in, std::uint8_t* out) {
  *out = 0xFF;
  const SpiFlashFrame::Byte b = m_frame.Take(in, Busy() || stuckBusy);
  if (b == SpiFlashFrame::Byte::kOpcode) ++commands;
  if (b != SpiFlashFrame::Byte::kBody) return;
  const std::uint32_t k = m_frame.count - 1;
  // A reference, so that a fast read advances the frame's own address from byte to byte.
  std::uint32_t& addr = m_frame.addr;
  switch (m_frame.op) {
    // k is 1 for the first byte after the opcode, giving a shift of 24 and the id's top byte, 0x20
    // by default.
    case kReadId: *out = k <= 4 ? static_cast<std::uint8_t>(id >> (8 * (4 - k))) : 0; break;
    case kReadStatus: *out = Status(); break;
    case kWriteStatus:
      if (k == 1) m_data.assign(1, in);
      break;
    case kFastRead:
      if (k == 4) break;  // the dummy byte
      *out = m_mem[addr];
      addr = (addr + 1) & (kSize - 1);
      break;
    case kPageProgram:
      // Data bytes beyond the first 256 are dropped.
      if (m_data.size() < kPage) m_data.push_back(in);
      break;
    default: break;
  }
}

void FpgaFlash::Execute() {
  // Commands ended while busy have no effect and are not counted in ignored.
  if (Busy() || stuckBusy) return;
  const std::uint8_t op = m_frame.op;
  const std::uint32_t count = m_frame.count, addr = m_frame.addr;
  switch (op) {
    case kWriteEnable: m_wel = true; return;
    case kWriteStatus:
      if (m_data.empty() || !m_wel) break;
      m_wel = false;
      protection = static_cast<std::uint8_t>(m_data[0] & kStatusProtect);
      return;
    case kPageProgram: {
      // Five bytes are the opcode, three address bytes and at least one data byte.
      if (count < 5 || !m_wel) break;
      m_wel = false;
      // A protected chip still loses its write enable here, and the command counts as ignored.
      if (protection != 0) break;
      ++pagePrograms;
      programs.emplace_back(addr, static_cast<std::uint32_t>(m_data.size()));
      m_busyUntil = m_sched.Now() + pageTime;
      const std::uint32_t page = addr & ~(kPage - 1);
      for (std::size_t i = 0; i < m_data.size(); ++i) {
        // Four bytes from 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101. The AND can only clear
        // bits: 0x3C over 0xF0 leaves 0x30.
        std::uint8_t& b = m_mem[page + ((addr + i) & (kPage - 1))];
        b = static_cast<std::uint8_t>(b & m_data[i]);
      }
      ++changes;
      return;
    }
    case kChipErase:
      // Any byte after the opcode voids the erase and leaves the write enable set.
      if (count != 1 || !m_wel) break;
      m_wel = false;
      if (protection != 0) break;
      ++chipErases;
      m_busyUntil = m_sched.Now() + eraseTime;
      std::fill(m_mem.begin(), m_mem.end(), 0xFF);
      ++changes;
      return;
    default: return;
  }
  ++ignored;
}

ImageRead FpgaFlash::Load(const std::string& path, bool factoryNew) {
  return m_kept.Load(path, factoryNew, m_mem, changes);
}

std::string FpgaFlash::Save(const std::string& path) { return m_kept.Save(path, m_mem, changes); }

void FpgaFlash::Report(Json& j) const {
  j["id"] = id;
  j["size"] = kSize;
  j["commands"] = commands;
  j["page_programs"] = pagePrograms;
  j["chip_erases"] = chipErases;
  j["ignored"] = ignored;
}

}  // namespace sim
