// Both programs on the board: the link between sysfw (master) and ctlfw
// (slave) as a user of the board sees it.
#include <gtest/gtest.h>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/board/board.h"

namespace sim {
namespace {

struct Counts {
  std::uint64_t transfers, rt, t62, t250;
};

class BoardLink : public ::testing::Test {
 protected:
  void Boot(BoardConfig cfg = {}) {
    board = std::make_unique<Board>(cfg);
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil(
        [] { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0 && ctlfw::uwCommState == 2; },
        Seconds(2)));
  }
  Counts Now() const {
    const CortexM4& c = board->stm->cpu;
    return {board->ctlLink->transfers, board->ctlLink->ctrlBlocks[SPI_BLOCK_RT], c.Entries(stm32f4::TIM3_IRQn),
            c.Entries(stm32f4::EXTI2_IRQn)};
  }
  std::unique_ptr<Board> board;
};

TEST_F(BoardLink, StartsAndRunsFourTransfersPerCycle) {
  Boot();
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SEEP_READ, 0u);
  EXPECT_EQ(board->ctlPulse, nullptr);  // PD12 drives the capture input
  board->RunFor(Ms(100));
  const Counts a = Now();
  board->RunFor(Seconds(1));
  const Counts b = Now();
  EXPECT_EQ(b.transfers - a.transfers, 16000u);
  EXPECT_EQ(b.rt - a.rt, 4000u);
  EXPECT_EQ(b.t62 - a.t62, 16000u);
  // One 250 us slice per real-time block.
  EXPECT_EQ(b.t250 - a.t250, 4000u);

  // The four transfers begin about 15, 77.5, 140 and 202.5 us after counter 0's
  // wrap; the real-time block goes in the second, SC1 in the third.
  const CtlLinkWiring& w = *board->ctlLink;
  const double expected[4] = {15.0, 77.5, 140.0, 202.5};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w.slotStartUs[i], expected[i], 1.5) << i;
  EXPECT_EQ(w.slotCtrl[1], SPI_BLOCK_RT);
  EXPECT_EQ(w.slotCtrl[2], SPI_BLOCK_SC1);
  // The status blocks come back in the cyclic order SC2, RT, SC1, CMD: each
  // answers the request of the transfer two before it.
  EXPECT_EQ(w.slotStatus[2], SPI_BLOCK_SC2);
  EXPECT_EQ(w.slotStatus[3], SPI_BLOCK_RT);
  EXPECT_EQ(w.slotStatus[0], SPI_BLOCK_SC1);
  EXPECT_EQ(w.slotStatus[1], SPI_BLOCK_CMD);
  // The pulse falls within the capture window of counter 0's wrap.
  EXPECT_LE(std::abs(w.lastPulseTicks), 300);
  EXPECT_EQ(board->netx->chipResets, 0u);
  EXPECT_EQ(board->stm->cpu.resets, 1u);

  const std::string report = board->ReportJson();
  for (const char* key : {"\"link\"", "\"transfers\"", "\"lock\"", "\"last_pulse_capture_ticks\"", "\"bus_phase\"",
                          "\"t250us\""})
    EXPECT_NE(report.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace sim
