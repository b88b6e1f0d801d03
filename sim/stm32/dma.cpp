#include "sim/stm32/dma.h"

#include <cstring>

namespace sim {

namespace {
constexpr std::uint32_t EN = 1u << 0, TCIE = 1u << 4, HTIE = 1u << 3, CIRC = 1u << 8, PINC = 1u << 9,
                        MINC = 1u << 10, DBM = 1u << 18, CT = 1u << 19;
constexpr std::uint32_t TCIF = 1u << 5, HTIF = 1u << 4;
// Flag positions of the four streams in LISR/HISR.
constexpr std::uint32_t kFlagShift[4] = {0, 6, 16, 22};
std::uint32_t SizeOf(std::uint32_t code) { return code == 0 ? 1 : (code == 1 ? 2 : 4); }
}  // namespace

void Stm32Dma::Reset() {
  for (auto& s : m_s) s = Stream{};
  m_isr[0] = m_isr[1] = 0;
  transfers = 0;
  Irqs();
}

std::uint32_t Stm32Dma::Load(std::uint32_t addr, std::uint32_t size) {
  if (void* cell = m_bus.HostAddress(addr)) {
    (void)cell;
    const std::uint32_t word = m_bus.Read(addr & ~3u);
    return word >> (8 * (addr & 3u));
  }
  std::uint32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const void*>(std::uintptr_t(addr)), size);
  return v;
}

void Stm32Dma::Store(std::uint32_t addr, std::uint32_t size, std::uint32_t v) {
  if (m_bus.HostAddress(addr)) {
    m_bus.Write(addr & ~3u, size == 4 ? v : (v & ((1u << (8 * size)) - 1u)));
    return;
  }
  std::memcpy(reinterpret_cast<void*>(std::uintptr_t(addr)), &v, size);
}

void Stm32Dma::Request(int stream, int channel) {
  Stream& s = m_s[stream];
  if (!(s.cr & EN) || int((s.cr >> 25) & 7u) != channel || s.ndtr == 0) return;
  const std::uint32_t psize = SizeOf((s.cr >> 11) & 3u), msize = SizeOf((s.cr >> 13) & 3u);
  const std::uint32_t dir = (s.cr >> 6) & 3u;
  const std::uint32_t mem = ((s.cr & DBM) && (s.cr & CT) ? s.m1ar : s.m0ar) + s.mOff;
  const std::uint32_t per = s.par + s.pOff;
  if (dir == 0) Store(mem, msize, Load(per, psize));
  else if (dir == 1) Store(per, psize, Load(mem, msize));
  else Store(s.m0ar + s.mOff, msize, Load(s.par + s.pOff, psize));
  ++transfers;
  if (s.cr & MINC) s.mOff += msize;
  if (s.cr & PINC) s.pOff += psize;
  --s.ndtr;
  if (s.ndtr == s.reload / 2 && (s.cr & HTIE)) SetFlag(stream, HTIF);
  if (s.ndtr == 0) {
    SetFlag(stream, TCIF);
    if (s.cr & (CIRC | DBM)) {
      s.ndtr = s.reload;
      s.mOff = s.pOff = 0;
      if (s.cr & DBM) s.cr ^= CT;
    } else {
      s.cr &= ~EN;
    }
  }
}

void Stm32Dma::SetFlag(int stream, std::uint32_t bits) {
  m_isr[stream / 4] |= bits << kFlagShift[stream % 4];
  Irqs();
}

void Stm32Dma::Irqs() {
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t f = (m_isr[i / 4] >> kFlagShift[i % 4]) & 0x3Du;
    const bool on = ((f & TCIF) && (m_s[i].cr & TCIE)) || ((f & HTIF) && (m_s[i].cr & HTIE));
    if (m_irqs[i] >= 0) m_cpu.SetIrqLevel(m_irqs[i], on);
  }
}

std::uint32_t Stm32Dma::Read(std::uint32_t off) {
  if (off == 0x0) return m_isr[0];
  if (off == 0x4) return m_isr[1];
  if (off < 0x10) return 0;
  const std::uint32_t i = (off - 0x10) / 0x18, r = (off - 0x10) % 0x18;
  if (i >= 8) return 0;
  const Stream& s = m_s[i];
  switch (r) {
    case 0x00: return s.cr;
    case 0x04: return s.ndtr;
    case 0x08: return s.par;
    case 0x0C: return s.m0ar;
    case 0x10: return s.m1ar;
    case 0x14: return s.fcr;
    default: return 0;
  }
}

void Stm32Dma::Write(std::uint32_t off, std::uint32_t v) {
  if (off == 0x8 || off == 0xC) {
    m_isr[(off - 0x8) / 4] &= ~v;  // flag clear registers
    Irqs();
    return;
  }
  if (off < 0x10) return;
  const std::uint32_t i = (off - 0x10) / 0x18, r = (off - 0x10) % 0x18;
  if (i >= 8) return;
  Stream& s = m_s[i];
  switch (r) {
    case 0x00: {
      const bool enabling = (v & EN) && !(s.cr & EN);
      s.cr = v & 0x0FEFFFFFu;
      if (s.cr & DBM) s.cr |= CIRC;
      if (enabling) {
        s.reload = s.ndtr;
        s.mOff = s.pOff = 0;
      }
      Irqs();
      break;
    }
    case 0x04:
      if (!(s.cr & EN)) s.ndtr = v & 0xFFFFu;
      break;
    case 0x08:
      if (!(s.cr & EN)) s.par = v;
      break;
    case 0x0C: s.m0ar = v; break;
    case 0x10: s.m1ar = v; break;
    case 0x14: s.fcr = v; break;
    default: break;
  }
}

}  // namespace sim
