#include "sim/netx/gpio.h"

#include "platform/netx51/regs.h"

namespace sim {

namespace {
using namespace netx_gpio;
const EventKind kCounterEdge("netx gpio counter");
}

NetxGpio::NetxGpio(Scheduler& s, NetxCpu& cpu, Clock& clock) : m_sched(s), m_cpu(cpu), m_clock(clock) {}

void NetxGpio::Reset() {
  CatchUpCounters(m_quiet);  // the wraps before the reset count
  for (auto& c : m_cnt) {
    if (c.next) m_sched.Cancel(c.next);
    c = Counter{};
  }
  m_quiet = 0;
  m_steps = 0;
  m_cfg.fill(0);
  m_modeOut = m_modeHigh = m_modeLow = m_modePwm = 0;
  m_tc.fill(0);
  UpdatePwmLines();
  m_out = 0;
  m_irqRaw = 0;
  m_pwmLevels = 0;
  m_irqGiven = false;
  UpdateIrq();
}

std::uint32_t NetxGpio::ValueAt(const Counter& c, std::uint64_t cycles) const {
  if (!(c.ctrl & netx51::GPIO_COUNTER_CTRL_RUN)) return c.v0;
  std::uint64_t d = cycles - c.c0;
  // Within 2^31 cycles of its base and below its maximum (most reads): in 32
  // bits, the same value.
  if ((d >> 31) == 0 && c.v0 <= c.max && c.max < 0x7FFF'FFFFu) return (c.v0 + std::uint32_t(d)) % (c.max + 1u);
  std::uint64_t p = std::uint64_t(c.max) + 1;
  if (c.v0 <= c.max) return std::uint32_t(ModFast(c.v0 + d, p));
  std::uint64_t v = c.v0 + d;
  if (v < (1ULL << 32)) return std::uint32_t(v);
  return std::uint32_t((v - (1ULL << 32)) % p);
}

std::uint32_t NetxGpio::CounterValue(int k) const { return ValueAt(m_cnt[k], m_clock.CyclesAt(m_sched.Now())); }

std::uint64_t NetxGpio::Pending(int k, std::uint64_t n) const {
  const Counter& c = m_cnt[k];
  if (!Quiet(k) || n <= c.c0) return 0;
  const std::uint64_t d = n - c.c0;
  const std::uint64_t p = std::uint64_t(c.max) + 1;
  // The first wrap after c0 (one standing above its maximum runs on to 2^32 first), then one a period.
  const std::uint64_t first = c.v0 <= c.max ? p - c.v0 : (1ULL << 32) - c.v0;
  return d < first ? 0 : 1 + DivFast(d - first, p);
}

void NetxGpio::CatchUp(int k) {
  if (!Quiet(k)) return;
  Counter& c = m_cnt[k];
  const std::uint64_t n = m_clock.CyclesAt(m_sched.Now());
  if (const std::uint64_t w = Pending(k, n)) {
    m_wraps[k] += w;
    m_irqRaw |= 1u << k;
  }
  c.v0 = ValueAt(c, n);
  c.c0 = n;
}

void NetxGpio::CatchUpCounters(std::uint32_t counters) {
  for (std::uint32_t w = counters & m_quiet; w; w &= w - 1) CatchUp(__builtin_ctz(w));
}

std::uint32_t NetxGpio::RawNow() const {
  if (!m_quiet) return m_irqRaw;
  const std::uint64_t n = m_clock.CyclesAt(m_sched.Now());
  std::uint32_t raw = m_irqRaw;
  for (std::uint32_t w = m_quiet; w; w &= w - 1)
    if (Pending(__builtin_ctz(w), n)) raw |= 1u << __builtin_ctz(w);
  return raw;
}

std::uint64_t NetxGpio::Wraps(int k) const { return m_wraps[k] + Pending(k, m_clock.CyclesAt(m_sched.Now())); }

void NetxGpio::Rebase(int k) {
  Counter& c = m_cnt[k];
  CatchUp(k);  // a quiet counter's wraps up to now
  std::uint64_t n = m_clock.CyclesAt(m_sched.Now());
  c.v0 = ValueAt(c, n);
  c.c0 = n;
}

void NetxGpio::RunDueEdge(int k) {
  Counter& c = m_cnt[k];
  // Only a wrap leaves more than the lines' levels, which the write works out again.
  if (!c.next || c.nextTime > m_sched.Now() || c.nextValue != 0) return;
  m_sched.Cancel(c.next);
  c.next = 0;
  OnEdge(k);
}

bool NetxGpio::PwmLevel(int line) const {
  int k = int((m_cfg[line] >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK);
  if (k > 4) return false;
  return PwmLevel(line, CounterValue(k));
}

bool NetxGpio::PwmLevel(int line, std::uint32_t counterValue) const {
  bool level = counterValue >= m_tc[line];
  if (m_cfg[line] & netx51::GPIO_CFG_INVERT) level = !level;
  return level;
}

void NetxGpio::UpdatePwmLines() {
  m_steps = 0;
  m_pwmLines.fill(0);
  for (int line = 0; line < 32; ++line) {
    if ((m_cfg[line] & netx51::GPIO_CFG_MODE_MASK) != netx51::GPIO_CFG_MODE_PWM) continue;
    const std::uint32_t k = (m_cfg[line] >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK;
    if (k < m_pwmLines.size()) m_pwmLines[k] |= 1u << line;
  }
}

void NetxGpio::UpdatePwm(int k) {
  if (m_pwmLines[k]) UpdatePwm(k, CounterValue(k));
}

// The lines on counter k take their levels for the counter's value v.
void NetxGpio::UpdatePwm(int k, std::uint32_t v) {
  for (std::uint32_t lines = m_pwmLines[k]; lines; lines &= lines - 1) {
    const int line = __builtin_ctz(lines);
    bool level = PwmLevel(line, v);
    bool old = (m_pwmLevels >> line) & 1u;
    if (level != old) {
      m_pwmLevels ^= 1u << line;
      if (onLineChange) onLineChange(line, level);
    }
  }
}

void NetxGpio::Reconfirm(int k) {
  Counter& c = m_cnt[k];
  if (!(c.ctrl & netx51::GPIO_COUNTER_CTRL_RUN)) {
    ScheduleNext(k);
    return;
  }
  // A quiet counter's wraps are counted from its epoch whenever looked at.
  if (Quiet(k)) return;
  // One that nothing watches any more goes quiet (as ScheduleNext makes it).
  const bool watched = (c.ctrl & netx51::GPIO_COUNTER_CTRL_IRQ_EN) || m_pwmLines[k];
  if (watched && c.next && m_sched.Now() < c.nextTime) {
    m_sched.Retime(c.next, c.nextTime);
    return;
  }
  ScheduleNext(k);
}

void NetxGpio::SetCfgWord(int line, std::uint32_t v) {
  m_cfg[line] = v;
  const std::uint32_t bit = 1u << line;
  const std::uint32_t mode = v & netx51::GPIO_CFG_MODE_MASK;
  m_modeOut = mode == netx51::GPIO_CFG_MODE_OUTPUT ? m_modeOut | bit : m_modeOut & ~bit;
  m_modeHigh = mode == netx51::GPIO_CFG_MODE_OUTPUT_HIGH ? m_modeHigh | bit : m_modeHigh & ~bit;
  m_modeLow = mode == netx51::GPIO_CFG_MODE_OUTPUT_LOW ? m_modeLow | bit : m_modeLow & ~bit;
  m_modePwm = mode == netx51::GPIO_CFG_MODE_PWM ? m_modePwm | bit : m_modePwm & ~bit;
}

void NetxGpio::ScheduleNext(int k) {
  Counter& c = m_cnt[k];
  if (!(c.ctrl & netx51::GPIO_COUNTER_CTRL_RUN)) {
    if (c.next) m_sched.Cancel(c.next);
    c.next = 0;
    SetQuiet(k, false);
    return;
  }
  CatchUp(k);  // a quiet counter's wraps up to now
  const std::uint64_t n = m_clock.CyclesAt(m_sched.Now());
  ScheduleNext(k, n, ValueAt(c, n));
}

void NetxGpio::ScheduleNext(int k, std::uint64_t n, std::uint32_t v) {
  Counter& c = m_cnt[k];
  if (!(c.ctrl & netx51::GPIO_COUNTER_CTRL_IRQ_EN) && !m_pwmLines[k]) {
    // Its wraps are counted from here on when something looks (its epoch is now).
    if (c.next) m_sched.Cancel(c.next);
    c.next = 0;
    c.v0 = v;
    c.c0 = n;
    SetQuiet(k, true);
    return;
  }
  SetQuiet(k, false);
  std::uint64_t best = 0;
  std::uint32_t at = 0;
  // A counter's edges come from a few values (0 and its thresholds): the
  // last two steps are remembered.
  std::array<Step, 2>& steps = m_step[k];
  const std::uint32_t kept = m_steps >> (2 * k);
  if ((kept & 1u) && steps[0].from == v) {
    best = steps[0].cycles;
    at = steps[0].to;
  } else if ((kept & 2u) && steps[1].from == v) {
    best = steps[1].cycles;
    at = steps[1].to;
  } else {
    // Cycles until the next wrap to 0 (the value there 0), or to the first
    // threshold of a PWM line above v (the value there the threshold).
    best = (v <= c.max) ? std::uint64_t(c.max) + 1 - v : (1ULL << 32) - v;
    at = 0;
    for (std::uint32_t lines = m_pwmLines[k]; lines; lines &= lines - 1) {
      const std::uint32_t tc = m_tc[__builtin_ctz(lines)];
      if (tc > v && tc <= c.max && tc - v < best) {
        best = tc - v;
        at = tc;
      }
    }
    // Kept in the first free place; with both taken the older goes.
    const Step step{v, at, best};
    if (!(kept & 1u)) {
      steps[0] = step;
      m_steps |= 1u << (2 * k);
    } else {
      if (kept & 2u) steps[0] = steps[1];
      steps[1] = step;
      m_steps |= 3u << (2 * k);
    }
  }
  c.nextCycle = n + best;
  c.nextValue = at;
  // n is the cycle now, so its edge n + best (best >= 1) lies after now.
  Time t = m_clock.TimeOfCycle(n + best);
  if (t <= m_sched.Now()) t = m_sched.Now() + 1;
  c.nextTime = t;
  // The pending edge moves (as a cancel and a new event would place it).
  if (c.next && m_sched.Retime(c.next, t)) return;
  c.next = m_sched.At(
      t,
      [this, k] {
        m_cnt[k].next = 0;
        OnEdge(k);
      },
      kCounterEdge);
}

// The counter is taken once at the edge and re-based there (the same values
// on, from a short distance: the cheap remainder).
void NetxGpio::OnEdge(int k) {
  Counter& c = m_cnt[k];
  if (!(c.ctrl & netx51::GPIO_COUNTER_CTRL_RUN)) {
    // Not running: nothing moves (the edge only re-checks, as the event always did).
    if (c.v0 == 0) {
      ++m_wraps[k];
      m_irqRaw |= 1u << k;
      UpdateIrq(1u << k);  // only this counter's level can have changed
    }
    UpdatePwm(k, c.v0);
    ScheduleNext(k);
    return;
  }
  // The edge comes at the cycle it was scheduled for, with the value worked
  // out then (every change of the counter schedules its edge anew).
  const std::uint64_t n = c.nextCycle;
  const std::uint32_t v = c.nextValue;
  c.v0 = v;
  c.c0 = n;
  if (v == 0) {
    ++m_wraps[k];
    m_irqRaw |= 1u << k;
    // A counter with its interrupt off whose line is low already stays so.
    if (!m_irqGiven || (c.ctrl & netx51::GPIO_COUNTER_CTRL_IRQ_EN) || ((m_irqLevels >> k) & 1u)) UpdateIrq(1u << k);
  }
  UpdatePwm(k, v);
  ScheduleNext(k, n, v);
}

// Each counter's interrupt line follows its raw flag and enable; a level the
// core already has is not given again (giving it again changes nothing).
void NetxGpio::UpdateIrq(std::uint32_t counters) {
  if (!m_irqGiven) counters = 0x1Fu;
  for (std::uint32_t w = counters & 0x1Fu; w; w &= w - 1) {
    const int k = __builtin_ctz(w);
    const bool level = ((m_irqRaw >> k) & 1u) && (m_cnt[k].ctrl & netx51::GPIO_COUNTER_CTRL_IRQ_EN);
    if (m_irqGiven && level == (((m_irqLevels >> k) & 1u) != 0)) continue;
    m_irqLevels = level ? (m_irqLevels | (1u << k)) : (m_irqLevels & ~(1u << k));
    m_cpu.SetLineLevel(int(netx51::NX51_IRQ_GPIO_COUNTER0) + k, level);
  }
  m_irqGiven = true;
}

bool NetxGpio::LineLevel(int line) const {
  std::uint32_t mode = m_cfg[line] & netx51::GPIO_CFG_MODE_MASK;
  if (mode == netx51::GPIO_CFG_MODE_OUTPUT) return (m_out >> line) & 1u;
  if (mode == netx51::GPIO_CFG_MODE_OUTPUT_HIGH) return true;
  if (mode == netx51::GPIO_CFG_MODE_OUTPUT_LOW) return false;
  if (mode == netx51::GPIO_CFG_MODE_PWM) return (m_pwmLevels >> line) & 1u;
  return (m_in >> line) & 1u;
}

void NetxGpio::SetInput(int line, bool level) {
  bool old = (m_in >> line) & 1u;
  if (level == old) return;
  m_in ^= 1u << line;
  if (onInputChange) onInputChange(line, level);
  std::uint32_t mode = m_cfg[line] & netx51::GPIO_CFG_MODE_MASK;
  const bool inverted = (m_cfg[line] & netx51::GPIO_CFG_INVERT) != 0;
  if (mode == netx51::GPIO_CFG_MODE_CAPTURE_RISE && level != inverted) {
    int k = int((m_cfg[line] >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK);
    if (k <= 4) m_tc[line] = CounterValue(k);
  }
}

const std::uint32_t* NetxGpio::PlainRead(std::uint32_t off) const {
  if (kCfg.Holds(off)) return &m_cfg[kCfg.Index(off)];
  if (kTc.Holds(off)) return &m_tc[kTc.Index(off)];
  if (kCtrl.Holds(off)) return &m_cnt[kCtrl.Index(off)].ctrl;
  if (kMax.Holds(off)) return &m_cnt[kMax.Index(off)].max;
  return nullptr;
}

std::uint32_t NetxGpio::Read(std::uint32_t off) {
  if (kCfg.Holds(off)) return m_cfg[kCfg.Index(off)];
  if (kTc.Holds(off)) return m_tc[kTc.Index(off)];
  if (kCtrl.Holds(off)) return m_cnt[kCtrl.Index(off)].ctrl;
  if (kMax.Holds(off)) return m_cnt[kMax.Index(off)].max;
  if (kCnt.Holds(off)) return CounterValue(int(kCnt.Index(off)));
  switch (off) {
    case SIM_REG(R, ulGpio_line): {
      // Every line's level as LineLevel gives it, by the mode masks.
      const std::uint32_t driven = m_modeOut | m_modeHigh | m_modeLow | m_modePwm;
      return (m_out & m_modeOut) | m_modeHigh | (m_pwmLevels & m_modePwm) | (m_in & ~driven);
    }
    case SIM_REG(R, ulGpio_in): return m_in;
    case SIM_REG(R, ulGpio_irq_raw): return RawNow();
    case SIM_REG(R, ulGpio_irq_mask): {
      // A quiet counter has no interrupt enabled.
      std::uint32_t v = 0;
      for (int k = 0; k < 5; ++k)
        if (((m_irqRaw >> k) & 1u) && (m_cnt[k].ctrl & netx51::GPIO_COUNTER_CTRL_IRQ_EN)) v |= 1u << k;
      return v;
    }
    default: return UnknownRead(off);
  }
}

void NetxGpio::Write(std::uint32_t off, std::uint32_t v) {
  if (kCfg.Holds(off)) {
    const int line = int(kCfg.Index(off));
    const int was = int((m_cfg[line] >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK);
    const int named = int((v >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK);
    if (was <= 4) RunDueEdge(was);
    if (named <= 4 && named != was) RunDueEdge(named);
    const bool before = LineLevel(line);
    auto driven = [](std::uint32_t cfg) {
      const std::uint32_t mode = cfg & netx51::GPIO_CFG_MODE_MASK;
      return mode == netx51::GPIO_CFG_MODE_OUTPUT || mode == netx51::GPIO_CFG_MODE_OUTPUT_HIGH ||
             mode == netx51::GPIO_CFG_MODE_OUTPUT_LOW;
    };
    // A driven line (an LED, an output pin) changes with its configuration word.
    const bool wasDriven = driven(m_cfg[line]);
    SetCfgWord(line, v);
    int k = int((v >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK);
    // Whether the counter the word names gains or loses a PWM line.
    const bool pwmBefore = k <= 4 && ((m_pwmLines[k] >> line) & 1u);
    // The line leaves its counter's PWM lines and joins the one it names now
    // (the courses of the counters whose PWM lines change are worked out anew).
    for (std::size_t j = 0; j < m_pwmLines.size(); ++j) {
      std::uint32_t& lines = m_pwmLines[j];
      if ((lines >> line) & 1u) CourseChanged(int(j));
      lines &= ~(1u << line);
    }
    if ((v & netx51::GPIO_CFG_MODE_MASK) == netx51::GPIO_CFG_MODE_PWM) {
      const std::uint32_t n = (v >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK;
      if (n < m_pwmLines.size()) {
        m_pwmLines[n] |= 1u << line;
        CourseChanged(int(n));
      }
    }
    if ((wasDriven || driven(v)) && LineLevel(line) != before && onLineChange) onLineChange(line, !before);
    if (k <= 4) {
      UpdatePwm(k);
      // A word that leaves the counter's PWM lines as they were (an LED, an
      // output) leaves its course as it was.
      if (pwmBefore || ((m_pwmLines[k] >> line) & 1u))
        ScheduleNext(k);
      else
        Reconfirm(k);
    }
  } else if (kTc.Holds(off)) {
    const int line = int(kTc.Index(off));
    int k = int((m_cfg[line] >> netx51::GPIO_CFG_COUNTER_SHIFT) & netx51::GPIO_CFG_COUNTER_MASK);
    if (k <= 4) RunDueEdge(k);
    m_tc[line] = v;
    if ((m_cfg[line] & netx51::GPIO_CFG_MODE_MASK) == netx51::GPIO_CFG_MODE_PWM && k <= 4) {
      CourseChanged(k);
      UpdatePwm(k);
      ScheduleNext(k);
    }
  } else if (kCtrl.Holds(off)) {
    const int k = int(kCtrl.Index(off));
    RunDueEdge(k);
    Rebase(k);
    m_cnt[k].ctrl = v;
    UpdateIrq();
    ScheduleNext(k);
  } else if (kMax.Holds(off)) {
    const int k = int(kMax.Index(off));
    RunDueEdge(k);
    Counter& c = m_cnt[k];
    if (v == c.max && c.next && m_sched.Now() < c.nextTime) {
      // The same period again: the pending edge stays what it is (moved as
      // the edge scheduled anew would be, behind what is due with it).
      m_sched.Retime(c.next, c.nextTime);
      return;
    }
    Rebase(k);
    m_cnt[k].max = v;
    CourseChanged(k);
    ScheduleNext(k);
  } else if (kCnt.Holds(off)) {
    const int k = int(kCnt.Index(off));
    RunDueEdge(k);
    Rebase(k);
    m_cnt[k].v0 = v;
    UpdatePwm(k);
    ScheduleNext(k);
  } else if (off == SIM_REG(R, ulGpio_line)) {
    std::uint32_t changed = m_out ^ v;
    m_out = v;
    for (int i = 0; i < 32; ++i)
      if (((changed >> i) & 1u) && (m_cfg[i] & netx51::GPIO_CFG_MODE_MASK) == netx51::GPIO_CFG_MODE_OUTPUT &&
          onLineChange)
        onLineChange(i, (v >> i) & 1u);
  } else if (off == SIM_REG(R, ulGpio_irq_raw)) {
    for (std::uint32_t w = v & 0x1Fu & ~m_quiet; w; w &= w - 1) RunDueEdge(__builtin_ctz(w));
    CatchUpCounters(v);  // a quiet counter's wraps up to now are cleared with the rest
    m_irqRaw &= ~v;
    UpdateIrq(v & 0x1Fu);  // only the cleared counters' levels can change
  } else {
    UnknownWrite(off);  // the input and masked-interrupt registers are read-only
  }
}

}  // namespace sim
