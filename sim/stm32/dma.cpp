/*
 * Runs the eight streams of a DMA controller: register writes set a stream up, requests move its
 * items between a peripheral register and host memory, and flags drive its interrupt line. The
 * enabling write of CR fixes the length, and from then on the distance between load and ndtr tells
 * where the next item lies. Request goes through a Target that Resolve works out lazily from PAR
 * and CR, so whatever changes either must drop m_targetKnown. Bulk paths copy many items at once
 * but must leave count, flags and line as single items would. Memory addresses are 32-bit values
 * used directly as host pointers, so buffers must lie in the low 4 GiB.
 */
#include "sim/stm32/dma.h"

#include <cstring>

#include "platform/stm32f4/stm32f4.h"
#include "sim/stm32/dma_item.h"

namespace sim {

namespace {
using namespace stm32f4;
constexpr std::uint32_t kEn = DMA_SxCR_EN, kHtie = DMA_SxCR_HTIE, kTcie = DMA_SxCR_TCIE, kTeie = DMA_SxCR_TEIE,
                        kCirc = DMA_SxCR_CIRC, kMinc = DMA_SxCR_MINC, kDbm = DMA_SxCR_DBM, kCt = DMA_SxCR_CT;
// Stream 0's bit positions stand for every stream: flags are kept unshifted in m_st, and Read and
// ClearFlags move them to and from their place in the word.
constexpr std::uint32_t kFlagHt = DMA_LISR_HTIF0, kFlagTc = DMA_LISR_TCIF0;
std::uint32_t DirOf(std::uint32_t cr) { return (cr >> 6) & 3u; }
// Codes 0 and 1 give 1 and 2 bytes; both remaining codes give 4.
std::uint32_t MsizeBytes(std::uint32_t cr) {
  std::uint32_t c = (cr >> 13) & 3u;
  return c == 0 ? 1 : c == 1 ? 2 : 4;
}
}  // namespace

Stm32Dma::Stm32Dma(CortexM4& cpu, std::array<int, 8> irqs) : m_cpu(cpu), m_irqs(irqs) { m_line.fill(-1); }

// Settings count up rather than return to zero, so an answer MemoryMeets kept from before the
// reset no longer matches. With m_line at -1, UpdateIrq sees a difference and gives the core a low
// level even where the line was low already. The bus, the windows and the item counts stay.
void Stm32Dma::Reset() {
  m_st = {};
  for (auto& n : m_memSetting) ++n;
  m_targetKnown.fill(false);
  m_line.fill(-1);
  for (int s = 0; s < 8; ++s) UpdateIrq(s);
}

// With load 8, ndtr 5, half-words and MINC, three items have gone, so the next lies at base + 6.
// Without MINC it stays at base.
std::uint32_t Stm32Dma::MemAddress(const Stream& st) const {
  std::uint32_t base = (st.cr & kCt) ? st.m1ar : st.m0ar;
  std::uint32_t index = st.load - st.ndtr;
  return base + ((st.cr & kMinc) ? index * MsizeBytes(st.cr) : 0);
}

void Stm32Dma::EndBatch() {
  m_batch = false;
  // Takes the lowest set bit each round: 0b1010 updates stream 1, then stream 3. A line whose
  // level has meanwhile come back to what was last given is not given again.
  for (std::uint32_t m = m_batchStreams; m; m &= m - 1) UpdateIrq(__builtin_ctz(m));
  m_batchStreams = 0;
}

bool Stm32Dma::PeripheralToMemory(int s, int ch, std::uint32_t value) {
  Stream& st = m_st[s];
  // The zero count must be refused here, since MovedOne would wrap it below zero.
  if (!Serves(s, ch) || DirOf(st.cr) != 0 || st.ndtr == 0) return false;
  auto* p = reinterpret_cast<std::uint8_t*>(std::uintptr_t(MemAddress(st)));
  std::memcpy(p, &value, MsizeBytes(st.cr));
  // Only after the copy, because this changes ndtr and perhaps CT, from which the address was
  // worked out.
  MovedOne(s);
  return true;
}

bool Stm32Dma::MemoryToPeripheral(int s, int ch, std::uint32_t& value) {
  Stream& st = m_st[s];
  if (!Serves(s, ch) || DirOf(st.cr) != 1 || st.ndtr == 0) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(MemAddress(st)));
  // The copy fills only the item's bytes, so a byte or half-word item needs the rest cleared
  // first. A refused request leaves value untouched.
  value = 0;
  std::memcpy(&value, p, MsizeBytes(st.cr));
  MovedOne(s);
  return true;
}

bool Stm32Dma::WorkOutMeets(int a, int b) const {
  MeetsMemo& memo = m_meets;
  const auto ranges = [this](int s, std::uint64_t(&r)[2][2]) {
    const Stream& st = m_st[s];
    // The sums are 64 bits wide so that a buffer ending at the top of the address space does not
    // wrap. Ends are exclusive: 8 half-words at 0x20000000 end at 0x20000010, and a buffer
    // starting there does not meet them.
    const std::uint64_t len = (st.cr & kMinc) ? std::uint64_t(st.load ? st.load : 1) * MsizeBytes(st.cr) : 4;
    r[0][0] = st.m0ar;
    r[0][1] = std::uint64_t(st.m0ar) + len;
    r[1][0] = st.m1ar;
    r[1][1] = r[1][0] + len;
  };
  std::uint64_t ra[2][2], rb[2][2];
  ranges(a, ra);
  ranges(b, rb);
  bool meets = false;
  for (const auto& x : ra)
    for (const auto& y : rb)
      if (x[0] < y[1] && y[0] < x[1]) meets = true;
  memo = {a, b, m_memSetting[a], m_memSetting[b], meets};
  return meets;
}

// Once the table is full a further window is dropped, and its registers are reached through the
// bus instead. Targets resolved earlier are forgotten, as one that went through the bus may now
// have a window.
void Stm32Dma::AddPeripheral(std::uint32_t base, std::uint32_t bytes, Device* dev) {
  if (m_windowCount < m_windows.size()) m_windows[m_windowCount++] = {base, bytes, dev};
  m_targetKnown.fill(false);
}

void Stm32Dma::Resolve(int s) {
  const Stream& st = m_st[s];
  Target& t = m_target[s];
  const std::uint32_t addr = st.par & ~3u;
  t.par = addr;
  t.dev = nullptr;
  t.off = 0;
  for (std::size_t i = 0; i < m_windowCount; ++i) {
    // One unsigned comparison checks both ends: an address below the base wraps to a huge offset
    // and fails. The first window that fits wins.
    if (addr - m_windows[i].base < m_windows[i].bytes) {
      t.dev = m_windows[i].dev;
      t.off = addr - m_windows[i].base;
      break;
    }
  }
  const std::uint32_t pcode = (st.cr >> 11) & 3u;
  const std::uint32_t psize = pcode == 0 ? 1 : pcode == 1 ? 2 : 4;
  // PAR is cut to its word, and the shift picks the lane: a half-word at an address ending in 0x4E
  // reads the word at 0x4C and takes its upper 16 bits (shift 16, mask 0xFFFF).
  t.shift = 8 * (st.par & 3u);
  // A word has its own case because shifting a 32-bit value by 32 is undefined.
  t.pmask = psize == 4 ? 0xFFFFFFFFu : ((1u << (8 * psize)) - 1u);
  t.msize = MsizeBytes(st.cr);
  t.mstep = (st.cr & kMinc) ? t.msize : 0u;
  t.dir = DirOf(st.cr);
  m_targetKnown[s] = true;
}

void Stm32Dma::Request(int s, int ch) {
  Stream& st = m_st[s];
  const std::uint32_t cr = st.cr;
  // One comparison tests enable and channel together. A request that does not match is dropped,
  // not remembered.
  if ((cr & (kEn | (7u << 25))) != (kEn | (std::uint32_t(ch) << 25)) || st.ndtr == 0) return;  // EN, CHSEL
  if (!m_targetKnown[s]) [[unlikely]] {
    if (!m_bus) return;
    Resolve(s);
  }
  const Target& t = m_target[s];
  const auto mem = std::uintptr_t(((cr & kCt) ? st.m1ar : st.m0ar) + (st.load - st.ndtr) * t.mstep);
  if (t.dir == 0) {
    const std::uint32_t word = t.dev ? t.dev->Read(t.off) : m_bus->Read(t.par);
    const std::uint32_t v = (word >> t.shift) & t.pmask;
    StoreDmaItem(mem, t.msize, v);
  } else if (t.dir == 1) {
    const std::uint32_t v = LoadDmaItem(mem, t.msize);
    if (t.dev)
      t.dev->Write(t.off, v & t.pmask);
    else
      m_bus->Write(t.par, v & t.pmask);
  } else {
    // Other directions move nothing, and leave count and flags alone.
    return;
  }
  MovedOne(s);
}

bool Stm32Dma::ReadsFrom(int s, int ch, const Device* dev, std::uint32_t off) {
  const Stream& st = m_st[s];
  if (!Serves(s, ch) || st.ndtr == 0 || DirOf(st.cr) != 0) return false;
  if (!m_targetKnown[s]) {
    if (!m_bus) return false;
    Resolve(s);
  }
  return ReadsTarget(s, dev, off);
}

// Needs a target already resolved, which a true ReadsFrom ensures; otherwise it moves nothing.
// NextItems is asked again for each run, since Moved may have reloaded, switched buffers or
// stopped the stream. A circular stream with load 4 and ndtr 3 takes 6 words as runs of 3 and 3,
// and ends with ndtr 1.
std::size_t Stm32Dma::PeripheralWordsToMemory(int s, int ch, const std::uint32_t* words, std::size_t n) {
  if (!m_targetKnown[s]) return 0;
  const Target& t = m_target[s];
  std::size_t done = 0;
  bool rose = false;
  // In runs that end where the count reaches zero.
  for (Items m; done < n && (m = NextItems(s, ch, true)).count != 0;) {
    const std::uint32_t k = n - done < m.count ? std::uint32_t(n - done) : m.count;
    if (m.size == 4 && m.step == 4 && t.shift == 0 && t.pmask == ~0u) {
      // (Whole words one after the other: the ADC's results.)
      std::memcpy(reinterpret_cast<void*>(m.at), words + done, 4 * std::size_t(k));
    } else {
      for (std::uint32_t i = 0; i < k; ++i, m.at += m.step) {
        StoreDmaItem(m.at, m.size, (words[done + i] >> t.shift) & t.pmask);
      }
    }
    rose |= Moved(s, k);
    done += k;
  }
  // The flags only rose, so one update of the line ends where item by item
  // would; where none rose, the line keeps its level.
  if (rose) FlagsRose(s);
  return done;
}

std::uint32_t Stm32Dma::WordBufferFrom(int s, int ch, const Device* dev, std::uint32_t off) {
  const Stream& st = m_st[s];
  // EN, CHSEL, DIR into memory, MSIZE a word, MINC, CIRC without DBM.
  constexpr std::uint32_t kFixed = kEn | (7u << 25) | (3u << 6) | (3u << 13) | kMinc | kCirc | kDbm;
  if ((st.cr & kFixed) != (kEn | (std::uint32_t(ch) << 25) | (2u << 13) | kMinc | kCirc) || st.ndtr != st.load ||
      st.ndtr == 0)
    return 0;
  // The setting serves ch into memory: with its target resolved, the rest
  // of ReadsFrom's test.
  if (m_targetKnown[s] ? !ReadsTarget(s, dev, off) : !ReadsFrom(s, ch, dev, off)) return 0;
  const Target& t = m_target[s];
  // Only full-width register reads qualify, because FillWordBuffer copies the words without shift
  // or mask.
  return t.shift == 0 && t.pmask == ~0u ? st.load : 0u;
}

// Checks nothing itself, so call it only right after WordBufferFrom gave a length. ndtr needs no
// write: a whole round brings it back to load.
void Stm32Dma::FillWordBuffer(int s, const std::uint32_t* words) {
  Stream& st = m_st[s];
  std::memcpy(reinterpret_cast<void*>(std::uintptr_t((st.cr & kCt) ? st.m1ar : st.m0ar)), words,
              4 * std::size_t(st.load));
  items[s] += st.load;
  const std::uint32_t flags = st.flags;
  st.flags |= kFlagHt | kFlagTc;
  if (st.flags != flags) FlagsRose(s);
}

// TEIF, HTIF, TCIF (bits 3..5) against TEIE, HTIE, TCIE (bits 2..4).
static_assert((kFlagTc >> 1) == kTcie && (kFlagHt >> 1) == kHtie && (DMA_LISR_TEIF0 >> 1) == kTeie &&
              (kTcie | kHtie | kTeie) == 0x1Cu);

void Stm32Dma::SetLine(int s, bool level) {
  // A stream without an interrupt keeps m_line at -1, so UpdateIrq comes here every time and
  // leaves again.
  if (m_irqs[s] < 0) return;
  m_line[s] = std::int8_t(level);
  m_cpu.SetIrqLevel(m_irqs[s], level);
}

namespace {
using DmaRegs = stm32f4::DMA_TypeDef;
using StreamRegs = stm32f4::DMA_Stream_TypeDef;
constexpr RegArray kStreams = SIM_REG_ARRAY(DmaRegs, S);
}  // namespace

bool Stm32Dma::HoldsAddress(std::uint32_t off) const {
  if (!kStreams.Holds(off)) return false;
  const std::uint32_t r = kStreams.Within(off);
  return r == SIM_REG(StreamRegs, PAR) || r == SIM_REG(StreamRegs, M0AR) || r == SIM_REG(StreamRegs, M1AR);
}

// The pointer leads into m_st itself, so it shows later changes such as a falling ndtr, and Reset
// keeps it valid by assigning in place. The status registers get nullptr because Read assembles
// them from four streams.
const std::uint32_t* Stm32Dma::PlainRead(std::uint32_t off) const {
  if (!kStreams.Holds(off)) return nullptr;
  const Stream& st = m_st[kStreams.Index(off)];
  switch (kStreams.Within(off)) {
    case SIM_REG(StreamRegs, CR): return &st.cr;
    case SIM_REG(StreamRegs, NDTR): return &st.ndtr;
    case SIM_REG(StreamRegs, PAR): return &st.par;
    case SIM_REG(StreamRegs, M0AR): return &st.m0ar;
    case SIM_REG(StreamRegs, M1AR): return &st.m1ar;
    case SIM_REG(StreamRegs, FCR): return &st.fcr;
    default: return nullptr;
  }
}

std::uint32_t Stm32Dma::Read(std::uint32_t off) {
  if (!kStreams.Holds(off)) {
    // The interrupt status registers: streams 0-3 (low), 4-7 (high).
    int first = off == SIM_REG(DmaRegs, LISR) ? 0 : off == SIM_REG(DmaRegs, HISR) ? 4 : -1;
    if (first < 0) return off < kStreams.first ? 0 : UnknownRead(off);  // the flag clears read as 0
    std::uint32_t v = 0;
#pragma GCC unroll 4
    // Stream 5 is the second of the high word, so its complete flag moves from bit 5 to bit 11 of
    // HISR.
    for (int i = 0; i < 4; ++i) v |= m_st[first + i].flags << FlagShift(i);
    return v;
  }
  const Stream& st = m_st[kStreams.Index(off)];
  switch (kStreams.Within(off)) {
    case SIM_REG(StreamRegs, CR): return st.cr;
    case SIM_REG(StreamRegs, NDTR): return st.ndtr;
    case SIM_REG(StreamRegs, PAR): return st.par;
    case SIM_REG(StreamRegs, M0AR): return st.m0ar;
    case SIM_REG(StreamRegs, M1AR): return st.m1ar;
    case SIM_REG(StreamRegs, FCR): return st.fcr;
    default: return UnknownRead(off);
  }
}

template <int kFirst>
void Stm32Dma::ClearFlags(std::uint32_t v) {
  // Each stream's bits at its place in the word (the stream numbers known
  // here, so that no index is worked out at run time).
  const std::uint32_t batch = m_batchStreams;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // Outside a batch the line follows the flags and enables as they
    // stand, so a stream whose flags stay keeps its line.
    const int s = kFirst + i;
    // Writing 0x800 to LIFCR reaches stream 1 as 0x800 >> 6 = 0x20, its complete flag. The mask
    // leaves out bit 1, which holds no flag.
    const std::uint32_t was = m_st[s].flags, clear = (v >> FlagShift(i)) & 0x3Du;
    if ((was & clear) != 0) {
      m_st[s].flags = was & ~clear;
      UpdateIrq(s);
    } else if ((batch >> s) & 1u) {
      // A line waiting for the batch's end is settled now, even with no flag cleared. Its bit
      // stays set, so EndBatch looks at it once more.
      UpdateIrq(s);
    }
  }
}

void Stm32Dma::WriteRegister(std::uint32_t off, std::uint32_t v) {
  if (!kStreams.Holds(off)) {
    // The interrupt flag clear registers: streams 0-3 (low), 4-7 (high).
    int first = off == SIM_REG(DmaRegs, LIFCR) ? 0 : off == SIM_REG(DmaRegs, HIFCR) ? 4 : -1;
    if (first < 0) {
      UnknownWrite(off);  // the status registers are read-only
      return;
    }
    if (first == 0)
      ClearFlags<0>(v);
    else
      ClearFlags<4>(v);
    return;
  }
  const int s = int(kStreams.Index(off));
  Stream& st = m_st[s];
  switch (kStreams.Within(off)) {
    case SIM_REG(StreamRegs, CR):
      if (st.cr & kEn) {
        // While a stream runs only its enable bit and the interrupt enables
        // take writes. Written as it stands (the stream enabled again), the
        // line keeps the level it was given.
        std::uint32_t keep = st.cr & ~(kEn | kTcie | kHtie | kTeie);
        const std::uint32_t cr = keep | (v & (kEn | kTcie | kHtie | kTeie));
        if (cr == st.cr && m_line[s] >= 0) break;
        st.cr = cr;
      } else {
        st.cr = v;
        m_targetKnown[s] = false;  // the sizes and the direction may have changed
        ++m_memSetting[s];         // and the length, taken at the enable
        if (st.cr & kEn) {
          // The length is whatever NDTR holds at this moment, so the first item goes to the start
          // of the buffer. This must precede onEnable, where a peripheral with a pending request
          // may move items at once.
          st.load = st.ndtr;
          if (onEnable) onEnable(s);
        }
      }
      // Runs after onEnable, so it sees flags raised by items moved there as well as the new
      // enables.
      UpdateIrq(s);
      break;
    case SIM_REG(StreamRegs, NDTR):
      // The count is locked while the stream runs, as the next address depends on it; only 16 bits
      // are kept.
      if (!(st.cr & kEn)) st.ndtr = v & 0xFFFFu;
      break;
    case SIM_REG(StreamRegs, PAR):
      st.par = v;
      m_targetKnown[s] = false;
      break;
    case SIM_REG(StreamRegs, M0AR):
      st.m0ar = v;
      // The resolved target stays, since it holds no memory address; just the overlap answer goes
      // stale.
      ++m_memSetting[s];
      break;
    case SIM_REG(StreamRegs, M1AR):
      st.m1ar = v;
      ++m_memSetting[s];
      break;
    case SIM_REG(StreamRegs, FCR): st.fcr = v; break;
    default: UnknownWrite(off); break;
  }
}

}  // namespace sim
