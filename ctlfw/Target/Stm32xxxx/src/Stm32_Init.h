// Start-up of the chip: clocks, pins, DMA streams, timers, external
// interrupts, the interrupt controller and the window watchdog.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_TIMESLOT {
  UNS16 uwCounter125us;  // 62.5 us slices 0..1
  UNS16 uwCounter250us;  // 125 us steps since the 250 us slice (it is started by the link)
  UNS16 uwCounter1ms;    // 125 us slices 0..7
  UNS16 uwCounter5ms;    // 1 ms slices 0..4
};

extern ST_TIMESLOT stTimeSlot;
// The two compare-2 values of TIM3 that DMA1 stream 5 loads in turn.
extern UNS16 uwAdcInj[2];

// Window watchdog: counter and window 0x65 (about 14.8 ms to reset at 390 us a count).
constexpr UNS32 WWDG_RELOAD = 0x65;
constexpr UNS32 WWDG_CONFIG = 0x165;  // window 0x65, prescaler 4

void BaseInit();
void RCCInit();
void GPIOInit();
void DmaInit();
void TIMInit();
void NVICInit();
void AdcInjDmaReload2C();
void InitHardware();
void ExtIntEn();
void SystemStart();

}  // namespace ctlfw
