#include "sim/stm32/adc.h"

#include "platform/stm32f4/stm32f4.h"

namespace sim {

namespace {
const EventKind kConversion("stm32 adc conversion");
using R = stm32f4::ADC_TypeDef;
constexpr std::uint32_t kSr = SIM_REG(R, SR), kCr1 = SIM_REG(R, CR1), kCr2 = SIM_REG(R, CR2),
                        kSmpr1 = SIM_REG(R, SMPR1), kSmpr2 = SIM_REG(R, SMPR2), kHtr = SIM_REG(R, HTR),
                        kLtr = SIM_REG(R, LTR), kJsqr = SIM_REG(R, JSQR), kDr = SIM_REG(R, DR);
// The sequence registers SQR1-SQR3 follow each other in the record.
constexpr RegArray kJofr = SIM_REG_ARRAY(R, JOFR), kJdr = SIM_REG_ARRAY(R, JDR),
                   kSqr{SIM_REG(R, SQR1), 4, (SIM_REG(R, SQR3) - SIM_REG(R, SQR1)) / 4 + 1};
using namespace stm32f4;
constexpr std::uint32_t ADON = ADC_CR2_ADON, CONT = ADC_CR2_CONT, DMA = ADC_CR2_DMA, DDS = ADC_CR2_DDS,
                        ALIGN = ADC_CR2_ALIGN, JSWSTART = ADC_CR2_JSWSTART, SWSTART = ADC_CR2_SWSTART;
constexpr std::uint32_t EOC = ADC_SR_EOC, JEOC = ADC_SR_JEOC, JSTRT = ADC_SR_JSTRT, STRT = ADC_SR_STRT;
constexpr std::uint32_t JDISCEN = ADC_CR1_JDISCEN;
constexpr std::uint32_t kSampleCycles[8] = {3, 15, 28, 56, 84, 112, 144, 480};
}  // namespace

void Stm32Adc::Reset() {
  Settle();
  if (m_regEvent) m_sched.Cancel(m_regEvent);
  m_regEvent = 0;
  m_sr = m_cr1 = m_cr2 = m_jsqr = m_dr = 0;
  m_smpr[0] = m_smpr[1] = 0;
  for (auto& j : m_jofr) j = 0;
  for (auto& j : m_jdr) j = 0;
  for (auto& q : m_sqr) q = 0;
  m_htr = 0xFFF;
  m_ltr = 0;
  m_trigLevel.fill(false);
  m_injNext = 0;
  m_injBusy = false;
  RegularRanks();
  InjectedSlots();
  NoteSources();
}

void Stm32Adc::NoteSources() {
  const std::uint32_t jexten = (m_cr2 >> 20) & 3u;
  const bool noted = (m_cr1 & JDISCEN) || m_injCount == 1;
  const int source = int((m_cr2 >> 16) & 0xFu);
  m_noteSource[0] = noted && (jexten & 2u) ? source : -1;  // falling edges
  m_noteSource[1] = noted && (jexten & 1u) ? source : -1;  // rising edges
}

void Stm32Adc::SetClock(std::uint32_t hz) {
  if (m_edgeCount) ConsumeEdges();  // the starts noted take the times of their instants
  m_adcHz = hz;
  if (hz == 0) return;  // no clock: no conversion ends
  for (std::size_t smp = 0; smp < m_conversion.size(); ++smp)
    m_conversion[smp] = Time((std::uint64_t(kSampleCycles[smp]) + 12) * kTicksPerSecond / hz);
  m_convert12 = Time(12ull * kTicksPerSecond / hz);
  RegularRanks();
  InjectedSlots();
}

void Stm32Adc::RegularRanks() {
  for (int r = 0; r < 16; ++r) {
    const int reg = 2 - r / 6;
    m_rankChannel[r] = std::uint8_t((m_sqr[reg] >> (5 * (r % 6))) & 0x1Fu);
    m_rankChannels[r + 1] = m_rankChannels[r] | 1u << m_rankChannel[r];
    m_sequenceTime[r + 1] = m_sequenceTime[r] + ConversionTime(m_rankChannel[r]);
  }
}

void Stm32Adc::InjectedSlots() {
  const int jl = int((m_jsqr >> 20) & 3u);
  m_injCount = jl + 1;
  m_injChannels = 0;
  for (int rank = 0; rank < 4; ++rank) {
    // JSQ(4-JL) .. JSQ4; a rank left from a longer sequence reads past JSQ4.
    const int slot = 3 - jl + rank;
    InjectedRank& r = m_injRank[rank];
    r.ch = std::uint8_t((m_jsqr >> (5 * slot)) & 0x1Fu);
    m_injChannels |= 1u << r.ch;
    r.conversion = ConversionTime(r.ch);
    // The input is sampled at the end of the sampling time; the result
    // follows the conversion.
    r.sampling = r.conversion - m_convert12;
  }
}

Time Stm32Adc::ConversionTime(int ch) const {
  const std::uint32_t smp = ch < 10 ? (m_smpr[1] >> (3 * ch)) & 7u : (m_smpr[0] >> (3 * (ch - 10))) & 7u;
  return m_conversion[smp];
}

std::uint32_t Stm32Adc::Align(std::int32_t value, bool injected) const {
  if (m_cr2 & ALIGN) {
    // Left: regular data in bits 15..4; injected data with its sign in bits 15..3.
    return injected ? std::uint32_t(value * 8) & 0xFFFFu : (std::uint32_t(value) << 4) & 0xFFFFu;
  }
  return std::uint32_t(value) & 0xFFFFu;
}

void Stm32Adc::TriggerEdgeDirect() {
  if (m_edgeCount) ConsumeEdges();
  StartInjected();
}

void Stm32Adc::SettlerRun() {
  if (m_edgeCount) ConsumeEdges();
  if (m_unsampled)
    TakeSamples();
  else
    m_sched.Disarm(m_settler);
}

inline void Stm32Adc::EndInjected(std::int32_t code, int rank, int count) {
  m_jdr[rank] = Align(code - std::int32_t(m_jofr[rank] & 0xFFFu), true);
  ++m_injectedConversions;
  m_injBusy = false;
  const bool last = rank + 1 >= count;
  if (m_cr1 & JDISCEN) {
    m_injNext = last ? 0 : rank + 1;
    if (last) m_sr |= JEOC;
  } else if (!last) {
    m_injNext = rank + 1;
    StartInjected();
  } else {
    m_injNext = 0;
    m_sr |= JEOC;
  }
}

[[gnu::always_inline]] inline void Stm32Adc::SettleOne(Time now, std::uint64_t pos) {
  // (The usual case, one conversion: its sampling comes before its end.)
  Conversion& c = m_conv[0];
  if (!c.sampled) {
    if (!Scheduler::ReachedBy(c.sampleAt, c.sampleMark, now, pos)) return;
    c.code = Sample(c.ch, c.sampleAt) & 0xFFF;
    c.sampled = true;
    m_unsampled = 0;
    m_sched.Disarm(m_settler);
  }
  if (!Scheduler::ReachedBy(c.endAt, c.endMark, now, pos)) return;
  m_convCount = 0;
  EndInjected(c.code, c.rank, c.count);
}

void Stm32Adc::ConsumeEdges() {
  const int n = m_edgeCount;
  m_edgeCount = 0;
  // Each start's end is tested against the next edge's place, the last one's
  // against now: the place after the last edge.
  m_edges[n] = {m_sched.Now(), m_sched.Position(), 0};
  const Edge* e = m_edges.data();
  const Edge* const end = e + n;
  if (m_convCount == 0 && (m_cr2 & ADON) && !m_injBusy) {
    // (The usual batch: nothing under way, and each start's conversion
    // ended by the next place, so each is sampled and ended at once, one
    // after the other; a start is noted only while it starts no further
    // rank, so each end gives the next rank or the group's end.)
    // The status flags, the count and the next rank are stored once, after
    // the loop (nothing reads them in between). JOFR holds 12 bits.
    const bool left = (m_cr2 & ALIGN) != 0;
    const int count = m_injCount;
    int rank = m_injNext;
    // The end is reached by the next place (Scheduler::ReachedBy) where the
    // time to it, never negative, exceeds the conversion, or equals it with
    // the next place after the end's order number.
    std::uint32_t eoc = 0;
    int done = 0;
    for (; e != end; ++e, ++done) {
      const InjectedRank& r = m_injRank[rank & 3];
      const Time gap = e[1].t - e->t;
      if (gap < r.conversion || (gap == r.conversion && e->mark + 1 >= e[1].pos)) break;
      const std::int32_t v = std::int32_t(Sample(r.ch, e->t + r.sampling) & 0xFFF) - std::int32_t(m_jofr[rank]);
      m_jdr[rank] = left ? std::uint32_t(v * 8) & 0xFFFFu : std::uint32_t(v) & 0xFFFFu;
      if (++rank >= count) {
        rank = 0;
        eoc = JEOC;
      }
    }
    if (done) {
      m_injectedConversions += std::uint64_t(done);
      m_sr |= eoc | JSTRT;
      m_injNext = rank;
    }
    if (e == end) {
      m_sched.Disarm(m_settler);
      return;
    }
  }
  for (; e != end; ++e) {
    // StartInjected as it went at the edge's place, with the order numbers
    // taken there: it neither chains nor fills the list (TriggerEdge).
    if (m_convCount) SettleDueAt(e->t, e->pos);
    if (!(m_cr2 & ADON) || m_injBusy) continue;
    const int rank = m_injNext;
    const InjectedRank& r = m_injRank[rank & 3];
    m_sr |= JSTRT;
    const Time sampleAt = e->t + r.sampling, endAt = e->t + r.conversion;
    // Alone and ended by the next place: sampled and ended at once, as the
    // next settle would.
    if (m_convCount == 0 && Scheduler::ReachedBy(endAt, e->mark + 1, e[1].t, e[1].pos)) {
      EndInjected(Sample(r.ch, sampleAt) & 0xFFF, rank, m_injCount);
      continue;
    }
    m_injBusy = true;
    m_conv[m_convCount++] = {r.ch, rank, m_injCount, false, 0, sampleAt, endAt, e->mark, e->mark + 1};
    ++m_unsampled;
  }
  if (m_unsampled)
    m_sched.Arm(m_settler);
  else
    m_sched.Disarm(m_settler);
}

void Stm32Adc::StartInjected() {
  if (m_convCount == 1)
    SettleOne(m_sched.Now(), m_sched.Position());
  else
    Settle();
  if (!(m_cr2 & ADON) || m_injBusy) return;
  const int count = m_injCount;
  const int rank = m_injNext;
  const InjectedRank& r = m_injRank[rank & 3];
  const int ch = r.ch;
  m_sr |= JSTRT;
  m_injBusy = true;
  const Time tconv = r.conversion;
  const Time sampleAt = r.sampling;
  if (!(m_cr1 & JDISCEN) && rank + 1 < count) {
    // The next rank starts at the end: the sampling is an event.
    m_sched.After(
        sampleAt, [this, ch, rank, count, toEnd = tconv - sampleAt] { SampleEvent(ch, rank, count, toEnd); },
        kConversion);
    return;
  }
  // Neither the sampling nor the end changes more than registers: both are
  // settled later, each at its own place among the events of its instant.
  const Time now = m_sched.Now();
  const std::uint64_t sampleMark = m_sched.Mark();
  if (m_convCount == kMaxConversions) {
    // (Eight resets during one conversion: this one samples by an event.)
    m_sched.AtMark(
        now + sampleAt, sampleMark,
        [this, ch, rank, count, toEnd = tconv - sampleAt] { SampleEvent(ch, rank, count, toEnd); }, kConversion);
    return;
  }
  m_conv[m_convCount++] = {ch, rank, count, false, 0, now + sampleAt, now + tconv, sampleMark, m_sched.Mark()};
  ++m_unsampled;
  m_sched.Arm(m_settler);
}

void Stm32Adc::SampleEvent(int ch, int rank, int count, Time toEnd) {
  const std::int32_t code = Sample(ch, m_sched.Now()) & 0xFFF;
  const bool chained = !(m_cr1 & JDISCEN) && rank + 1 < count;
  if (chained) {
    m_sched.After(
        toEnd, [this, code, rank, count] { EndInjected(code, rank, count); }, kConversion);
    return;
  }
  Settle();
  if (m_convCount == kMaxConversions) {
    // (Eight resets during one conversion: the oldest ends as an event.)
    const Conversion old = m_conv[0];
    Drop(0);
    m_sched.At(
        old.endAt, [this, old] { EndInjected(old.code, old.rank, old.count); }, kConversion);
  }
  const Time endAt = m_sched.Now() + toEnd;
  m_conv[m_convCount++] = {ch, rank, count, true, code, m_sched.Now(), endAt, 0, m_sched.Mark()};
}

void Stm32Adc::Drop(int i) {
  if (!m_conv[i].sampled) --m_unsampled;
  for (int k = i + 1; k < m_convCount; ++k) m_conv[k - 1] = m_conv[k];
  --m_convCount;
}

void Stm32Adc::TakeSamples() { TakeSamplesAt(m_sched.Now(), m_sched.Position()); }

void Stm32Adc::TakeSamplesAt(Time now, std::uint64_t pos) {
  if (m_convCount == 1) {
    // (The usual case: one conversion, not sampled yet.)
    Conversion& c = m_conv[0];
    if (!Scheduler::ReachedBy(c.sampleAt, c.sampleMark, now, pos)) return;
    c.code = Sample(c.ch, c.sampleAt) & 0xFFF;
    c.sampled = true;
    m_unsampled = 0;
    m_sched.Disarm(m_settler);
    return;
  }
  for (int i = 0; i < m_convCount && m_unsampled; ++i) {
    Conversion& c = m_conv[i];
    if (c.sampled || !Scheduler::ReachedBy(c.sampleAt, c.sampleMark, now, pos)) continue;
    c.code = Sample(c.ch, c.sampleAt) & 0xFFF;
    c.sampled = true;
    --m_unsampled;
  }
  if (!m_unsampled) m_sched.Disarm(m_settler);
}

void Stm32Adc::ChainPending() {
  for (int i = 0; i < m_convCount;) {
    const Conversion c = m_conv[i];
    if (c.sampled || c.rank + 1 >= c.count) {
      ++i;
      continue;
    }
    // Its sampling is still to come and it now goes on to its next rank.
    Drop(i);
    m_sched.AtMark(
        c.sampleAt, c.sampleMark, [this, c] { SampleEvent(c.ch, c.rank, c.count, c.endAt - c.sampleAt); }, kConversion);
  }
  if (!m_unsampled) m_sched.Disarm(m_settler);
}

void Stm32Adc::SettleDueAt(Time now, std::uint64_t pos) {
  if (m_convCount == 1) {
    SettleOne(now, pos);
    return;
  }
  if (m_unsampled) TakeSamplesAt(now, pos);
  // The ends reached, in the order of their instants.
  while (m_convCount) {
    int first = 0;
    for (int i = 1; i < m_convCount; ++i) {
      const Conversion& c = m_conv[i];
      if (c.endAt < m_conv[first].endAt || (c.endAt == m_conv[first].endAt && c.endMark < m_conv[first].endMark))
        first = i;
    }
    const Conversion& c = m_conv[first];
    if (!c.sampled || !Scheduler::ReachedBy(c.endAt, c.endMark, now, pos)) return;
    const std::int32_t code = c.code;
    const int rank = c.rank, count = c.count;
    Drop(first);
    EndInjected(code, rank, count);
  }
}

void Stm32Adc::ConvertSequence(int len) {
  const Time now = m_sched.Now();
  // (A circular buffer of the sequence's words, at its start: one copy.)
  const std::uint32_t buffer = (m_cr2 & DMA) && m_dma ? m_dma->WordBufferFrom(m_dmaStream, m_dmaChannel, this, kDr) : 0;
  if (buffer == std::uint32_t(len) ||
      ((m_cr2 & DMA) && m_dma && m_dma->ReadsFrom(m_dmaStream, m_dmaChannel, this, kDr))) {
    // The stream reads each result before the next rank is sampled and
    // nothing else runs in between: the results go over as one block. Its
    // first read settles a finished injected conversion; each read clears
    // EOC.
    std::array<std::uint32_t, 16> dr;  // (the first len words are moved)
    // Right or left aligned, as Align gives a regular result.
    const int shift = (m_cr2 & ALIGN) ? 4 : 0;
    if (!(m_rankChannels[std::size_t(len)] & m_sourceChannels)) {
      // (Every rank reads its code, channels 0-18, without a call.)
      Settle();
      for (int r = 0; r < len; ++r) dr[r] = std::uint32_t(codes[m_rankChannel[r]] & 0xFFFu) << shift;
    } else {
      dr[0] = std::uint32_t(Sample(m_rankChannel[0], now) & 0xFFF) << shift;
      Settle();
      for (int r = 1; r < len; ++r) dr[r] = std::uint32_t(Sample(m_rankChannel[r], now) & 0xFFF) << shift;
    }
    std::size_t moved = std::size_t(len);
    if (buffer == std::uint32_t(len))
      m_dma->FillWordBuffer(m_dmaStream, dr.data());
    else
      moved = m_dma->PeripheralWordsToMemory(m_dmaStream, m_dmaChannel, dr.data(), len);
    m_dr = dr[len - 1];
    if (moved == std::size_t(len))
      m_sr &= ~EOC;
    else
      m_sr |= EOC;
    ++regularSequences;
    return;
  }
  for (int r = 0; r < len; ++r) {
    m_dr = Align(Sample(m_rankChannel[r], now) & 0xFFF, false);
    m_sr |= EOC;
    if (m_cr2 & DMA) {
      if (m_dma)
        m_dma->Request(m_dmaStream, m_dmaChannel);
      else if (dmaRequest)
        dmaRequest();
    }
  }
  ++regularSequences;
}

void Stm32Adc::RegularSequence(bool immediate) {
  if (!(m_cr2 & ADON)) return;
  const int len = int((m_sqr[0] >> 20) & 0xFu) + 1;
  if (immediate) ConvertSequence(len);
  m_sr |= STRT;
  // A continuous sequence repeats every few microseconds with results that
  // change slowly; it is simulated once per whole number of sequences that
  // fits into about 50 us (the values written in between would be the same),
  // which keeps every 62.5 us slice reading fresh results. The repeat is
  // kept per sequence time.
  const Time total = m_sequenceTime[len];
  if (total != m_repeatOf) {
    m_repeatOf = total;
    m_continuousRepeat = total > 0 && total < Us(50) ? total * DivFast(Us(50), total) : total;
  }
  const Time repeat = (m_cr2 & CONT) ? m_continuousRepeat : total;
  m_regEvent = m_sched.After(
      repeat,
      [this, len] {
        m_regEvent = 0;
        if (!(m_cr2 & ADON)) return;
        ConvertSequence(len);
        if (m_cr2 & CONT) RegularSequence(false);
      },
      kConversion);
}

std::uint32_t Stm32Adc::Read(std::uint32_t off) {
  // The data registers first: the streams and the control loop read them.
  if (kJdr.Holds(off)) {
    // While JDISCEN holds (a CR1 write settles first), the end of a
    // conversion under way starts no further rank and changes only its own
    // rank's data register: a read of another one needs no settle.
    const std::uint32_t i = kJdr.Index(off);
    if (m_edgeCount) ConsumeEdges();
    if (m_convCount && (!(m_cr1 & JDISCEN) || PendingRank(int(i)))) SettleDue();
    return m_jdr[i];
  }
  Settle();
  if (off == kDr) {
    m_sr &= ~EOC;
    return m_dr;
  }
  switch (off) {
    case kSr: return m_sr;
    case kCr1: return m_cr1;
    case kCr2: return m_cr2 & ~(SWSTART | JSWSTART);
    case kSmpr1: return m_smpr[0];
    case kSmpr2: return m_smpr[1];
    case kHtr: return m_htr;
    case kLtr: return m_ltr;
    case kJsqr: return m_jsqr;
    default:
      if (kJofr.Holds(off)) return m_jofr[kJofr.Index(off)];
      if (kSqr.Holds(off)) return m_sqr[kSqr.Index(off)];
      return UnknownRead(off);
  }
}

void Stm32Adc::Write(std::uint32_t off, std::uint32_t v) {
  Settle();
  switch (off) {
    case kSr: m_sr &= v; break;
    case kCr1:
      m_cr1 = v;
      if (!(m_cr1 & JDISCEN) && m_unsampled) ChainPending();
      break;
    case kCr2: {
      const bool wasOn = m_cr2 & ADON;
      const int source = TriggerSourceOf(v);
      if (source != TriggerSource() && onTriggerSelect) onTriggerSelect(source);
      m_cr2 = v & ~(SWSTART | JSWSTART);
      if (!(m_cr2 & ADON) && m_regEvent) {
        m_sched.Cancel(m_regEvent);
        m_regEvent = 0;
      }
      if ((v & SWSTART) && wasOn && !m_regEvent) RegularSequence(true);
      if ((v & JSWSTART) && wasOn) StartInjected();
      break;
    }
    case kSmpr1:
      m_smpr[0] = v;
      RegularRanks();
      InjectedSlots();
      break;
    case kSmpr2:
      m_smpr[1] = v;
      RegularRanks();
      InjectedSlots();
      break;
    case kHtr: m_htr = v & 0xFFFu; break;
    case kLtr: m_ltr = v & 0xFFFu; break;
    case kJsqr:
      m_jsqr = v & 0x3FFFFFu;
      InjectedSlots();
      break;
    default:
      if (kJofr.Holds(off))
        m_jofr[kJofr.Index(off)] = v & 0xFFFu;
      else if (kSqr.Holds(off)) {
        m_sqr[kSqr.Index(off)] = v;
        RegularRanks();
      } else
        UnknownWrite(off);  // the data registers are read-only
      break;
  }
  NoteSources();
}

// Only CCR is modelled (the prescaler and the mode of the three converters).
std::uint32_t Stm32AdcCommon::Read(std::uint32_t off) {
  return off == SIM_REG(stm32f4::ADC_Common_TypeDef, CCR) ? m_ccr : UnknownRead(off);
}

void Stm32AdcCommon::Write(std::uint32_t off, std::uint32_t v) {
  if (off != SIM_REG(stm32f4::ADC_Common_TypeDef, CCR)) {
    UnknownWrite(off);
    return;
  }
  m_ccr = v;
  if (onCcr) onCcr(v);
}

}  // namespace sim
