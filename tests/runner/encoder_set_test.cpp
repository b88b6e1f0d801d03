// The default set of a board follows its encoder: a sin/cos board's set
// binds the sin/cos evaluation, with its periods and a ratio of 1:1.
#include <gtest/gtest.h>

#include <map>

#include "sim/rigs/default_params.h"
#include "sim/parts/encoder_params.h"

namespace {

std::map<std::uint32_t, std::int64_t> Set(sim::EncoderKind k) {
  sim::EncoderParams p;
  p.kind = k;
  p.periods = 1024;
  std::map<std::uint32_t, std::int64_t> m;
  for (const sim::DefaultParam& r : sim::WithEncoderParameters(sim::BoardDefaultParameters(), p)) {
    EXPECT_EQ(m.count(r.id), 0u) << r.id;
    m[r.id] = r.value;
  }
  return m;
}

TEST(EncoderSet, EachKindWritesItsEncoderParameters) {
  constexpr std::uint32_t P = 32768;
  const auto resolver = Set(sim::EncoderKind::Resolver);
  EXPECT_EQ(resolver.size(), sim::BoardDefaultParameters().size());
  EXPECT_EQ(resolver.at(P + 185), 0x0013);
  EXPECT_EQ(Set(sim::EncoderKind::ResolverH).at(P + 185), 0x0011);
  const auto sincos = Set(sim::EncoderKind::SinCos);
  EXPECT_EQ(sincos.at(P + 185), 0x0010);
  EXPECT_EQ(sincos.at(P + 8), 1024);
  EXPECT_EQ(sincos.at(P + 192), 1);
  EXPECT_EQ(sincos.at(P + 193), 1);
  // EnDat: kind 10 with the tracks' periods, kind 12 purely digital.
  const auto endat = Set(sim::EncoderKind::Endat);
  EXPECT_EQ(endat.at(P + 185), 0x001A);
  EXPECT_EQ(endat.at(P + 8), 1024);
  const auto digital = Set(sim::EncoderKind::EndatDigital);
  EXPECT_EQ(digital.at(P + 185), 0x001C);
  EXPECT_EQ(digital.count(P + 8), resolver.count(P + 8));
  EXPECT_EQ(digital.at(P + 192), 1);
  // SSI: its periods, and a resolution of whole counts per quadrant of them.
  const auto ssi = Set(sim::EncoderKind::Ssi);
  EXPECT_EQ(ssi.at(P + 185), 0x0014);
  EXPECT_EQ(ssi.at(P + 8), 1024);
  EXPECT_EQ(ssi.at(116), 64 * 1024);
  // The rest of the set is the default board's.
  EXPECT_EQ(sincos.at(116), resolver.at(116));
}

}  // namespace
