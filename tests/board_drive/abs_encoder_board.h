// The fixture of the absolute encoders' board tests: the board booted with
// the encoder of a kind on the shaft (turned by `turns` from its zero), the
// kind's encoder parameters and the encoder monitoring on; the commutation
// compared with the shaft.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {

// An absolute encoder kind as the board tests run it: the peer, the
// encoder kind word (ID 32953, P-0-0185), its sin/cos periods and the
// position resolution (S-0-0116) of its set.
struct EncoderKindRow {
  const char* name;
  sim::EncoderKind kind;
  std::uint16_t type;
  int periods;
  std::uint32_t resolution;
};
inline constexpr EncoderKindRow kEndatKind{"endat", sim::EncoderKind::Endat, 0x001A, 2048, 65536};
inline constexpr EncoderKindRow kEndatDigitalKind{"endat_digital", sim::EncoderKind::EndatDigital, 0x001C, 2048, 65536};
inline constexpr EncoderKindRow kHiperfaceKind{"hiperface", sim::EncoderKind::Hiperface, 0x0017, 1024, 65536};
// The SSI set carries 16 counts per quadrant of its tracks.
inline constexpr EncoderKindRow kSsiKind{"ssi", sim::EncoderKind::Ssi, 0x0014, sim::SsiEncoder::kPeriods,
                                         64 * sim::SsiEncoder::kPeriods};

inline int Wrap16(double d) {
  const auto v = static_cast<std::int64_t>(std::llround(d)) & 0xFFFF;
  return static_cast<int>(v >= 0x8000 ? v - 0x10000 : v);
}

class AbsEncoderBoard : public DriveBoard {
 protected:
  // kind on the shaft; type: the encoder kind word (ID 32953), periods its sin/cos periods.
  void BootEncoder(sim::EncoderKind kind, double turns, std::uint16_t type, int periods,
                   const std::function<void()>& more = {}) {
    config.encoder.kind = kind;
    config.encoder.periods = periods;
    config.encoder.mountRad = turns * 2 * M_PI;
    startTimeout = sim::Seconds(12);
    if (kind == sim::EncoderKind::Ssi) initTimeout = sim::Seconds(3);
    ASSERT_NO_FATAL_FAILURE(Boot([type, periods, more] {
      ctlfw::stParameter.uwId32953 = type;
      ctlfw::stParameter.uwId32776 = static_cast<UNS16>(periods);
      ctlfw::stParameter.uwId32960 = 1;
      ctlfw::stParameter.uwId32961 = 1;
      ctlfw::stParameter.ulId32773 |= 1;  // encoder monitoring
      if (more) more();
    }));
  }
  // The kind's peer and parameters (its resolution too).
  void BootKind(const EncoderKindRow& k, double turns, const std::function<void()>& more = {}) {
    const std::uint32_t resolution = k.resolution;
    ASSERT_NO_FATAL_FAILURE(BootEncoder(k.kind, turns, k.type, k.periods, [resolution, more] {
      ctlfw::stParameter.ulId116 = resolution;
      if (more) more();
    }));
  }
  // The position actual value of a single-turn encoder turned by `turns`
  // from its zero, in the resolution's counts (counted in the motor's sense).
  static double SingleTurnPosition(double turns, double resolution) {
    const double t = turns - std::floor(turns);
    const double p = (ctlfw::stSysMst.swMotorRicht < 0 ? 1.0 - t : t) * resolution;
    return p >= resolution ? p - resolution : p;
  }
  // The commutation angle against the shaft (65536 per turn; the offset parameters are 0).
  int CommutationError() const {
    const sim::Board::EncoderSample s{board->ShaftAngleUnwrappedNow(), 0.0, board->Now()};
    return Wrap16(ctlfw::stGeber.uwKomm - ctlfw::stSysMst.swMotorRicht * board->EncoderTrueAngleUnits(s));
  }
};

}  // namespace board_drive
