// The power-stage enable logic: the inputs' debounce and the fast trip of
// the gate drivers' feedback.
#include <gtest/gtest.h>

#include "ControlMod/src/ModuleFunctions.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/board/lines.h"
#include "src/EfLogic.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;
using ctlfw_test::RunOnChip;

TEST(EfLogic, AnInputCountsAfterTenStablyStepsAndAShortToggleIsIgnored) {
  struct Row {
    const char* what;
    std::vector<int> in;  // 1 ms steps
    UNS16 out;
  };
  const std::vector<int> ten(10, 1);
  std::vector<int> toggled(30, 1);
  for (int i = 12; i < 17; ++i) toggled[i] = 0;  // 5 ms low
  std::vector<int> back(ten);
  back.insert(back.end(), 10, 0);
  const Row rows[] = {
      {"nine steps", std::vector<int>(9, 1), 0},
      {"ten steps", ten, 1},
      {"set for 5 ms after being clear", {0, 0, 0, 0, 0}, 0},
      {"clear for 5 ms after being set", toggled, 1},
      {"clear as long as it was set", back, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    UNS16 out = 0, cnt = 0;
    for (int v : r.in) EfSigFilter(static_cast<UNS16>(v), &out, &cnt);
    EXPECT_EQ(out, r.out);
  }
  // A set input that toggles once for 5 ms keeps its filtered state.
  UNS16 out = 0, cnt = 0;
  for (int i = 0; i < 20; ++i) EfSigFilter(1, &out, &cnt);
  for (int i = 0; i < 5; ++i) EfSigFilter(0, &out, &cnt);
  EXPECT_EQ(out, 1);
  for (int i = 0; i < 5; ++i) EfSigFilter(1, &out, &cnt);
  EXPECT_EQ(out, 1);
}

class EfFast : public ::testing::Test {
 protected:
  EfFast() : chip(s, "ctlfw") { table.fill(Default_Handler); }
  void Run(std::function<void()> fn) { RunOnChip(s, chip, table, std::move(fn)); }
  Scheduler s;
  Stm32Chip chip;
  std::array<CortexM4::Handler, 98> table{};
};

// Feedback low with the outputs on: the third 62.5 us tick inhibits the
// pulses and marks the trip; with the outputs off nothing is counted.
TEST_F(EfFast, GateDriverFeedbackLowForThreeTicksInhibitsThePulses) {
  for (int pin : {sim::lines::kPinHdl, sim::lines::kPinHdh}) {
    SCOPED_TRACE(pin == sim::lines::kPinHdl ? "HDL" : "HDH");
    chip.gpio[sim::lines::kPortE]->SetInput(sim::lines::kPinHdl, true);
    chip.gpio[sim::lines::kPortE]->SetInput(sim::lines::kPinHdh, true);
    bool moe[4] = {};
    Run([&] {
      InitControlModules();
      EfStateChk = {};
      InitFastHdxChk();
      stm32f4::TIM1()->BDTR = 0;
    });
    chip.gpio[sim::lines::kPortE]->SetInput(pin, false);
    Run([] {
      for (int i = 0; i < 5; ++i) EfStateCheckFast();  // outputs off: not counted
    });
    EXPECT_EQ(GetHdxInfo(), 0);
    Run([&] {
      stm32f4::TIM1()->BDTR = stm32f4::TIM_BDTR_MOE;
      for (bool& m : moe) {
        EfStateCheckFast();
        m = (stm32f4::TIM1()->BDTR & stm32f4::TIM_BDTR_MOE) != 0;
      }
    });
    EXPECT_TRUE(moe[0]);
    EXPECT_TRUE(moe[1]);
    EXPECT_FALSE(moe[2]);
    EXPECT_EQ(GetHdxInfo(), 1);
    EXPECT_NE(RT_Stat.ulState & Q_PWM_INACT, 0u);
    InitFastHdxChk();
    EXPECT_EQ(GetHdxInfo(), 0);
  }
}

}  // namespace
}  // namespace ctlfw
