#include "sim/stm32/nvic.h"

namespace sim {

std::uint32_t NvicDevice::Read(std::uint32_t off) {
  auto bits = [&](std::uint32_t base, auto pred) {
    std::uint32_t w = (off - base) / 4, v = 0;
    for (int b = 0; b < 32; ++b) {
      int irq = int(w * 32 + b);
      if (irq < CortexM4::kIrqs && pred(irq)) v |= 1u << b;
    }
    return v;
  };
  if (off < 0x80) return bits(0x000, [&](int i) { return m_cpu.IsEnabled(i); });
  if (off < 0x100) return bits(0x080, [&](int i) { return m_cpu.IsEnabled(i); });
  if (off < 0x180) return bits(0x100, [&](int i) { return m_cpu.IsPending(i); });
  if (off < 0x200) return bits(0x180, [&](int i) { return m_cpu.IsPending(i); });
  if (off < 0x280) return bits(0x200, [&](int i) { return m_cpu.IsActive(i); });
  if (off >= 0x300 && off < 0x3F0) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int irq = int(off - 0x300) + k;
      if (irq < CortexM4::kIrqs) v |= std::uint32_t(m_cpu.Priority(irq)) << (8 * k);
    }
    return v;
  }
  return 0;
}

void NvicDevice::Write(std::uint32_t off, std::uint32_t v) {
  auto each = [&](std::uint32_t base, auto fn) {
    std::uint32_t w = (off - base) / 4;
    for (int b = 0; b < 32; ++b) {
      int irq = int(w * 32 + b);
      if (((v >> b) & 1u) && irq < CortexM4::kIrqs) fn(irq);
    }
  };
  if (off < 0x80) each(0x000, [&](int i) { m_cpu.Enable(i, true); });
  else if (off < 0x100) each(0x080, [&](int i) { m_cpu.Enable(i, false); });
  else if (off < 0x180) each(0x100, [&](int i) { m_cpu.SetPending(i); });
  else if (off < 0x200) each(0x180, [&](int i) { m_cpu.ClearPending(i); });
  else if (off >= 0x300 && off < 0x3F0) {
    for (int k = 0; k < 4; ++k) {
      int irq = int(off - 0x300) + k;
      if (irq < CortexM4::kIrqs) m_cpu.SetPriority(irq, std::uint8_t((v >> (8 * k)) & 0xF0u));
    }
  }
}

std::uint32_t ScbDevice::Read(std::uint32_t off) {
  switch (off) {
    case 0x00: return 0x410FC241u;  // Cortex-M4 r0p1
    case 0x08: return vtor;
    case 0x0C: return (0xFA05u << 16) | (m_cpu.PriorityGroup() << 8);
    case 0x18: return m_shp[0];
    case 0x1C: return m_shp[1];
    case 0x20: return m_shp[2];
    case 0x88: return cpacr;
    default: return 0;
  }
}

void ScbDevice::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case 0x08: vtor = v; break;
    case 0x0C:
      if ((v >> 16) == 0x05FAu) {
        m_cpu.SetPriorityGroup((v >> 8) & 7u);
        if ((v & 4u) && onSysReset) onSysReset();
      }
      break;
    case 0x18: m_shp[0] = v; break;
    case 0x1C: m_shp[1] = v; break;
    case 0x20: m_shp[2] = v; break;
    case 0x88: cpacr = v & 0x00F00000u; break;
    default: break;
  }
}

}  // namespace sim
