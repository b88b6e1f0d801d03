// Time slots, and the period correction of the system timer interrupt.
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TimeSlot.h"
#include "kern_fixture.h"
#include "platform/netx51/regs.h"

namespace {

using namespace sysfw;
using namespace kern_test;

int g_order[8];
int g_calls;
void Fn(void* pv) { g_order[g_calls++] = static_cast<int>(reinterpret_cast<std::intptr_t>(pv)); }
void Registering(void* pv) {
  Fn(pv);
  QDX_SetTimeSlotSystem(Fn, reinterpret_cast<void*>(9), TS_5MS);
}

TEST_F(KernTest, SlotLimitsOrderAndDividers) {
  Run([] {
    EXPECT_EQ(QDX_SetTimeSlotSystem(Fn, nullptr, static_cast<EN_TIMESLOT>(9)), -1);
    for (int i = 0; i < 19; i++) ASSERT_EQ(QDX_SetTimeSlotSystem(Fn, nullptr, TS_10MS), 0);
    EXPECT_EQ(QDX_SetTimeSlotSystem(Fn, nullptr, TS_10MS), -2);  // the 20th
    g_calls = 0;
    QDX_SetTimeSlotSystem(Fn, reinterpret_cast<void*>(1), TS_5MS);
    QDX_SetTimeSlotSystem(Registering, reinterpret_cast<void*>(2), TS_5MS);
    QDX_TimeSlot(TS_5MS);
    // A function registered during the run is called in the same run.
    ASSERT_EQ(g_calls, 3);
    EXPECT_EQ(g_order[0], 1);
    EXPECT_EQ(g_order[1], 2);
    EXPECT_EQ(g_order[2], 9);

    QDX_InitTimeSlotSystem();
    std::vector<int> fired;
    for (int call = 1; call <= 6; call++)
      if (QDX_CheckTimeSlot(TS_500US, 2)) fired.push_back(call);
    EXPECT_EQ(fired, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(QDX_GetTimeSlotCount(TS_500US), 1);
  });
}

// One interrupt with a given capture of GPIO 31; returns the period register.
UNS32 IsrWithCapture(UNS32 capture) {
  netx51::Gpio()->aulGpio_tc[31] = capture;
  Isr_SysTimer(nullptr, nullptr);
  return netx51::Gpio()->aulGpio_counter_max[0];
}

TEST_F(KernTest, PeriodCorrectionByTheCapture) {
  Run([] {
    IsrWithCapture(GPIO_CAPTURE_ARMED);
    struct Row {
      const char* what;
      UNS32 capture;
      bool beforeWrap;  // capture counts back from the current period register
      UNS32 period;     // period register = period - 1
    };
    const Row rows[] = {
        {"no capture", GPIO_CAPTURE_ARMED, false, 25150 - 1},
        {"pulse 100 ticks after the wrap", 100, false, 25100 - 1},
        {"pulse 30 ticks before the wrap", 30, true, 24970 - 1},
        {"mid-period capture clamped", 12600, false, 24950 - 1},
        {"odd correction rounds down to even", 101, false, 25100 - 1},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      const UNS32 capture = r.beforeWrap ? static_cast<UNS32>(stTaktSync.slCntMax) - r.capture : r.capture;
      EXPECT_EQ(IsrWithCapture(capture), r.period);
      EXPECT_EQ(static_cast<UNS32>(stTaktSync.slCntMax), r.period);
    }
    // A capture at 12,600 is not a valid pulse; one near the wrap is.
    stApi.uwMotionSync = MOTION_SYNC_LOCKED;
    stTaktSync.boSyncP2 = 0;
    IsrWithCapture(12600);
    EXPECT_EQ(stTaktSync.boSyncP2, 0u);
    IsrWithCapture(250);
    EXPECT_EQ(stTaktSync.boSyncP2, 1u);
    EXPECT_EQ(netx51::Gpio()->aulGpio_tc[31], GPIO_CAPTURE_ARMED);  // re-armed while locked
  });
}

}  // namespace
