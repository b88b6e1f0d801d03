#include "sim/netx/sysctrl.h"

#include "platform/netx51/asic.h"

namespace sim {

std::uint32_t NetxAsicCtrl::Read(std::uint32_t off) { return off == 0 ? m_resetCtrl : 0; }

void NetxAsicCtrl::Write(std::uint32_t off, std::uint32_t v) {
  if (off == 0) {
    ++resetCtrlWrites;
    m_resetCtrl = v & ~netx51::RESET_CTRL_CHIP;
    if ((v & netx51::RESET_CTRL_CHIP) && onChipReset) onChipReset();
  } else if (off == 4) {
    for (int u = 0; u < 2; ++u)
      if (v & (1u << u)) ++xcResets[u];
  }
}

std::uint32_t NetxHifPio::Read(std::uint32_t off) {
  switch (off) {
    case 0x00: return m_cfg;
    case 0x04: return Level(0);
    case 0x08: return Level(1);
    case 0x0C: return m_oe[0];
    case 0x10: return m_oe[1];
    default: return 0;
  }
}

void NetxHifPio::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case 0x00: m_cfg = v; break;
    case 0x04: m_out[0] = v; break;
    case 0x08: m_out[1] = v; break;
    case 0x0C: m_oe[0] = v; break;
    case 0x10: m_oe[1] = v; break;
    default: break;
  }
  if (onChange) onChange();
}

void NetxHifPio::Reset() {
  m_cfg = 0;
  m_out[0] = m_out[1] = m_oe[0] = m_oe[1] = 0;
}

std::uint32_t NetxUart::Read(std::uint32_t off) {
  switch (off) {
    case 0x04: return m_cr;
    case 0x08: return m_cts ? netx51::UART_FR_CTS : 0;
    case 0x0C: return m_iir;
    default: return 0;
  }
}

void NetxUart::Write(std::uint32_t off, std::uint32_t v) {
  if (off == 0x04) {
    m_cr = v;
    Update();
  } else if (off == 0x10) {
    m_iir &= ~v;
    Update();
  }
}

void NetxUart::Reset() {
  m_cr = m_iir = 0;
  m_cpu.SetLineLevel(m_line, false);
}

void NetxUart::SetModemInput(bool level) {
  if (level == m_cts) return;
  m_cts = level;
  ++modemChanges;
  m_iir |= netx51::UART_IIR_MS;
  // Every change is an interrupt request of its own.
  m_cpu.SetLineLevel(m_line, false);
  Update();
}

void NetxUart::Update() {
  const bool on = (m_cr & netx51::UART_CR_EN) && (m_cr & netx51::UART_CR_MSIE) && (m_iir & netx51::UART_IIR_MS);
  m_cpu.SetLineLevel(m_line, on);
}

std::uint32_t NetxVic::Read(std::uint32_t off) {
  switch (off) {
    case 0x00: return m_cpu.FiqSelect();
    case 0x04: {
      std::uint32_t v = 0;
      for (int i = 0; i < NetxCpu::kLines; ++i)
        if (m_cpu.LineEnabled(i)) v |= 1u << i;
      return v;
    }
    case 0x0C: {
      std::uint32_t v = 0;
      for (int i = 0; i < NetxCpu::kLines; ++i)
        if (m_cpu.LinePending(i)) v |= 1u << i;
      return v;
    }
    default: return 0;
  }
}

void NetxVic::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case 0x00: m_cpu.SetFiqSelect(v); break;
    case 0x04:
      for (int i = 0; i < NetxCpu::kLines; ++i)
        if (v & (1u << i)) m_cpu.EnableLine(i, true);
      break;
    case 0x08:
      for (int i = 0; i < NetxCpu::kLines; ++i)
        if (v & (1u << i)) m_cpu.EnableLine(i, false);
      break;
    default: break;
  }
}

}  // namespace sim
