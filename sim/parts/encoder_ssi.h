// An SSI encoder on the clock and data lines of SPI3: a frame begins at the
// first clock after the line has rested longer than the monoflop time; the
// position is latched there and shifted out most significant bit first
// behind one leading bit: 24 position bits (2^20 steps per turn), the
// status bits S2, S1 and the parity bit S0 (even parity over the 27 bits).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "sim/core/time.h"
#include "sim/stm32/spi_master.h"

namespace sim {

enum class SsiFault {
  None,
  Parity,  // the parity bit of every frame wrong
  S1,      // status bit S1 set
  S2,      // status bit S2 set
};
bool ParseSsiFault(const std::string& s, SsiFault& f);

class SsiEncoder : public SyncSerialPeer {
 public:
  static constexpr int kStepBits = 20;
  static constexpr std::uint32_t kPeriods = 10240;
  // angle: the encoder shaft's angle (radians, unwrapped) at a time.
  explicit SsiEncoder(std::function<double(Time)> angle, Time monoflop = Us(15))
      : m_angle(std::move(angle)), m_monoflop(monoflop) {}
  bool Clock(Time t, bool mosi) override;
  void SetFault(SsiFault f) { m_fault = f; }
  SsiFault Fault() const { return m_fault; }
  // The position it reports at t.
  std::uint32_t Position(Time t) const;
  // The 27 bits of a frame for position p.
  std::uint32_t Frame(std::uint32_t p) const;

  std::uint64_t frames = 0, faultyFrames = 0;  // all frames, and those sent under a fault
  Time lastFrameStart = 0, intervalMin = 0, intervalMax = 0;

 private:
  std::function<double(Time)> m_angle;
  Time m_monoflop;
  SsiFault m_fault = SsiFault::None;
  Time m_lastClock = kNever;
  std::uint32_t m_word = 0;
  int m_bit = 0;
};

}  // namespace sim
