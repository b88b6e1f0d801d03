#include "sim/stm32/tim.h"

#include <algorithm>

#include "platform/stm32f4/stm32f4.h"
#include "sim/stm32/dma.h"

namespace sim {

namespace {
using R = stm32f4::TIM_TypeDef;
constexpr std::uint32_t kCr1 = SIM_REG(R, CR1), kCr2 = SIM_REG(R, CR2), kSmcr = SIM_REG(R, SMCR),
                        kDier = SIM_REG(R, DIER), kSr = SIM_REG(R, SR), kEgr = SIM_REG(R, EGR),
                        kCcmr1 = SIM_REG(R, CCMR1), kCcmr2 = SIM_REG(R, CCMR2), kCcer = SIM_REG(R, CCER),
                        kCnt = SIM_REG(R, CNT), kPsc = SIM_REG(R, PSC), kArr = SIM_REG(R, ARR), kRcr = SIM_REG(R, RCR),
                        kCcr1 = SIM_REG(R, CCR1), kCcr4 = SIM_REG(R, CCR4), kBdtr = SIM_REG(R, BDTR),
                        kDcr = SIM_REG(R, DCR), kDmar = SIM_REG(R, DMAR), kOr = SIM_REG(R, OR);
using namespace stm32f4;
constexpr std::uint32_t CEN = TIM_CR1_CEN, UDIS = TIM_CR1_UDIS, URS = TIM_CR1_URS, DIR = TIM_CR1_DIR,
                        ARPE = TIM_CR1_ARPE;
constexpr std::uint32_t UIF = TIM_SR_UIF, BIF = TIM_SR_BIF;
// The bits CR1 and CR2 hold; the rest read as zero.
constexpr std::uint32_t kCr1Bits =
    TIM_CR1_CEN | TIM_CR1_UDIS | TIM_CR1_URS | TIM_CR1_OPM | TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_ARPE | TIM_CR1_CKD;
constexpr std::uint32_t kCr2Bits =
    TIM_CR2_CCPC | TIM_CR2_CCUS | TIM_CR2_CCDS | TIM_CR2_MMS | TIM_CR2_TI1S | TIM_CR2_OIS;
const EventKind kTimerEvent("stm32 timer");
}  // namespace

Stm32TimerCore::Stm32TimerCore(Scheduler& s, CortexM4& cpu, Clock& clock, int irq, std::string name, bool bits32,
                               bool advanced)
    : m_sched(s),
      m_cpu(cpu),
      m_clock(clock),
      m_irq(irq),
      m_name(std::move(name)),
      m_bits32(bits32),
      m_advanced(advanced) {
  Reset();
}

void Stm32TimerCore::Reset() {
  ++m_touch;
  if (m_next) m_sched.Cancel(m_next);
  m_next = 0;
  m_hasNext = false;
  m_cr1 = m_cr2 = m_smcr = m_dier = m_sr = m_ccer = 0;
  NewCounting();
  m_ccmr[0] = m_ccmr[1] = 0;
  m_psc = m_pscActive = 0;
  m_arr = m_arrActive = Mask();
  NewPeriod();
  m_rcr = m_rep = 0;
  m_ccr.fill(0);
  m_ccrActive.fill(0);
  m_bdtr = m_dcr = m_or = 0;
  m_ref.fill(false);
  m_lock = 0;
  m_bdtrWritten = false;
  m_c0 = m_clock.CyclesAt(m_sched.Now());
  m_p0 = 0;
  m_lastUpdateAt = kNever;
  m_encCnt = 0;
  m_refsOfCount = true;
  UpdateWatch();
  Irq();
}

void Stm32TimerCore::NewPeriod() {
  if (CenterAligned())
    m_period = m_arrActive ? 2ull * m_arrActive : 1ull;
  else
    m_period = std::uint64_t(m_arrActive) + 1;
}

[[gnu::always_inline]] inline std::uint32_t Stm32TimerCore::CntOfPhase(std::uint64_t p) const {
  if (CenterAligned()) return std::uint32_t(p <= m_arrActive ? p : 2ull * m_arrActive - p);
  if (m_cr1 & DIR) return std::uint32_t(m_arrActive - p);
  return std::uint32_t(p);
}

std::uint64_t Stm32TimerCore::PhaseNow() const {
  if (!(m_cr1 & CEN)) return m_p0;
  const std::uint64_t ticks = DivFast(m_clock.CyclesAt(m_sched.Now()) - m_c0, Div());
  return ModFast(m_p0 + ticks, Period());
}

std::uint32_t Stm32TimerCore::Counter() const {
  if (EncoderMode()) return m_encCnt & Mask();
  return CntOfPhase(PhaseNow());
}

std::uint32_t Stm32TimerCore::DeadTimeCycles() const {
  const std::uint32_t dtg = m_bdtr & 0xFFu;
  const std::uint32_t ckd = (m_cr1 >> 8) & 3u;
  const std::uint32_t tdts = ckd == 0 ? 1u : (ckd == 1 ? 2u : 4u);
  if ((dtg & 0x80u) == 0) return dtg * tdts;
  if ((dtg & 0xC0u) == 0x80u) return (64u + (dtg & 0x3Fu)) * 2u * tdts;
  if ((dtg & 0xE0u) == 0xC0u) return (32u + (dtg & 0x1Fu)) * 8u * tdts;
  return (32u + (dtg & 0x1Fu)) * 16u * tdts;
}

void Stm32TimerCore::UpdateWatch() {
  // Bit ch-1: the channel's flag interrupt or DMA request is enabled; or its
  // mode moves the output reference (seen when an output listener is wired).
  m_watchFlags = (m_dier >> 1) & 0xFu;
  m_watchDma = (m_dier >> 9) & 0xFu;
  m_watchRef = m_preloadMask = m_levelModes = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t mode = (m_ccmr[i / 2] >> (8 * (i % 2) + 4)) & 7u;
    m_mode[i] = std::uint8_t(mode);
    if (mode != 0 && mode != 4 && mode != 5) m_watchRef |= 1u << i;
    if (mode >= 4) m_levelModes |= 1u << i;
    if ((m_ccmr[i / 2] >> (8 * (i % 2) + 3)) & 1u) m_preloadMask |= 1u << i;
  }
  m_refWired = bool(onRefChange);
  TrackRefs();
}

void Stm32TimerCore::TrackRefs() {
  // Counting up, every update event taken (no UDIS, no repetition) and the
  // count not moved since the last one: the references in PWM and forced
  // modes are those of the count.
  const bool fromCount = m_refsOfCount && !(m_cr1 & (UDIS | DIR | TIM_CR1_CMS)) && !(m_advanced && m_rcr);
  m_trackRef = fromCount ? (m_followed | ~m_levelModes) & 0xFu : 0xFu;
  Rewatch();
}

void Stm32TimerCore::RefsLeaveCount() {
  // Until the next update event the references are those the matches set.
  RefreshRefs(m_levelModes & ~m_trackRef);
  m_refsOfCount = false;
  m_trackRef = 0xFu;
  Rewatch();
}

bool Stm32TimerCore::LevelNow(int ch) const {
  // PWM 1 is active below the compare value.
  const bool pwm1 = PhaseNow() < m_ccrActive[ch - 1];
  switch (m_mode[ch - 1]) {
    case 5: return true;
    case 6: return pwm1;
    case 7: return !pwm1;
    default: return false;
  }
}

void Stm32TimerCore::RefreshRefs(std::uint32_t channels) {
  for (std::uint32_t w = channels; w; w &= w - 1) {
    const int ch = __builtin_ctz(w) + 1;
    SetRef(ch, LevelNow(ch));
  }
}

void Stm32TimerCore::FollowRefs(std::uint32_t channels) {
  channels &= 0xFu;
  if (channels == m_followed) return;
  ++m_touch;
  const std::uint32_t before = m_trackRef;
  m_followed = channels;
  m_refWired = bool(onRefChange);
  TrackRefs();
  const std::uint32_t start = m_trackRef & ~before;
  RefreshRefs(start);
  if (start && onRefChange) WatchMore(start & m_watchRef);
}

std::uint64_t Stm32TimerCore::Sync() {
  const std::uint64_t now = m_clock.CyclesAt(m_sched.Now());
  if (!m_counts) {
    m_c0 = now;
    return now;
  }
  bool ran = false;
  if (m_hasNext && m_nextCycle <= now) {
    // An event falls on this very instant and has not run yet: run it first.
    // Its entry stays queued until the caller places the next point with it
    // (Reschedule retimes it, as a cancel and a new event would place it).
    OnEvent();
    ran = true;
  }
  const std::uint64_t div = Div();
  const std::uint64_t ticks = div == 1 ? now - m_c0 : DivFast(now - m_c0, div);
  m_p0 = ModFast(m_p0 + ticks, Period());
  m_c0 += ticks * div;
  return ran ? m_clock.CyclesAt(m_sched.Now()) : now;
}

// The counter restarts now (a slave reset, an update generated by the
// program): an event due at this instant runs first; the phase reached is
// not needed. The clock's cycle count now.
struct Stm32TimerOps {
  [[gnu::always_inline]] static std::uint64_t SyncForRestart(Stm32TimerCore& t) {
    const std::uint64_t now = t.m_clock.CyclesAt(t.m_sched.Now());
    if (!t.m_counts || !t.m_hasNext || t.m_nextCycle > now) return now;
    return RunDue(t);
  }
  // As in Sync: the event's entry is retimed by the Reschedule that follows.
  [[gnu::noinline]] static std::uint64_t RunDue(Stm32TimerCore& t) {
    t.OnEvent();
    return t.m_clock.CyclesAt(t.m_sched.Now());
  }
};

// The steps of a timer event (finding the next point, placing the event,
// the matches, the update) are always inlined into their callers: the
// event's action runs 96,000 times a virtual second.
template <class T>
[[gnu::always_inline]] inline T Stm32TimerCore::TicksToNext(T P, T p, std::uint32_t watched) const {
  // Every point lies below P, and so does the phase p.
  const T arr = T(m_arrActive);
  // Ticks to a point's next occurrence after this one (a whole period when
  // on it); the point 0 first.
  T best = P - p;
  auto take = [&](T pt) {
    const T d = pt > p ? pt - p : pt + (P - p);
    if (d < best) best = d;
  };
  if (!CenterAligned()) {
    const bool down = m_cr1 & DIR;
    for (std::uint32_t w = watched; w; w &= w - 1) {
      const std::uint32_t c = m_ccrActive[__builtin_ctz(w)];
      if (c <= m_arrActive) take(down ? arr - T(c) : T(c));
    }
    return best;
  }
  take(arr);
  const std::uint32_t cms = (m_cr1 >> 5) & 3u;
  for (std::uint32_t w = watched; w; w &= w - 1) {
    const std::uint32_t c = m_ccrActive[__builtin_ctz(w)];
    if (c > m_arrActive) continue;
    if (cms & 2u) take(T(c));
    if ((cms & 1u) && c > 0 && c < m_arrActive) take(T(2) * arr - T(c));
  }
  return best;
}

[[gnu::always_inline]] inline void Stm32TimerCore::Place(Time t) {
  // The pending event moves (as a cancel and a new one would place it).
  if (m_next) {
    if (t == m_placedAt && m_sched.NextMark() == m_placedMark) return;
    if (m_sched.Retime(m_next, t)) {
      m_placedAt = t;
      m_placedMark = m_sched.NextMark();
      return;
    }
  }
  m_next = m_sched.At(
      t,
      [this] {
        m_next = 0;
        // On time (not moved to a later instant): the counter stands on the
        // event's tick, which an access during it would not change.
        m_onTime = m_placedOnTime;
        m_inEvent = true;
        OnEvent();
        m_inEvent = false;
        PlaceNext();
      },
      kTimerEvent);
  m_placedAt = t;
  m_placedMark = m_sched.NextMark();
}

void Stm32TimerCore::Retake() { Place(m_nextTime); }

[[gnu::always_inline]] inline void Stm32TimerCore::PlaceNext() {
  m_hasNext = false;
  if (!m_counts) {
    if (m_next) m_sched.Cancel(m_next);
    m_next = 0;
    return;
  }
  const std::uint64_t P = Period();
  if (P == 0) __builtin_unreachable();  // NewPeriod gives at least one tick
  // Counter periods fit 32 bits but for a 32-bit timer's longest ones.
  const std::uint32_t watched = WatchedChannels();
  // The phase may lie above the period after a change of the counting mode.
  // The event finds the phase of its point (the epoch moves only along the
  // count until it runs, and whatever changes the count or the period places
  // it again); the point 0 is at most a period ahead.
  if ((P >> 32) == 0 && (m_p0 >> 32) == 0) {
    const std::uint32_t P32 = std::uint32_t(P);
    const std::uint32_t p = std::uint32_t(m_p0) < P32 ? std::uint32_t(m_p0) : std::uint32_t(m_p0) % P32;
    const std::uint32_t b = TicksToNext<std::uint32_t>(P32, p, watched);
    m_nextPhase = b == P32 - p ? 0u : p + b;
    // The prescaler's divisor fits 17 bits: one 32-bit product.
    m_nextCycle = m_c0 + std::uint64_t(b) * std::uint32_t(m_pscActive + 1);
  } else {
    const std::uint64_t p = m_p0 % P;
    const std::uint64_t best = TicksToNext<std::uint64_t>(P, p, watched);
    m_nextPhase = best == P - p ? 0u : p + best;
    m_nextCycle = m_c0 + best * Div();
  }
  m_hasNext = true;
  m_nextTime = m_clock.TimeOfCycle(m_nextCycle);
  m_rateKept = true;
  const Time now = m_sched.Now();
  const bool late = m_nextTime < now;
  m_placedOnTime = !late;
  Place(late ? now : m_nextTime);
}

void Stm32TimerCore::Reschedule() { PlaceNext(); }

void Stm32TimerCore::WatchMore(std::uint32_t channels) {
  // The pending event stays where it is unless a point of the channels
  // comes before it (an event due now places the next one itself).
  if (m_inEvent || !m_hasNext || !m_counts) return;
  ++m_touch;
  const std::uint64_t P = Period();
  const std::uint64_t div = Div();
  if ((P >> 32) == 0 && m_p0 < P) {
    // A point's next occurrence after now comes no earlier than its next one
    // after the epoch (the last event or access): when that one does not come
    // before the pending event, neither does the other (a flag cleared soon
    // after its own match), and the clock need not be read.
    const std::uint32_t best = TicksToNext<std::uint32_t>(std::uint32_t(P), std::uint32_t(m_p0), channels);
    if (m_c0 + std::uint64_t(best) * div >= m_nextCycle) return;
  }
  const std::uint64_t now = m_clock.CyclesAt(m_sched.Now());
  if (m_nextCycle <= now) return;
  const std::uint64_t ticks = div == 1 ? now - m_c0 : DivFast(now - m_c0, div);
  const std::uint64_t p = ModFast(m_p0 + ticks, P);
  const std::uint64_t best = (P >> 32) == 0 ? TicksToNext<std::uint32_t>(std::uint32_t(P), std::uint32_t(p), channels)
                                            : TicksToNext<std::uint64_t>(P, p, channels);
  if (m_c0 + (ticks + best) * div >= m_nextCycle) return;
  m_p0 = p;
  m_c0 += ticks * div;
  Reschedule();
}

[[gnu::always_inline]] inline void Stm32TimerCore::OnEvent() {
  ++m_touch;
  // Advance the epoch to the event's tick.
  m_hasNext = false;
  m_p0 = m_nextPhase;
  m_c0 = m_nextCycle;
  const std::uint64_t p = m_p0;
  const std::uint32_t cms = (m_cr1 >> 5) & 3u;
  const bool center = CenterAligned();
  const bool uev = p == 0 || (center && p == m_arrActive);
  const bool up = center ? p < m_arrActive : !(m_cr1 & DIR);
  // A match may run a handler that writes the registers: each channel's
  // test reads them as they stand then.
  const std::uint32_t watched = WatchedChannels();
  if (!center) {
    for (std::uint32_t w = watched; w; w &= w - 1) {
      const int ch = __builtin_ctz(w) + 1;
      const std::uint64_t c = m_ccrActive[ch - 1];
      if ((m_cr1 & DIR) ? (p == m_arrActive - c) : (p == c)) Match(ch, up);
    }
  } else {
    for (std::uint32_t w = watched; w; w &= w - 1) {
      const int ch = __builtin_ctz(w) + 1;
      const std::uint64_t c = m_ccrActive[ch - 1];
      if (((cms & 2u) && p == c) || ((cms & 1u) && c > 0 && c < m_arrActive && p == 2ull * m_arrActive - c))
        Match(ch, p == c);
    }
  }
  if (uev) UpdateEvent(false);
}

[[gnu::always_inline]] inline void Stm32TimerCore::SetRef(int ch, bool level) {
  if (m_ref[ch - 1] == level) return;
  m_ref[ch - 1] = level;
  if (onRefChange) onRefChange(ch, level);
}

[[gnu::always_inline]] inline void Stm32TimerCore::Match(int ch, bool up) {
  m_sr |= 1u << ch;
  Rewatch();
  const std::uint32_t mode = (m_trackRef >> (ch - 1)) & 1u ? CompareMode(ch) : 0u;
  switch (mode) {
    case 1: SetRef(ch, true); break;
    case 2: SetRef(ch, false); break;
    case 3: SetRef(ch, !m_ref[ch - 1]); break;
    case 6: SetRef(ch, !up); break;  // PWM 1: active below the compare value
    case 7: SetRef(ch, up); break;
    default: break;
  }
  Irq();
  if ((m_dier >> (8 + ch)) & 1u) {
    if (m_dmaRoute[ch - 1].dma)
      RoutedDmaRequest(ch);
    else if (dmaRequest[ch])
      dmaRequest[ch]();
  }
}

[[gnu::always_inline]] inline void Stm32TimerCore::RoutedDmaRequest(int ch) {
  const DmaRoute& r = m_dmaRoute[ch - 1];
  // An item into DMAR whose burst base is a compare register (a register
  // the timer has: the write is known) is written here; any other goes
  // through the stream's request.
  const std::uint32_t target = kCr1 + (m_dcr & 0x1Fu) * 4;
  const auto write = [this, target](std::uint32_t v) {
    const int i = int(target - kCcr1) / 4;
    const bool preload = (m_preloadMask >> i) & 1u;
    if (!probe && !onWrite && m_inEvent && m_onTime && !m_next && (preload || !((m_levelModes >> i) & 1u))) {
      // As WriteReg's DMAR write and its compare write take it during the
      // timer's own event on its tick (no pending event to move, no
      // reference the count gives): stored, the event places the next one.
      m_touch += 2;
      m_ccr[i] = v & Mask();
      if (!preload) m_ccrActive[i] = m_ccr[i];
      return;
    }
    WriteReg(kDmar, v);
  };
  if (target >= kCcr1 && target <= kCcr4 && r.dma->MoveItemTo(r.stream, r.channel, m_dmaDev, kDmar, write)) return;
  r.dma->Request(r.stream, r.channel);
}

[[gnu::always_inline]] inline void Stm32TimerCore::EvalPwmRefs(std::uint64_t p) {
  if (!(m_levelModes & m_trackRef)) return;
  const std::uint32_t cnt = CntOfPhase(p);
  if (!onRefChange) {
    // No listener (TIM1's four PWM channels): the references are only
    // stored, and nothing changes the modes meanwhile.
    for (std::uint32_t w = m_levelModes & m_trackRef; w; w &= w - 1) {
      const int i = __builtin_ctz(w);
      m_ref[i] = LevelOfCount(m_mode[i], cnt, m_ccrActive[i]);
    }
    return;
  }
  // The match modes keep their reference. A listener may change the modes:
  // the next channel is taken from them as they stand then.
  for (std::uint32_t w = m_levelModes & m_trackRef; w; w = m_levelModes & m_trackRef & (~0u << __builtin_ctz(w) << 1)) {
    const int ch = __builtin_ctz(w) + 1;
    SetRef(ch, LevelOfCount(CompareMode(ch), cnt, m_ccrActive[ch - 1]));
  }
}

[[gnu::always_inline]] inline void Stm32TimerCore::UpdateEvent(bool fromSlave) {
  if ((m_cr1 & UDIS) && !fromSlave) return;
  if (m_advanced && !fromSlave) {
    if (m_rep > 0) {
      --m_rep;
      return;
    }
    m_rep = m_rcr;
  }
  const std::uint32_t touch = m_touch;
  m_pscActive = m_psc;
  // The period follows the active auto-reload and the counting mode only
  // (NewPeriod after each): an auto-reload taken unchanged keeps it.
  if ((m_cr1 & ARPE) && m_arrActive != m_arr) {
    const std::uint64_t oldPeriod = Period();
    m_arrActive = m_arr;
    NewPeriod();
    if (Period() != oldPeriod) m_p0 %= Period();
  }
  for (std::uint32_t w = m_preloadMask; w; w &= w - 1) m_ccrActive[__builtin_ctz(w)] = m_ccr[__builtin_ctz(w)];
  if (m_p0 == 0) {
    m_updAt = m_sched.Now();
    m_updTouch = touch;
  }
  if (!(fromSlave && (m_cr1 & URS))) m_sr |= UIF;
  EvalPwmRefs(m_p0);
  if (!m_refsOfCount) {
    m_refsOfCount = true;
    TrackRefs();
  }
  if (m_lastUpdateAt != m_sched.Now()) ++updates;  // a merged pair counts once
  m_lastUpdateAt = m_sched.Now();
  Irq();
  UpdateOutputs();
}

[[gnu::always_inline]] inline void Stm32TimerCore::UpdateOutputs() {
  if ((m_dier & (1u << 8)) && dmaRequest[0]) dmaRequest[0]();
  if (((m_cr2 >> 4) & 7u) == 2u)
    for (auto& f : onTrgo) f();
  if (onUpdate) onUpdate();
}

void Stm32TimerCore::TriggerInput(int itr) {
  if (((m_smcr >> 4) & 7u) != std::uint32_t(itr)) return;
  if ((m_smcr & 7u) != 4u) return;  // reset mode only
  // Counter and prescaler restart; an update event follows.
  m_c0 = Stm32TimerOps::SyncForRestart(*this);
  m_p0 = 0;
  if (m_advanced) m_rep = m_rcr;
  const Time now = m_sched.Now();
  if (m_updAt != now || m_updTouch != m_touch) {
    ++m_touch;
    UpdateEvent(true);
  } else {
    // An update at the count's start at this very instant, and nothing
    // changed the timer since (a restart on the update it follows, or a
    // second restart by the same master): the registers, flags and
    // references are as this update leaves them. Only its requests and
    // listeners see it again.
    UpdateOutputs();
    if (m_rstAt == now && m_rstTouch == m_touch && m_rateKept) {
      // A second restart: the next point is the one placed by the first.
      if (m_next) Place(m_placedAt);
      return;
    }
  }
  PlaceNext();
  m_rstAt = now;
  m_rstTouch = m_touch;
}

void Stm32TimerCore::SetEncoderEdges(std::int64_t edges) {
  const std::int64_t d = edges - m_encEdges;
  m_encEdges = edges;
  ++m_touch;
  if (!EncoderMode() || !(m_cr1 & CEN)) return;
  const std::uint64_t span = std::uint64_t(m_arr) + 1;
  if (d == 0 && m_encCnt < span) return;  // no edge since: the count stays
  const std::int64_t s = std::int64_t(span);
  std::int64_t c = (std::int64_t(m_encCnt) + d) % s;
  if (c < 0) c += s;
  m_encCnt = std::uint32_t(c);
}

void Stm32TimerCore::CaptureInput(int ch) {
  ++m_touch;
  const int i = ch - 1;
  const std::uint32_t ccs = (m_ccmr[i / 2] >> (8 * (i % 2))) & 3u;
  if (ccs == 0 || !((m_ccer >> (4 * i)) & 1u)) return;
  if (m_sr & (1u << ch)) m_sr |= 1u << (8 + ch);  // over-capture
  m_ccr[i] = Counter();
  m_sr |= 1u << ch;
  Rewatch();
  Irq();
  if (((m_dier >> (8 + ch)) & 1u) && dmaRequest[ch]) dmaRequest[ch]();
}

void Stm32TimerCore::SetBreakInput(bool level) {
  ++m_touch;
  if (!m_advanced) return;
  const bool activeHigh = (m_bdtr & (1u << 13)) != 0;
  m_breakActive = (level == activeHigh);
  if (m_breakActive && (m_bdtr & (1u << 12))) {
    m_bdtr &= ~kMoe;
    m_sr |= BIF;
    Irq();
  }
}

void Stm32TimerCore::GiveIrq(std::uint32_t act) {
  m_irqGiven = act;
  if (onIrqFlags)
    onIrqFlags(act);
  else
    m_cpu.SetIrqLevel(m_irq, act != 0);
}

std::uint32_t Stm32TimerCore::ReadReg(std::uint32_t off, bool& known) {
  if (probe) probe();
  switch (off) {
    case kCr1: return m_cr1;
    case kCr2: return m_cr2;
    case kSmcr: return m_smcr;
    case kDier: return m_dier;
    case kSr: return m_sr;
    case kCcmr1: return m_ccmr[0];
    case kCcmr2: return m_ccmr[1];
    case kCcer: return m_ccer;
    case kCnt:
      if (beforeCounterRead) beforeCounterRead();
      return Counter();
    case kPsc: return m_psc;
    case kArr: return m_arr;
    case kEgr: return 0;  // write-only: reads as 0
    case kRcr:
      if (m_advanced) return m_rcr;
      known = false;
      return 0;
    case kBdtr:
      if (m_advanced) return m_bdtr;
      known = false;
      return 0;
    case kDcr: return m_dcr;
    case kOr: return m_or;
    default:
      if (off >= kCcr1 && off <= kCcr4) return m_ccr[(off - kCcr1) / 4];
      known = false;
      return 0;
  }
}

bool Stm32TimerCore::WriteReg(std::uint32_t off, std::uint32_t v) {
  bool known = true;
  ++m_touch;
  if (probe) probe();
  if (onWrite) onWrite(off, v);
  switch (off) {
    case kCr1: {
      RefsLeaveCount();
      const std::uint64_t now = Sync();
      const bool start = (v & CEN) && !(m_cr1 & CEN);
      m_cr1 = v & kCr1Bits;
      NewCounting();
      TrackRefs();
      NewPeriod();
      if (start) m_c0 = now;
      Reschedule();
      break;
    }
    case kCr2: {
      std::uint32_t nv = v & kCr2Bits;
      if (m_lock >= 1) nv = (nv & ~TIM_CR2_OIS) | (m_cr2 & TIM_CR2_OIS);  // output idle states frozen
      m_cr2 = nv;
      break;
    }
    case kSmcr:
      Sync();
      m_smcr = v & 0xFFF7u;
      NewCounting();
      Reschedule();
      break;
    case kDier:
      Sync();
      m_dier = v & 0x7FFFu;
      UpdateWatch();
      Irq();
      Reschedule();
      break;
    case kSr: {
      const std::uint32_t watched = m_watched;
      m_sr &= v;  // rc_w0
      Rewatch();
      Irq();
      if (const std::uint32_t more = m_watched & ~watched) {
        // Counting up, edge-aligned, a flag cleared while the epoch stands on
        // its channel's point (no access since its match, as TIM9's handler
        // clears CC2): the point's next occurrence is a period after the
        // epoch, and the pending event comes no later than that.
        bool onEpoch = !(m_cr1 & (DIR | TIM_CR1_CMS));
        for (std::uint32_t w = more; w && onEpoch; w &= w - 1) onEpoch = m_ccrActive[__builtin_ctz(w)] == m_p0;
        if (!onEpoch) WatchMore(more);
      }
      break;
    }
    case kEgr:
      if (v & 1u) {
        m_c0 = Stm32TimerOps::SyncForRestart(*this);
        m_p0 = 0;
        UpdateEvent(true);
        Reschedule();
      }
      if (v & 0x1Eu) {
        for (int ch = 1; ch <= 4; ++ch)
          if (v & (1u << ch)) m_sr |= 1u << ch;
        Rewatch();
        Irq();
      }
      if (v & (1u << 7)) {
        m_sr |= BIF;
        m_bdtr &= ~kMoe;
        Irq();
      }
      break;
    case kCcmr1:
    case kCcmr2: {
      Sync();
      // A reference not stepped is brought to the count before its mode changes.
      RefreshRefs(m_levelModes & ~m_trackRef);
      const int i = int((off - kCcmr1) / 4);
      std::uint32_t nv = v & 0xFFFFu;
      if (m_lock >= 3) nv = (nv & ~0x7878u) | (m_ccmr[i] & 0x7878u);  // modes and preloads frozen
      m_ccmr[i] = nv;
      UpdateWatch();
      EvalPwmRefs(PhaseNow());
      Reschedule();
      break;
    }
    case kCcer: {
      std::uint32_t nv = v & 0xFFFFu;
      if (m_lock >= 2) nv = (nv & ~0x2AAAu) | (m_ccer & 0x2AAAu);  // polarities frozen
      m_ccer = nv;
      break;
    }
    case kCnt:
      if (EncoderMode()) {
        m_encCnt = v & Mask();
        break;
      }
      RefsLeaveCount();
      Sync();
      m_p0 = std::min<std::uint64_t>(v & Mask(), Period() - 1);
      Reschedule();
      break;
    case kPsc: m_psc = v & 0xFFFFu; break;
    case kArr:
      if ((m_cr1 & ARPE) && PendingStands()) {
        // Preloaded: no point moves before the next update event.
        m_arr = v & Mask();
        Restand();
        break;
      }
      if (!(m_cr1 & ARPE)) RefsLeaveCount();
      Sync();
      m_arr = v & Mask();
      if (!(m_cr1 & ARPE)) {
        m_arrActive = m_arr;
        NewPeriod();
        m_p0 %= Period();
      }
      Reschedule();
      break;
    case kRcr:
      if (!m_advanced)
        known = false;
      else {
        RefreshRefs(m_levelModes & ~m_trackRef);
        m_rcr = v & 0xFFu;
        TrackRefs();
      }
      break;
    case kBdtr: {
      if (!m_advanced) {
        known = false;
        break;
      }
      std::uint32_t nv = v & 0xFFFFu;
      // LOCK can be written once after reset: the first write of the
      // register freezes it, whatever it wrote.
      if (m_bdtrWritten) nv = (nv & ~0x0300u) | (m_bdtr & 0x0300u);
      if (m_lock >= 1) nv = (nv & ~0x70FFu) | (m_bdtr & 0x70FFu);  // dead time, BKE, BKP, AOE
      if (m_lock >= 2) nv = (nv & ~0x0C00u) | (m_bdtr & 0x0C00u);  // OSSR, OSSI
      if (m_breakActive && (nv & (1u << 12))) nv &= ~kMoe;         // no outputs while the break holds
      m_bdtr = nv;
      m_bdtrWritten = true;
      m_lock = (m_bdtr >> 8) & 3u;
      break;
    }
    case kDcr: m_dcr = v & 0x1F1Fu; break;
    case kDmar: {
      // One transfer of a burst: to the register at the burst base.
      const std::uint32_t target = kCr1 + (m_dcr & 0x1Fu) * 4;
      if (target != kDmar) known = WriteReg(target, v);
      break;
    }
    case kOr: m_or = v; break;
    default:
      if (off >= kCcr1 && off <= kCcr4) {
        const int i = int(off - kCcr1) / 4;
        const bool preload = (m_preloadMask >> i) & 1u;
        if ((preload || m_ccrActive[i] == (v & Mask())) && PendingStands()) {
          // No compare point moves before the next update event.
          m_ccr[i] = v & Mask();
          Restand();
          break;
        }
        if (!preload && ((m_levelModes >> i) & 1u) && m_ccrActive[i] != (v & Mask())) RefsLeaveCount();
        if (m_inEvent && m_onTime) {
          // During the timer's own event on its tick (a DMA request of a
          // match): the event places the next one when it ends.
          m_ccr[i] = v & Mask();
          if (!preload) m_ccrActive[i] = m_ccr[i];
          break;
        }
        Sync();
        m_ccr[i] = v & Mask();
        if (!preload) m_ccrActive[i] = m_ccr[i];
        Reschedule();
      } else {
        known = false;
      }
      break;
  }
  return known;
}

}  // namespace sim
