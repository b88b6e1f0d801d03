#include <gtest/gtest.h>

#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "platform/stm32f4/stm32f4.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;

TEST(AdWandler, AnalogInputOffsetOf2000WrapsToMinus32768) {
  EXPECT_EQ(OffsetAnalogIn(2000), -32768);
  EXPECT_EQ(OffsetAnalogIn(100), 1638);
  EXPECT_EQ(OffsetAnalogIn(-100), -1638);
}

TEST(AdWandler, HeatSinkSampleAtBothEndsOfTheCode) {
  stAdWandler.slItkGain = 0x185C;
  stAdWandler.swAdOffs[AD_ITK_OFFS] = 139;
  ulAdcReg[4] = 0u << 4;
  EXPECT_EQ(CalcItkAnalog(), -139);
  ulAdcReg[4] = 4095u << 4;
  EXPECT_EQ(CalcItkAnalog(), 1419);
}

// Phase currents with the common mode removed: three equal samples of 100
// give the mean 99 and results 1; of -100 the mean -100 and results 0.
TEST(AdWandler, CommonModeRemovalOfEqualPhaseSamples) {
  struct Row {
    int code;      // 12-bit input of the three current channels
    SGN16 result;  // each phase result
  };
  constexpr Row rows[] = {{2148, 1}, {1948, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    Scheduler s;
    Stm32Chip chip(s, "ctlfw");
    std::array<CortexM4::Handler, 98> table{};
    for (Stm32Adc* adc : {&chip.adc1, &chip.adc2, &chip.adc3}) adc->codes.fill(std::uint16_t(r.code));
    ctlfw_test::RunOnChip(s, chip, table, [&] {
      InitAdWandler();
      // Gain 1 (0x2000 >> 13) and offsets that leave +-100: (code - 2048) * 8 - offset.
      for (int k = 0; k < 3; ++k) {
        stAdWandler.swAdGain[k] = 0x2000;
        stAdWandler.swAdOffs[k] = SGN16((r.code - 2048) * 8 - (r.code > 2048 ? 100 : -100));
      }
      for (auto* adc : {stm32f4::ADC1(), stm32f4::ADC2(), stm32f4::ADC3()}) adc->CR2 |= 1u << 22;  // JSWSTART
      for (int i = 0; i < 20; ++i) Platform_WaitHook();
      AnalogRead();
    });
    EXPECT_EQ(stAdWandler.swAdResult[0], r.result);
    EXPECT_EQ(stAdWandler.swAdResult[1], r.result);
    EXPECT_EQ(stAdWandler.swAdResult[2], r.result);
  }
}

TEST(AdWandler, MidScaleMotorTemperatureReadsZero) {
  Scheduler s;
  Stm32Chip chip(s, "ctlfw");
  std::array<CortexM4::Handler, 98> table{};
  chip.adc1.codes.fill(2048);
  ctlfw_test::RunOnChip(s, chip, table, [&] {
    DmaInit();
    InitAdWandler();
    AnalogRead();
  });
  // The regular results are there at once: channel 6 at mid-scale is 0x8000.
  EXPECT_EQ(ulAdcReg[1], 0x8000u);
  EXPECT_EQ(stAdWandler.swAdResult[AD_TMOT], 0);
}

}  // namespace
}  // namespace ctlfw
