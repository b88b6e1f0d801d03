// The netX 51 GPIO block: five up-counters at the chip clock with period
// (max) and value registers, 32 lines with capture and pulse-width modes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "platform/netx51/regs.h"
#include "sim/core/bus.h"
#include "sim/core/netx_cpu.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"

namespace sim {

// The block's register arrays, for the model and its tests.
namespace netx_gpio {
using R = netx51::NX51_GPIO_AREA_T;
inline constexpr RegArray kCfg = SIM_REG_ARRAY(R, aulGpio_cfg), kTc = SIM_REG_ARRAY(R, aulGpio_tc),
                          kCtrl = SIM_REG_ARRAY(R, aulGpio_counter_ctrl), kMax = SIM_REG_ARRAY(R, aulGpio_counter_max),
                          kCnt = SIM_REG_ARRAY(R, aulGpio_counter_cnt);
}  // namespace netx_gpio

class NetxGpio : public Device {
 public:
  NetxGpio(Scheduler& s, NetxCpu& cpu, Clock& clock);
  void Reset();

  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // The lines' configurations and thresholds and the counters' controls and
  // maxima read as they are kept.
  const std::uint32_t* PlainRead(std::uint32_t off) const override;

  // Counter k's value now.
  std::uint32_t CounterValue(int k) const;
  std::uint32_t CounterMax(int k) const { return m_cnt[k].max; }
  bool CounterRunning(int k) const { return m_cnt[k].ctrl & 1u; }
  std::uint32_t Capture(int line) const { return m_tc[line]; }
  // Drives an input line from the board.
  void SetInput(int line, bool level);
  bool LineLevel(int line) const;
  // Called whenever an output line changes level (board wiring, VCD).
  std::function<void(int line, bool level)> onLineChange;
  // Called whenever the board changes an input line's level (VCD).
  std::function<void(int line, bool level)> onInputChange;
  // Counter k's wraps to 0 so far.
  std::uint64_t Wraps(int k) const;

 private:
  struct Counter {
    std::uint32_t ctrl = 0;
    std::uint32_t max = 0xFFFFFFFFu;
    std::uint32_t v0 = 0;  // value at cycle c0
    // The 64-bit members 8-aligned (the 32-bit host aligns them to 4): the
    // sanitizer build checks an access it knows aligned with half the code.
    alignas(8) std::uint64_t c0 = 0;
    alignas(8) Scheduler::EventId next = 0;
    // The chip cycle of the pending edge and the counter's value there
    // (set with every edge scheduled; the edge starts from them).
    alignas(8) std::uint64_t nextCycle = 0;
    alignas(8) Time nextTime = 0;
    std::uint32_t nextValue = 0;
  };
  // A quiet counter runs without an event: nothing sees its wraps as they
  // come (no interrupt enabled, no PWM line), so those after c0 are counted
  // when something reads or changes them (Pending, CatchUp).
  bool Quiet(int k) const { return (m_quiet >> k) & 1u; }
  void SetQuiet(int k, bool quiet) { m_quiet = quiet ? m_quiet | (1u << k) : m_quiet & ~(1u << k); }
  std::uint32_t ValueAt(const Counter& c, std::uint64_t cycles) const;
  // Wraps of a quiet counter after c0 up to the chip cycle n (0 otherwise).
  std::uint64_t Pending(int k, std::uint64_t n) const;
  // Counts a quiet counter's wraps up to now into its count and raw flag
  // and re-bases it there.
  void CatchUp(int k);
  // The same for the counters named (bit per counter).
  void CatchUpCounters(std::uint32_t counters);
  // The raw flags with the quiet counters' wraps up to now.
  std::uint32_t RawNow() const;
  void Rebase(int k);
  // A write lands after the counter's tick of its cycle: a wrap of counter k
  // due on this very cycle whose event has not run yet runs first (its count
  // and flag would be lost with the pending edge).
  void RunDueEdge(int k);
  void ScheduleNext(int k);
  // ScheduleNext(k) after a change that leaves counter k's course and PWM
  // lines as they were: a quiet counter stays as it is, a pending edge is
  // moved to its own instant (behind what is due with it, as the edge
  // scheduled anew would be).
  void Reconfirm(int k);
  // Line `line`'s configuration word set, with the lines' mode masks.
  void SetCfgWord(int line, std::uint32_t v);
  // The same with counter k at value v at chip cycle n (now); inline in its
  // two callers, the edge's among them (20,000 edges a virtual second).
  [[gnu::always_inline]] inline void ScheduleNext(int k, std::uint64_t n, std::uint32_t v);
  void OnEdge(int k);
  // Gives the core the interrupt levels of the counters named (bit per
  // counter) where they changed (all of them until the first time).
  void UpdateIrq(std::uint32_t counters = 0x1Fu);
  void UpdatePwm(int k);
  // The same with counter k at value v now.
  void UpdatePwm(int k, std::uint32_t v);
  bool PwmLevel(int line) const;
  bool PwmLevel(int line, std::uint32_t counterValue) const;
  void UpdatePwmLines();  // after a configuration word changed

  Scheduler& m_sched;
  NetxCpu& m_cpu;
  Clock& m_clock;
  std::array<Counter, 5> m_cnt{};
  alignas(8) std::array<std::uint64_t, 5> m_wraps{};  // kept over a reset
  std::uint32_t m_quiet = 0;                          // the quiet counters (bit per counter)
  std::array<std::uint32_t, 32> m_cfg{}, m_tc{};
  std::uint32_t m_out = 0, m_in = 0, m_irqRaw = 0;
  std::uint32_t m_pwmLevels = 0;
  // The counter interrupt levels last given to the core (bit per counter),
  // and whether they were given since the reset.
  std::uint32_t m_irqLevels = 0;
  bool m_irqGiven = false;
  // The lines in PWM mode on each counter (bit per line).
  std::array<std::uint32_t, 5> m_pwmLines{};
  // Two steps of each counter's course remembered: from value `from`, the
  // cycles to its next edge and the value there (as ScheduleNext works them
  // out from the period and the PWM thresholds). A counter's steps hold
  // while m_steps has its two bits (2k, 2k + 1); a change of its period, its
  // PWM lines or their thresholds clears them.
  struct Step {
    std::uint32_t from = 0, to = 0;
    alignas(8) std::uint64_t cycles = 0;
  };
  std::array<std::array<Step, 2>, 5> m_step{};
  std::uint32_t m_steps = 0;
  void CourseChanged(int k) { m_steps &= ~(3u << (2 * k)); }
  // The lines by mode (bit per line): driven from the line register, driven
  // high, driven low, in PWM mode (on any counter word).
  std::uint32_t m_modeOut = 0, m_modeHigh = 0, m_modeLow = 0, m_modePwm = 0;
};

}  // namespace sim
