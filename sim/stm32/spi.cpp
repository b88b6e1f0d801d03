#include "sim/stm32/spi.h"

#include <bit>
#include <cstring>

#include "platform/stm32f4/stm32f4.h"
#include "sim/stm32/dma_item.h"

namespace sim {

namespace {
using namespace stm32f4;
constexpr std::uint32_t kCr1Spe = SPI_CR1_SPE, kCr1Dff = SPI_CR1_DFF, kCr1Mstr = SPI_CR1_MSTR;
constexpr std::uint32_t kCr2RxDma = SPI_CR2_RXDMAEN, kCr2TxDma = SPI_CR2_TXDMAEN;
constexpr std::uint32_t kSrRxne = SPI_SR_RXNE, kSrTxe = SPI_SR_TXE, kSrUdr = SPI_SR_UDR, kSrOvr = SPI_SR_OVR;
}  // namespace

namespace {
// Frames 0..k-1 of a burst: frame i shifts out `out` as frame i-1 left it
// (the fetch i-1 when there was one) and brings in[i]; the transmit value
// left at the end.
template <bool kWide>
std::uint16_t ShiftFrames(const std::uint8_t* mosi, std::uint8_t* miso, const std::uint32_t* next, std::size_t got,
                          std::uint32_t* in, std::size_t k, std::uint16_t out) {
  for (std::size_t i = 0; i < k; ++i) {
    if constexpr (kWide) {
      miso[2 * i] = std::uint8_t(out >> 8);
      miso[2 * i + 1] = std::uint8_t(out);
      in[i] = std::uint16_t((mosi[2 * i] << 8) | mosi[2 * i + 1]);
    } else {
      miso[i] = std::uint8_t(out);
      in[i] = mosi[i];
    }
    if (i < got) out = std::uint16_t(next[i]);
  }
  return out;
}
// n half-words from `from` to `to` (apart), the two bytes of each swapped
// (memory holds a half-word least significant byte first, the wire carries
// a frame most significant first): eight at a time in one 16-byte vector,
// the last eight again where n is no multiple of eight (the same values).
inline void CopySwapped(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  static_assert(std::endian::native == std::endian::little, "the swap turns a little-endian half-word");
  using Halves = std::uint16_t __attribute__((vector_size(16)));
  const auto eight = [&](std::size_t i) {
    Halves v;
    std::memcpy(&v, from + 2 * i, 16);
    v = (v << 8) | (v >> 8);
    std::memcpy(to + 2 * i, &v, 16);
  };
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) eight(i);
    if (i < n) eight(n - 8);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t v = 0;
    std::memcpy(&v, from + 2 * i, 2);
    v = __builtin_bswap16(v);
    std::memcpy(to + 2 * i, &v, 2);
  }
}
// k frames with both streams moving: frame i shifts out `out` (the item
// fetched for frame i-1) and brings in the item the receive stream stores;
// the transmit value left at the end.
template <bool kWide>
std::uint16_t StreamFrames(const std::uint8_t* mosi, std::uint8_t* miso, const Stm32Dma::Items& tx,
                           const Stm32Dma::Items& rx, std::size_t k, std::uint16_t out) {
  if (kWide && tx.size == 2 && rx.size == 2 && tx.step == 2 && rx.step == 2) {
    // The usual setting: half-words one after the other. The two memories
    // do not meet (the caller makes sure), so the fetches and the stores
    // may go as two byte-swapping copies: frame i shifts out half-word i-1
    // of the source, half-word i of the destination takes frame i.
    const auto* src = reinterpret_cast<const std::uint8_t*>(tx.at);
    auto* dst = reinterpret_cast<std::uint8_t*>(rx.at);
    if (k == 0) return out;
    miso[0] = std::uint8_t(out >> 8);
    miso[1] = std::uint8_t(out);
    CopySwapped(miso + 2, src, k - 1);
    CopySwapped(dst, mosi, k);
    std::memcpy(&out, src + 2 * (k - 1), 2);
    return out;
  }
  std::uintptr_t ta = tx.at, ra = rx.at;
  for (std::size_t i = 0; i < k; ++i, ta += tx.step, ra += rx.step) {
    std::uint32_t in = 0;
    if constexpr (kWide) {
      miso[2 * i] = std::uint8_t(out >> 8);
      miso[2 * i + 1] = std::uint8_t(out);
      in = std::uint32_t((mosi[2 * i] << 8) | mosi[2 * i + 1]);
    } else {
      miso[i] = std::uint8_t(out);
      in = mosi[i];
    }
    out = std::uint16_t(LoadDmaItem(ta, tx.size));
    StoreDmaItem(ra, rx.size, in);
  }
  return out;
}
}  // namespace

Stm32Spi::Stm32Spi(DmaRoute route) : m_route(route) {}

void Stm32Spi::Reset() {
  m_cr1 = m_cr2 = 0;
  m_txDr = m_rxDr = 0;
  m_txFull = m_rxFull = m_ovr = false;
}

void Stm32Spi::LoadTx() {
  if (m_txFull || !(m_cr2 & kCr2TxDma) || !m_route.dma) return;
  for (int s : m_route.txStreams) {
    std::uint32_t v = 0;
    if (s >= 0 && m_route.dma->MemoryToPeripheral(s, m_route.channel, v)) {
      m_txDr = std::uint16_t(v);
      m_txFull = true;
      return;
    }
  }
}

void Stm32Spi::OnDmaEnable() {
  if (m_cr1 & kCr1Spe) LoadTx();
}

void Stm32Spi::Received(std::uint16_t f) {
  ++framesIn;
  if ((m_cr2 & kCr2RxDma) && m_route.dma) {
    for (int s : m_route.rxStreams)
      if (s >= 0 && m_route.dma->PeripheralToMemory(s, m_route.channel, f)) return;
  }
  if (m_rxFull) {
    m_ovr = true;
    ++overruns;
    return;
  }
  m_rxDr = f;
  m_rxFull = true;
}

bool Stm32Spi::ExchangeByBlocks(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t frames, bool wide) {
  Stm32Dma& dma = *m_route.dma;
  const bool txDma = m_cr2 & kCr2TxDma, rxDma = m_cr2 & kCr2RxDma;
  const int ch = m_route.channel;
  if (txDma && rxDma) {
    for (int t : m_route.txStreams)
      for (int r : m_route.rxStreams)
        if (t >= 0 && r >= 0 && dma.Serves(t, ch) && dma.Serves(r, ch) && dma.MemoryMeets(t, r)) return false;
  }
  std::size_t done = 0;
  if (txDma && rxDma) {
    // While a transmit and a receive stream both move items, each frame goes
    // straight between their memory and the wire, in runs that end where a
    // count reaches zero (a buffer switch or a stop).
    // The first stream of the route that moves an item now, as a single
    // frame would take it.
    const auto first = [&](const int(&streams)[2], bool toMemory, Stm32Dma::Items& items) {
      for (int s : streams)
        if (s >= 0 && (items = dma.NextItems(s, ch, toMemory)).count != 0) return s;
      return -1;
    };
    Stm32Dma::Items ti, ri;
    int t = first(m_route.txStreams, false, ti), r = first(m_route.rxStreams, true, ri);
    while (done < frames && t >= 0 && r >= 0) {
      std::uint32_t k = std::uint32_t(frames - done);
      if (k > ti.count) k = ti.count;
      if (k > ri.count) k = ri.count;
      const std::size_t at = done * (wide ? 2 : 1);
      const std::uint16_t out = wide ? StreamFrames<true>(mosi + at, miso + at, ti, ri, k, m_txDr)
                                     : StreamFrames<false>(mosi + at, miso + at, ti, ri, k, m_txDr);
      if (!m_txFull) ++underruns;
      m_txFull = true;
      m_txDr = out;
      framesIn += k;
      dma.ItemsMoved(t, k);
      dma.ItemsMoved(r, k);
      done += k;
      if (done == frames) break;
      // A stream whose count reached zero switched buffers or stopped.
      if (k == ti.count) {
        t = first(m_route.txStreams, false, ti);
      } else {
        ti.at += k * ti.step;
        ti.count -= k;
      }
      if (k == ri.count) {
        r = first(m_route.rxStreams, true, ri);
      } else {
        ri.at += k * ri.step;
        ri.count -= k;
      }
    }
  }
  // Each frame's transmit fetch comes before its receive store, so with
  // memory apart the fetches of a chunk may all go first; a stream that
  // stops taking or giving items stays stopped for the rest of the burst.
  constexpr std::size_t kChunk = 64;
  std::uint32_t next[kChunk], in[kChunk];
  for (std::size_t first = done; first < frames; first += kChunk) {
    const std::size_t k = frames - first < kChunk ? frames - first : kChunk;
    std::size_t got = 0;
    if (txDma) {
      for (int t : m_route.txStreams)
        if (t >= 0 && got < k) got += dma.MemoryToPeripheral(t, ch, next + got, k - got);
    }
    // Frame i shifts out the transmit register as frame i-1 left it: loaded
    // with fetch i-1 when there was one, else as it was (an underrun).
    // Kept in locals: the byte stores below may alias the members.
    std::uint64_t under = m_txFull ? 0 : 1;
    if (k > 1) under += (k - 1) - (got < k - 1 ? got : k - 1);
    const std::size_t at = first * (wide ? 2 : 1);
    const std::uint16_t out = wide ? ShiftFrames<true>(mosi + at, miso + at, next, got, in, k, m_txDr)
                                   : ShiftFrames<false>(mosi + at, miso + at, next, got, in, k, m_txDr);
    underruns += under;
    m_txFull = got >= k;
    m_txDr = out;
    framesIn += k;
    std::size_t put = 0;
    if (rxDma) {
      for (int r : m_route.rxStreams)
        if (r >= 0 && put < k) put += dma.PeripheralToMemory(r, ch, in + put, k - put);
    }
    for (std::size_t i = put; i < k; ++i) {
      if (m_rxFull) {
        m_ovr = true;
        ++overruns;
      } else {
        m_rxDr = std::uint16_t(in[i]);
        m_rxFull = true;
      }
    }
  }
  return true;
}

void Stm32Spi::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) {
  if (!(m_cr1 & kCr1Spe) || (m_cr1 & kCr1Mstr)) return;  // output stays released (bus reads 1s)
  const bool wide = m_cr1 & kCr1Dff;
  const std::size_t step = wide ? 2 : 1;
  if (m_route.dma) m_route.dma->BeginBatch();
  if (!m_route.dma || !ExchangeByBlocks(mosi, miso, n / step, wide)) {
    for (std::size_t i = 0; i + step <= n; i += step) {
      std::uint16_t out = m_txDr;
      if (!m_txFull) ++underruns;
      m_txFull = false;
      // The next frame is fetched while this one shifts.
      LoadTx();
      std::uint16_t in = 0;
      if (wide) {
        miso[i] = std::uint8_t(out >> 8);
        miso[i + 1] = std::uint8_t(out);
        in = std::uint16_t((mosi[i] << 8) | mosi[i + 1]);
      } else {
        miso[i] = std::uint8_t(out);
        in = mosi[i];
      }
      Received(in);
    }
  }
  if (m_route.dma) m_route.dma->EndBatch();
}

namespace {
using SpiRegs = stm32f4::SPI_TypeDef;
}  // namespace

std::uint32_t Stm32Spi::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(SpiRegs, CR1): return m_cr1;
    case SIM_REG(SpiRegs, CR2): return m_cr2;
    case SIM_REG(SpiRegs, SR): {
      std::uint32_t sr = 0;
      if (m_rxFull) sr |= kSrRxne;
      if (!m_txFull) sr |= kSrTxe;
      if (m_ovr) sr |= kSrOvr;
      (void)kSrUdr;
      return sr;
    }
    case SIM_REG(SpiRegs, DR): m_rxFull = false; return m_rxDr;
    default: return UnknownRead(off);
  }
}

void Stm32Spi::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(SpiRegs, CR1): {
      bool was = m_cr1 & kCr1Spe;
      m_cr1 = v & 0xFFFFu;
      if (!was && (m_cr1 & kCr1Spe)) LoadTx();
      break;
    }
    case SIM_REG(SpiRegs, CR2):
      m_cr2 = v & 0xFFu;
      if (m_cr1 & kCr1Spe) LoadTx();
      break;
    case SIM_REG(SpiRegs, DR):
      m_txDr = std::uint16_t(v);
      m_txFull = true;
      break;
    default: UnknownWrite(off); break;  // SR's error flags are cleared by reads here
  }
}

}  // namespace sim
