/*
 * Simulates an SPI unit that clocks words out as bus master. Register writes and the end of each
 * word call Kick, which takes a word from the data register or the transmit DMA, exchanges its
 * bits with the peer and schedules Done for the moment the last bit ends. Done delivers the
 * received word and calls Kick again, so a DMA burst runs on by itself.
 */
#include "sim/stm32/spi_master.h"

#include "platform/stm32f4/stm32f4.h"
#include "sim/stm32/regs.h"

namespace sim {

namespace {
using namespace stm32f4;
constexpr std::uint32_t kCr1Mstr = SPI_CR1_MSTR, kCr1Spe = SPI_CR1_SPE, kCr1LsbFirst = SPI_CR1_LSBFIRST,
                        kCr1Dff = SPI_CR1_DFF;
constexpr std::uint32_t kCr2RxDma = SPI_CR2_RXDMAEN, kCr2TxDma = SPI_CR2_TXDMAEN;
constexpr std::uint32_t kSrRxne = SPI_SR_RXNE, kSrTxe = SPI_SR_TXE, kSrOvr = SPI_SR_OVR, kSrBsy = SPI_SR_BSY;
using SpiRegs = stm32f4::SPI_TypeDef;
}  // namespace

Stm32SpiMaster::Stm32SpiMaster(Scheduler& s, DmaRoute route, std::uint32_t pclkHz)
    : m_sched(s), m_route(route), m_pclk(pclkHz) {}

void Stm32SpiMaster::Reset() {
  // A word still in flight must be cancelled, or Done would deliver it into the cleared unit.
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
  m_cr1 = m_cr2 = 0;
  m_txDr = m_rxDr = m_shiftIn = 0;
  m_txFull = m_rxFull = m_ovr = m_busy = false;
  if (onClockRest) onClockRest(false);
}

Time Stm32SpiMaster::BitTime() const {
  // CR1 bits 3 to 5 choose a divider from 2 to 256: a field of 2 gives 2 << 2 = 8. Adding half the
  // clock rounds the bit time to the nearest tick.
  const std::uint64_t div = 2ull << ((m_cr1 >> 3) & 7u);
  return static_cast<Time>((kTicksPerSecond * div + m_pclk / 2) / m_pclk);
}

bool Stm32SpiMaster::FetchTx(std::uint16_t& w) {
  // A word written by the program goes before DMA; a DMA word bypasses the register, so the
  // transmit-empty flag stays set.
  if (m_txFull) {
    w = m_txDr;
    m_txFull = false;
    return true;
  }
  if (!(m_cr2 & kCr2TxDma) || !m_route.dma) return false;
  for (int s : m_route.txStreams) {
    std::uint32_t v = 0;
    if (s >= 0 && m_route.dma->MemoryToPeripheral(s, m_route.channel, v)) {
      w = std::uint16_t(v);
      return true;
    }
  }
  return false;
}

// Starts the next word when the unit is on, idle and has one.
void Stm32SpiMaster::Kick() {
  if (m_busy || (m_cr1 & (kCr1Spe | kCr1Mstr)) != (kCr1Spe | kCr1Mstr)) return;
  std::uint16_t out = 0;
  if (!FetchTx(out)) return;
  m_busy = true;
  ++wordsOut;
  const int bits = (m_cr1 & kCr1Dff) ? 16 : 8;
  const bool lsb = (m_cr1 & kCr1LsbFirst) != 0;
  const Time bit = BitTime();
  const Time t0 = m_sched.Now();
  std::uint16_t in = 0;
  for (int i = 0; i < bits; ++i) {
    // The first bit of an 8-bit word is bit 7, or bit 0 with LSB first; the received bit lands at
    // the same position.
    const int k = lsb ? i : bits - 1 - i;
    const bool mosi = (out >> k) & 1u;
    const bool miso = m_peer ? m_peer->Clock(t0 + i * bit, mosi) : true;  // a released line reads 1
    if (miso) in = std::uint16_t(in | (1u << k));
    if (onBit) onBit(t0 + i * bit, mosi, miso);
  }
  // All bits are exchanged now with their future times, so the result is held back until the word
  // ends.
  m_shiftIn = in;
  m_event = m_sched.At(t0 + bits * bit, [this] {
    // Cleared before Done, whose Kick may store the next word's event here.
    m_event = 0;
    Done();
  });
}

void Stm32SpiMaster::Done() {
  m_busy = false;
  bool taken = false;
  if ((m_cr2 & kCr2RxDma) && m_route.dma) {
    for (int s : m_route.rxStreams)
      if (!taken && s >= 0 && m_route.dma->PeripheralToMemory(s, m_route.channel, m_shiftIn)) taken = true;
  }
  if (!taken) {
    if (m_rxFull) m_ovr = true;
    m_rxDr = m_shiftIn;
    m_rxFull = true;
  }
  Kick();
}

std::uint32_t Stm32SpiMaster::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(SpiRegs, CR1): return m_cr1;
    case SIM_REG(SpiRegs, CR2): return m_cr2;
    case SIM_REG(SpiRegs, SR): {
      std::uint32_t sr = 0;
      if (m_rxFull) sr |= kSrRxne;
      if (!m_txFull) sr |= kSrTxe;
      if (m_ovr) sr |= kSrOvr;
      // A word waiting in the register also counts as busy.
      if (m_busy || m_txFull) sr |= kSrBsy;
      return sr;
    }
    case SIM_REG(SpiRegs, DR): m_rxFull = false; return m_rxDr;
    case SIM_REG(SpiRegs, CRCPR): return 7;
    default: return UnknownRead(off);
  }
}

void Stm32SpiMaster::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(SpiRegs, CR1):
      m_cr1 = v & 0xFFFFu;
      if (onClockRest) onClockRest(ClockIdleHigh());
      Kick();
      break;
    case SIM_REG(SpiRegs, CR2):
      m_cr2 = v & 0xFFu;
      Kick();
      break;
    case SIM_REG(SpiRegs, DR):
      m_txDr = std::uint16_t(v);
      // Written during a word, it waits for Done to start it; another write before then replaces
      // it.
      m_txFull = true;
      Kick();
      break;
    case SIM_REG(SpiRegs, SR): break;  // the error flags clear by reads
    default: UnknownWrite(off); break;
  }
}

}  // namespace sim
