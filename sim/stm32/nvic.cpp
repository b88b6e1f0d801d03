/*
 * Translates the register layout of the interrupt controller and system control block into calls
 * on the core model. NvicDevice keeps no state of its own: enable, pending, active and priority
 * values live in CortexM4 and are gathered bit by bit or byte by byte on a read. ScbDevice holds
 * the vector table offset, coprocessor access and system handler priority words itself, while
 * priority grouping goes to the core and a reset request to onSysReset.
 */
#include "sim/stm32/nvic.h"

#include "platform/stm32f4/stm32f4.h"

namespace sim {

namespace {
using NvicRegs = stm32f4::NVIC_Type;
using ScbRegs = stm32f4::SCB_Type;
// Set-enable, clear-enable, set-pending, clear-pending, active and priority words.
constexpr RegArray kIser = SIM_REG_ARRAY(NvicRegs, ISER), kIcer = SIM_REG_ARRAY(NvicRegs, ICER),
                   kIspr = SIM_REG_ARRAY(NvicRegs, ISPR), kIcpr = SIM_REG_ARRAY(NvicRegs, ICPR),
                   kIabr = SIM_REG_ARRAY(NvicRegs, IABR), kIp = SIM_REG_ARRAY(NvicRegs, IP);
constexpr RegArray kShp = SIM_REG_ARRAY(ScbRegs, SHP);
}  // namespace

std::uint32_t NvicDevice::Read(std::uint32_t off) {
  // The 32 interrupts of word `w` of a bit array.
  auto bits = [&](const RegArray& a, auto pred) {
    // Bit b of word w stands for interrupt 32 * w + b, so IRQ 40 is bit 8 of word 1. Numbers the
    // core does not have read as 0.
    std::uint32_t w = a.Index(off), v = 0;
    for (int b = 0; b < 32; ++b) {
      int irq = int(w * 32 + b);
      if (irq < CortexM4::kIrqs && pred(irq)) v |= 1u << b;
    }
    return v;
  };
  // The set and clear registers of a pair read the same state, so either one shows what is enabled
  // or pending.
  if (kIser.Holds(off)) return bits(kIser, [&](int i) { return m_cpu.IsEnabled(i); });
  if (kIcer.Holds(off)) return bits(kIcer, [&](int i) { return m_cpu.IsEnabled(i); });
  if (kIspr.Holds(off)) return bits(kIspr, [&](int i) { return m_cpu.IsPending(i); });
  if (kIcpr.Holds(off)) return bits(kIcpr, [&](int i) { return m_cpu.IsPending(i); });
  if (kIabr.Holds(off)) return bits(kIabr, [&](int i) { return m_cpu.IsActive(i); });
  if (kIp.Holds(off)) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      // Priorities take one byte per interrupt, so the byte offset is the interrupt number: IRQ 23
      // is the top byte (k = 3) of the word at offset 20.
      int irq = int(off - kIp.first) + k;
      if (irq < CortexM4::kIrqs) v |= std::uint32_t(m_cpu.Priority(irq)) << (8 * k);
    }
    return v;
  }
  return UnknownRead(off);
}

void NvicDevice::Write(std::uint32_t off, std::uint32_t v) {
  // Only bits written as 1 act. Software can thus change one interrupt without reading the
  // register first, and zeros leave the others as they are.
  auto each = [&](const RegArray& a, auto fn) {
    std::uint32_t w = a.Index(off);
    for (int b = 0; b < 32; ++b) {
      int irq = int(w * 32 + b);
      if (((v >> b) & 1u) && irq < CortexM4::kIrqs) fn(irq);
    }
  };
  if (kIser.Holds(off))
    each(kIser, [&](int i) { m_cpu.Enable(i, true); });
  else if (kIcer.Holds(off))
    each(kIcer, [&](int i) { m_cpu.Enable(i, false); });
  else if (kIspr.Holds(off))
    each(kIspr, [&](int i) { m_cpu.SetPending(i); });
  else if (kIcpr.Holds(off))
    each(kIcpr, [&](int i) { m_cpu.ClearPending(i); });
  else if (kIp.Holds(off)) {
    for (int k = 0; k < 4; ++k) {
      int irq = int(off - kIp.first) + k;
      // The chip implements the upper four priority bits, so the lower four are dropped: 0x5F is
      // kept as 0x50.
      if (irq < CortexM4::kIrqs) m_cpu.SetPriority(irq, std::uint8_t((v >> (8 * k)) & 0xF0u));
    }
  } else {
    UnknownWrite(off);  // the active bits are read-only
  }
}

bool ScbDevice::HoldsAddress(std::uint32_t off) const { return off == SIM_REG(ScbRegs, VTOR); }

std::uint32_t ScbDevice::Read(std::uint32_t off) {
  if (kShp.Holds(off)) return m_shp[kShp.Index(off)];
  switch (off) {
    case SIM_REG(ScbRegs, CPUID): return 0x410FC241u;  // Cortex-M4 r0p1
    case SIM_REG(ScbRegs, VTOR): return vtor;
    // The upper half reads as 0xFA05, not as the 0x05FA a write needs, so writing back a value
    // just read has no effect unless the key is replaced.
    case SIM_REG(ScbRegs, AIRCR): return (0xFA05u << 16) | (m_cpu.PriorityGroup() << 8);
    case SIM_REG(ScbRegs, CPACR): return cpacr;
    default: return UnknownRead(off);
  }
}

void ScbDevice::Write(std::uint32_t off, std::uint32_t v) {
  if (kShp.Holds(off)) {
    m_shp[kShp.Index(off)] = v;
    return;
  }
  switch (off) {
    case SIM_REG(ScbRegs, VTOR): vtor = v; break;
    case SIM_REG(ScbRegs, AIRCR):
      // Without the key in the upper half the whole write is ignored. Grouping is set before the
      // reset request (bit 2) is passed on, so the reset callback runs last.
      if ((v >> 16) == 0x05FAu) {
        m_cpu.SetPriorityGroup((v >> 8) & 7u);
        if ((v & 4u) && onSysReset) onSysReset();
      }
      break;
    // Keeps only the access fields of CP10 and CP11, bits 20 to 23.
    case SIM_REG(ScbRegs, CPACR): cpacr = v & 0x00F00000u; break;
    default: UnknownWrite(off); break;
  }
}

}  // namespace sim
