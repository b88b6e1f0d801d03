#include "sim/netx/spi.h"

#include <algorithm>
#include <cstring>

#include "platform/netx51/spi.h"

namespace sim {

using namespace netx51;

namespace {
const EventKind kBurstEnd("netx spi burst end");
using SpiRegs = NX51_SPI_AREA_T;
using DmacRegs = NX51_DMAC_AREA_T;
using ChRegs = NX51_DMAC_CH_AREA_T;
constexpr RegArray kCh = SIM_REG_ARRAY(DmacRegs, asCh);
}

NetxSpi::NetxSpi(Scheduler& s, Clock& clock) : m_sched(s), m_clock(clock) {}

void NetxSpi::Reset() {
  if (m_burstEvent) m_sched.Cancel(m_burstEvent);
  m_burstEvent = 0;
  m_burst = m_batch = m_batchDirty = false;
  m_cr0 = m_cr1 = m_dmacr = m_imsc = 0;
  m_rx.clear();
  m_rxHead = 0;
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

// False when the unit is disabled (frames written then are lost).
bool NetxSpi::StartBurst() {
  if (!(m_cr1 & SPI_CR1_SSE)) return false;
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
  return true;
}

void NetxSpi::PushTx(std::uint16_t frame) { PushTx(&frame, 1); }

void NetxSpi::PushTx(const std::uint16_t* f, std::size_t n) {
  if (n == 0 || !StartBurst()) return;
  m_tx.insert(m_tx.end(), f, f + n);
  frames += n;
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
  m_burstEvent = m_sched.At(
      end,
      [this] {
        m_burstEvent = 0;
        m_burst = false;
        EndBurst();
      },
      kBurstEnd);
}

void NetxSpi::EndBurst() {
  lastBurstEnd = m_sched.Now();
  const int bytesPerFrame = m_bits > 8 ? 2 : 1;
  m_mosi.resize(m_tx.size() * bytesPerFrame);
  m_miso.assign(m_mosi.size(), 0xFF);
  std::uint8_t* mosi = m_mosi.data();
  std::uint8_t* miso = m_miso.data();
  std::uint16_t* tx = m_tx.data();
  const std::size_t n = m_tx.size();
  // Frames go out most significant bit first; a frame shorter than its
  // bytes is sent as its low bits (leading zeros on the wire).
  if (bytesPerFrame == 2) {
    for (std::size_t i = 0; i < n; ++i) {
      mosi[2 * i] = std::uint8_t(tx[i] >> 8);
      mosi[2 * i + 1] = std::uint8_t(tx[i]);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) mosi[i] = std::uint8_t(tx[i]);
  }
  if (m_peer) m_peer->Exchange(mosi, miso, m_mosi.size(), m_sampleLate);
  // The answer's frames, reusing the transmit frames' memory.
  if (bytesPerFrame == 2) {
    for (std::size_t i = 0; i < n; ++i) tx[i] = std::uint16_t((miso[2 * i] << 8) | miso[2 * i + 1]);
  } else {
    for (std::size_t i = 0; i < n; ++i) tx[i] = miso[i];
  }
  m_rx.erase(m_rx.begin(), m_rx.begin() + std::ptrdiff_t(m_rxHead));
  m_rxHead = 0;
  m_rx.insert(m_rx.end(), m_tx.begin(), m_tx.end());
  m_tx.clear();
  m_peer = nullptr;
  if (dmac) dmac->Service();
}

bool NetxSpi::PopRx(std::uint16_t& frame) { return PopRx(&frame, 1) == 1; }

std::size_t NetxSpi::PopRx(std::uint16_t* f, std::size_t n) {
  const std::size_t held = m_rx.size() - m_rxHead;
  if (n > held) n = held;
  std::copy_n(m_rx.data() + m_rxHead, n, f);
  m_rxHead += n;
  if (m_rxHead == m_rx.size()) {
    m_rx.clear();
    m_rxHead = 0;
  }
  return n;
}

std::uint32_t NetxSpi::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(SpiRegs, ulSpi_cr0): return m_cr0;
    case SIM_REG(SpiRegs, ulSpi_cr1): return m_cr1 & ~(SPI_CR1_TX_FIFO_CLR | SPI_CR1_RX_FIFO_CLR);
    case SIM_REG(SpiRegs, ulSpi_dr): {
      std::uint16_t f = 0;
      PopRx(f);
      return f;
    }
    case SIM_REG(SpiRegs, ulSpi_sr): {
      std::uint32_t sr = SPI_SR_TNF;
      if (!m_burst)
        sr |= SPI_SR_TFE;
      else
        sr |= SPI_SR_BSY;
      if (m_rx.size() > m_rxHead) sr |= SPI_SR_RNE;
      return sr;
    }
    case SIM_REG(SpiRegs, ulSpi_imsc): return m_imsc;
    case SIM_REG(SpiRegs, ulSpi_dmacr): return m_dmacr;
    default: return UnknownRead(off);
  }
}

void NetxSpi::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(SpiRegs, ulSpi_cr0): m_cr0 = v; break;
    case SIM_REG(SpiRegs, ulSpi_cr1): {
      std::uint32_t oldFss = Fss();
      if (v & SPI_CR1_RX_FIFO_CLR) {
        m_rx.clear();
        m_rxHead = 0;
      }
      m_cr1 = v & ~(SPI_CR1_TX_FIFO_CLR | SPI_CR1_RX_FIFO_CLR);
      if (Fss() != oldFss && onChipSelect) onChipSelect(Fss());
      if (dmac) dmac->Service();
      break;
    }
    case SIM_REG(SpiRegs, ulSpi_dr): PushTx(std::uint16_t(v)); break;
    case SIM_REG(SpiRegs, ulSpi_imsc): m_imsc = v; break;
    case SIM_REG(SpiRegs, ulSpi_dmacr):
      m_dmacr = v;
      if (dmac) dmac->Service();
      break;
    default: UnknownWrite(off); break;
  }
}

// ---- DMA controller ----

NetxDmac::NetxDmac(NetxCpu& cpu, NetxSpi& spi) : m_cpu(cpu), m_spi(spi) {}

void NetxDmac::Reset() {
  m_ch = {};
  m_itc = 0;
  m_rawTc = 0;
  m_config = 0;
  UpdateIrq();
}

namespace {
std::uint32_t WidthBytes(std::uint32_t code) { return code == 0 ? 1 : code == 1 ? 2 : 4; }
// k frames between memory (items of kBytes, step bytes apart) and f: read
// as each item's low 16 bits, written zero-extended.
template <bool kToMemory, std::uint32_t kBytes>
void CopyFrames(std::uint32_t addr, std::uint32_t step, std::uint16_t* f, std::uint32_t k) {
  for (std::uint32_t j = 0; j < k; ++j, addr += step) {
    auto* p = reinterpret_cast<void*>(std::uintptr_t(addr));
    std::uint32_t v = 0;
    if constexpr (kToMemory) {
      v = f[j];
      std::memcpy(p, &v, kBytes);
    } else {
      std::memcpy(&v, p, kBytes);
      f[j] = std::uint16_t(v);
    }
  }
}
// The same for an item width of w bytes (1, 2 or 4).
template <bool kToMemory>
void CopyFrames(std::uint32_t w, std::uint32_t addr, std::uint32_t step, std::uint16_t* f, std::uint32_t k) {
  if (w == 1)
    CopyFrames<kToMemory, 1>(addr, step, f, k);
  else if (w == 2)
    CopyFrames<kToMemory, 2>(addr, step, f, k);
  else
    CopyFrames<kToMemory, 4>(addr, step, f, k);
}
// Frames a channel moves per step of its loop.
constexpr std::uint32_t kChunk = 64;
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
      const std::uint32_t step = (c.ctrl & DMAC_CHCTRL_SI) ? w : 0;
      m_spi.BeginBatch();
      while (c.left) {
        std::uint16_t f[kChunk];
        const std::uint32_t k = c.left < kChunk ? c.left : kChunk;
        CopyFrames<false>(w, c.src, step, f, k);
        c.src += step * k;
        m_spi.PushTx(f, k);
        c.left -= k;
      }
      m_spi.EndBatch();
      Complete(i);
    } else if (flow == DMAC_FLOW_P2M && ((c.cfg >> DMAC_CHCFG_SRCPER_SHIFT) & 0xFu) == DMAC_PERIPH_SPI_RX) {
      if (!m_spi.RxDmaEnabled()) continue;
      std::uint32_t w = WidthBytes((c.ctrl >> DMAC_CHCTRL_DWIDTH_SHIFT) & 7u);
      const std::uint32_t step = (c.ctrl & DMAC_CHCTRL_DI) ? w : 0;
      while (c.left) {
        std::uint16_t f[kChunk];
        const auto k = std::uint32_t(m_spi.PopRx(f, c.left < kChunk ? c.left : kChunk));
        if (k == 0) break;
        CopyFrames<true>(w, c.dst, step, f, k);
        c.dst += step * k;
        c.left -= k;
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
  const int level = (m_rawTc & m_itc) != 0 ? 1 : 0;
  if (level == m_line) return;
  m_line = level;
  m_cpu.SetLineLevel(int(NX51_IRQ_DMA), level != 0);
}

void NetxDmac::SetCfg(int i, std::uint32_t cfg) {
  m_ch[i].cfg = cfg;
  m_itc = (m_itc & ~(1u << i)) | ((cfg & DMAC_CHCFG_ITC) ? 1u << i : 0u);
}

std::uint32_t NetxDmac::Read(std::uint32_t off) {
  if (kCh.Holds(off)) {
    const Channel& c = m_ch[kCh.Index(off)];
    switch (kCh.Within(off)) {
      case SIM_REG(ChRegs, ulDmac_chsrc_ad): return c.src;
      case SIM_REG(ChRegs, ulDmac_chdest_ad): return c.dst;
      case SIM_REG(ChRegs, ulDmac_chlink): return c.link;
      case SIM_REG(ChRegs, ulDmac_chctrl): return (c.ctrl & ~DMAC_CHCTRL_SIZE_MASK) | (c.left & DMAC_CHCTRL_SIZE_MASK);
      case SIM_REG(ChRegs, ulDmac_chcfg): return c.cfg | ((c.cfg & DMAC_CHCFG_E) ? DMAC_CHCFG_ACTIVE : 0u);
      default: return UnknownRead(off);
    }
  }
  const std::uint32_t tc = m_rawTc & m_itc;
  switch (off) {
    case SIM_REG(DmacRegs, ulDmac_int_status): return tc;
    case SIM_REG(DmacRegs, ulDmac_inttc_status): return tc;
    case SIM_REG(DmacRegs, ulDmac_interr_status): return 0;  // no transfer errors
    case SIM_REG(DmacRegs, ulDmac_rawinttc_status): return m_rawTc;
    case SIM_REG(DmacRegs, ulDmac_rawinterr_status): return 0;
    case SIM_REG(DmacRegs, ulDmac_enabled_channel): {
      std::uint32_t en = 0;
      for (int i = 0; i < kChannels; ++i)
        if (m_ch[i].cfg & DMAC_CHCFG_E) en |= 1u << i;
      return en;
    }
    case SIM_REG(DmacRegs, ulDmac_config): return m_config;
    default: return UnknownRead(off);
  }
}

void NetxDmac::Write(std::uint32_t off, std::uint32_t v) {
  if (kCh.Holds(off)) {
    const int i = int(kCh.Index(off));
    Channel& c = m_ch[i];
    switch (kCh.Within(off)) {
      case SIM_REG(ChRegs, ulDmac_chsrc_ad): c.src = v; break;
      case SIM_REG(ChRegs, ulDmac_chdest_ad): c.dst = v; break;
      case SIM_REG(ChRegs, ulDmac_chlink): c.link = v; break;
      case SIM_REG(ChRegs, ulDmac_chctrl):
        c.ctrl = v;
        if (!(c.cfg & DMAC_CHCFG_E)) c.left = v & DMAC_CHCTRL_SIZE_MASK;
        break;
      case SIM_REG(ChRegs, ulDmac_chcfg): {
        bool was = c.cfg & DMAC_CHCFG_E;
        SetCfg(i, v & ~DMAC_CHCFG_ACTIVE);
        if (!was && (c.cfg & DMAC_CHCFG_E)) c.left = c.ctrl & DMAC_CHCTRL_SIZE_MASK;
        if (!(c.cfg & DMAC_CHCFG_E)) c.left = 0;
        UpdateIrq();
        // Every change that lets a channel move services the channels, so
        // the others wait as the last service left them: a channel switched
        // off brings nothing to move.
        if (c.cfg & DMAC_CHCFG_E) Service();
        break;
      }
      default: UnknownWrite(off); break;
    }
    return;
  }
  switch (off) {
    case SIM_REG(DmacRegs, ulDmac_inttc_clear):
      m_rawTc &= ~v;
      UpdateIrq();
      break;
    case SIM_REG(DmacRegs, ulDmac_interr_clear): break;  // no transfer errors to clear
    case SIM_REG(DmacRegs, ulDmac_config):
      m_config = v;
      Service();
      break;
    default: UnknownWrite(off); break;
  }
}

}  // namespace sim
