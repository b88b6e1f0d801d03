#include "sim/stm32/tim.h"

namespace sim {

namespace {
constexpr std::uint32_t kCr1 = 0x00, kDier = 0x0C, kSr = 0x10, kEgr = 0x14, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C;
}

Stm32Timer::Stm32Timer(Scheduler& s, CortexM4& cpu, Clock& clock, int irq, std::string name)
    : m_sched(s), m_cpu(cpu), m_clock(clock), m_irq(irq), m_name(std::move(name)) {}

void Stm32Timer::Reset() {
  if (m_next) m_sched.Cancel(m_next);
  m_next = 0;
  m_cr1 = m_dier = m_sr = m_psc = m_psc_active = 0;
  m_arr = 0xFFFF;
  m_cnt0 = 0;
  m_c0 = m_clock.CyclesAt(m_sched.Now());
  Irq();
}

std::uint32_t Stm32Timer::Counter() const {
  if (!(m_cr1 & 1u)) return m_cnt0;
  std::uint64_t ticks = (m_clock.CyclesAt(m_sched.Now()) - m_c0) / (std::uint64_t(m_psc_active) + 1);
  std::uint64_t period = std::uint64_t(m_arr) + 1;
  return std::uint32_t((m_cnt0 + ticks) % period);
}

void Stm32Timer::Rebase() {
  // Keep the prescaler phase: rebase on a whole counter tick.
  std::uint64_t n = m_clock.CyclesAt(m_sched.Now());
  if (m_cr1 & 1u) {
    std::uint64_t div = std::uint64_t(m_psc_active) + 1;
    std::uint64_t ticks = (n - m_c0) / div;
    m_cnt0 = std::uint32_t((m_cnt0 + ticks) % (std::uint64_t(m_arr) + 1));
    m_c0 += ticks * div;
  } else {
    m_c0 = n;
  }
}

void Stm32Timer::ScheduleUpdate() {
  if (m_next) m_sched.Cancel(m_next);
  m_next = 0;
  if (!(m_cr1 & 1u)) return;
  std::uint64_t div = std::uint64_t(m_psc_active) + 1;
  std::uint32_t cnt = m_cnt0;
  // Overflow happens on the tick after CNT == ARR.
  std::uint64_t ticksToWrap = (cnt <= m_arr) ? std::uint64_t(m_arr) + 1 - cnt : 1;
  Time t = m_clock.TimeOfCycle(m_c0 + ticksToWrap * div);
  if (t <= m_sched.Now()) t = m_sched.Now() + 1;
  m_next = m_sched.At(t, [this] {
    m_next = 0;
    Update();
  });
}

void Stm32Timer::Update() {
  std::uint64_t div = std::uint64_t(m_psc_active) + 1;
  std::uint64_t ticksToWrap = (m_cnt0 <= m_arr) ? std::uint64_t(m_arr) + 1 - m_cnt0 : 1;
  m_c0 += ticksToWrap * div;
  m_cnt0 = 0;
  m_psc_active = m_psc;  // the prescaler is preloaded
  ++updates;
  m_sr |= 1u;
  Irq();
  if (onUpdate) onUpdate();
  ScheduleUpdate();
}

void Stm32Timer::Irq() { m_cpu.SetIrqLevel(m_irq, (m_sr & m_dier & 1u) != 0); }

std::uint32_t Stm32Timer::Read(std::uint32_t off) {
  switch (off) {
    case kCr1: return m_cr1;
    case kDier: return m_dier;
    case kSr: return m_sr;
    case kCnt: return Counter();
    case kPsc: return m_psc;
    case kArr: return m_arr;
    default: return 0;
  }
}

void Stm32Timer::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case kCr1:
      Rebase();
      m_cr1 = v & 0x3FFu;
      ScheduleUpdate();
      break;
    case kDier:
      m_dier = v & 0x5FFFu;
      Irq();
      break;
    case kSr:
      m_sr &= v;  // rc_w0: writing 0 clears
      Irq();
      break;
    case kEgr:
      if (v & 1u) {
        Rebase();
        m_cnt0 = 0;
        m_psc_active = m_psc;
        m_sr |= 1u;
        Irq();
        ScheduleUpdate();
      }
      break;
    case kCnt:
      Rebase();
      m_cnt0 = v & 0xFFFFu;
      ScheduleUpdate();
      break;
    case kPsc: m_psc = v & 0xFFFFu; break;
    case kArr:
      Rebase();
      m_arr = v;
      ScheduleUpdate();
      break;
    default: break;
  }
}

}  // namespace sim
