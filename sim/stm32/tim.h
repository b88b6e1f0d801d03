// STM32F4 timer model (TIM1..TIM14 with the members each has). Counting up,
// down or centre-aligned from the timer clock and prescaler, with preloaded
// auto-reload, prescaler and compare registers taking effect at the update
// event; compare matches set their flags, drive the output reference
// (frozen, match modes, toggle, forced, PWM 1/2) and make DMA requests;
// slave reset mode on a trigger input (another timer's trigger output, the
// update event); encoder mode counting edges that the board supplies, with
// capture of an index pulse; for the advanced-control timer the break input,
// main-output enable, dead time and lock levels. The counter is computed
// from time when read; events are scheduled only for the points that
// something watches (an enabled flag interrupt or DMA request, an output
// or trigger listener), so an idle channel costs nothing.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"

namespace sim {

class Stm32Dma;

// The timer's state and behaviour, in a record without virtual functions:
// the sanitizer build checks the dynamic type again at many accesses
// through `this` of a class with them (10 to 20 times per timer event and
// per register access). Stm32Timer is the bus's device for it.
class Stm32TimerCore {
 public:
  Stm32TimerCore(Scheduler& s, CortexM4& cpu, Clock& clock, int irq, std::string name, bool bits32, bool advanced);
  Stm32TimerCore(const Stm32TimerCore&) = delete;
  Stm32TimerCore& operator=(const Stm32TimerCore&) = delete;
  void Reset();

  std::uint32_t Counter() const;
  const std::string& Name() const { return m_name; }

  // ---- wiring ----
  // Every update event (board wiring, trigger outputs, the plant).
  std::function<void()> onUpdate;
  // Trigger output (TRGO) pulses: the slaves listening on it.
  std::vector<std::function<void()>> onTrgo;
  // Output reference of channel 1..4 changed (ch, level): ADC triggers, pins.
  // Set before the compare modes are written (the channels it is told of
  // are worked out then, at a reset and when FollowRefs changes them).
  std::function<void(int, bool)> onRefChange;
  // The channels (bit ch-1) whose reference onRefChange follows (all by
  // default). A channel in a PWM or forced mode that it does not follow is
  // not stepped: its reference is worked out from the count when asked for
  // or when the listener starts following it (it is then given the level).
  // Only while the count goes up through every update event (no UDIS, no
  // repetition) and no write moved it or a compare value since the last one:
  // otherwise every reference is stepped.
  void FollowRefs(std::uint32_t channels);
  // DMA requests: index 0 = update, 1..4 = compare/capture channel.
  std::array<std::function<void()>, 5> dmaRequest{};
  // A compare channel's request (1..4) wired straight to stream s of dma for
  // channel c, in place of dmaRequest at its matches: an item the stream
  // writes into this timer's DMAR (dev: this timer on the bus) is written
  // without the call through the request and the device.
  void RouteCompareDma(int ch, Stm32Dma* dma, int s, int c, const Device* dev) {
    m_dmaRoute[ch - 1] = {dma, s, c};
    m_dmaDev = dev;
  }
  // A bench probe called after every register access by the program (tests
  // use it to pre-empt code at each of its accesses). The status register of
  // a timer without the advanced-control members is a plain cell: its reads
  // do not call it.
  std::function<void()> probe;
  // Every register write by the program (offset, value), before it acts.
  std::function<void(std::uint32_t, std::uint32_t)> onWrite;
  // Lock level in force (advanced timer, frozen by the first BDTR write).
  std::uint32_t LockLevel() const { return m_lock; }
  // Interrupt flags that are enabled and set changed (SR & DIER); by default
  // this drives the timer's one interrupt line.
  std::function<void(std::uint32_t)> onIrqFlags;
  // Trigger input `itr` (0..3) pulsed: acts in slave reset mode when selected.
  void TriggerInput(int itr);
  // Called before the counter is read (program or DMA): the board brings the
  // encoder edges up to that instant.
  std::function<void()> beforeCounterRead;
  // Encoder inputs: total edges counted by the board's encoder so far.
  void SetEncoderEdges(std::int64_t edges);
  // Index pulse on the capture input of channel 3.
  void CaptureInput(int ch);
  // Break input level (advanced timer; active low unless BKP).
  void SetBreakInput(bool level);

  // ---- state for the board and the plant ----
  bool MainOutputEnabled() const { return (m_bdtr & kMoe) != 0; }
  std::uint32_t AutoReload() const { return m_arrActive; }
  std::uint32_t ActiveCompare(int ch) const { return m_ccrActive[ch - 1]; }
  bool CenterAligned() const { return ((m_cr1 >> 5) & 3u) != 0; }
  bool Running() const { return (m_cr1 & 1u) != 0; }
  bool Reference(int ch) const { return (m_trackRef >> (ch - 1)) & 1u ? m_ref[ch - 1] : LevelNow(ch); }
  std::uint32_t CompareMode(int ch) const { return m_mode[ch - 1]; }
  bool OutputEnabled(int ch) const { return (m_ccer >> (4 * (ch - 1))) & 1u; }
  bool ComplementEnabled(int ch) const { return (m_ccer >> (4 * (ch - 1) + 2)) & 1u; }
  // Dead time in timer-clock cycles (advanced timer).
  std::uint32_t DeadTimeCycles() const;
  Clock& TimerClock() { return m_clock; }
  // The timer clock's rate was set (the board calls this whenever it sets the
  // rate while the timer may run): the pending event's instant is computed
  // again at the next access that moves it. The timer does not compare the
  // rates itself.
  void ClockChanged() {
    m_rateKept = m_placedOnTime = false;
    ++m_touch;
  }

  alignas(8) std::uint64_t updates = 0;

 protected:
  // A register access by the program or a DMA stream; known is cleared (and
  // the read gives 0) where the timer has no such register.
  std::uint32_t ReadReg(std::uint32_t off, bool& known);
  // False where the timer has no such register (the write is dropped).
  bool WriteReg(std::uint32_t off, std::uint32_t v);
  // The status register's word where it is a plain cell (see probe), else
  // nullptr: the flags are kept in it as they are, never worked out on a read.
  const std::uint32_t* PlainStatus() const { return m_advanced ? nullptr : &m_sr; }

 private:
  static constexpr std::uint32_t kMoe = stm32f4::TIM_BDTR_MOE;
  std::uint64_t Div() const { return std::uint64_t(m_pscActive) + 1; }
  std::uint64_t Period() const { return m_period; }
  // After the active auto-reload or the counting mode changed.
  void NewPeriod();
  std::uint32_t CntOfPhase(std::uint64_t p) const;
  std::uint64_t PhaseNow() const;
  // Brings the epoch to now (runs an event that is due now first); the
  // timer clock's cycle count now.
  std::uint64_t Sync();
  void Reschedule();
  // Reschedule's steps, inlined into the event's action.
  void PlaceNext();
  // True when the pending event is the one Reschedule would place again
  // (running, the same clock, its instant still ahead): a write that moves no
  // compare point then only gives it its new place among the events of its
  // instant (Restand). While m_hasNext is set the event is queued (only
  // PlaceNext sets it, and places the event with it).
  bool PendingStands() const { return m_hasNext && m_rateKept && m_counts && m_sched.Now() < m_nextTime; }
  // Place(m_nextTime) where PendingStands holds: the event was placed at
  // m_nextTime then (an event placed later than its tick stands at an
  // instant past it), so only an order number taken since moves it.
  void Restand() {
    if (m_sched.NextMark() != m_placedMark) Retake();
  }
  [[gnu::noinline]] void Retake();  // Place(m_nextTime), out of the writes' way
  void Place(Time t);
  // Timer ticks from the phase (below the period) to the next point of the
  // watched channels (type T holds the period).
  template <class T>
  T TicksToNext(T period, T phase, std::uint32_t watched) const;
  void OnEvent();
  void UpdateEvent(bool fromSlave);
  // What an update event gives others: its DMA request, trigger output and
  // update listener.
  void UpdateOutputs();
  void Match(int ch, bool up);
  void SetRef(int ch, bool level);
  void EvalPwmRefs(std::uint64_t p);
  // The reference of a PWM or forced mode (4-7) at a count: PWM 1 is active
  // below the compare value, PWM 2 from it on.
  static bool LevelOfCount(std::uint32_t mode, std::uint32_t cnt, std::uint32_t ccr) {
    return mode == 5 || (mode == 6 && cnt < ccr) || (mode == 7 && cnt >= ccr);
  }
  // The reference of a channel in a PWM or forced mode now, from the phase.
  bool LevelNow(int ch) const;
  // Brings the references of the channels given (PWM or forced modes) to
  // the count now, through onRefChange.
  void RefreshRefs(std::uint32_t channels);
  // The channels whose references are stepped, after the followed ones or
  // the counting changed.
  void TrackRefs();
  // Before a write that moves the count or a compare value from the
  // reference the count gives: every reference is stepped up to the next
  // update event.
  void RefsLeaveCount();
  void Irq() {
    const std::uint32_t act = m_sr & m_dier & 0xFFu;
    if (act != m_irqGiven) GiveIrq(act);
  }
  void GiveIrq(std::uint32_t act);
  // A compare channel's request through its route.
  void RoutedDmaRequest(int ch);
  friend struct Stm32TimerOps;  // helpers of tim.cpp
  // Channels (bit ch-1) whose compare points something watches: a DMA
  // request, a flag the model keeps (an enabled interrupt, a followed
  // reference) while it is clear, a reference that is followed. A match
  // that sets a flag already set and moves nothing else has no effect.
  std::uint32_t WatchedChannels() const { return m_watched; }
  // Works the watched channels out again, after a compare flag, an enable,
  // a mode or the stepped references changed.
  void Rewatch() {
    const std::uint32_t ref = m_refWired ? m_watchRef : 0u;
    const std::uint32_t keep = m_watchFlags | ref;
    m_watched = m_watchDma | (keep & ~(m_sr >> 1)) | (ref & m_trackRef);
  }
  void UpdateWatch();  // after DIER or CCMR changed (also the modes and preloads)
  // After channels came to be watched (a flag cleared, a reference
  // followed): their next point, where it comes before the pending event.
  void WatchMore(std::uint32_t channels);
  bool EncoderMode() const { return (m_smcr & 7u) >= 1 && (m_smcr & 7u) <= 3; }
  // After CR1 or SMCR changed: whether the counter counts from the clock.
  void NewCounting() { m_counts = (m_cr1 & 1u) && !EncoderMode(); }
  std::uint32_t Mask() const { return m_bits32 ? 0xFFFFFFFFu : 0xFFFFu; }

  Scheduler& m_sched;
  CortexM4& m_cpu;
  Clock& m_clock;
  int m_irq;
  std::string m_name;
  bool m_bits32, m_advanced;

  std::uint32_t m_cr1 = 0, m_cr2 = 0, m_smcr = 0, m_dier = 0, m_sr = 0, m_ccmr[2] = {}, m_ccer = 0;
  // Enabled and not in an encoder mode (NewCounting).
  bool m_counts = false;
  std::uint32_t m_psc = 0, m_pscActive = 0, m_arr = 0xFFFF, m_arrActive = 0xFFFF, m_rcr = 0, m_rep = 0;
  std::array<std::uint32_t, 4> m_ccr{}, m_ccrActive{};
  std::uint32_t m_bdtr = 0, m_dcr = 0, m_or = 0;
  std::array<bool, 4> m_ref{};
  std::uint32_t m_watchFlags = 0, m_watchDma = 0, m_watchRef = 0;
  // WatchedChannels as last worked out, and whether onRefChange was set then.
  std::uint32_t m_watched = 0;
  bool m_refWired = false;
  // The channels whose reference onRefChange follows, and those whose
  // reference is stepped (followed, or in a mode whose reference depends on
  // the matches before).
  std::uint32_t m_followed = 0xFu, m_trackRef = 0xFu;
  bool m_refsOfCount = true;
  // From CCMR: each channel's compare mode and the channels with a
  // preloaded compare register.
  std::array<std::uint8_t, 4> m_mode{};
  std::uint32_t m_preloadMask = 0;
  // Channels (bit ch-1) in a PWM or forced mode: the update event sets their
  // reference from the count.
  std::uint32_t m_levelModes = 0;
  // The enabled flags last given to the interrupt line or onIrqFlags (above
  // 8 bits: none yet); the same flags are not given again.
  std::uint32_t m_irqGiven = ~0u;
  bool m_breakActive = false;
  std::uint32_t m_lock = 0;
  bool m_bdtrWritten = false;

  // The 64-bit members that each event, restart and register access reads
  // or writes, together and 8-aligned (the 32-bit host aligns them to 4):
  // the sanitizer build checks an access it knows aligned with half the code.
  alignas(8) std::uint64_t m_period = 0x10000;
  // Counting epoch: at clock cycle m_c0 the phase was m_p0 (0 .. Period-1).
  alignas(8) std::uint64_t m_c0 = 0, m_p0 = 0;
  alignas(8) std::uint64_t m_nextCycle = 0;
  // The phase at m_nextCycle (0 .. Period-1).
  alignas(8) std::uint64_t m_nextPhase = 0;
  // The instant of m_nextCycle (see m_rateKept).
  alignas(8) Time m_nextTime = 0;
  alignas(8) Scheduler::EventId m_next = 0;
  // The pending event's instant and the order number after its own, as
  // placed: while nothing else took an order number since, the event is
  // the newest entry and placing it again at that instant changes nothing.
  alignas(8) Time m_placedAt = kNever;
  alignas(8) std::uint64_t m_placedMark = 0;
  // The last update event at the count's start and the last restart by the
  // trigger input: their instants (see m_touch).
  alignas(8) Time m_updAt = kNever, m_rstAt = kNever;
  alignas(8) Time m_lastUpdateAt = kNever;
  bool m_hasNext = false;
  // Whether the clock's rate is still the one m_nextTime was computed with
  // (ClockChanged clears it).
  bool m_rateKept = false;
  // The event is running, on its own tick.
  bool m_inEvent = false, m_onTime = false;
  // The pending event stands at its tick's instant (m_nextTime: not placed
  // later than it) and the clock's rate is kept: it runs on time.
  bool m_placedOnTime = false;
  // Counts the changes of the timer's state other than its event's
  // placement (register writes, its events, its inputs, the clock); the
  // count before the last update event at the count's start and after the
  // last restart by the trigger input.
  std::uint32_t m_touch = 0, m_updTouch = 0, m_rstTouch = 0;
  // The compare channels' routes to their DMA streams (dma nullptr: none).
  struct DmaRoute {
    Stm32Dma* dma = nullptr;
    int stream = 0, channel = 0;
  };
  std::array<DmaRoute, 4> m_dmaRoute{};
  const Device* m_dmaDev = nullptr;
  // Encoder mode.
  std::uint32_t m_encCnt = 0;
  alignas(8) std::int64_t m_encEdges = 0;
};

class Stm32Timer : public Device, public Stm32TimerCore {
 public:
  Stm32Timer(Scheduler& s, CortexM4& cpu, Clock& clock, int irq, std::string name, bool bits32 = false,
             bool advanced = false)
      : Stm32TimerCore(s, cpu, clock, irq, std::move(name), bits32, advanced) {}
  std::uint32_t Read(std::uint32_t off) override {
    bool known = true;
    const std::uint32_t v = ReadReg(off, known);
    return known ? v : UnknownRead(off);
  }
  void Write(std::uint32_t off, std::uint32_t v) override {
    if (!WriteReg(off, v)) UnknownWrite(off);
  }
  const std::uint32_t* PlainRead(std::uint32_t off) const override {
    return off == SIM_REG(stm32f4::TIM_TypeDef, SR) ? PlainStatus() : nullptr;
  }
};

}  // namespace sim
