// The converter's track codes of a shaft at rest: every sample sees the same
// angle, and a fault injected or the excitation's sign changed still shows
// at the next sample.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/parts/encoder.h"

namespace {

TEST(TrackCode, AShaftAtRestShowsEachFaultAndCarrierSignAtOnce) {
  sim::EncoderModel m;  // resolver
  const double theta = 0.7;
  const std::uint16_t cosPlus = m.TrackCode(true, theta, 1), sinPlus = m.TrackCode(false, theta, 1);
  const std::uint16_t cosMinus = m.TrackCode(true, theta, -1), sinMinus = m.TrackCode(false, theta, -1);
  EXPECT_NE(cosPlus, cosMinus);
  EXPECT_NE(sinPlus, sinMinus);
  EXPECT_EQ(m.TrackCode(true, theta, 1), cosPlus);
  EXPECT_EQ(m.TrackCode(false, theta, -1), sinMinus);

  m.SetFault(sim::EncoderFault::Loss);
  EXPECT_EQ(m.TrackCode(true, theta, 1), 2048);
  EXPECT_EQ(m.TrackCode(false, theta, -1), 2048);
  m.SetFault(sim::EncoderFault::LowAmplitude);
  const std::uint16_t low = m.TrackCode(true, theta, 1);
  EXPECT_NE(low, cosPlus);
  EXPECT_LT(std::abs(int(low) - 2048), std::abs(int(cosPlus) - 2048));
  m.SetFault(sim::EncoderFault::None);
  EXPECT_EQ(m.TrackCode(true, theta, 1), cosPlus);
  EXPECT_EQ(m.TrackCode(false, theta, -1), sinMinus);
  // Another angle gives other codes.
  EXPECT_NE(m.TrackCode(true, theta + 0.5, 1), cosPlus);
}

}  // namespace
