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
// n half-words from `from` to `to` (apart), the two bytes of each swapped
// (memory holds a half-word least significant byte first, the wire carries
// a frame most significant first): eight at a time in one 16-byte vector,
// the last eight again where n is no multiple of eight (the same values).
[[gnu::always_inline]] inline void CopySwapped(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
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
  const auto n = std::uint32_t(frames);
  if (n == 0) return true;
  // The usual burst: the route's first stream of each direction moves all
  // of its items as half-words, in memory apart from the other's. Transmit
  // fetch j, made while frame j shifts, is what frame j+1 shifts out; the
  // last one stays in the transmit register.
  const int t = m_route.txStreams[0], r = m_route.rxStreams[0];
  if (wide && txDma && rxDma && t >= 0 && r >= 0 && dma.TakesHalfWords(t, ch, false, n) &&
      dma.TakesHalfWords(r, ch, true, n) && !dma.MemoryMeets(t, r)) {
    Stm32Dma::HalfWordRuns runs;
    dma.TakeHalfWords(t, n, runs);
    miso[0] = std::uint8_t(m_txDr >> 8);
    miso[1] = std::uint8_t(m_txDr);
    const std::uint32_t a = runs.count[0], b = runs.count[1];
    const auto* from = reinterpret_cast<const std::uint8_t*>(runs.at[b != 0]);
    if (b == 0) {
      CopySwapped(miso + 2, from, a - 1);
    } else {
      CopySwapped(miso + 2, reinterpret_cast<const std::uint8_t*>(runs.at[0]), a);
      if (b > 1) CopySwapped(miso + 2 * (a + 1), from, b - 1);
    }
    std::memcpy(&m_txDr, from + 2 * ((b != 0 ? b : a) - 1), 2);
    if (!m_txFull) ++underruns;
    m_txFull = true;
    framesIn += n;
    dma.TakeHalfWords(r, n, runs);
    CopySwapped(reinterpret_cast<std::uint8_t*>(runs.at[0]), mosi, runs.count[0]);
    if (runs.count[1] != 0)
      CopySwapped(reinterpret_cast<std::uint8_t*>(runs.at[1]), mosi + 2 * runs.count[0], runs.count[1]);
    return true;
  }
  return ExchangeByRuns(mosi, miso, n, wide);
}

// Any other burst: where a stream reads memory that another one writes, the
// frames go one by one (false); else each direction goes on its own.
bool Stm32Spi::ExchangeByRuns(const std::uint8_t* mosi, std::uint8_t* miso, std::uint32_t n, bool wide) {
  Stm32Dma& dma = *m_route.dma;
  const bool txDma = m_cr2 & kCr2TxDma, rxDma = m_cr2 & kCr2RxDma;
  const int ch = m_route.channel;
  if (txDma && rxDma) {
    for (int t : m_route.txStreams) {
      if (t < 0 || !dma.Serves(t, ch)) continue;
      for (int r : m_route.rxStreams)
        if (r >= 0 && dma.Serves(r, ch) && dma.MemoryMeets(t, r)) return false;
    }
  }
  TransmitRuns(miso, n, wide, txDma);
  framesIn += n;
  ReceiveRuns(mosi, n, wide, rxDma);
  return true;
}

// The transmit side of any other burst: each stream of the route in turn moves items
// until it stops (a stream that stops stays stopped for the rest of the
// burst), in runs that end where its count reaches zero.
void Stm32Spi::TransmitRuns(std::uint8_t* miso, std::uint32_t n, bool wide, bool txDma) {
  const std::uint16_t before = m_txDr;
  std::uint32_t got = 0, last = before;
  const auto frame = [&](std::uint32_t f, std::uint32_t v) {
    if (wide) {
      miso[2 * f] = std::uint8_t(v >> 8);
      miso[2 * f + 1] = std::uint8_t(v);
    } else {
      miso[f] = std::uint8_t(v);
    }
  };
  if (txDma) {
    const auto fetch = [&](std::uint32_t first, std::uintptr_t at, std::uint32_t k, std::uint32_t size,
                           std::uint32_t step) {
      first += got;  // (a stream's runs count from its own first item)
      for (std::uint32_t i = 0; i < k; ++i, at += step) {
        last = LoadDmaItem(at, size);
        if (first + i + 1 < n) frame(first + i + 1, last);
      }
    };
    for (int t : m_route.txStreams) {
      if (t < 0 || got == n) continue;
      const std::uint32_t k = m_route.dma->MoveRuns(t, m_route.channel, false, n - got, fetch);
      got += k;
    }
  }
  // Frame 0 shifts out the register as it stood; a frame after a fetch that
  // found no item shifts the register as that left it (an underrun).
  const std::uint16_t stay = std::uint16_t(got != 0 ? last : before);
  frame(0, before);
  for (std::uint32_t f = got + 1; f < n; ++f) frame(f, stay);
  underruns += (m_txFull ? 0u : 1u) + (n - 1 - (got < n - 1 ? got : n - 1));
  m_txFull = got == n;
  m_txDr = stay;
}

// Its receive side, alike: what the streams do not take goes to the data register.
void Stm32Spi::ReceiveRuns(const std::uint8_t* mosi, std::uint32_t n, bool wide, bool rxDma) {
  const auto in = [&](std::uint32_t i) {
    return wide ? std::uint16_t((mosi[2 * i] << 8) | mosi[2 * i + 1]) : std::uint16_t(mosi[i]);
  };
  std::uint32_t put = 0;
  if (rxDma) {
    const auto store = [&](std::uint32_t first, std::uintptr_t at, std::uint32_t k, std::uint32_t size,
                           std::uint32_t step) {
      first += put;
      for (std::uint32_t i = first; i < first + k; ++i, at += step) StoreDmaItem(at, size, in(i));
    };
    for (int r : m_route.rxStreams) {
      if (r < 0 || put == n) continue;
      const std::uint32_t k = m_route.dma->MoveRuns(r, m_route.channel, true, n - put, store);
      put += k;
    }
  }
  for (std::uint32_t i = put; i < n; ++i) {
    if (m_rxFull) {
      m_ovr = true;
      ++overruns;
    } else {
      m_rxDr = in(i);
      m_rxFull = true;
    }
  }
}

void Stm32Spi::Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) {
  if (!(m_cr1 & kCr1Spe) || (m_cr1 & kCr1Mstr)) return;  // output stays released (bus reads 1s)
  const bool wide = m_cr1 & kCr1Dff;
  const std::size_t step = wide ? 2 : 1, frames = wide ? n >> 1 : n;
  Stm32Dma* const dma = m_route.dma;
  if (dma) dma->BeginBatch();
  // A single frame goes item by item: the same moves, and the reference
  // that a burst's block moves are tested against.
  if (!dma || frames < 2 || !ExchangeByBlocks(mosi, miso, frames, wide)) {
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
  if (dma) dma->EndBatch();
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
