// Profile position and homing drive through the command server's jobs and
// do not switch the drive's operation mode themselves: enabled before their
// first job, a configured CoE drive runs its main mode, speed control with
// S-0-0036 as the set-point (1000 rpm in the default set).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "Global/System/Modules/SystemCommand.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sysfw::STM402_MASK;

TEST_F(Cia402Board, BeforeTheirFirstJobProfilePositionAndHomingRunTheMainMode) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  sim::SysfwClient& c = bench->Client();
  EXPECT_EQ(c.Read(36).value, 10'000'000);  // the default set's velocity command
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  auto velocity = [&] { return Get(in, 3); };
  struct Row {
    const char* what;
    std::int8_t mode;
  } const rows[] = {{"profile position", 1}, {"homing", 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    mode = r.mode;
    for (const auto& [cw, state] : {std::pair{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}}) {
      controlword = static_cast<std::uint16_t>(cw);
      ASSERT_EQ(Path(static_cast<std::uint16_t>(state), sim::Seconds(1)).back(), state);
    }
    EXPECT_EQ(in[2], r.mode);
    Hold(sim::Ms(800));
    EXPECT_NEAR(velocity(), 10'000'000, 500'000);
    EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 0u);  // the main mode
    controlword = 0x06;
    EXPECT_EQ(Path(0x21, sim::Seconds(3)).back(), 0x21);
    Hold(sim::Ms(1500));  // down to standstill
  }
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

}  // namespace
