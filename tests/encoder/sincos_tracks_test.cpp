// The board's sin/cos encoder: its squared tracks are the signals the
// counter counts, so their levels always name the quarter period the
// counted edges stand in, also where the shaft rests on a quarter's edge
// (the set-up takes the counter's phase from the two).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "sim/parts/encoder.h"
#include "sim/parts/encoder_ssi.h"

namespace {

// The track levels (bit 0 cosine >= 0, bit 1 sine >= 0) of each quarter.
constexpr unsigned kQuarterBits[4] = {3u, 2u, 0u, 1u};

unsigned QuarterOf(std::int64_t edges) { return static_cast<unsigned>(((edges % 4) + 4) % 4); }

TEST(SinCosTracks, TheTrackLevelsNameTheQuarterOfTheCountedEdges) {
  struct Row {
    sim::EncoderKind kind;
    int periods, direction;
    double mountTurns;
  };
  const Row rows[] = {
      {sim::EncoderKind::Ssi, static_cast<int>(sim::SsiEncoder::kPeriods), -1, 0.3},
      {sim::EncoderKind::Ssi, static_cast<int>(sim::SsiEncoder::kPeriods), 1, 0.65},
      {sim::EncoderKind::Endat, 2048, -1, 0.3},
      {sim::EncoderKind::Hiperface, 1024, 1, 0.3},
      {sim::EncoderKind::SinCos, 2048, -1, 0.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << sim::EncoderKindName(r.kind) << " direction " << r.direction << " mount "
                                    << r.mountTurns);
    sim::EncoderParams p;
    p.kind = r.kind;
    p.periods = r.periods;
    p.direction = r.direction;
    p.mountRad = r.mountTurns * 2 * M_PI;
    sim::EncoderModel m(p);
    // Shaft angles on whole and tenth turns (quarter edges for the kinds
    // whose periods divide by ten), and a few steps of the last bit around each.
    int wrong = 0;
    for (int tenth = -30; tenth <= 30; ++tenth) {
      double theta = tenth * 0.1 * 2 * M_PI;
      for (int i = 0; i < 3; ++i) theta = std::nextafter(theta, -1e9);
      for (int i = 0; i < 7; ++i, theta = std::nextafter(theta, 1e9))
        if (m.TrackBits(theta) != kQuarterBits[QuarterOf(m.Edges(theta))]) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    // Within the quarters, the levels are the tracks' signs.
    for (int i = 0; i < 400; ++i) {
      const double theta = (i + 0.37) * 2 * M_PI / 97.0;
      const double phi = m.EncoderAngle(theta);
      const unsigned signs = (std::cos(phi) >= 0 ? 1u : 0u) | (std::sin(phi) >= 0 ? 2u : 0u);
      ASSERT_EQ(m.TrackBits(theta), signs) << theta;
    }
  }
}

// The lost-count fault takes edges from the counter only: the tracks stay
// where the shaft is.
TEST(SinCosTracks, LostCountsLeaveTheTracks) {
  sim::EncoderParams p;
  p.kind = sim::EncoderKind::SinCos;
  sim::EncoderModel m(p);
  const double theta = 1.234;
  const std::int64_t edges = m.Edges(theta);
  const unsigned bits = m.TrackBits(theta);
  m.LoseCounts(1);
  EXPECT_EQ(m.Edges(theta), edges - 1);
  EXPECT_EQ(m.TrackBits(theta), bits);
}

}  // namespace
