// STM32F4 DMA controller (DMA1 or DMA2): eight streams with channel
// selection, direction, circular and double-buffer modes, the event flags in
// LISR/HISR and their clear registers. Peripherals hand items to a stream (or
// take them) through Request*; the memory side addresses the program's memory.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/stm32/dma_item.h"

namespace sim {

class Stm32Dma : public Device {
 public:
  Stm32Dma(CortexM4& cpu, std::array<int, 8> irqs);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  // (Inline: a running stream's CR written as it stands, as the link
  // enables its streams again on every transfer, changes nothing and makes
  // no call.)
  void Write(std::uint32_t off, std::uint32_t v) override {
    using namespace stm32f4;
    constexpr std::uint32_t kStreams = SIM_REG(DMA_TypeDef, S), kStride = sizeof(DMA_Stream_TypeDef);
    constexpr std::uint32_t kTaken = DMA_SxCR_EN | DMA_SxCR_TCIE | DMA_SxCR_HTIE | DMA_SxCR_TEIE;
    const std::uint32_t at = off - kStreams, s = at / kStride;
    if (at < 8 * kStride && at == s * kStride + SIM_REG(DMA_Stream_TypeDef, CR)) {
      const std::uint32_t cr = m_st[s].cr;
      if ((cr & DMA_SxCR_EN) && ((cr ^ v) & kTaken) == 0 && m_line[s] >= 0) return;
    }
    WriteRegister(off, v);
  }
  bool HoldsAddress(std::uint32_t off) const override;
  // A stream's registers read as they are kept.
  const std::uint32_t* PlainRead(std::uint32_t off) const override;

  // True when stream s is enabled and selects channel ch.
  bool Serves(int s, int ch) const {
    const std::uint32_t cr = m_st[s].cr;
    return (cr & 1u) && ((cr >> 25) & 7u) == std::uint32_t(ch);  // EN and CHSEL
  }
  // Peripheral-to-memory item for stream s; false when the stream does not take it.
  bool PeripheralToMemory(int s, int ch, std::uint32_t value);
  // Memory-to-peripheral item from stream s; false when the stream has none.
  bool MemoryToPeripheral(int s, int ch, std::uint32_t& value);
  // For a peripheral that moves a burst itself (between BeginBatch and
  // EndBatch): the memory of stream s's next items, serving channel ch in
  // the direction, up to where its count reaches zero (count 0: it does not
  // serve); ItemsMoved then moves the count by n of them (at most count), as
  // n single items would.
  struct Items {
    std::uintptr_t at = 0;
    std::uint32_t size = 0, step = 0, count = 0;
  };
  Items NextItems(int s, int ch, bool toMemory) const {
    const Stream& st = m_st[s];
    const std::uint32_t cr = st.cr;
    // EN, the channel (CHSEL) and the direction (DIR: 0 into memory, 1 out of it).
    if (!(cr & 1u) || ((cr >> 25) & 7u) != std::uint32_t(ch) || ((cr >> 6) & 3u) != (toMemory ? 0u : 1u) ||
        st.ndtr == 0)
      return {};
    const std::uint32_t code = (cr >> 13) & 3u;  // MSIZE
    const std::uint32_t size = code == 0 ? 1u : code == 1 ? 2u : 4u;
    const std::uint32_t step = (cr & (1u << 10)) ? size : 0u;          // MINC
    const std::uint32_t base = (cr & (1u << 19)) ? st.m1ar : st.m0ar;  // CT
    return {std::uintptr_t(base + (st.load - st.ndtr) * step), size, step, st.ndtr};
  }
  void ItemsMoved(int s, std::uint32_t n) {
    if (Moved(s, n)) FlagsRose(s);
  }
  // For a peripheral that moves a burst itself: up to n items of stream s
  // (serving channel ch in the direction) in runs that end where its count
  // reaches zero; run(first, at, k, size, step) takes items first..first+k-1
  // of the burst at memory address at before the stream moves on by them
  // as k single items would (the count, the flags, the buffer switch or the
  // stop). The number moved, fewer once the stream stops or where it does
  // not serve. The flags only rise, so the line is given once, at the end
  // (at the batch's end inside a batch).
  template <class Run>
  [[gnu::always_inline]] std::uint32_t MoveRuns(int s, int ch, bool toMemory, std::uint32_t n, Run&& run) {
    Stream& st = m_st[s];
    const std::uint32_t cr = st.cr;
    if (!(cr & 1u) || ((cr >> 25) & 7u) != std::uint32_t(ch) || ((cr >> 6) & 3u) != (toMemory ? 0u : 1u)) return 0;
    const std::uint32_t code = (cr >> 13) & 3u;  // MSIZE
    const std::uint32_t size = code == 0 ? 1u : code == 1 ? 2u : 4u;
    const std::uint32_t step = (cr & (1u << 10)) ? size : 0u;  // MINC
    std::uint32_t done = 0;
    bool rose = false;
    while (done < n && (st.cr & 1u) && st.ndtr != 0) {
      const std::uint32_t k = n - done < st.ndtr ? n - done : st.ndtr;
      const std::uint32_t base = (st.cr & (1u << 19)) ? st.m1ar : st.m0ar;  // CT
      run(done, std::uintptr_t(base + (st.load - st.ndtr) * step), k, size, step);
      rose |= Moved(s, k);
      done += k;
    }
    if (rose) FlagsRose(s);
    return done;
  }
  // The usual burst of a peripheral that moves it itself: true when stream
  // s's next n items are half-words one after the other (16-bit memory
  // items, MINC), serving channel ch in the direction, in at most two runs:
  // to where its count reaches zero and, in circular or double-buffer mode,
  // on from the reload (not past a stop or a second reload).
  [[gnu::always_inline]] bool TakesHalfWords(int s, int ch, bool toMemory, std::uint32_t n) const {
    using namespace stm32f4;
    constexpr std::uint32_t kSetting = DMA_SxCR_EN | DMA_SxCR_CHSEL(7) | (3u << 6) | (3u << 13) | DMA_SxCR_MINC;
    const Stream& st = m_st[s];
    const std::uint32_t cr = st.cr, c = st.ndtr;
    return (cr & kSetting) == (DMA_SxCR_EN | DMA_SxCR_CHSEL(std::uint32_t(ch)) | (toMemory ? 0u : DMA_SxCR_DIR_M2P) |
                               DMA_SxCR_MSIZE_16 | DMA_SxCR_MINC) &&
           c != 0 && n != 0 && (n <= c || ((cr & (DMA_SxCR_DBM | DMA_SxCR_CIRC)) && n - c < st.load));
  }
  // Those n items of a stream that TakesHalfWords said yes for: their runs,
  // the stream moved on by them as n single items would (the count, the
  // flags, the buffer switch or the stop; the line at the batch's end).
  struct HalfWordRuns {
    std::uintptr_t at[2] = {};
    std::uint32_t count[2] = {};
  };
  [[gnu::always_inline]] void TakeHalfWords(int s, std::uint32_t n, HalfWordRuns& r) {
    using namespace stm32f4;
    Stream& st = m_st[s];
    const std::uint32_t cr = st.cr, c = st.ndtr, load = st.load;
    const std::uint32_t half = load / 2, flags = st.flags;
    std::uint32_t rose = 0;
    r.at[0] = std::uintptr_t(((cr & DMA_SxCR_CT) ? st.m1ar : st.m0ar) + (load - c) * 2);
    if (n < c) {
      r.count[0] = n;
      r.count[1] = 0;
      st.ndtr = c - n;
      if (c - n <= half && half < c) rose = DMA_LISR_HTIF0;
    } else {
      // The count reaches zero: the transfer is complete, half of it too
      // where the count was above the half.
      const std::uint32_t more = n - c;
      rose = DMA_LISR_TCIF0 | (half < c ? DMA_LISR_HTIF0 : 0u);
      r.count[0] = c;
      r.count[1] = more;
      if (cr & DMA_SxCR_DBM) {
        st.cr = cr ^ DMA_SxCR_CT;
        st.ndtr = load;
      } else if (cr & DMA_SxCR_CIRC) {
        st.ndtr = load;
      } else {
        st.cr = cr & ~DMA_SxCR_EN;
        st.ndtr = 0;
      }
      if (more != 0) {
        // On from the reload's first item.
        r.at[1] = std::uintptr_t((st.cr & DMA_SxCR_CT) ? st.m1ar : st.m0ar);
        st.ndtr = load - more;
        if (load - more <= half) rose |= DMA_LISR_HTIF0;
      }
    }
    items[s] += n;
    if ((flags | rose) != flags) {
      st.flags = flags | rose;
      FlagsRose(s);
    }
  }
  // True when the memory that stream a may address (both buffers, the whole
  // length) meets that of stream b.
  bool MemoryMeets(int a, int b) const {
    const MeetsMemo& memo = m_meets;
    if (memo.a == a && memo.b == b && memo.settingA == m_memSetting[a] && memo.settingB == m_memSetting[b])
      return memo.meets;
    return WorkOutMeets(a, b);
  }
  // A request line of a peripheral that the stream serves by address: one
  // item moves between the peripheral register at PAR (on bus) and memory.
  void SetBus(Bus* bus) {
    m_bus = bus;
    m_targetKnown.fill(false);
  }
  // A peripheral window of that bus, which a request then reaches without
  // searching the bus (the same window the bus would find).
  void AddPeripheral(std::uint32_t base, std::uint32_t bytes, Device* dev);
  void Request(int s, int ch);
  // A request of stream s for channel ch whose item goes into register off
  // of dev (reached directly), for a peripheral that writes it itself:
  // write(v) takes the item (to the peripheral's width), then the stream
  // moves on as Request would. False where the stream does not serve it
  // so or has not resolved its target yet (Request then serves it).
  template <class Write>
  [[gnu::always_inline]] bool MoveItemTo(int s, int ch, const Device* dev, std::uint32_t off, Write&& write) {
    using namespace stm32f4;
    Stream& st = m_st[s];
    const std::uint32_t cr = st.cr;
    if ((cr & (DMA_SxCR_EN | DMA_SxCR_CHSEL(7))) != (DMA_SxCR_EN | DMA_SxCR_CHSEL(std::uint32_t(ch))) || st.ndtr == 0 ||
        !m_targetKnown[s])
      return false;
    const Target& t = m_target[s];
    if (t.dev != dev || t.off != off || t.dir != 1) return false;
    const auto mem = std::uintptr_t(((cr & DMA_SxCR_CT) ? st.m1ar : st.m0ar) + (st.load - st.ndtr) * t.mstep);
    write(LoadDmaItem(mem, t.msize) & t.pmask);
    MovedOne(s);
    return true;
  }
  // True when a request of stream s for channel ch now reads register off of
  // dev (reached directly) into memory and the stream's interrupt line keeps
  // its level while items move (its interrupts are off or its line is up):
  // a run of such requests with nothing in between may then go as one
  // PeripheralWordsToMemory.
  bool ReadsFrom(int s, int ch, const Device* dev, std::uint32_t off);
  // n requests of stream s in a row, the register reading words[i] at the
  // i-th; the number of items moved (fewer once the stream stops).
  std::size_t PeripheralWordsToMemory(int s, int ch, const std::uint32_t* words, std::size_t n);
  // Where ReadsFrom holds and stream s is a circular buffer of whole words
  // (no double buffer) standing at its start: the number of its words, else
  // 0. FillWordBuffer then moves that many words in one copy, as
  // PeripheralWordsToMemory would (the count comes back to the load, the
  // half and complete flags rise).
  std::uint32_t WordBufferFrom(int s, int ch, const Device* dev, std::uint32_t off);
  void FillWordBuffer(int s, const std::uint32_t* words);
  bool CurrentTarget(int s) const { return (m_st[s].cr >> 19) & 1u; }
  std::uint32_t Remaining(int s) const { return m_st[s].ndtr; }
  // Items moved between BeginBatch and EndBatch (a burst of frames handed
  // over in one instant) update the interrupt lines once, at the end: inside
  // a batch flags are only set, so the lines rise as they would item by item.
  void BeginBatch() { m_batch = true; }
  void EndBatch();
  // Called when a stream is enabled (peripherals whose request is pending then pull).
  std::function<void(int s)> onEnable;

  // (8-aligned, as every moved item counts here: the sanitizer build checks
  // the counts' accesses as aligned ones.)
  alignas(8) std::uint64_t items[8] = {};

 private:
  // ReadsFrom's test once stream s serves the channel into memory and its
  // target is resolved: the register, and a line that keeps its level.
  bool ReadsTarget(int s, const Device* dev, std::uint32_t off) const {
    const Target& t = m_target[s];
    return t.dev == dev && t.off == off &&
           (m_irqs[s] < 0 || m_line[s] == 1 ||
            (m_st[s].cr & (stm32f4::DMA_SxCR_TCIE | stm32f4::DMA_SxCR_HTIE | stm32f4::DMA_SxCR_TEIE)) == 0);
  }
  struct Stream {
    std::uint32_t cr = 0, ndtr = 0, par = 0, m0ar = 0, m1ar = 0, fcr = 0x21;
    std::uint32_t load = 0;   // items per buffer, reloaded in circular and double-buffer mode
    std::uint32_t flags = 0;  // FEIF, DMEIF, TEIF, HTIF, TCIF at bits 0, 2, 3, 4, 5
  };
  // The peripheral register behind a stream's PAR and how an item moves,
  // resolved once per setting of PAR and CR.
  struct Target {
    std::uint32_t par = 0;
    Device* dev = nullptr;  // nullptr: through the bus
    std::uint32_t off = 0;
    std::uint32_t shift = 0, pmask = 0;  // the peripheral's byte lanes
    std::uint32_t msize = 1, mstep = 0;  // memory item bytes, and the step after an item
    std::uint32_t dir = 0;
  };
  struct Window {
    std::uint32_t base, bytes;
    Device* dev;
  };
  [[gnu::noinline]] void WriteRegister(std::uint32_t off, std::uint32_t v);
  // A write of LIFCR (kFirst 0) or HIFCR (4): the flags its bits clear.
  template <int kFirst>
  void ClearFlags(std::uint32_t v);
  void Resolve(int s);
  bool WorkOutMeets(int a, int b) const;  // and keeps the answer
  std::uint32_t MemAddress(const Stream& st) const;
  // n items moved (the count does not pass zero on the way): the count, the
  // flags, the buffer switch or the stop.
  // (Inline: the SPI slave's bursts move their items through it.)
  [[gnu::always_inline]] bool Moved(int s, std::uint32_t n) {
    Stream& st = m_st[s];
    const std::uint32_t flags = st.flags;
    const std::uint32_t half = st.load / 2;
    items[s] += n;
    st.ndtr -= n;
    if (st.ndtr <= half && half < st.ndtr + n) st.flags |= stm32f4::DMA_LISR_HTIF0;
    if (st.ndtr == 0) {
      st.flags |= stm32f4::DMA_LISR_TCIF0;
      CountEnded(st);
    }
    return st.flags != flags;
  }
  // The count reached zero: the other buffer (double-buffer mode) or the
  // count again (circular mode), else the stream stops.
  [[gnu::always_inline]] static void CountEnded(Stream& st) {
    using namespace stm32f4;
    const std::uint32_t cr = st.cr;
    if (cr & DMA_SxCR_DBM) {
      st.cr = cr ^ DMA_SxCR_CT;
      st.ndtr = st.load;
    } else if (cr & DMA_SxCR_CIRC) {
      st.ndtr = st.load;
    } else {
      st.cr = cr & ~DMA_SxCR_EN;
    }
  }
  // One item moved, the stream as the access left it: the half flag where
  // the count reaches half the length, the complete one where it reaches
  // zero, and there the buffer switch, the reload or the stop (Moved for
  // one item, the count worked out once).
  [[gnu::always_inline]] void MovedOne(int s) {
    using namespace stm32f4;
    Stream& st = m_st[s];
    ++items[s];
    const std::uint32_t c = st.ndtr - 1;
    st.ndtr = c;
    std::uint32_t rose = c == st.load / 2 ? DMA_LISR_HTIF0 : 0u;
    if (c == 0) {
      rose |= DMA_LISR_TCIF0;
      CountEnded(st);
    }
    const std::uint32_t flags = st.flags;
    if ((flags | rose) != flags) {
      st.flags = flags | rose;
      FlagsRose(s);
    }
  }
  // A flag of stream s may have risen: its line now, or at the batch's end
  // where its level then differs (inside a batch flags only rise and the
  // enables stay, so a level that stands now stood before). A stream with
  // its interrupts off keeps a low line (or has none) whatever its flags.
  [[gnu::always_inline]] void FlagsRose(int s) {
    if ((m_st[s].cr & 0x1Cu) != 0 || (m_line[s] != 0 && m_irqs[s] >= 0)) LineAfterFlags(s);
  }
  [[gnu::noinline]] void LineAfterFlags(int s) {
    if (!m_batch)
      UpdateIrq(s);
    else if (m_line[s] != std::int8_t(Level(s)))
      m_batchStreams |= 1u << s;
  }
  // The stream's line follows its flags and interrupt enables (TEIF, HTIF,
  // TCIF at bits 3..5 against TEIE, HTIE, TCIE at bits 2..4); an unchanged
  // level is not given again.
  bool Level(int s) const { return ((m_st[s].flags >> 1) & m_st[s].cr & 0x1Cu) != 0; }
  void UpdateIrq(int s) {
    const bool level = Level(s);
    if (m_line[s] != std::int8_t(level)) SetLine(s, level);
  }
  void SetLine(int s, bool level);
  friend struct Stm32DmaOps;  // helpers of dma.cpp
  static int FlagShift(int s) {
    static constexpr int k[4] = {0, 6, 16, 22};
    return k[s & 3];
  }
  CortexM4& m_cpu;
  Bus* m_bus = nullptr;
  std::array<int, 8> m_irqs;
  std::array<Stream, 8> m_st{};
  std::array<Target, 8> m_target{};
  std::array<bool, 8> m_targetKnown{};
  std::array<Window, 40> m_windows{};
  std::size_t m_windowCount = 0;
  // The level each stream's line was last given (-1: not yet): an unchanged
  // level is not given again.
  std::array<std::int8_t, 8> m_line{};
  bool m_batch = false;
  std::uint32_t m_batchStreams = 0;  // streams whose line waits for the batch end
  // Each stream's memory setting (addresses, sizes, length) counts up when
  // it may change; MemoryMeets keeps its last answer for the settings it saw.
  std::array<std::uint32_t, 8> m_memSetting{};
  struct MeetsMemo {
    int a = -1, b = -1;
    std::uint32_t settingA = 0, settingB = 0;
    bool meets = false;
  };
  mutable MeetsMemo m_meets;
};

}  // namespace sim
