#include "sim/netx/spi.h"

#include <cstring>

#include "platform/netx51/spi.h"

namespace sim {

using namespace netx51;

namespace {
const EventKind kBurstEnd("netx spi burst end");
}

NetxSpi::NetxSpi(Scheduler& s, Clock& clock) : m_sched(s), m_clock(clock) {}

void NetxSpi::Reset() {
  if (m_burstEvent) m_sched.Cancel(m_burstEvent);
  m_burstEvent = 0;
  m_burst = m_batch = m_batchDirty = false;
  m_cr0 = m_cr1 = m_dmacr = m_imsc = 0;
  m_rx.clear();
  m_tx.clear();
  m_peer = nullptr;
}

double NetxSpi::SckHz() const {
  std::uint32_t mul = (m_cr0 & SPI_CR0_MULADD_MASK) >> SPI_CR0_MULADD_SHIFT;
  return double(mul) * 100e6 / 4096.0;
}

std::uint64_t NetxSpi::CyclesPerBits(std::uint64_t bits) const {
  std::uint64_t mul = (m_cr0 & SPI_CR0_MULADD_MASK) >> SPI_CR0_MULADD_SHIFT;
  if (mul == 0) mul = 1;
  return (bits * 4096 + mul - 1) / mul;
}

bool NetxSpi::TxDmaEnabled() const { return (m_cr1 & SPI_CR1_SSE) && (m_dmacr & SPI_DMACR_TX); }
bool NetxSpi::RxDmaEnabled() const { return (m_dmacr & SPI_DMACR_RX) != 0; }

void NetxSpi::PushTx(std::uint16_t frame) {
  if (!(m_cr1 & SPI_CR1_SSE)) return;
  if (!m_burst) {
    m_burst = true;
    m_tx.clear();
    m_bits = int(m_cr0 & SPI_CR0_DATASIZE_MASK) + 1;
    m_sampleLate = (m_cr0 & SPI_CR0_SPH) != 0;
    m_peer = selectedPeer ? selectedPeer() : nullptr;
    m_startCycle = m_clock.CyclesAt(m_sched.Now());
    lastBurstStart = m_sched.Now();
    ++bursts;
  }
  m_tx.push_back(frame);
  ++frames;
  if (m_batch) {
    m_batchDirty = true;
    return;
  }
  ScheduleEnd();
}

void NetxSpi::EndBatch() {
  m_batch = false;
  if (m_batchDirty) {
    m_batchDirty = false;
    ScheduleEnd();
  }
}

// The burst ends when its last frame has been shifted out.
void NetxSpi::ScheduleEnd() {
  if (m_burstEvent) m_sched.Cancel(m_burstEvent);
  Time end = m_clock.TimeOfCycle(m_startCycle + CyclesPerBits(std::uint64_t(m_tx.size()) * std::uint64_t(m_bits)));
  if (end <= m_sched.Now()) end = m_sched.Now() + 1;
  m_burstEvent = m_sched.At(end, [this] {
    m_burstEvent = 0;
    m_burst = false;
    EndBurst();
  }, kBurstEnd);
}

void NetxSpi::EndBurst() {
  lastBurstEnd = m_sched.Now();
  const int bytesPerFrame = m_bits > 8 ? 2 : 1;
  m_mosi.resize(m_tx.size() * bytesPerFrame);
  m_miso.assign(m_mosi.size(), 0xFF);
  std::uint8_t* mosi = m_mosi.data();
  std::uint8_t* miso = m_miso.data();
  for (std::size_t i = 0; i < m_tx.size(); ++i) {
    // Frames go out most significant bit first; a frame shorter than its
    // bytes is sent as its low bits (leading zeros on the wire).
    if (bytesPerFrame == 2) {
      mosi[2 * i] = std::uint8_t(m_tx[i] >> 8);
      mosi[2 * i + 1] = std::uint8_t(m_tx[i]);
    } else {
      mosi[i] = std::uint8_t(m_tx[i]);
    }
  }
  if (m_peer) m_peer->Exchange(mosi, miso, m_mosi.size(), m_sampleLate);
  for (std::size_t i = 0; i < m_tx.size(); ++i) {
    std::uint16_t f = bytesPerFrame == 2 ? std::uint16_t((miso[2 * i] << 8) | miso[2 * i + 1]) : miso[i];
    m_rx.push_back(f);
  }
  m_tx.clear();
  m_peer = nullptr;
  if (dmac) dmac->Service();
}

bool NetxSpi::PopRx(std::uint16_t& frame) {
  if (m_rx.empty()) return false;
  frame = m_rx.front();
  m_rx.pop_front();
  return true;
}

std::uint32_t NetxSpi::Read(std::uint32_t off) {
  switch (off) {
    case 0x00: return m_cr0;
    case 0x04: return m_cr1 & ~(SPI_CR1_TX_FIFO_CLR | SPI_CR1_RX_FIFO_CLR);
    case 0x08: {
      std::uint16_t f = 0;
      PopRx(f);
      return f;
    }
    case 0x0C: {
      std::uint32_t sr = SPI_SR_TNF;
      if (!m_burst) sr |= SPI_SR_TFE;
      else sr |= SPI_SR_BSY;
      if (!m_rx.empty()) sr |= SPI_SR_RNE;
      return sr;
    }
    case 0x14: return m_imsc;
    case 0x24: return m_dmacr;
    default: return 0;
  }
}

void NetxSpi::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case 0x00: m_cr0 = v; break;
    case 0x04: {
      std::uint32_t oldFss = Fss();
      if (v & SPI_CR1_RX_FIFO_CLR) m_rx.clear();
      m_cr1 = v & ~(SPI_CR1_TX_FIFO_CLR | SPI_CR1_RX_FIFO_CLR);
      if (Fss() != oldFss && onChipSelect) onChipSelect(Fss());
      if (dmac) dmac->Service();
      break;
    }
    case 0x08: PushTx(std::uint16_t(v)); break;
    case 0x14: m_imsc = v; break;
    case 0x24:
      m_dmacr = v;
      if (dmac) dmac->Service();
      break;
    default: break;
  }
}

// ---- DMA controller ----

NetxDmac::NetxDmac(NetxCpu& cpu, NetxSpi& spi) : m_cpu(cpu), m_spi(spi) {}

void NetxDmac::Reset() {
  m_ch = {};
  m_rawTc = 0;
  m_config = 0;
  UpdateIrq();
}

namespace {
std::uint32_t WidthBytes(std::uint32_t code) { return code == 0 ? 1 : code == 1 ? 2 : 4; }
std::uint32_t ReadMem(std::uint32_t addr, std::uint32_t bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(addr));
  std::uint32_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}
void WriteMem(std::uint32_t addr, std::uint32_t bytes, std::uint32_t v) {
  auto* p = reinterpret_cast<std::uint8_t*>(std::uintptr_t(addr));
  std::memcpy(p, &v, bytes);
}
}  // namespace

void NetxDmac::Service() {
  if (m_inService || !(m_config & DMAC_CONFIG_ENABLE)) return;
  m_inService = true;
  for (int i = 0; i < kChannels; ++i) {
    Channel& c = m_ch[i];
    if (!(c.cfg & DMAC_CHCFG_E) || c.left == 0) continue;
    std::uint32_t flow = (c.cfg >> DMAC_CHCFG_FLOW_SHIFT) & 7u;
    if (flow == DMAC_FLOW_M2P && ((c.cfg >> DMAC_CHCFG_DESTPER_SHIFT) & 0xFu) == DMAC_PERIPH_SPI_TX) {
      if (!m_spi.TxDmaEnabled()) continue;
      std::uint32_t w = WidthBytes((c.ctrl >> DMAC_CHCTRL_SWIDTH_SHIFT) & 7u);
      m_spi.BeginBatch();
      while (c.left) {
        m_spi.PushTx(std::uint16_t(ReadMem(c.src, w)));
        if (c.ctrl & DMAC_CHCTRL_SI) c.src += w;
        --c.left;
      }
      m_spi.EndBatch();
      Complete(i);
    } else if (flow == DMAC_FLOW_P2M && ((c.cfg >> DMAC_CHCFG_SRCPER_SHIFT) & 0xFu) == DMAC_PERIPH_SPI_RX) {
      if (!m_spi.RxDmaEnabled()) continue;
      std::uint32_t w = WidthBytes((c.ctrl >> DMAC_CHCTRL_DWIDTH_SHIFT) & 7u);
      std::uint16_t f;
      while (c.left && m_spi.PopRx(f)) {
        WriteMem(c.dst, w, f);
        if (c.ctrl & DMAC_CHCTRL_DI) c.dst += w;
        --c.left;
      }
      if (c.left == 0) Complete(i);
    }
  }
  m_inService = false;
}

void NetxDmac::Complete(int ch) {
  Channel& c = m_ch[ch];
  c.cfg &= ~DMAC_CHCFG_E;
  c.ctrl &= ~DMAC_CHCTRL_SIZE_MASK;
  ++terminalCounts[ch];
  if (c.ctrl & DMAC_CHCTRL_I) m_rawTc |= 1u << ch;
  UpdateIrq();
}

void NetxDmac::UpdateIrq() {
  std::uint32_t tc = 0;
  for (int i = 0; i < kChannels; ++i)
    if (((m_rawTc >> i) & 1u) && (m_ch[i].cfg & DMAC_CHCFG_ITC)) tc |= 1u << i;
  m_cpu.SetLineLevel(int(NX51_IRQ_DMA), tc != 0);
}

std::uint32_t NetxDmac::Read(std::uint32_t off) {
  if (off >= 0x100 && off < 0x100 + 0x20 * kChannels) {
    const Channel& c = m_ch[(off - 0x100) / 0x20];
    switch ((off - 0x100) % 0x20) {
      case 0x00: return c.src;
      case 0x04: return c.dst;
      case 0x08: return c.link;
      case 0x0C: return (c.ctrl & ~DMAC_CHCTRL_SIZE_MASK) | (c.left & DMAC_CHCTRL_SIZE_MASK);
      case 0x10: return c.cfg | ((c.cfg & DMAC_CHCFG_E) ? DMAC_CHCFG_ACTIVE : 0u);
      default: return 0;
    }
  }
  std::uint32_t tc = 0, en = 0;
  for (int i = 0; i < kChannels; ++i) {
    if (((m_rawTc >> i) & 1u) && (m_ch[i].cfg & DMAC_CHCFG_ITC)) tc |= 1u << i;
    if (m_ch[i].cfg & DMAC_CHCFG_E) en |= 1u << i;
  }
  switch (off) {
    case 0x000: return tc;
    case 0x004: return tc;
    case 0x014: return m_rawTc;
    case 0x01C: return en;
    case 0x030: return m_config;
    default: return 0;
  }
}

void NetxDmac::Write(std::uint32_t off, std::uint32_t v) {
  if (off >= 0x100 && off < 0x100 + 0x20 * kChannels) {
    int i = int((off - 0x100) / 0x20);
    Channel& c = m_ch[i];
    switch ((off - 0x100) % 0x20) {
      case 0x00: c.src = v; break;
      case 0x04: c.dst = v; break;
      case 0x08: c.link = v; break;
      case 0x0C:
        c.ctrl = v;
        if (!(c.cfg & DMAC_CHCFG_E)) c.left = v & DMAC_CHCTRL_SIZE_MASK;
        break;
      case 0x10: {
        bool was = c.cfg & DMAC_CHCFG_E;
        c.cfg = v & ~DMAC_CHCFG_ACTIVE;
        if (!was && (c.cfg & DMAC_CHCFG_E)) c.left = c.ctrl & DMAC_CHCTRL_SIZE_MASK;
        if (!(c.cfg & DMAC_CHCFG_E)) c.left = 0;
        UpdateIrq();
        Service();
        break;
      }
      default: break;
    }
    return;
  }
  switch (off) {
    case 0x008: m_rawTc &= ~v; UpdateIrq(); break;
    case 0x030: m_config = v; Service(); break;
    default: break;
  }
}

}  // namespace sim
