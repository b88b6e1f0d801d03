// The master's bipolar limits in the cyclic data of a configured SoE drive:
// S-0-0091 and S-0-0092 mapped in the MDT limit the speed and the torque of
// the running drive in both directions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "tests/ecat/soe_drive_board.h"

namespace {

class SoeLimits : public SoeDriveBoard {
 protected:
  // MDT: S-0-0134, S-0-0036, S-0-0091, S-0-0092.
  std::vector<std::uint8_t> LimitOut() const {
    std::vector<std::uint8_t> o = Out();
    for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(std::uint32_t(velLimit) >> (8 * i)));
    o.push_back(std::uint8_t(torqLimit));
    o.push_back(std::uint8_t(torqLimit >> 8));
    return o;
  }
  bool Run(const std::function<bool()>& pred, sim::Time timeout) {
    for (sim::Time t = 0; t < timeout; t += sim::Ms(1)) {
      bench->master->Cycle(LimitOut());
      if (pred()) return true;
      bench->RunFor(sim::Ms(1));
    }
    return false;
  }
  std::int32_t velLimit = 0;    // S-0-0091, 0.0001 rpm
  std::uint16_t torqLimit = 0;  // S-0-0092
};

TEST_F(SoeLimits, TheBipolarLimitsOfTheMdtLimitSpeedAndTorque) {
  ASSERT_TRUE(bench->ToOp({40}, 4, {36, 91, 92}, 10));
  controlword = 0xE000;
  velLimit = 5'000'000;  // 500 rpm
  torqLimit = 1000;
  ASSERT_TRUE(Run([this] { return (StatusWord() & 0xC000) == 0xC000 && CtlfwEnabled(); }, sim::Seconds(3)));
  const std::int16_t t1000 = ctlfw::SC2_Ctrl.swTorqLimPos;
  // Commanded 1500 rpm either way: the drive turns at the limit.
  for (const std::int32_t v : {15'000'000, -15'000'000}) {
    SCOPED_TRACE(v);
    velocity = v;
    Run([] { return false; }, sim::Ms(1500));
    EXPECT_NEAR(VelocityFeedback(), v > 0 ? 5'000'000 : -5'000'000, 500'000);
    EXPECT_EQ(ctlfw::SC2_Ctrl.slNlimPos, -ctlfw::SC2_Ctrl.slNlimNeg);
  }
  // The torque limit follows S-0-0092, the same both ways.
  torqLimit = 500;
  Run([] { return false; }, sim::Ms(20));
  const std::int16_t t500 = ctlfw::SC2_Ctrl.swTorqLimPos;
  EXPECT_GT(t500, 0);
  EXPECT_LE(std::abs(2 * t500 - t1000), 2);
  EXPECT_EQ(ctlfw::SC2_Ctrl.swTorqLimNeg, -t500);
}

}  // namespace
