/*
 * Decodes register reads and writes for several small units by matching the offset against the
 * shared register layouts; an offset that matches nothing goes to UnknownRead or UnknownWrite. The
 * reset control and the PIO units store a written word first and call the board's callback
 * afterwards, so a callback that reads the unit back sees the new state. The UART and the
 * interrupt controller act on the core instead. The UART drives one interrupt line from its enable
 * and status bits, while the interrupt controller keeps nothing itself and passes every access on
 * to the core's line state.
 */
#include "sim/netx/sysctrl.h"

#include "platform/netx51/asic.h"

namespace sim {

namespace {
using AsicRegs = netx51::NX51_ASIC_CTRL_AREA_T;
using MmioRegs = netx51::NX51_MMIO_CTRL_AREA_T;
using HifRegs = netx51::NX51_HIF_IO_CTRL_AREA_T;
using SqiRegs = netx51::NX51_SQI_AREA_T;
using UartRegs = netx51::NX51_UART_AREA_T;
using VicRegs = netx51::NX51_VIC_AREA_T;
constexpr RegArray kMmioCfg = SIM_REG_ARRAY(MmioRegs, aulMmio_cfg);
constexpr RegArray kMmioOut = SIM_REG_ARRAY(MmioRegs, aulMmio_pio_out),
                   kMmioOe = SIM_REG_ARRAY(MmioRegs, aulMmio_pio_oe);
constexpr RegArray kMmioIn = SIM_REG_ARRAY(MmioRegs, aulMmio_in);
constexpr RegArray kHifOut = SIM_REG_ARRAY(HifRegs, aulHif_pio_out), kHifOe = SIM_REG_ARRAY(HifRegs, aulHif_pio_oe);
}  // namespace

std::uint32_t NetxAsicCtrl::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(AsicRegs, ulReset_ctrl): return m_resetCtrl;
    case SIM_REG(AsicRegs, ulXc_reset): return 0;  // the resets are pulses
    default: return UnknownRead(off);
  }
}

void NetxAsicCtrl::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(AsicRegs, ulReset_ctrl):
      ++resetCtrlWrites;
      // The chip-reset bit is a trigger and is not kept: a later read shows it as 0, and
      // onResetCtrl gets the value without it.
      m_resetCtrl = v & ~netx51::RESET_CTRL_CHIP;
      if (onResetCtrl) onResetCtrl(m_resetCtrl);
      // This comes last because the reset may not return here: the count, the register and the
      // board's reset lines must be settled before it.
      if ((v & netx51::RESET_CTRL_CHIP) && onChipReset) onChipReset();
      break;
    case SIM_REG(AsicRegs, ulXc_reset):
      for (int u = 0; u < 2; ++u)
        if (v & (1u << u)) ++xcResets[u];
      break;
    default: UnknownWrite(off); break;
  }
}

bool NetxMmio::PioOut(int pin) const {
  // Pin 35, for example, is bit 3 of word 1. The pin is not checked, so it must be within 0 to 39,
  // the size of m_cfg.
  const auto w = static_cast<std::size_t>(pin / 32);
  const std::uint32_t bit = 1u << (pin % 32);
  return (m_cfg[static_cast<std::size_t>(pin)] & 0xFFu) == netx51::MMIO_FUNCTION_PIO && (m_oe[w] & bit) &&
         (m_out[w] & bit);
}

std::uint32_t NetxMmio::Read(std::uint32_t off) {
  // Holds is the only bounds check before m_cfg is indexed, so the array must have as many entries
  // as the register area.
  static_assert(kMmioCfg.count == std::tuple_size_v<decltype(m_cfg)>);
  if (kMmioCfg.Holds(off)) return m_cfg[kMmioCfg.Index(off)];
  if (kMmioOut.Holds(off)) return m_out[kMmioOut.Index(off)];
  if (kMmioOe.Holds(off)) return m_oe[kMmioOe.Index(off)];
  // Only driven pins show a level here: a pin whose enable is clear reads 0, whatever its output
  // bit says.
  if (kMmioIn.Holds(off)) return m_out[kMmioIn.Index(off)] & m_oe[kMmioIn.Index(off)];
  return UnknownRead(off);
}

void NetxMmio::Write(std::uint32_t off, std::uint32_t v) {
  if (kMmioCfg.Holds(off)) {
    m_cfg[kMmioCfg.Index(off)] = v;
  } else if (kMmioOut.Holds(off)) {
    m_out[kMmioOut.Index(off)] = v;
  } else if (kMmioOe.Holds(off)) {
    m_oe[kMmioOe.Index(off)] = v;
  } else {
    UnknownWrite(off);
    return;
  }
  // Configuration writes get here too, since PioOut depends on the function chosen there. Unknown
  // offsets have returned above.
  if (onPioChange) onPioChange();
}

std::uint32_t NetxHifPio::Read(std::uint32_t off) {
  if (off == SIM_REG(HifRegs, ulHif_pio_cfg)) return m_cfg;
  // This reads the lines, not the word last written: with outputs 0xF, enables 0x3 and inputs 0x4
  // it gives 0x7.
  if (kHifOut.Holds(off)) return Level(int(kHifOut.Index(off)));
  if (kHifOe.Holds(off)) return m_oe[kHifOe.Index(off)];
  return UnknownRead(off);
}

// Must give the same values as Read. Handing out the address of m_level works because KeepLevel
// renews it at each change of outputs, enables or inputs.
const std::uint32_t* NetxHifPio::PlainRead(std::uint32_t off) const {
  if (off == SIM_REG(HifRegs, ulHif_pio_cfg)) return &m_cfg;
  if (kHifOut.Holds(off)) return &m_level[kHifOut.Index(off)];
  if (kHifOe.Holds(off)) return &m_oe[kHifOe.Index(off)];
  return nullptr;
}

void NetxHifPio::Write(std::uint32_t off, std::uint32_t v) {
  if (off == SIM_REG(HifRegs, ulHif_pio_cfg)) {
    m_cfg = v;
  } else if (kHifOut.Holds(off)) {
    const int w = int(kHifOut.Index(off));
    m_out[w] = v;
    KeepLevel(w);
  } else if (kHifOe.Holds(off)) {
    const int w = int(kHifOe.Index(off));
    m_oe[w] = v;
    KeepLevel(w);
  } else {
    UnknownWrite(off);
    return;
  }
  // Both callbacks run when set, after a configuration write as well, and find m_level already up
  // to date.
  if (wiring.changed) wiring.changed(wiring.ctx);
  if (onChange) onChange();
}

// The input words are kept, so with the enables at 0 each line falls back to its input level. No
// callback is called.
void NetxHifPio::Reset() {
  m_cfg = 0;
  m_out[0] = m_out[1] = m_oe[0] = m_oe[1] = 0;
  KeepLevel(0);
  KeepLevel(1);
}

std::uint32_t NetxSqiPio::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(SqiRegs, ulSqi_pio_oe): return m_oe;
    case SIM_REG(SqiRegs, ulSqi_pio_out): return m_out;
    default: return UnknownRead(off);
  }
}

void NetxSqiPio::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(SqiRegs, ulSqi_pio_oe): m_oe = v; break;
    case SIM_REG(SqiRegs, ulSqi_pio_out): m_out = v; break;
    default: UnknownWrite(off); return;
  }
  if (onChange) onChange();
}

std::uint32_t NetxUart::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(UartRegs, ulUartcr): return m_cr;
    case SIM_REG(UartRegs, ulUartfr): return m_cts ? netx51::UART_FR_CTS : 0;
    case SIM_REG(UartRegs, ulUartiir): return m_iir;
    default: return UnknownRead(off);
  }
}

void NetxUart::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(UartRegs, ulUartcr):
      m_cr = v;
      Update();
      break;
    case SIM_REG(UartRegs, ulUarticr):
      // Writing a 1 clears that status bit; Update then lets the line fall if the modem-status bit
      // was among them.
      m_iir &= ~v;
      Update();
      break;
    default: UnknownWrite(off); break;
  }
}

void NetxUart::Reset() {
  m_cr = m_iir = 0;
  m_given = false;
  // Set directly and not through GiveLine, which would skip the call when m_given is already
  // false. The modem input's level is kept.
  m_cpu.SetLineLevel(m_line, false);
}

void NetxUart::SetModemInput(bool level) {
  if (level == m_cts) return;
  m_cts = level;
  ++modemChanges;
  // The bit is set even while the interrupt is disabled, so enabling it later raises the line for
  // a change that came earlier.
  m_iir |= netx51::UART_IIR_MS;
  // Every change is an interrupt request of its own: a line still high
  // falls first, so that it rises again.
  GiveLine(false);
  Update();
}

void NetxUart::Update() {
  const bool on = (m_cr & netx51::UART_CR_EN) && (m_cr & netx51::UART_CR_MSIE) && (m_iir & netx51::UART_IIR_MS);
  // A line low already stays without a request (the controller keeps none
  // for a low line), one high already keeps the request it latched.
  GiveLine(on);
}

std::uint32_t NetxVic::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(VicRegs, ulVic_int_select): return m_cpu.FiqSelect();
    case SIM_REG(VicRegs, ulVic_int_enable): {
      std::uint32_t v = 0;
      for (int i = 0; i < NetxCpu::kLines; ++i)
        if (m_cpu.LineEnabled(i)) v |= 1u << i;
      return v;
    }
    case SIM_REG(VicRegs, ulVic_raw_intr): {
      std::uint32_t v = 0;
      for (int i = 0; i < NetxCpu::kLines; ++i)
        if (m_cpu.LinePending(i)) v |= 1u << i;
      return v;
    }
    default: return UnknownRead(off);
  }
}

void NetxVic::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(VicRegs, ulVic_int_select): m_cpu.SetFiqSelect(v); break;
    // The lines named, lowest first.
    case SIM_REG(VicRegs, ulVic_int_enable):
      for (std::uint32_t w = v; w; w &= w - 1) m_cpu.EnableLine(__builtin_ctz(w), true);
      break;
    case SIM_REG(VicRegs, ulVic_int_enclear):
      for (std::uint32_t w = v; w; w &= w - 1) m_cpu.EnableLine(__builtin_ctz(w), false);
      break;
    default: UnknownWrite(off); break;
  }
}

}  // namespace sim
