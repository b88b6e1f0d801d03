// Statusword bit 11 (internal limit active) in cyclic synchronous position
// on a configured CoE drive: it shows the position beyond the software
// position limits S-0-0049/S-0-0050 (both 0 by default, so that any
// position off 0 shows it), set while the position lies beyond a limit and
// clear again once it is back inside.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "src/Parameter.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sysfw::STM402_MASK;

TEST_F(Cia402Board, CspBitElevenShowsThePositionBeyondItsLimits) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  sim::SysfwClient& c = bench->Client();
  EXPECT_EQ(c.Read(49).value, 0);  // the defaults
  EXPECT_EQ(c.Read(50).value, 0);
  constexpr std::int32_t kLimitPos = 100'000;
  constexpr std::int32_t kLimitNeg = -1'000'000'000;
  ASSERT_EQ(c.Write(49, kLimitPos).code, 0);
  ASSERT_EQ(c.Write(50, kLimitNeg).code, 0);
  bench->RunFor(sim::Ms(20));
  EXPECT_EQ(ctlfw::stParameter.slId49, kLimitPos);
  EXPECT_EQ(ctlfw::stParameter.slId50, kLimitNeg);
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  auto position = [&] { return Get(in, 7); };
  mode = 8;
  Put(pdo, 11, position());
  for (const auto& [cw, state] : {std::pair{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}}) {
    controlword = static_cast<std::uint16_t>(cw);
    ASSERT_EQ(Path(static_cast<std::uint16_t>(state), sim::Seconds(1)).back(), state);
  }
  Hold(sim::Ms(100));
  const std::int32_t x0 = position();
  ASSERT_LT(x0, kLimitPos - 50'000);
  EXPECT_EQ(PdoStatus() & 0x0800, 0);
  // A ramp of 655 increments per cycle, there and back: bit 11 exactly
  // while the position lies past the positive limit.
  std::int32_t target = x0;
  int wrong = 0, beyond = 0;
  auto cycle = [&](std::int32_t step) {
    target += step;
    Put(pdo, 11, target);
    bench->master->Cycle(Out());
    bench->RunFor(sim::Ms(1));
    const std::int32_t x = position();
    const bool bit = (PdoStatus() & 0x0800) != 0;
    // (Away from the limit by more than one cycle's travel and the loop's lag.)
    if (x > kLimitPos + 2000 && !bit) ++wrong;
    if (x < kLimitPos - 2000 && bit) ++wrong;
    if (bit) ++beyond;
  };
  for (int i = 0; i < 500; ++i) cycle(655);
  EXPECT_GT(position(), kLimitPos + 100'000);
  Hold(sim::Ms(300));
  EXPECT_EQ(PdoStatus() & 0x0800, 0x0800);  // at standstill beyond the limit
  for (int i = 0; i < 500; ++i) cycle(-655);
  Hold(sim::Ms(300));
  EXPECT_EQ(PdoStatus() & 0x0800, 0);  // back inside
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(beyond, 300);
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

}  // namespace
