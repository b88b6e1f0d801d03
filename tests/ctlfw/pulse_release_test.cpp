// The pulse release against an inhibit from a faster slice at every point of
// it: after each register access of the release and inside the container
// switch. Whatever the point, the release must not end with pulses on.
#include <gtest/gtest.h>

#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "platform/stm32f4/stm32f4.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;
using ctlfw_test::RunOnChip;

constexpr int kInhibitIrq = stm32f4::TIM3_IRQn;

struct Fixture {
  static inline Stm32Chip* chip = nullptr;
  static inline int injectAt = -1;  // register access after which the inhibit comes
  static inline int accesses = 0;
  static inline bool injectInEntry = false;
  static inline int inhibits = 0;
  static void InhibitIsr() {
    ++inhibits;
    PwmDisaErr();
  }
  static void EntryHook(void*) {
    if (!injectInEntry) return;
    injectInEntry = false;
    chip->cpu.SetPending(kInhibitIrq);
    chip->cpu.Poll();
  }
};

bool MoeOn(Stm32Chip& chip) { return chip.tim1.MainOutputEnabled(); }

class PulseReleaseTest : public ::testing::Test {
 protected:
  PulseReleaseTest() : chip(s, "ctlfw") {
    Fixture::chip = &chip;
    table.fill(Default_Handler);
    table[16 + kInhibitIrq] = Fixture::InhibitIsr;
    savedEntry = ISysMst_0.ModStromregler.Entry;
    chip.tim1.probe = [] {
      if (Fixture::accesses++ == Fixture::injectAt) Fixture::chip->cpu.SetPending(kInhibitIrq);
    };
  }
  ~PulseReleaseTest() override { ISysMst_0.ModStromregler.Entry = savedEntry; }
  PF_MODFUNC savedEntry = nullptr;
  // Pulses off, container on the zero-voltage module, as after an inhibit.
  void Run(int injectAt, bool inEntry) {
    RunOnChip(s, chip, table, [&] {
      chip.cpu.SetPriority(kInhibitIrq, 0x20);
      chip.cpu.Enable(kInhibitIrq, true);
      ISysMst_0.ModStromregler.Entry = Fixture::EntryHook;
      SysMstContTo(0, SysMst_CStromregler_ModUNull);
      stm32f4::TIM1()->BDTR = 0;
      RT_Stat.ulState = Q_PWM_INACT;
      Fixture::inhibits = 0;
      Fixture::accesses = 0;
      Fixture::injectAt = injectAt;
      Fixture::injectInEntry = inEntry;
      PulseFreigeben();
      Fixture::injectAt = -1;
    });
  }
  Scheduler s;
  Stm32Chip chip;
  std::array<CortexM4::Handler, 98> table{};
};

TEST_F(PulseReleaseTest, UndisturbedReleaseSwitchesOnAndSelectsTheCurrentController) {
  Run(-1, false);
  EXPECT_TRUE(MoeOn(chip));
  EXPECT_EQ(ISysMst_0.CStromregler.ActualModul, AsModul(ISysMst_0.ModStromregler));
  EXPECT_EQ(RT_Stat.ulState & Q_PWM_INACT, 0u);
}

TEST_F(PulseReleaseTest, InhibitAfterAnyAccessOfTheReleaseLeavesPulsesOff) {
  Run(-1, false);
  const int n = Fixture::accesses;
  ASSERT_GT(n, 0);
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    Run(k, false);
    EXPECT_EQ(Fixture::inhibits, 1);
    EXPECT_FALSE(MoeOn(chip));
    EXPECT_EQ(ISysMst_0.CStromregler.ActualModul, AsModul(ISysMst_0.ModUNull));
    EXPECT_NE(RT_Stat.ulState & Q_PWM_INACT, 0u);
  }
}

TEST_F(PulseReleaseTest, InhibitInsideTheContainerSwitchIsNotLost) {
  // The inhibit finds the container still on the zero-voltage module (old =
  // new) and switches nothing; the release must undo its own switch.
  Run(-1, true);
  EXPECT_EQ(Fixture::inhibits, 1);
  EXPECT_FALSE(MoeOn(chip));
  EXPECT_EQ(ISysMst_0.CStromregler.ActualModul, AsModul(ISysMst_0.ModUNull));
  EXPECT_NE(RT_Stat.ulState & Q_PWM_INACT, 0u);
}

TEST_F(PulseReleaseTest, FaultExceptionCutsTheGatesAtTheTimerAndRecordsTheFault) {
  Run(-1, false);
  ASSERT_TRUE(MoeOn(chip));
  stProtected = {};
  table[CortexM4::kHardFault] = HardFault_Handler;
  RunOnChip(
      s, chip, table, [&] { chip.cpu.RaiseFault(CortexM4::kHardFault); }, Us(200));
  EXPECT_FALSE(MoeOn(chip));
  EXPECT_EQ(stProtected.uwSystemError, 1);
  EXPECT_EQ(stProtected.uwErrorNumber, 10);
  EXPECT_EQ(stProtected.uwErrorInfo, 10);
  // Straight at the timer: the container is not switched on the fault path.
  EXPECT_EQ(ISysMst_0.CStromregler.ActualModul, AsModul(ISysMst_0.ModStromregler));
}

}  // namespace
}  // namespace ctlfw
