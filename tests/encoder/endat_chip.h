// The EnDat driver on the chip model as its tests and fuzz target run it: the
// start-up's clocks, pins, streams, timers and interrupts, the background
// loop with the 1 ms slice, and a job through the monitor slot.
#pragma once
#include <array>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/src/AbsGeber.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"
#include "sim/stm32/chip.h"
#include "tests/encoder/slot_job.h"

namespace endat_chip {

inline void Tim3Ack() { stm32f4::TIM3()->SR = ~stm32f4::TIM_SR_UIF; }

// The interrupt handlers the driver needs in the chip's vector table.
inline void SetHandlers(std::array<sim::CortexM4::Handler, 98>& table) {
  table[16 + stm32f4::TIM4_IRQn] = ctlfw::TIM4_IRQHandler;
  table[16 + stm32f4::TIM1_BRK_TIM9_IRQn] = ctlfw::TIM1_BRK_TIM9_IRQHandler;
  table[16 + stm32f4::TIM3_IRQn] = Tim3Ack;
}

// The chip as the start-up leaves it, with the EnDat line initialised.
inline void Start() {
  using namespace ctlfw;
  using namespace stm32f4;
  RCCInit();
  GPIOInit();
  DmaInit();
  TIMInit();
  NVICInit();
  InitEndat();
  TIM3()->CR1 |= TIM_CR1_CEN;
  TIM4()->CR1 |= TIM_CR1_CEN;
  TIM9()->CR1 |= TIM_CR1_CEN;
}

// Background loop and 1 ms slice for ms milliseconds; ms1 counts them and
// every 100th advances the 100 ms tick.
inline void Run(sim::Scheduler& s, int ms, int& ms1) {
  using namespace ctlfw;
  for (int i = 0; i < ms; ++i) {
    const sim::Time end = s.Now() + sim::Ms(1);
    pfEndatDataTrans();
    if (++ms1 % 100 == 0) uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
    while (s.Now() < end) {
      EndatInterface();
      EndatCmdInterface();
      Platform_LoopPass();
    }
  }
}

// Posts job into the monitor slot and runs until it is answered (at most
// limitMs): the slot's end.
inline UNS08 Slot(sim::Scheduler& s, UNS08 job, void* blk, int limitMs, int& ms1) {
  return ctlfw_test::PostJob(ctlfw::st_e_komst[ctlfw::KOMST_MONITOR], job, blk, limitMs, [&] { Run(s, 1, ms1); });
}

}  // namespace endat_chip
