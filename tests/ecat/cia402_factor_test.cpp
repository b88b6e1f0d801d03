// The CiA 402 factor group on a configured CoE drive: the master's notation,
// dimension, resolution, gear, feed and polarity objects become the drive's
// scaling parameters (a notation and its dimension as a pair), refused
// values come back to the object with error 203, and once stored and
// started the new units are what the master reads (0x6064, 0x606C) and
// what its set-points make the plant do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sysfw::STM402_MASK;

constexpr std::uint32_t S(std::uint32_t n) { return n; }
constexpr std::uint32_t P(std::uint32_t n) { return 32768 + n; }

class Cia402Factor : public Cia402Board {
 protected:
  int Scaling203() const {
    int n = 0;
    for (const auto& d : bench->board->Diagnoses()) n += d.source == 141 && d.code == 203;
    return n;
  }
  std::int32_t Drive(std::uint32_t id) { return bench->Client().Read(id).value; }
};

TEST_F(Cia402Factor, TheObjectsBecomeTheDrivesScalingAndItsUnits) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  auto sdo8 = [&](std::uint16_t i) { return static_cast<std::int8_t>(s.UploadU32(i, 0) & 0xFF); };
  // The drive's default scaling as objects: increments, 0.0001 rpm, the
  // acceleration's preferred dimension; the motor encoder's resolution.
  EXPECT_EQ(s.UploadU32(0x608A, 0) & 0xFF, 0xACu);
  EXPECT_EQ(sdo8(0x6089), 0);
  EXPECT_EQ(s.UploadU32(0x608C, 0) & 0xFF, 0xA4u);
  EXPECT_EQ(sdo8(0x608B), -4);
  EXPECT_EQ(s.UploadU32(0x608E, 0) & 0xFF, 0xA3u);
  EXPECT_EQ(sdo8(0x608D), -3);
  EXPECT_EQ(s.UploadU32(0x608F, 1), static_cast<std::uint32_t>(Drive(S(116))));
  EXPECT_EQ(s.UploadU32(0x6090, 1), static_cast<std::uint32_t>(Drive(S(116))));
  EXPECT_EQ(s.UploadU32(0x608F, 2), 1u);
  EXPECT_EQ(s.UploadU32(0x6091, 1), 1u);
  EXPECT_EQ(s.UploadU32(0x6091, 2), 1u);
  EXPECT_EQ(s.UploadU32(0x607E, 0) & 0xFF, 0u);

  struct Write {
    std::uint16_t index;
    std::uint8_t sub;
    std::int32_t value;
    unsigned bytes;
  };
  struct Row {
    const char* what;
    Write write;
    std::vector<std::pair<std::uint32_t, std::int32_t>> drive;  // parameters afterwards
    std::int32_t readBack;                                      // the object afterwards
    bool refused;                                               // error 203
  } const rows[] = {
      {"polarity: velocity in one pass, position in the next",
       {0x607E, 0, 0xC0, 1},
       {{S(43), 5}, {S(55), 5}},
       0xC0,
       false},
      {"polarity off", {0x607E, 0, 0x00, 1}, {{S(43), 0}, {S(55), 0}}, 0x00, false},
      {"linear dimension with another notation: parameter scaling", {0x608A, 0, 0x01, 1}, {{S(76), 0x09}}, 0x01, false},
      {"its preferred notation: the notation, then the preferred type",
       {0x6089, 0, -7, 1},
       {{S(78), -7}, {S(76), 0x01}},
       -7,
       false},
      {"gear input", {0x6091, 1, 3, 4}, {{S(121), 3}}, 3, false},
      {"gear output", {0x6091, 2, 2, 4}, {{S(122), 2}}, 2, false},
      {"feed: 3/2 of 0.5 m per turn", {0x6092, 1, 5'000'000, 4}, {{S(123), 7'500'000}}, 5'000'000, false},
      {"gear output 1", {0x6091, 2, 1, 4}, {{S(122), 1}}, 1, false},
      {"gear input 1", {0x6091, 1, 1, 4}, {{S(121), 1}}, 1, false},
      {"degrees with 1e-7: parameter scaling, 360 x 10^7",
       {0x608A, 0, 0x41, 1},
       {{S(76), 0x0A}, {S(79), static_cast<std::int32_t>(3'600'000'000u)}},
       0x41,
       false},
      {"a notation below -7 in degrees is refused", {0x6089, 0, -8, 1}, {}, -7, true},
      {"0.01 degree: parameter scaling", {0x6089, 0, -2, 1}, {{S(79), 36'000}, {S(76), 0x0A}}, -2, false},
      {"0.0001 degree: the preferred scaling", {0x6089, 0, -4, 1}, {{S(79), 3'600'000}, {S(76), 0x02}}, -4, false},
      {"a feed constant in degrees is refused", {0x6092, 1, 1234, 4}, {{S(123), 7'500'000}}, 0, true},
      {"revolutions per second", {0x608C, 0, 0xA3, 1}, {{S(44), 0x2A}}, 0xA3, false},
      {"in 1e-6: the preferred scaling", {0x608B, 0, -6, 1}, {{S(46), -6}, {S(44), 0x22}}, -6, false},
      {"acceleration notation -2: parameter scaling", {0x608D, 0, -2, 1}, {{S(162), -2}, {S(160), 0x0A}}, -2, false},
      {"back to the preferred one", {0x608D, 0, -3, 1}, {{S(162), -3}, {S(160), 0x02}}, -3, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = Scaling203();
    ASSERT_EQ(s.DownloadU32(r.write.index, r.write.sub, static_cast<std::uint32_t>(r.write.value), r.write.bytes), 0u);
    bench->RunFor(sim::Ms(100));
    for (const auto& [id, v] : r.drive) {
      const std::int32_t got = Drive(id);
      EXPECT_EQ(id == S(46) || id == S(78) || id == S(162) ? static_cast<std::int16_t>(got) : got, v) << "IDN " << id;
    }
    std::uint32_t back = s.UploadU32(r.write.index, r.write.sub);
    if (r.write.bytes == 1) back &= 0xFF;
    const std::int32_t want = r.write.bytes == 1 && r.readBack < 0 ? (r.readBack & 0xFF) : r.readBack;
    if (!(r.refused && r.write.bytes == 4)) { EXPECT_EQ(back, static_cast<std::uint32_t>(want)); }
    if (r.refused && r.write.bytes == 4) { EXPECT_EQ(back, 5'000'000u); }  // the last accepted feed
    // Refused once, not again in every 10 ms step.
    EXPECT_EQ(Scaling203() - before, r.refused ? 1 : 0);
  }
  EXPECT_EQ(Drive(S(79)), 3'600'000);

  // The drive side: a resolution that is no multiple of 360 fails the
  // update (the write is refused), the object keeps its notation.
  EXPECT_NE(bench->Client().Write(S(79), 1000, 4).code, 0);
  bench->RunFor(sim::Ms(50));
  EXPECT_EQ(sdo8(0x6089), -4);
  EXPECT_EQ(Drive(S(79)), 3'600'000);  // the refused value is not kept
  ASSERT_EQ(bench->Client().Write(S(79), 3'600'000, 4).code, 0);

  // The refusals are errors: the fault reset clears them.
  ASSERT_EQ(s.DownloadU32(0x6040, 0, 0x80, 2), 0u);
  bench->RunFor(sim::Ms(5));
  ASSERT_EQ(s.DownloadU32(0x6040, 0, 0x00, 2), 0u);
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  EXPECT_EQ(Scaling203(), 0);
  const std::uint32_t faults = sysfw::stStm402Modul.ulFaults;

  // Stored and started: the new units are in force.
  ASSERT_EQ(s.DownloadU32(0x1010, 1, 0x65766173), 0u);
  ASSERT_EQ(bench->Client().Write(P(962), 1, 2).code, 0);
  std::int32_t v = 0;
  for (int n = 0; n < 500 && v != 3 && v != 15; ++n) {
    bench->RunFor(sim::Ms(10));
    v = bench->Client().Read(P(962)).value & 0xFFFF;
  }
  bench->Client().Write(P(962), 0, 2);
  ASSERT_EQ(v, 3);
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  mode = 9;
  for (const auto& [cw, state] : {std::pair{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}}) {
    controlword = static_cast<std::uint16_t>(cw);
    ASSERT_EQ(Path(static_cast<std::uint16_t>(state), sim::Seconds(1)).back(), state);
  }
  // 10 rev/s in 1e-6 rev/s: the plant turns at 600 rpm, 0x606C shows the
  // speed in the master's unit, 0x6064 counts 3,600,000 per turn.
  Put(pdo, 3, 10'000'000);
  Hold(sim::Ms(600));
  EXPECT_NEAR(bench->board->plant.OmegaMech(), 600.0 / 60.0 * 2 * M_PI, 2.0);
  EXPECT_NEAR(Get(in, 3), 10'000'000, 300'000);
  const double theta0 = bench->board->ShaftAngleUnwrappedNow();
  const std::int32_t x0 = Get(in, 7);
  Hold(sim::Ms(200));
  const double turns = (bench->board->ShaftAngleUnwrappedNow() - theta0) / (2 * M_PI);
  EXPECT_NEAR(turns, 2.0, 0.1);
  EXPECT_NEAR((Get(in, 7) - x0) / 3'600'000.0, turns, 0.02);
  Put(pdo, 3, 0);
  Hold(sim::Ms(400));
  EXPECT_NEAR(bench->board->plant.OmegaMech(), 0.0, 1.0);
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, faults);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

// The feed conversion's divisor is the gear output. A gear output of 0 is
// refused by the database (S-0-0122 stays 1), but the object and its last
// accepted copy keep the 0, as a refused write leaves them: a feed written
// next writes nothing, comes back to its old value and is reported once as
// (203, 0x6092, 0x6091, 0).
TEST_F(Cia402Factor, AFeedWithoutADivisorWritesNothing) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  // Metres in 1e-7: the feed counts, in the drive's unit as written.
  ASSERT_EQ(s.DownloadU32(0x608A, 0, 0x01, 1), 0u);
  bench->RunFor(sim::Ms(100));
  ASSERT_EQ(s.DownloadU32(0x6089, 0, 0xF9, 1), 0u);
  bench->RunFor(sim::Ms(100));
  ASSERT_EQ(s.DownloadU32(0x6092, 1, 5'000'000), 0u);
  bench->RunFor(sim::Ms(100));
  const std::int32_t feed = Drive(S(123));
  ASSERT_EQ(feed, 5'000'000);
  ASSERT_TRUE(BusErrors(203).empty());

  ASSERT_EQ(s.DownloadU32(0x6091, 2, 0), 0u);
  bench->RunFor(sim::Ms(100));
  EXPECT_EQ(Drive(S(122)), 1);
  EXPECT_EQ(s.UploadU32(0x6091, 2), 0u);
  EXPECT_EQ(sysfw::stStm402Modul.stFactorGroup.ulDrivingShaftRevolutionsOld, 0u);
  ASSERT_EQ(s.DownloadU32(0x6092, 1, 7'000'000), 0u);
  bench->RunFor(sim::Ms(100));
  EXPECT_EQ(Drive(S(123)), feed);
  EXPECT_EQ(s.UploadU32(0x6092, 1), 5'000'000u);
  EXPECT_EQ(BusErrors(203), (std::vector<std::array<std::uint32_t, 3>>{{0x6092, 0x6091, 0}}));
  EXPECT_EQ(Scaling203(), 1);
}

}  // namespace
