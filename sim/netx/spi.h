// The netX 51 SPI unit (master) and its DMA controller. Frames written to the
// data register (by the core or by a DMA channel) are shifted back to back at
// the serial clock; a burst ends when no further frame follows, and then the
// selected peer's answer enters the receive FIFO, from which the receive DMA
// channel takes it. The serial clock is sck_muladd x 100 MHz / 4096 of the
// chip's clock, so wire time follows the chip's ppm offset.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/netx51/spi.h"
#include "sim/core/bus.h"
#include "sim/core/netx_cpu.h"
#include "sim/core/scheduler.h"
#include "sim/core/spi_peer.h"
#include "sim/core/time.h"

namespace sim {

class NetxDmac;

class NetxSpi : public Device {
 public:
  NetxSpi(Scheduler& s, Clock& clock);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // The control words, the interrupt mask and the DMA control read as they
  // are kept; control word 0 and the interrupt mask are only stored.
  const std::uint32_t* PlainRead(std::uint32_t off) const override;
  std::uint32_t* PlainWrite(std::uint32_t off) override;

  // Board wiring: the peer whose chip select is active at the start of a burst.
  std::function<SpiPeer*()> selectedPeer;
  // The unit's own chip-select outputs (control word 1 bits 8-10) changed.
  std::function<void(std::uint32_t fss)> onChipSelect;
  // The same two as plain functions of a context, called in their place
  // when set (the link's wiring: called at every burst).
  struct Wiring {
    SpiPeer* (*selected)(void* ctx) = nullptr;
    void (*chipSelect)(void* ctx, std::uint32_t fss) = nullptr;
    void* ctx = nullptr;
  } wiring;
  NetxDmac* dmac = nullptr;

  // DMA side.
  bool TxDmaEnabled() const { return (m_cr1 & netx51::SPI_CR1_SSE) && (m_dmacr & netx51::SPI_DMACR_TX); }
  bool RxDmaEnabled() const { return (m_dmacr & netx51::SPI_DMACR_RX) != 0; }
  void PushTx(std::uint16_t frame);
  // n frames as n PushTx calls would push them.
  void PushTx(const std::uint16_t* frames, std::size_t n);
  // The same for n frames read from one-byte items in a row.
  void PushTx(const std::uint8_t* items, std::size_t n);
  // Frames pushed between BeginBatch and EndBatch (a DMA channel's block,
  // written in one instant) get one end-of-burst event, at the same time as
  // frame by frame.
  void BeginBatch() { m_batch = true; }
  void EndBatch();
  bool PopRx(std::uint16_t& frame);
  // Up to n frames as PopRx would take them one by one; the number taken.
  std::size_t PopRx(std::uint16_t* frames, std::size_t n);
  // The number of frames the receive FIFO holds.
  std::size_t RxHeld() const { return (m_rxEnd - m_rxHead) >> (m_rxWide ? 1 : 0); }
  // The frames the receive FIFO holds, oldest first, as their bytes on the
  // wire (read in place): one byte a frame, or two (most significant first)
  // when wide; and n of them taken as PopRx takes them.
  const std::uint8_t* RxBytes(std::size_t& held, bool& wide) const {
    held = RxHeld();
    wide = m_rxWide;
    return m_rx.data() + m_rxHead;
  }
  void DropRx(std::size_t n);
  bool Busy() const { return m_burst; }
  std::uint32_t Fss() const { return (m_cr1 >> 8) & 7u; }
  std::uint32_t Cr0() const { return m_cr0; }
  // Serial clock in Hz (nominal).
  double SckHz() const;

  // The 64-bit members 8-aligned (the 32-bit host aligns them to 4): the
  // sanitizer build checks an access it knows aligned with half the code.
  alignas(8) std::uint64_t bursts = 0, frames = 0;
  alignas(8) Time lastBurstStart = 0, lastBurstEnd = 0;

 private:
  void EndBurst();
  void ScheduleEnd();
  bool StartBurst();
  // Counts n frames just put on the wire and ends the burst on time (or at the batch's end).
  void Pushed(std::size_t n);
  std::uint64_t CyclesPerBits(std::uint64_t bits);
  std::uint64_t CyclesPerBitsFor(std::uint64_t bits) const;

  Scheduler& m_sched;
  Clock& m_clock;
  std::uint32_t m_cr0 = 0, m_cr1 = 0, m_dmacr = 0, m_imsc = 0;
  // The last burst length's wire cycles, for that length and control word 0.
  alignas(8) std::uint64_t m_cpbBits = ~0ULL, m_cpbCycles = 0;
  std::uint32_t m_cpbCr0 = 0;
  // Room for n more bytes after the receive FIFO's m_rxEnd (and the same
  // for the wire bytes of the burst): the storage only ever grows.
  void RxRoom(std::size_t n) {
    if (m_rx.size() < m_rxEnd + n) m_rx.resize(m_rxEnd + n);
  }
  void ChipSelectChanged();
  // Receive FIFO: the frames' wire bytes in m_rx from m_rxHead up to
  // m_rxEnd (the taken ones are dropped when it runs empty or the next
  // answer comes in), two bytes a frame once a held frame is wider than 8
  // bits. The answer of a burst goes straight into it, and a DMA channel
  // copies bytes out of it as a block.
  std::vector<std::uint8_t> m_rx;
  std::size_t m_rxHead = 0, m_rxEnd = 0;
  bool m_rxWide = false;
  // Frames of the burst under way; their bytes as they go out on the wire
  // are the first m_mosiBytes of m_mosi.
  std::size_t m_txFrames = 0, m_mosiBytes = 0;
  int m_bits = 8;
  bool m_sampleLate = false;
  SpiPeer* m_peer = nullptr;
  alignas(8) std::uint64_t m_startCycle = 0;
  alignas(8) Scheduler::EventId m_burstEvent = 0;
  bool m_burst = false;  // a burst is under way
  bool m_batch = false, m_batchDirty = false;
  std::vector<std::uint8_t> m_mosi, m_miso;
};

// DMA controller: channels with source, destination, control and
// configuration words. Only peripheral flows to and from the SPI unit are
// served; the memory side addresses the program's memory directly.
class NetxDmac : public Device {
 public:
  static constexpr int kChannels = 8;
  NetxDmac(NetxCpu& cpu, NetxSpi& spi);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  bool HoldsAddress(std::uint32_t off) const override;
  // A channel's address and link words are plain cells, and the enabled
  // channels, the terminal-count and error status words and the
  // configuration read as they are kept.
  const std::uint32_t* PlainRead(std::uint32_t off) const override;
  std::uint32_t* PlainWrite(std::uint32_t off) override;
  // Moves what the channels can move now (called when the SPI unit's state
  // changes): nothing when no live transmit channel has the unit's transmit
  // requests on and no live receive channel has frames to take.
  void Service() {
    if (CanMove()) Move();
  }
  // Where a burst's answer of n byte frames may go straight: the memory of
  // the one live receive channel, which would take all n as soon as they
  // are in (byte items in a row, room for n; no other channel able to
  // move), with its index in ch; else nullptr. TakeDirect then counts the
  // n frames taken there, as Service would after a copy.
  std::uint8_t* DirectTarget(std::size_t n, int& ch) const {
    const std::uint32_t rx = m_live & m_rxFlow;
    if (m_inService || !(m_config & netx51::DMAC_CONFIG_ENABLE) || !rx || (rx & (rx - 1)) || !m_spi.RxDmaEnabled() ||
        ((m_live & m_txFlow) && m_spi.TxDmaEnabled()))
      return nullptr;
    ch = __builtin_ctz(rx);
    const Channel& c = m_ch[ch];
    if ((c.ctrl & (kDwidthMask | netx51::DMAC_CHCTRL_DI)) != netx51::DMAC_CHCTRL_DI || c.left < n) return nullptr;
    return reinterpret_cast<std::uint8_t*>(std::uintptr_t(c.dst));
  }
  void TakeDirect(int ch, std::size_t n);
  alignas(8) std::uint64_t terminalCounts[kChannels] = {};

 private:
  struct Channel {
    std::uint32_t src = 0, dst = 0, link = 0, ctrl = 0, cfg = 0;
    std::uint32_t left = 0;
    // The configuration word (enable aside) its flow was decoded from: a
    // disabled channel's word is only stored, and decoded once it is enabled.
    std::uint32_t decoded = 0;
  };
  // A channel's destination width field (0: bytes).
  static constexpr std::uint32_t kDwidthMask = 7u << netx51::DMAC_CHCTRL_DWIDTH_SHIFT;
  bool CanMove() const {
    if (m_inService || !(m_config & netx51::DMAC_CONFIG_ENABLE)) return false;
    return ((m_live & m_txFlow) && m_spi.TxDmaEnabled()) || RxCanMove();
  }
  // A live receive channel has frames to take.
  bool RxCanMove() const { return (m_live & m_rxFlow) && m_spi.RxHeld() && m_spi.RxDmaEnabled(); }
  void Move();
  void MoveTx(int i);
  void Complete(int ch);
  void UpdateIrq();
  // Channel i's configuration word set (keeps the terminal-count interrupt enables).
  void SetCfg(int i, std::uint32_t cfg);
  // The writes other than a channel's addresses and control word (kept out
  // of the register write's own path).
  void WriteCfg(int i, std::uint32_t v);
  void WriteControl(std::uint32_t off, std::uint32_t v);
  NetxCpu& m_cpu;
  NetxSpi& m_spi;
  std::array<Channel, kChannels> m_ch{};
  std::uint32_t m_rawTc = 0, m_config = 0;
  std::uint32_t m_itc = 0;  // channels whose terminal count interrupts (bit per channel)
  // The terminal counts that interrupt (m_rawTc & m_itc, kept by UpdateIrq,
  // which every change of either calls) and the error words (always 0).
  std::uint32_t m_tc = 0;
  static constexpr std::uint32_t kNoErrors = 0;
  std::uint32_t m_live = 0;     // channels enabled with items left (bit per channel)
  std::uint32_t m_enabled = 0;  // channels enabled (bit per channel)
  // Channels set up to feed the SPI unit's transmit side, and to take from
  // its receive side (bit per channel).
  std::uint32_t m_txFlow = 0, m_rxFlow = 0;
  bool m_inService = false;
  // The level the interrupt line was last given (-1: not yet): an unchanged
  // level is not given again.
  int m_line = -1;
};

}  // namespace sim
