// Profile position with the acceleration-ramp interpolator (P-0-0402 = 2)
// on a configured CoE drive: a set-point with bit 4 takes the plant to its
// target; with bit 5 the drive follows every change of the target without a
// new edge, also after it has reached one; 0x60E0/0x60E1 go to the
// interpolator's torque limits instead of S-0-0082/83.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Global/Ipo/Ipo.h"
#include "Global/System/Data/globdat.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sysfw::STM402_MASK;

TEST_F(Cia402Board, TheRampInterpolatorFollowsTheTargetWithBitFive) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  sim::SysfwClient& c = bench->Client();
  ASSERT_EQ(c.Write(32768 + 402, 2, 2).code, 0);
  ASSERT_EQ(s.DownloadU32(0x6081, 0, 1000 * 10000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6083, 0, 200000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6084, 0, 200000), 0u);
  ASSERT_EQ(s.DownloadU32(0x2024, 0, 0), 0u);  // the main mode stands still
  const std::int32_t limit82 = c.Read(82).value;
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  auto position = [&] { return Get(in, 7); };
  mode = 1;
  Put(pdo, 11, position());
  for (const auto& [cw, state] : {std::pair{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}}) {
    controlword = static_cast<std::uint16_t>(cw);
    ASSERT_EQ(Path(static_cast<std::uint16_t>(state), sim::Seconds(1)).back(), state);
  }
  EXPECT_EQ(sysfw::stStm402Modul.stStm402.pfOpModeFunc != nullptr, true);
  constexpr std::int32_t kTurn = 65536;
  auto settle = [&] {
    for (int i = 0; i < 3000 && (PdoStatus() & 0x0400) == 0; ++i) Hold(sim::Ms(1));
    Hold(sim::Ms(200));
  };

  // An edge of bit 4 without bit 5: one job, the target reached.
  const std::int32_t x0 = position();
  Put(pdo, 11, x0 + 3 * kTurn);
  controlword = 0x1F;
  EXPECT_TRUE(CycleUntilStatus(0x1000, 0x1000));
  controlword = 0x0F;
  settle();
  EXPECT_EQ(PdoStatus() & 0x3400, 0x0400);
  EXPECT_NEAR(position(), x0 + 3 * kTurn, 20);

  // Bit 5 and bit 4 held: each change of the target is taken at once.
  controlword = 0x3F;
  Put(pdo, 11, x0 + 5 * kTurn);
  EXPECT_TRUE(CycleUntilStatus(0x1000, 0x1000));
  Hold(sim::Ms(100));
  EXPECT_EQ(PdoStatus() & 0x0400, 0);
  Put(pdo, 11, x0 + 4 * kTurn);  // moved again on the way, no new edge
  settle();
  EXPECT_EQ(PdoStatus() & 0x2400, 0x0400);
  EXPECT_NEAR(position(), x0 + 4 * kTurn, 200);
  // At the target with bit 5: a new target starts the next job by itself.
  Put(pdo, 11, x0 + 6 * kTurn);
  Hold(sim::Ms(100));
  EXPECT_EQ(PdoStatus() & 0x0400, 0);
  settle();
  EXPECT_NEAR(position(), x0 + 6 * kTurn, 20);
  // Without bit 5 a changed target waits for a new edge.
  controlword = 0x0F;
  Hold(sim::Ms(20));
  Put(pdo, 11, x0 + 2 * kTurn);
  Hold(sim::Ms(300));
  EXPECT_NEAR(position(), x0 + 6 * kTurn, 20);
  // The torque limits go to the interpolator's (40006, 40007), S-0-0082 stays.
  ASSERT_EQ(Cycling([](SdoClient& x) { return x.DownloadU32(0x60E0, 0, 1500, 2); }), 0u);
  ASSERT_EQ(Cycling([](SdoClient& x) { return x.DownloadU32(0x60E1, 0, 1400, 2); }), 0u);
  Hold(sim::Ms(20));
  EXPECT_EQ(sysfw::stIpo.stProtZone.uwCommonTorqueLimitPos, 1500);
  EXPECT_EQ(sysfw::stIpo.stProtZone.swCommonTorqueLimitNeg, -1400);
  EXPECT_EQ(c.Read(82).value, limit82);
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

}  // namespace
