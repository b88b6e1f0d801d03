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
  m_rxHead = m_rxEnd = 0;
  m_rxWide = false;
  m_txFrames = 0;
  m_mosiBytes = 0;
  m_peer = nullptr;
}

double NetxSpi::SckHz() const {
  std::uint32_t mul = (m_cr0 & SPI_CR0_MULADD_MASK) >> SPI_CR0_MULADD_SHIFT;
  return double(mul) * 100e6 / 4096.0;
}

std::uint64_t NetxSpi::CyclesPerBits(std::uint64_t bits) {
  // The link's bursts are all alike: the last quotient is kept.
  if (bits == m_cpbBits && m_cr0 == m_cpbCr0) return m_cpbCycles;
  m_cpbBits = bits;
  m_cpbCr0 = m_cr0;
  m_cpbCycles = CyclesPerBitsFor(bits);
  return m_cpbCycles;
}

std::uint64_t NetxSpi::CyclesPerBitsFor(std::uint64_t bits) const {
  std::uint64_t mul = (m_cr0 & SPI_CR0_MULADD_MASK) >> SPI_CR0_MULADD_SHIFT;
  if (mul == 0) mul = 1;
  // In 32 bits where the numbers fit (the same quotient).
  if (bits < (1u << 19) && mul < (1u << 16)) return std::uint32_t(bits * 4096 + mul - 1) / std::uint32_t(mul);
  return (bits * 4096 + mul - 1) / mul;
}

// False when the unit is disabled (frames written then are lost).
bool NetxSpi::StartBurst() {
  if (!(m_cr1 & SPI_CR1_SSE)) return false;
  if (!m_burst) {
    m_burst = true;
    m_txFrames = 0;
    m_mosiBytes = 0;
    m_bits = int(m_cr0 & SPI_CR0_DATASIZE_MASK) + 1;
    m_sampleLate = (m_cr0 & SPI_CR0_SPH) != 0;
    m_peer = wiring.selected ? wiring.selected(wiring.ctx) : selectedPeer ? selectedPeer() : nullptr;
    m_startCycle = m_clock.CyclesAt(m_sched.Now());
    lastBurstStart = m_sched.Now();
    ++bursts;
  }
  return true;
}

void NetxSpi::PushTx(std::uint16_t frame) { PushTx(&frame, 1); }

void NetxSpi::ChipSelectChanged() {
  if (wiring.chipSelect)
    wiring.chipSelect(wiring.ctx, Fss());
  else if (onChipSelect)
    onChipSelect(Fss());
}

namespace {
// n frames appended to the wire bytes (the first `bytes` of wire, whose
// storage only grows): most significant bit first; a frame shorter than its
// bytes goes out as its low bits (leading zeros on the wire).
template <class T>
void AppendWire(std::vector<std::uint8_t>& wire, std::size_t& bytes, bool wide, const T* f, std::size_t n) {
  const std::size_t at = bytes;
  bytes += wide ? 2 * n : n;
  if (wire.size() < bytes) wire.resize(bytes);
  std::uint8_t* p = wire.data() + at;
  if (wide) {
    for (std::size_t i = 0; i < n; ++i) {
      p[2 * i] = std::uint8_t(f[i] >> 8);
      p[2 * i + 1] = std::uint8_t(f[i]);
    }
  } else if constexpr (sizeof(T) == 1) {
    std::memcpy(p, f, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(f[i]);
  }
}
}  // namespace

void NetxSpi::Pushed(std::size_t n) {
  m_txFrames += n;
  frames += n;
  if (m_batch) {
    m_batchDirty = true;
    return;
  }
  ScheduleEnd();
}

void NetxSpi::PushTx(const std::uint8_t* f, std::size_t n) {
  if (n == 0 || !StartBurst()) return;
  AppendWire(m_mosi, m_mosiBytes, m_bits > 8, f, n);
  Pushed(n);
}

void NetxSpi::PushTx(const std::uint16_t* f, std::size_t n) {
  if (n == 0 || !StartBurst()) return;
  AppendWire(m_mosi, m_mosiBytes, m_bits > 8, f, n);
  Pushed(n);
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
  Time end = m_clock.TimeOfCycle(m_startCycle + CyclesPerBits(std::uint64_t(m_txFrames) * std::uint64_t(m_bits)));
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
  const std::size_t bytes = m_mosiBytes;
  const bool wide = m_bits > 8;
  // The answer's frames join what the receive FIFO still holds.
  if (m_rxHead != 0) {
    std::memmove(m_rx.data(), m_rx.data() + m_rxHead, m_rxEnd - m_rxHead);
    m_rxEnd -= m_rxHead;
    m_rxHead = 0;
  }
  if (m_rxEnd == 0) {
    m_rxWide = wide;
    // Into an empty FIFO, byte frames that the one live receive channel
    // takes whole at once: the peer answers straight into its memory.
    int ch = 0;
    std::uint8_t* direct = !wide && dmac ? dmac->DirectTarget(bytes, ch) : nullptr;
    if (direct) {
      std::memset(direct, 0xFF, bytes);
      if (m_peer) m_peer->Exchange(m_mosi.data(), direct, bytes, m_sampleLate);
      m_txFrames = 0;
      m_peer = nullptr;
      dmac->TakeDirect(ch, bytes);
      return;
    }
  }
  const std::size_t at = m_rxEnd;
  if (wide == m_rxWide) {
    // The peer answers into the FIFO's tail (the bus reads 1s without one).
    RxRoom(bytes);
    std::uint8_t* miso = m_rx.data() + at;
    std::memset(miso, 0xFF, bytes);
    m_rxEnd += bytes;
    if (m_peer) m_peer->Exchange(m_mosi.data(), miso, bytes, m_sampleLate);
  } else {
    // Frames of both widths: the FIFO keeps two bytes a frame.
    m_miso.assign(bytes, 0xFF);
    if (m_peer) m_peer->Exchange(m_mosi.data(), m_miso.data(), bytes, m_sampleLate);
    if (!m_rxWide) {
      std::vector<std::uint8_t> held(2 * at + bytes, 0);
      for (std::size_t i = 0; i < at; ++i) held[2 * i + 1] = m_rx[i];
      std::memcpy(held.data() + 2 * at, m_miso.data(), bytes);
      m_rx.swap(held);
      m_rxWide = true;
      m_rxEnd = 2 * at + bytes;
    } else {
      RxRoom(2 * bytes);
      std::memset(m_rx.data() + at, 0, 2 * bytes);
      for (std::size_t i = 0; i < bytes; ++i) m_rx[at + 2 * i + 1] = m_miso[i];
      m_rxEnd += 2 * bytes;
    }
  }
  m_txFrames = 0;
  m_peer = nullptr;
  if (dmac) dmac->Service();
}

bool NetxSpi::PopRx(std::uint16_t& frame) { return PopRx(&frame, 1) == 1; }

std::size_t NetxSpi::PopRx(std::uint16_t* f, std::size_t n) {
  const std::size_t held = RxHeld();
  if (n > held) n = held;
  const std::uint8_t* b = m_rx.data() + m_rxHead;
  for (std::size_t i = 0; i < n; ++i) f[i] = m_rxWide ? std::uint16_t((b[2 * i] << 8) | b[2 * i + 1]) : b[i];
  DropRx(n);
  return n;
}

void NetxSpi::DropRx(std::size_t n) {
  m_rxHead += m_rxWide ? 2 * n : n;
  if (m_rxHead == m_rxEnd) {
    m_rxEnd = 0;
    m_rxHead = 0;
  }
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
      if (m_rxEnd > m_rxHead) sr |= SPI_SR_RNE;
      return sr;
    }
    case SIM_REG(SpiRegs, ulSpi_imsc): return m_imsc;
    case SIM_REG(SpiRegs, ulSpi_dmacr): return m_dmacr;
    default: return UnknownRead(off);
  }
}

const std::uint32_t* NetxSpi::PlainRead(std::uint32_t off) const {
  switch (off) {
    case SIM_REG(SpiRegs, ulSpi_cr0): return &m_cr0;
    case SIM_REG(SpiRegs, ulSpi_cr1): return &m_cr1;  // kept without the FIFO clear bits
    case SIM_REG(SpiRegs, ulSpi_imsc): return &m_imsc;
    case SIM_REG(SpiRegs, ulSpi_dmacr): return &m_dmacr;
    default: return nullptr;
  }
}

std::uint32_t* NetxSpi::PlainWrite(std::uint32_t off) {
  switch (off) {
    case SIM_REG(SpiRegs, ulSpi_cr0): return &m_cr0;
    case SIM_REG(SpiRegs, ulSpi_imsc): return &m_imsc;
    default: return nullptr;
  }
}

void NetxSpi::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(SpiRegs, ulSpi_cr0): m_cr0 = v; break;
    case SIM_REG(SpiRegs, ulSpi_cr1): {
      std::uint32_t oldFss = Fss();
      if (v & SPI_CR1_RX_FIFO_CLR) m_rxHead = m_rxEnd = 0;
      m_cr1 = v & ~(SPI_CR1_TX_FIFO_CLR | SPI_CR1_RX_FIFO_CLR);
      if (Fss() != oldFss) ChipSelectChanged();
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
  m_live = 0;
  m_enabled = 0;
  m_txFlow = m_rxFlow = 0;
  m_rawTc = 0;
  m_config = 0;
  UpdateIrq();
}

namespace {
std::uint32_t WidthBytes(std::uint32_t code) { return code == 0 ? 1 : code == 1 ? 2 : 4; }
// k frames from memory (items of kBytes, step bytes apart), each item's low 16 bits.
template <std::uint32_t kBytes>
void FramesFromMemory(std::uint32_t addr, std::uint32_t step, std::uint16_t* f, std::uint32_t k) {
  for (std::uint32_t j = 0; j < k; ++j, addr += step) {
    std::uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const void*>(std::uintptr_t(addr)), kBytes);
    f[j] = std::uint16_t(v);
  }
}
// k frames to memory (items of kBytes, step bytes apart), zero-extended;
// the frames as the receive FIFO holds their wire bytes.
template <std::uint32_t kBytes>
void FramesToMemory(std::uint32_t addr, std::uint32_t step, const std::uint8_t* b, bool wide, std::uint32_t k) {
  for (std::uint32_t j = 0; j < k; ++j, addr += step) {
    const std::uint32_t v = wide ? std::uint32_t((b[2 * j] << 8) | b[2 * j + 1]) : b[j];
    std::memcpy(reinterpret_cast<void*>(std::uintptr_t(addr)), &v, kBytes);
  }
}
void FramesToMemory(std::uint32_t w, std::uint32_t addr, std::uint32_t step, const std::uint8_t* b, bool wide,
                    std::uint32_t k) {
  if (w == 1 && step == 1 && !wide)
    // Byte frames into bytes in a row: one copy.
    std::memcpy(reinterpret_cast<void*>(std::uintptr_t(addr)), b, k);
  else if (w == 1)
    FramesToMemory<1>(addr, step, b, wide, k);
  else if (w == 2)
    FramesToMemory<2>(addr, step, b, wide, k);
  else
    FramesToMemory<4>(addr, step, b, wide, k);
}
// Frames a channel moves per step of its loop.
constexpr std::uint32_t kChunk = 64;
// Channel i's bit in the live mask (enabled with items left) as it now stands.
template <class Ch>
void MarkLive(std::uint32_t& live, int i, const Ch& c) {
  const std::uint32_t bit = 1u << i;
  live = ((c.cfg & DMAC_CHCFG_E) && c.left) ? live | bit : live & ~bit;
}
}  // namespace

void NetxDmac::Move() {
  std::size_t held = m_spi.RxHeld();
  m_inService = true;
  // The live channels in order (each taken as it stands when its turn comes).
  for (std::uint32_t todo = m_live; todo; todo = m_live & ~((2u << __builtin_ctz(todo)) - 1u)) {
    const int i = __builtin_ctz(todo);
    Channel& c = m_ch[i];
    const std::uint32_t bit = 1u << i;
    if (m_txFlow & bit) {
      if (!m_spi.TxDmaEnabled()) continue;
      MoveTx(i);
    } else if (m_rxFlow & bit) {
      if (!m_spi.RxDmaEnabled() || m_spi.RxHeld() == 0) continue;  // nothing to take: it stays as it is
      std::uint32_t w = WidthBytes((c.ctrl >> DMAC_CHCTRL_DWIDTH_SHIFT) & 7u);
      const std::uint32_t step = (c.ctrl & DMAC_CHCTRL_DI) ? w : 0;
      // What the receive FIFO holds, up to the items left, taken in place.
      bool wide = false;
      const std::uint8_t* b = m_spi.RxBytes(held, wide);
      const auto k = std::uint32_t(held < c.left ? held : c.left);
      if (k) {
        FramesToMemory(w, c.dst, step, b, wide, k);
        m_spi.DropRx(k);
        c.dst += step * k;
        c.left -= k;
      }
      MarkLive(m_live, i, c);
      if (c.left == 0) Complete(i);
    }
  }
  m_inService = false;
}

void NetxDmac::TakeDirect(int ch, std::size_t n) {
  Channel& c = m_ch[ch];
  m_inService = true;
  c.dst += std::uint32_t(n);
  c.left -= std::uint32_t(n);
  if (c.left == 0) Complete(ch);
  m_inService = false;
}

// A transmit channel's items left, pushed to the SPI unit (bytes in a row
// in one push, other items as one batch); then its terminal count.
[[gnu::always_inline]] inline void NetxDmac::MoveTx(int i) {
  Channel& c = m_ch[i];
  std::uint32_t w = WidthBytes((c.ctrl >> DMAC_CHCTRL_SWIDTH_SHIFT) & 7u);
  const std::uint32_t step = (c.ctrl & DMAC_CHCTRL_SI) ? w : 0;
  if (w == 1 && step == 1) {
    // Bytes in a row: pushed from memory as they stand.
    m_spi.PushTx(reinterpret_cast<const std::uint8_t*>(std::uintptr_t(c.src)), c.left);
    c.src += c.left;
    c.left = 0;
  } else {
    m_spi.BeginBatch();
    while (c.left) {
      std::uint16_t f[kChunk];
      const std::uint32_t k = c.left < kChunk ? c.left : kChunk;
      if (w == 1)
        FramesFromMemory<1>(c.src, step, f, k);
      else if (w == 2)
        FramesFromMemory<2>(c.src, step, f, k);
      else
        FramesFromMemory<4>(c.src, step, f, k);
      c.src += step * k;
      m_spi.PushTx(f, k);
      c.left -= k;
    }
    m_spi.EndBatch();
  }
  Complete(i);
}

[[gnu::always_inline]] inline void NetxDmac::Complete(int ch) {
  Channel& c = m_ch[ch];
  c.cfg &= ~DMAC_CHCFG_E;
  m_enabled &= ~(1u << ch);
  c.ctrl &= ~DMAC_CHCTRL_SIZE_MASK;
  MarkLive(m_live, ch, c);
  ++terminalCounts[ch];
  // Only a terminal count that interrupts can move the line.
  if (c.ctrl & DMAC_CHCTRL_I) {
    m_rawTc |= 1u << ch;
    UpdateIrq();
  }
}

void NetxDmac::UpdateIrq() {
  m_tc = m_rawTc & m_itc;
  const int level = m_tc != 0 ? 1 : 0;
  if (level == m_line) return;
  m_line = level;
  m_cpu.SetLineLevel(int(NX51_IRQ_DMA), level != 0);
}

void NetxDmac::SetCfg(int i, std::uint32_t cfg) {
  const std::uint32_t bit = 1u << i;
  Channel& c = m_ch[i];
  m_itc = (m_itc & ~bit) | ((cfg & DMAC_CHCFG_ITC) ? bit : 0u);
  // The flow only where a bit other than the enable changed since it was
  // decoded (a channel enabled again with the word it had).
  if ((cfg ^ c.decoded) & ~DMAC_CHCFG_E) {
    c.decoded = cfg & ~DMAC_CHCFG_E;
    const std::uint32_t flow = (cfg >> DMAC_CHCFG_FLOW_SHIFT) & 7u;
    const bool tx = flow == DMAC_FLOW_M2P && ((cfg >> DMAC_CHCFG_DESTPER_SHIFT) & 0xFu) == DMAC_PERIPH_SPI_TX;
    const bool rx = flow == DMAC_FLOW_P2M && ((cfg >> DMAC_CHCFG_SRCPER_SHIFT) & 0xFu) == DMAC_PERIPH_SPI_RX;
    m_txFlow = tx ? m_txFlow | bit : m_txFlow & ~bit;
    m_rxFlow = rx ? m_rxFlow | bit : m_rxFlow & ~bit;
  }
  c.cfg = cfg;
  m_enabled = (cfg & DMAC_CHCFG_E) ? m_enabled | bit : m_enabled & ~bit;
}

bool NetxDmac::HoldsAddress(std::uint32_t off) const {
  if (!kCh.Holds(off)) return false;
  const std::uint32_t r = kCh.Within(off);
  return r == SIM_REG(ChRegs, ulDmac_chsrc_ad) || r == SIM_REG(ChRegs, ulDmac_chdest_ad) ||
         r == SIM_REG(ChRegs, ulDmac_chlink);
}

std::uint32_t* NetxDmac::PlainWrite(std::uint32_t off) {
  if (!kCh.Holds(off)) return nullptr;
  Channel& c = m_ch[kCh.Index(off)];
  switch (kCh.Within(off)) {
    case SIM_REG(ChRegs, ulDmac_chsrc_ad): return &c.src;
    case SIM_REG(ChRegs, ulDmac_chdest_ad): return &c.dst;
    case SIM_REG(ChRegs, ulDmac_chlink): return &c.link;
    default: return nullptr;
  }
}

const std::uint32_t* NetxDmac::PlainRead(std::uint32_t off) const {
  if (!kCh.Holds(off)) {
    switch (off) {
      case SIM_REG(DmacRegs, ulDmac_int_status): return &m_tc;
      case SIM_REG(DmacRegs, ulDmac_inttc_status): return &m_tc;
      case SIM_REG(DmacRegs, ulDmac_interr_status): return &kNoErrors;
      case SIM_REG(DmacRegs, ulDmac_rawinttc_status): return &m_rawTc;
      case SIM_REG(DmacRegs, ulDmac_rawinterr_status): return &kNoErrors;
      case SIM_REG(DmacRegs, ulDmac_enabled_channel): return &m_enabled;
      case SIM_REG(DmacRegs, ulDmac_config): return &m_config;
      default: return nullptr;
    }
  }
  const Channel& c = m_ch[kCh.Index(off)];
  switch (kCh.Within(off)) {
    case SIM_REG(ChRegs, ulDmac_chsrc_ad): return &c.src;
    case SIM_REG(ChRegs, ulDmac_chdest_ad): return &c.dst;
    case SIM_REG(ChRegs, ulDmac_chlink): return &c.link;
    default: return nullptr;
  }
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
    case SIM_REG(DmacRegs, ulDmac_enabled_channel): return m_enabled;
    case SIM_REG(DmacRegs, ulDmac_config): return m_config;
    default: return UnknownRead(off);
  }
}

// A channel's address and control words are stored on the spot; the rest
// goes through helpers of its own, so that the common writes stay short.
void NetxDmac::Write(std::uint32_t off, std::uint32_t v) {
  if (kCh.Holds(off)) {
    const int i = int(kCh.Index(off));
    Channel& c = m_ch[i];
    switch (kCh.Within(off)) {
      case SIM_REG(ChRegs, ulDmac_chsrc_ad): c.src = v; return;
      case SIM_REG(ChRegs, ulDmac_chdest_ad): c.dst = v; return;
      case SIM_REG(ChRegs, ulDmac_chlink): c.link = v; return;
      case SIM_REG(ChRegs, ulDmac_chctrl):
        // An enabled channel keeps its items left (and so its live bit); a
        // disabled one takes the new size and stays out of the live mask.
        c.ctrl = v;
        if (!(c.cfg & DMAC_CHCFG_E)) c.left = v & DMAC_CHCTRL_SIZE_MASK;
        return;
      case SIM_REG(ChRegs, ulDmac_chcfg):
        if (!((v | c.cfg) & DMAC_CHCFG_E)) {
          // A disabled channel disabled again: its word is only stored (the
          // flow of a channel that is not live is looked at by no one) and
          // its items left go; only its terminal-count interrupt enable may
          // move the line.
          const std::uint32_t cfg = v & ~DMAC_CHCFG_ACTIVE;
          const bool itc = ((cfg ^ c.cfg) & DMAC_CHCFG_ITC) != 0;
          c.cfg = cfg;
          c.left = 0;
          if (itc) {
            m_itc ^= 1u << i;
            UpdateIrq();
          }
          return;
        }
        WriteCfg(i, v);
        return;
      default: break;
    }
  }
  WriteControl(off, v);
}

[[gnu::noinline]] void NetxDmac::WriteCfg(int i, std::uint32_t v) {
  Channel& c = m_ch[i];
  const bool was = c.cfg & DMAC_CHCFG_E;
  const std::uint32_t itc = m_itc;
  SetCfg(i, v & ~DMAC_CHCFG_ACTIVE);
  // Only the terminal-count interrupt enable can move the line here.
  if (m_itc != itc) UpdateIrq();
  if (!(c.cfg & DMAC_CHCFG_E)) {
    // Switched off (or left off): nothing to move.
    c.left = 0;
    m_live &= ~(1u << i);
    return;
  }
  if (!was) c.left = c.ctrl & DMAC_CHCTRL_SIZE_MASK;
  MarkLive(m_live, i, c);
  // Every change that lets a channel move services the channels, so the
  // others wait as the last service left them. A transmit channel that is
  // the only one able to move (no other live transmit channel, no live
  // receive channel with frames to take) is all that service would move:
  // it goes straight to the unit (a transmit block starts a burst, whose
  // answer comes only at its end).
  const std::uint32_t bit = 1u << i;
  if ((m_live & m_txFlow) == bit && !m_inService && (m_config & DMAC_CONFIG_ENABLE) && m_spi.TxDmaEnabled() &&
      !RxCanMove()) {
    m_inService = true;
    MoveTx(i);
    m_inService = false;
    return;
  }
  Service();
}

[[gnu::noinline]] void NetxDmac::WriteControl(std::uint32_t off, std::uint32_t v) {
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
