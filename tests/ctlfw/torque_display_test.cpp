// The torque display of the 1 ms slice: torque from the displayed torque
// current, its moving mean or first-order filter, the unfiltered choice,
// the sign of ID 85 and the threshold bit of ID 126.
#include <gtest/gtest.h>

#include <vector>

#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "src/Bav.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;
using ctlfw_test::RunOnChip;

class TorqueDisplay : public ::testing::Test {
 protected:
  TorqueDisplay() : chip(s, "ctlfw") {
    table.fill(Default_Handler);
    saved = {stParameter, stMoment, stLageDat, RT_Stat.uwRealTimeBits, SysMst[0].Out.Flux};
    stMoment = {};
    stMoment.uwKm = 4096;
    stParameter.uwId32953 = 0x10;  // synchronous motor
    stParameter.ulId34225 = 0;
    stParameter.uwId85 = 0;
    stParameter.swId126 = 0;
    RT_Stat.uwRealTimeBits = 0;
    stLageDat.uwLrSchalter = 0;
  }
  ~TorqueDisplay() override {
    stParameter = saved.p;
    stMoment = saved.m;
    stLageDat = saved.l;
    RT_Stat.uwRealTimeBits = saved.rt;
    SysMst[0].Out.Flux = saved.flux;
  }
  // Steps the display once per value of the torque current; the displayed torques.
  std::vector<SGN16> Steps(const std::vector<SGN16>& iq) {
    std::vector<SGN16> out;
    RunOnChip(s, chip, table, [&] {
      for (SGN16 v : iq) {
        stGlobDat.swIqAnz = v;
        FilterAnzeigewerte();
        out.push_back(RT_Stat.swTorqAct);
      }
    });
    return out;
  }
  struct Saved {
    ST_PARAMETER p;
    ST_MOMENT m;
    ST_LAGEDAT l;
    UNS16 rt;
    SGN16 flux;
  } saved{};
  Scheduler s;
  Stm32Chip chip;
  std::array<CortexM4::Handler, 98> table{};
};

TEST_F(TorqueDisplay, TheMeanOfTheLastFourQuartersRisesAndFallsInFourSteps) {
  // 400 x 1024 / 4096 = 100 per mille; each step adds or drops a quarter.
  const auto d = Steps({400, 400, 400, 400, 400, 400, 0, 0, 0, 0, 0});
  EXPECT_EQ(d, (std::vector<SGN16>{25, 50, 75, 100, 100, 100, 75, 50, 25, 0, 0}));
  EXPECT_EQ(stMoment.swMiw, 0);
}

TEST_F(TorqueDisplay, FirstOrderFilterUnfilteredChoiceSignAndMotorKind) {
  // ID 34298 = 10 ms: the first-order filter with 65535 / 10 per step.
  stMoment.uwKMiw = 6553;
  auto d = Steps(std::vector<SGN16>(100, 400));
  EXPECT_NEAR(d[9], 100 * (1 - 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9), 2);
  EXPECT_NEAR(d.back(), 100, 1);
  // Bit 28 of ID 34225: the torque current's value at once, no filter.
  stParameter.ulId34225 = 1u << 28;
  EXPECT_EQ(Steps({-800}).back(), -200);
  // Bit 2 of ID 85 turns the sign of the status block's value only.
  stParameter.uwId85 = 4;
  EXPECT_EQ(Steps({-800}).back(), 200);
  EXPECT_EQ(stMoment.swAnzMiw, -200);
  // Another motor kind takes the flux into the product; no torque constant gives 0.
  stParameter.ulId34225 = 1u << 28;
  stParameter.uwId85 = 0;
  stParameter.uwId32953 = 0x00;
  SysMst[0].Out.Flux = 4096;
  Steps({400});
  EXPECT_EQ(stMoment.swMiw, 4096 * 400 / 8 / 4096);
  stMoment.uwKm = 0;
  EXPECT_EQ(Steps({400}).back(), 0);
  EXPECT_EQ(stMoment.swMiw, 0);
}

TEST_F(TorqueDisplay, TheThresholdOfId126SetsAndClearsItsBits) {
  stParameter.ulId34225 = 1u << 28;
  stParameter.swId126 = 100;
  RT_Stat.uwRealTimeBits = 0x0002;
  Steps({396});  // 99: below
  EXPECT_EQ(RT_Stat.uwRealTimeBits & 0x0008, 0);
  EXPECT_EQ(stLageDat.uwLrSchalter & 0x0020, 0);
  Steps({-400});  // |-100|: reached
  EXPECT_NE(RT_Stat.uwRealTimeBits & 0x0008, 0);
  EXPECT_NE(stLageDat.uwLrSchalter & 0x0020, 0);
  // Without bit 1 the position loop's bit is left as it is.
  RT_Stat.uwRealTimeBits = 0;
  stLageDat.uwLrSchalter = 0;
  Steps({400});
  EXPECT_NE(RT_Stat.uwRealTimeBits & 0x0008, 0);
  EXPECT_EQ(stLageDat.uwLrSchalter & 0x0020, 0);
  Steps({0});
  EXPECT_EQ(RT_Stat.uwRealTimeBits & 0x0008, 0);
}

}  // namespace
}  // namespace ctlfw
