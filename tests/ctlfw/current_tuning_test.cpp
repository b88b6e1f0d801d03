// The current-controller self-tuning as a step machine: a search without
// overshoot ends at the upper limit of both gains, an overshoot backs the
// search off; the tuning module and the pulses are switched on the way.
#include <gtest/gtest.h>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "src/Bav.h"
#include "src/Parameter.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;

// Runs the tuning to its end; overshoot(kp, ki) says whether a measurement
// with these gains overshoots (the tuning module's part, simulated here).
struct Result {
  UNS16 kp, ki;
  int calls;
};
Result Tune(bool (*overshoot)(UNS16 kp, UNS16 ki)) {
  Result r{};
  Scheduler s;
  Stm32Chip chip(s, "ctlfw");
  std::array<CortexM4::Handler, 98> table{};
  ctlfw_test::RunOnChip(
      s, chip, table,
      [&] {
        stParameter = {};
        stParameter.uwId32953 = 0x13;
        stSysMst = {};
        stSysMst.uwIsqNenn = 6144;
        stSysStromregler = {};
        InitControlModules();
        ST_SYSSTROMREGLER& t = stSysStromregler;
        while (Stromreglerabgleich() != 0 && r.calls < 100000) {
          ++r.calls;
          if (t.uwStatBits & STROMREG_MEASURE) {
            t.uwStatBits = static_cast<UNS16>(t.uwStatBits & ~STROMREG_MEASURE);
            if (overshoot(t.uwKpAbgl, t.uwKiAbgl)) t.uwStatBits |= STROMREG_OVERSHOOT;
          }
        }
        r.kp = t.uwKp;
        r.ki = t.uwKi;
      },
      Seconds(5));
  return r;
}

TEST(CurrentTuning, WithoutOvershootBothGainsEndAtTheirLimit) {
  const Result r = Tune([](UNS16, UNS16) { return false; });
  EXPECT_EQ(r.kp, 18732);
  EXPECT_EQ(r.ki, 18732);
  EXPECT_EQ(stSysStromregler.uwAbglStat, 0);
  EXPECT_EQ(stSysStromregler.uwStatBits & STROMREG_SELFTUNE, 0);
  // The normal controller is back in its container.
  EXPECT_EQ(ISysStromregler_0.CIRegler.ActualModul, AsModul(ISysStromregler_0.ModIRegler));
}

TEST(CurrentTuning, CoarseThenFineSearchBacksOffFromTheFirstOvershoot) {
  // Kp overshoots from 1000 on, Ki from 300 on.
  const Result r = Tune([](UNS16 kp, UNS16 ki) { return ki == 0 ? kp >= 1000 : ki >= 300; });
  // Coarse steps of 64 reach 1024, back by 56 to 968, fine steps of 8 reach 1000:
  // 1000 x 153 / 256. Ki: 16s to 304, back to 289, steps of 1 to 300: 300 x 154 / 256.
  EXPECT_EQ(r.kp, (1000 * 153) >> 8);
  EXPECT_EQ(r.ki, (300 * 154) >> 8);
}

}  // namespace
}  // namespace ctlfw
