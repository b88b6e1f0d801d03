// Profile position taken up by a drive that is on in cyclic synchronous
// position: the mode change goes without a jump. The target the master
// writes into 0x607A once 0x6061 shows the new mode is the profile's, not a
// cyclic position setpoint; the drive stands until it moves there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/ecat/cia402_board.h"

namespace {

using sysfw::STM402_MASK;

TEST_F(Cia402Board, ProfilePositionTakesOverWithoutAJump) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  // 1000 rpm, 200 rev/s^2 both ways; the main mode's speed command at 1000 rpm.
  ASSERT_EQ(s.DownloadU32(0x6081, 0, 1000 * 10000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6083, 0, 200000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6084, 0, 200000), 0u);
  ASSERT_EQ(s.DownloadU32(0x2024, 0, 1000 * 10000), 0u);
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  auto position = [&] { return Get(in, 7); };
  constexpr std::int32_t kTurn = 65536;
  struct Row {
    const char* what;
    std::int8_t before;  // the mode the drive is enabled in
    std::int32_t turns;  // the profile's target from where the shaft stands
  } const rows[] = {
      {"after cyclic synchronous position", 8, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::int32_t x0 = position();
    Put(pdo, 11, x0);
    mode = r.before;
    controlword = 0x06;
    ASSERT_EQ(Path(0x21).back(), 0x21);
    controlword = 0x07;
    ASSERT_EQ(Path(0x23).back(), 0x23);
    controlword = 0x0F;
    ASSERT_EQ(Path(0x27).back(), 0x27);
    // Standing, in either mode.
    std::int32_t off = 0;
    for (int i = 0; i < 200; ++i) {
      bench->master->Cycle(Out());
      off = std::max(off, std::abs(position() - x0));
      bench->RunFor(sim::Ms(1));
    }
    EXPECT_LT(off, 200) << "the shaft ran off before the first target";
    // Profile position, then, once 0x6061 shows it, its first target.
    mode = 1;
    for (int i = 0; i < 100 && in[2] != 1; ++i) {
      bench->master->Cycle(Out());
      bench->RunFor(sim::Ms(1));
    }
    ASSERT_EQ(in[2], 1);
    Put(pdo, 11, x0 + r.turns * kTurn);
    controlword = 0x1F;
    std::int32_t far = 0;
    bool acknowledged = false;
    for (int i = 0; i < 3000; ++i) {
      bench->master->Cycle(Out());
      if ((PdoStatus() & 0x1000) != 0) {
        acknowledged = true;
        controlword = 0x0F;
      }
      far = std::max(far, std::abs(position() - x0));
      if (acknowledged && (PdoStatus() & 0x1400) == 0x0400) break;
      bench->RunFor(sim::Ms(1));
    }
    Hold(sim::Ms(200));
    EXPECT_EQ(PdoStatus() & 0x6F, 0x27) << std::hex << PdoStatus();
    EXPECT_EQ(PdoStatus() & 0x3400, 0x0400) << "target reached";
    EXPECT_NEAR(position(), x0 + r.turns * kTurn, 20);
    EXPECT_LE(far, std::abs(r.turns) * kTurn + 100) << "beyond the target on the way";
    controlword = 0x06;
    ASSERT_EQ(Path(0x21, sim::Seconds(3)).back(), 0x21);
  }
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

}  // namespace
