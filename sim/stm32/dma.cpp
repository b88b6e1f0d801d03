#include "sim/stm32/dma.h"

#include <cstring>

namespace sim {

namespace {
constexpr std::uint32_t kEn = 1u << 0, kHtie = 1u << 3, kTcie = 1u << 4, kTeie = 1u << 2, kCirc = 1u << 8,
                        kMinc = 1u << 10, kDbm = 1u << 18, kCt = 1u << 19;
constexpr std::uint32_t kFlagHt = 1u << 4, kFlagTc = 1u << 5;
std::uint32_t DirOf(std::uint32_t cr) { return (cr >> 6) & 3u; }
std::uint32_t ChannelOf(std::uint32_t cr) { return (cr >> 25) & 7u; }
std::uint32_t MsizeBytes(std::uint32_t cr) {
  std::uint32_t c = (cr >> 13) & 3u;
  return c == 0 ? 1 : c == 1 ? 2 : 4;
}
}  // namespace

Stm32Dma::Stm32Dma(CortexM4& cpu, std::array<int, 8> irqs) : m_cpu(cpu), m_irqs(irqs) {}

void Stm32Dma::Reset() {
  m_st = {};
  for (int s = 0; s < 8; ++s) UpdateIrq(s);
}

bool Stm32Dma::Serves(int s, int ch) const {
  return (m_st[s].cr & kEn) && int(ChannelOf(m_st[s].cr)) == ch;
}

std::uint32_t Stm32Dma::MemAddress(const Stream& st) const {
  std::uint32_t base = (st.cr & kCt) ? st.m1ar : st.m0ar;
  std::uint32_t index = st.load - st.ndtr;
  return base + ((st.cr & kMinc) ? index * MsizeBytes(st.cr) : 0);
}

void Stm32Dma::Advance(int s) {
  Stream& st = m_st[s];
  ++items[s];
  --st.ndtr;
  if (st.ndtr == st.load / 2) st.flags |= kFlagHt;
  if (st.ndtr == 0) {
    st.flags |= kFlagTc;
    if (st.cr & kDbm) {
      st.cr ^= kCt;
      st.ndtr = st.load;
    } else if (st.cr & kCirc) {
      st.ndtr = st.load;
    } else {
      st.cr &= ~kEn;
    }
  }
  if (m_batch) m_batchStreams |= 1u << s;
  else UpdateIrq(s);
}

void Stm32Dma::EndBatch() {
  m_batch = false;
  for (std::uint32_t m = m_batchStreams; m; m &= m - 1) UpdateIrq(__builtin_ctz(m));
  m_batchStreams = 0;
}

bool Stm32Dma::PeripheralToMemory(int s, int ch, std::uint32_t value) {
  Stream& st = m_st[s];
  if (!Serves(s, ch) || DirOf(st.cr) != 0 || st.ndtr == 0) return false;
  auto* p = reinterpret_cast<std::uint8_t*>(std::uintptr_t(MemAddress(st)));
  std::memcpy(p, &value, MsizeBytes(st.cr));
  Advance(s);
  return true;
}

bool Stm32Dma::MemoryToPeripheral(int s, int ch, std::uint32_t& value) {
  Stream& st = m_st[s];
  if (!Serves(s, ch) || DirOf(st.cr) != 1 || st.ndtr == 0) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(MemAddress(st)));
  value = 0;
  std::memcpy(&value, p, MsizeBytes(st.cr));
  Advance(s);
  return true;
}

void Stm32Dma::Request(int s, int ch) {
  Stream& st = m_st[s];
  if (!m_bus || !Serves(s, ch) || st.ndtr == 0) return;
  const std::uint32_t pcode = (st.cr >> 11) & 3u;
  const std::uint32_t psize = pcode == 0 ? 1 : pcode == 1 ? 2 : 4;
  const std::uint32_t pmask = psize == 4 ? 0xFFFFFFFFu : ((1u << (8 * psize)) - 1u);
  const std::uint32_t dir = DirOf(st.cr);
  auto* mem = reinterpret_cast<std::uint8_t*>(std::uintptr_t(MemAddress(st)));
  if (dir == 0) {
    const std::uint32_t v = (m_bus->Read(st.par & ~3u) >> (8 * (st.par & 3u))) & pmask;
    std::memcpy(mem, &v, MsizeBytes(st.cr));
  } else if (dir == 1) {
    std::uint32_t v = 0;
    std::memcpy(&v, mem, MsizeBytes(st.cr));
    m_bus->Write(st.par & ~3u, v & pmask);
  } else {
    return;
  }
  Advance(s);
}

void Stm32Dma::UpdateIrq(int s) {
  const Stream& st = m_st[s];
  bool level = ((st.flags & kFlagTc) && (st.cr & kTcie)) || ((st.flags & kFlagHt) && (st.cr & kHtie)) ||
               ((st.flags & (1u << 3)) && (st.cr & kTeie));
  if (m_irqs[s] >= 0) m_cpu.SetIrqLevel(m_irqs[s], level);
}

std::uint32_t Stm32Dma::Read(std::uint32_t off) {
  if (off < 0x10) {
    std::uint32_t v = 0;
    int first = off == 0x00 ? 0 : off == 0x04 ? 4 : -1;
    if (first < 0) return 0;
    for (int s = first; s < first + 4; ++s) v |= m_st[s].flags << FlagShift(s);
    return v;
  }
  std::uint32_t rel = off - 0x10;
  int s = int(rel / 0x18);
  if (s >= 8) return 0;
  const Stream& st = m_st[s];
  switch (rel % 0x18) {
    case 0x00: return st.cr;
    case 0x04: return st.ndtr;
    case 0x08: return st.par;
    case 0x0C: return st.m0ar;
    case 0x10: return st.m1ar;
    case 0x14: return st.fcr;
    default: return 0;
  }
}

void Stm32Dma::Write(std::uint32_t off, std::uint32_t v) {
  if (off < 0x10) {
    int first = off == 0x08 ? 0 : off == 0x0C ? 4 : -1;
    if (first < 0) return;
    for (int s = first; s < first + 4; ++s) {
      m_st[s].flags &= ~((v >> FlagShift(s)) & 0x3Du);
      UpdateIrq(s);
    }
    return;
  }
  std::uint32_t rel = off - 0x10;
  int s = int(rel / 0x18);
  if (s >= 8) return;
  Stream& st = m_st[s];
  switch (rel % 0x18) {
    case 0x00:
      if (st.cr & kEn) {
        // While a stream runs only its enable bit and the interrupt enables take writes.
        std::uint32_t keep = st.cr & ~(kEn | kTcie | kHtie | kTeie);
        st.cr = keep | (v & (kEn | kTcie | kHtie | kTeie));
      } else {
        st.cr = v;
        if (st.cr & kEn) {
          st.load = st.ndtr;
          if (onEnable) onEnable(s);
        }
      }
      UpdateIrq(s);
      break;
    case 0x04:
      if (!(st.cr & kEn)) st.ndtr = v & 0xFFFFu;
      break;
    case 0x08: st.par = v; break;
    case 0x0C: st.m0ar = v; break;
    case 0x10: st.m1ar = v; break;
    case 0x14: st.fcr = v; break;
    default: break;
  }
}

}  // namespace sim
