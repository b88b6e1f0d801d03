/*
 * Serves one data bit for each clock of the master. Clock opens a new frame after a long enough
 * rest: it takes Position once, lets Frame add status and parity, and keeps the word in m_word for
 * the clocks that follow. A shaft that turns during a frame therefore does not alter it.
 */
#include "sim/parts/encoder_ssi.h"

#include <cmath>

namespace sim {

bool ParseSsiFault(const std::string& s, SsiFault& f) {
  if (s == "parity")
    f = SsiFault::Parity;
  else if (s == "s1")
    f = SsiFault::S1;
  else if (s == "s2")
    f = SsiFault::S2;
  else
    return false;
  return true;
}

std::uint32_t SsiEncoder::Position(Time t) const {
  const double turns = m_angle(t) / (2 * M_PI);
  // Rounding down keeps the steps even across zero: -0.25 turn gives -262144, which the mask wraps
  // to 786432.
  const auto raw = static_cast<std::int64_t>(std::floor(turns * double(1u << kStepBits)));
  return static_cast<std::uint32_t>(raw & ((1 << kStepBits) - 1));
}

std::uint32_t SsiEncoder::Frame(std::uint32_t p) const {
  std::uint32_t status = 0;
  if (m_fault == SsiFault::S1) status |= 0x2;
  if (m_fault == SsiFault::S2) status |= 0x4;
  std::uint32_t d = (p << 3) | status;
  const bool odd = (__builtin_popcount(d) & 1) != 0;
  // For p = 1 without a fault d is 8, a single one, so S0 is set and the result is 9.
  if (odd != (m_fault == SsiFault::Parity)) d |= 0x1;  // S0 makes the ones even (wrong under the fault)
  return d & ((1u << 27) - 1);
}

bool SsiEncoder::Clock(Time t, bool) {
  if (m_lastClock == kNever || t - m_lastClock > m_monoflop) {
    // A new frame: the position latched, the leading bit, then the 27 bits and a rest of zeros.
    if (frames != 0) {
      const Time d = t - lastFrameStart;
      intervalMin = intervalMin == 0 || d < intervalMin ? d : intervalMin;
      intervalMax = d > intervalMax ? d : intervalMax;
    }
    ++frames;
    if (m_fault != SsiFault::None) ++faultyFrames;
    lastFrameStart = t;
    m_word = (1u << 31) | (Frame(Position(t)) << 3);
    m_bit = 0;
  }
  m_lastClock = t;
  // Past 32 clocks the output is 0; the bound also keeps the shift count from going negative.
  const bool out = m_bit < 32 && ((m_word >> (31 - m_bit)) & 1u) != 0;
  ++m_bit;
  return out;
}

}  // namespace sim
