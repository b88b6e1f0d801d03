// The three ADCs. Injected group: started by an edge of its external trigger
// (the output reference of a timer channel) or by software, one channel per
// trigger in discontinuous mode, the result after the sample and conversion
// time, less the channel's offset, in the injected data registers. Regular
// group: a sequence started by software, repeated in continuous mode, each
// result in the data register with a DMA request. Inputs are 12-bit codes per
// channel that the board (the plant) supplies. The first regular sequence is
// available at once after the start, since the start-up code that follows it
// on the chip takes longer than a sequence but runs in no time here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/bus.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/stm32/dma.h"

namespace sim {

class Stm32Adc : public Device {
 public:
  Stm32Adc(Scheduler& s, int index) : m_sched(s), m_index(index) {
    m_settler = m_sched.AddSettler([](void* self) { static_cast<Stm32Adc*>(self)->SettlerRun(); }, this);
    SetClock(m_adcHz);
    Reset();
  }
  ~Stm32Adc() override { m_sched.RemoveSettler(m_settler); }
  Stm32Adc(const Stm32Adc&) = delete;
  Stm32Adc& operator=(const Stm32Adc&) = delete;
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

  // External trigger sources of the injected group (JEXTSEL numbering).
  void InjectedTriggerLevel(int source, bool level) {
    const bool was = m_trigLevel[source & 15];
    m_trigLevel[source & 15] = level;
    if (was == level) return;
    // (The usual edge, one only noted, without TriggerEdge's tests.)
    if (m_noteSource[level] == source && m_edgeCount < kMaxEdges && m_convCount < kMaxConversions - 1)
      NoteEdge();
    else if (int((m_cr2 >> 16) & 0xFu) == source)
      TriggerEdge(level);
  }
  // The injected group's external trigger source (JEXTSEL) while an edge of
  // it starts a conversion (JEXTEN), else -1; and the function told of a
  // new one before it takes effect.
  int TriggerSource() const { return TriggerSourceOf(m_cr2); }
  std::function<void(int source)> onTriggerSelect;
  // ADC clock in Hz (APB2 / prescaler).
  void SetClock(std::uint32_t hz);

  // Board side: the 12-bit code of each input channel (static), or a
  // function that gives it as it was at a sampling instant (at most Now()).
  // An injected conversion's input is read after its sampling instant, at
  // the scheduler's next settle (Scheduler::Settle): code that changes what
  // the function answers settles first.
  // The function is a plain pointer with its context, called only for the
  // channels it is given (the others read their codes; channels 19-31, which
  // have no code, always go to it and read 0 without one). A channel may
  // have a function of its own (SetChannelSource, after SetSource).
  std::array<std::uint16_t, 19> codes{};
  using SourceFn = std::uint16_t (*)(void* context, int channel, Time at);
  void SetSource(SourceFn fn, void* context, std::uint32_t channels = ~0u) {
    m_sourceChannels = (fn ? channels : 0u) | kUncoded;
    for (int ch = 0; ch < 32; ++ch) m_source[ch] = {fn ? fn : NoSource, context};
  }
  void SetChannelSource(int channel, SourceFn fn, void* context) {
    channel &= 31;
    m_source[channel] = {fn ? fn : NoSource, context};
    if (fn)
      m_sourceChannels |= 1u << channel;
    else
      m_sourceChannels = (m_sourceChannels & ~(1u << channel)) | kUncoded;
  }
  // A channel with a function of its own read from its code instead, or
  // from its function again: the board keeps the code at what the function
  // answers while the plant stands between its changes, which saves the
  // call at every conversion.
  void SetChannelCoded(int channel, bool coded) {
    channel &= 31;
    if (channel >= 19 || m_source[channel].fn == NoSource) return;
    if (coded)
      m_sourceChannels &= ~(1u << channel);
    else
      m_sourceChannels |= 1u << channel;
  }
  // A callable that the caller keeps alive while the ADC may call it.
  template <class F>
  void SetSource(F& f, std::uint32_t channels = ~0u) {
    SetSource([](void* c, int ch, Time at) { return std::uint16_t((*static_cast<F*>(c))(ch, at)); }, &f, channels);
  }
  // DMA request of the regular group: to a stream and channel of a DMA
  // controller, or else to this function.
  void SetDmaRoute(Stm32Dma* dma, int stream, int channel) {
    m_dma = dma;
    m_dmaStream = stream;
    m_dmaChannel = channel;
  }
  std::function<void()> dmaRequest;
  std::uint64_t InjectedConversions() {
    Settle();
    return m_injectedConversions;
  }
  // Scheduler::Settle for code that changes only what the source functions
  // answer for these channels: a start or sampling still to be worked out
  // is worked out only where it may convert one of them through its
  // function (the others' inputs stay as they were).
  void SettleChannels(std::uint32_t channels) {
    if (!m_edgeCount && !m_unsampled) return;
    channels &= m_sourceChannels;
    if ((m_injChannels & channels) || (m_unsampled && UnsampledOn(channels))) Settle();
  }
  alignas(8) std::uint64_t regularSequences = 0;

 private:
  static int TriggerSourceOf(std::uint32_t cr2) { return (cr2 >> 20) & 3u ? int((cr2 >> 16) & 0xFu) : -1; }
  static constexpr std::uint32_t kUncoded = ~0u << 19;
  static std::uint16_t NoSource(void*, int, Time) { return 0; }
  std::uint16_t Sample(int channel, Time at) const {
    channel &= 31;
    const Source& src = m_source[channel];
    return ((m_sourceChannels >> channel) & 1u) ? src.fn(src.context, channel, at) : codes[channel];
  }
  Time ConversionTime(int channel) const;
  // The channel of each regular rank and the conversion time of each
  // sequence length, from SQR and SMPR (after a write of either or a clock
  // change).
  void RegularRanks();
  // The channel and times of each injected rank, from JSQR and SMPR (after
  // a write of either or a clock change).
  void InjectedSlots();
  friend struct Stm32AdcOps;  // helpers of adc.cpp
  void StartInjected();
  // The selected trigger's edge: a start when JEXTEN takes it. While a
  // start can only begin a conversion that ends without starting the next
  // rank (JDISCEN, or one rank), the edge is only noted with its place
  // among the events of its instant, and the start is worked out at the
  // next settle or access as it would have gone then: nothing outside the
  // ADC sees a start at its instant (the model has no interrupt), and
  // whatever changes how it goes (a register write, a reset, the clock)
  // settles first.
  void TriggerEdge(bool level) {
    const std::uint32_t jexten = (m_cr2 >> 20) & 3u;
    const bool fire = (jexten == 1 && level) || (jexten == 2 && !level) || jexten == 3;
    if (!fire) return;
    if ((m_cr1 & stm32f4::ADC_CR1_JDISCEN) || m_injCount == 1) {
      if (m_edgeCount == kMaxEdges) ConsumeEdges();
      // A batch of noted starts adds at most one conversion to those under
      // way (a start while one runs is lost): the list never overflows.
      if (m_convCount < kMaxConversions - 1) {
        NoteEdge();
        return;
      }
    }
    TriggerEdgeDirect();
  }
  // The edge noted with its instant, its place and the start's two order
  // numbers, for the next settle.
  void NoteEdge() {
    const std::uint64_t mark = m_sched.Mark();
    m_sched.Mark();  // the end's
    m_edges[m_edgeCount++] = {m_sched.Now(), m_sched.Position(), mark};
    m_sched.Arm(m_settler);
  }
  // For each level, the source whose edge to it TriggerEdge only notes
  // (JEXTSEL, where JEXTEN takes that edge and JDISCEN or a single rank
  // holds), else -1; from CR1, CR2 and JSQR after each write.
  void NoteSources();
  std::array<int, 2> m_noteSource{-1, -1};
  void TriggerEdgeDirect();
  // The injected conversions under way: their inputs once their sampling
  // instants have come, their ends once theirs have.
  void Settle() {
    if (m_edgeCount) ConsumeEdges();
    if (m_convCount) SettleDue();
  }
  void SettleDue() { SettleDueAt(m_sched.Now(), m_sched.Position()); }
  // The same as seen by code at (now, pos): Scheduler::Reached there.
  void SettleDueAt(Time now, std::uint64_t pos);
  void SettleOne(Time now, std::uint64_t pos);
  // The noted edges' starts, each at its own place, in order.
  void ConsumeEdges();
  void SettlerRun();
  bool UnsampledOn(std::uint32_t channels) const {
    for (int i = 0; i < m_convCount; ++i)
      if (!m_conv[i].sampled && ((channels >> (m_conv[i].ch & 31)) & 1u)) return true;
    return false;
  }
  bool PendingRank(int rank) const {
    for (int i = 0; i < m_convCount; ++i)
      if (m_conv[i].rank == rank) return true;
    return false;
  }
  // The inputs of the conversions whose sampling instants have come.
  void TakeSamples();
  void TakeSamplesAt(Time now, std::uint64_t pos);
  // A conversion's input taken by an event at its sampling instant (a rank
  // that starts the next at its end, where the sequence goes on).
  void SampleEvent(int ch, int rank, int count, Time toEnd);
  // Conversions that a cleared JDISCEN makes go on to their next rank take
  // their inputs by events.
  void ChainPending();
  void EndInjected(std::int32_t code, int rank, int count);
  void RegularSequence(bool immediate);
  // The first len ranks converted at once (the event at a sequence's end).
  void ConvertSequence(int len);
  std::uint32_t Align(std::int32_t value, bool injected) const;

  Scheduler& m_sched;
  int m_index;
  struct Source {
    SourceFn fn = NoSource;
    void* context = nullptr;
  };
  std::array<Source, 32> m_source{};
  std::uint32_t m_sourceChannels = kUncoded;
  std::uint32_t m_adcHz = 42'000'000;
  // At that clock: the conversion time of each sampling time code, and the
  // 12 cycles of the conversion proper. (The model's 64-bit members are
  // 8-aligned, which the 32-bit host does not do by itself: the sanitizer
  // build checks an access it knows aligned with half the code.)
  alignas(8) std::array<Time, 8> m_conversion{};
  Time m_convert12 = 0;
  std::uint32_t m_sr = 0, m_cr1 = 0, m_cr2 = 0, m_smpr[2] = {}, m_jofr[4] = {}, m_htr = 0xFFF, m_ltr = 0;
  std::uint32_t m_sqr[3] = {}, m_jsqr = 0, m_jdr[4] = {}, m_dr = 0;
  std::array<bool, 16> m_trigLevel{};
  int m_injNext = 0;  // next injected rank in discontinuous mode
  bool m_injBusy = false;
  alignas(8) std::uint64_t m_injectedConversions = 0;
  // An injected conversion under way that ends without starting the next
  // rank: its input is taken at its sampling instant (sampleAt, sampleMark)
  // and its result is there from its end (endAt, endMark) on, each placed
  // among the events of its instant as an event scheduled at the start. The
  // input is read at the first settle after the sampling instant (until
  // then nothing changes it), the end is settled at the next access.
  struct Conversion {
    int ch = 0, rank = 0, count = 0;
    bool sampled = false;
    std::int32_t code = 0;
    alignas(8) Time sampleAt = 0, endAt = 0;
    std::uint64_t sampleMark = 0, endMark = 0;
  };
  // In the order of their starts (more than one only after a reset during a
  // conversion), and how many of them still wait for their sampling.
  static constexpr int kMaxConversions = 8;
  std::array<Conversion, kMaxConversions> m_conv{};
  int m_convCount = 0, m_unsampled = 0;
  // Trigger edges noted and not worked out yet: their instants, the places
  // of the code that ran them (Scheduler::Position) and the first of the two
  // order numbers a start takes (its sampling's and its end's).
  struct Edge {
    alignas(8) Time t = 0;
    std::uint64_t pos = 0, mark = 0;
  };
  static constexpr int kMaxEdges = 8;
  std::array<Edge, kMaxEdges + 1> m_edges{};  // and the place of their consumption
  int m_edgeCount = 0;
  int m_settler = -1;
  void Drop(int i);
  alignas(8) Scheduler::EventId m_regEvent = 0;
  // The repeat of a continuous sequence, for the sequence time it was worked out for.
  Time m_repeatOf = ~Time(0), m_continuousRepeat = 0;
  std::array<std::uint8_t, 16> m_rankChannel{};
  std::array<std::uint32_t, 17> m_rankChannels{};    // of the first n ranks, as a mask
  alignas(8) std::array<Time, 17> m_sequenceTime{};  // of the first n ranks
  // The channel, sampling and conversion time of each injected rank (JL+1 of them).
  struct InjectedRank {
    std::uint8_t ch = 0;
    alignas(8) Time sampling = 0, conversion = 0;
  };
  std::array<InjectedRank, 4> m_injRank{};
  int m_injCount = 1;
  std::uint32_t m_injChannels = 0;  // the channels of the four ranks, as a mask
  Stm32Dma* m_dma = nullptr;
  int m_dmaStream = 0, m_dmaChannel = 0;
};

// The common registers (CSR, CCR, CDR) of the three ADCs.
class Stm32AdcCommon : public Device {
 public:
  std::function<void(std::uint32_t)> onCcr;
  void Reset() { m_ccr = 0; }
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

 private:
  std::uint32_t m_ccr = 0;
};

}  // namespace sim
