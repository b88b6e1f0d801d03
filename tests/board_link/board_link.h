// Both programs on the board with the link running: the fixture of the link's
// whole-board tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/board/board.h"

namespace board_link {

struct Counts {
  std::uint64_t transfers, rt, t62, t250, tim4Updates;
};

class BoardLink : public ::testing::Test {
 protected:
  // Powers the board on and waits until the link runs at both ends and
  // sysfw's start-up is done (its modules initialised).
  void Boot(sim::BoardConfig cfg = {}) {
    board = std::make_unique<sim::Board>(cfg);
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil(
        [] {
          return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0 &&
                 ctlfw::uwCommState == ctlfw::COMM_STATE_RUN && sysfw::uwStart == 3 &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0;
        },
        sim::Seconds(3)));
  }
  // From now on, counts the 62.5 us slices of every TIM4 period (sampled
  // 1 us after each TIM4 update, when the slice at the update has begun).
  void WatchSlices() {
    slicePeriods = sliceOddPeriods = 0;
    lastT62 = 0;
    board->stm->tim4.onUpdate = [this] {
      board->sched.After(sim::Us(1), [this] {
        const std::uint64_t n = board->stm->cpu.Entries(stm32f4::TIM3_IRQn);
        if (lastT62 != 0) {
          ++slicePeriods;
          if (n - lastT62 != 4) ++sliceOddPeriods;
        }
        lastT62 = n;
      });
    };
  }
  Counts Now() const {
    const sim::CortexM4& c = board->stm->cpu;
    return {board->ctlLink->transfers, board->ctlLink->ctrlBlocks[SPI_BLOCK_RT], c.Entries(stm32f4::TIM3_IRQn),
            c.Entries(stm32f4::EXTI2_IRQn), board->stm->tim4.updates};
  }
  // The interpolation cycle in 250 us steps, as the bus configuration gives it:
  // the timer interrupt initialises its counters again.
  static void SetPgtCycle(UNS16 uwCycle) {
    sysfw::stApi.uwPgtCycle = uwCycle;
    sysfw::stTaktSync.boInit = 0;
    sysfw::stTaktSync.uwPgtZustand = 0;
  }
  std::unique_ptr<sim::Board> board;
  // TIM4 periods watched and those without exactly four 62.5 us slices.
  std::uint64_t slicePeriods = 0, sliceOddPeriods = 0, lastT62 = 0;
};

}  // namespace board_link
