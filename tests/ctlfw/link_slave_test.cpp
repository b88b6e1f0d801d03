// The link's slave step on the STM32's SPI1 and DMA models, with the master's
// transfers played by the test: the wait for the first real-time block, the
// storing of every block by its number, the status block the master asks for
// two transfers ahead, and the start of the 250 us slice.
#include <gtest/gtest.h>

#include <cstring>

#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/core/bus.h"
#include "src/Bav.h"
#include "src/EfLogic.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;
using namespace stm32f4;
using ctlfw_test::RunOnChip;

class LinkSlave : public ::testing::Test {
 protected:
  LinkSlave() : chip(s, "ctlfw") { table.fill(Default_Handler); }
  // The firmware's set-up of the DMA streams and the SPI units; the 250 us
  // line unmasked so that its pending bit shows.
  void SetUp() override {
    RunOnChip(s, chip, table, [] {
      uwCommState = COMM_STATE_IDLE;
      std::memset(uwEmpfData, 0, sizeof uwEmpfData);
      std::memset(uwSendData, 0, sizeof uwSendData);
      std::memset(stSpiEmpf, 0, sizeof stSpiEmpf);
      std::memset(stSpiSend, 0, sizeof stSpiSend);
      DmaInit();
      SpiInit();
      EXTI()->IMR = EXTI_LINE2;
    });
  }
  // One transfer of the master: a control block with word 0 = (n, b_RX m)
  // and payload words k + tag; returns the status block's half-words.
  std::array<UNS16, 16> Transfer(UNS16 n, UNS16 m, UNS16 tag = 0) {
    std::uint8_t mosi[32], miso[32];
    const UNS16 w0 = SpiCtrlWord(n, 0, m);
    for (int k = 0; k < 16; ++k) {
      const UNS16 w = k == 0 ? w0 : UNS16(tag + k);
      mosi[2 * k] = std::uint8_t(w >> 8);
      mosi[2 * k + 1] = std::uint8_t(w);
    }
    chip.spi1.Exchange(mosi, miso, 32, true);
    std::array<UNS16, 16> r{};
    for (int k = 0; k < 16; ++k) r[k] = UNS16((miso[2 * k] << 8) | miso[2 * k + 1]);
    return r;
  }
  // One 62.5 us slice's link step.
  void Step() {
    RunOnChip(s, chip, table, [] {
      stGlobDat.uwConfZaehl = 3;
      ReadCommData();
    });
  }
  bool SlicePended() const { return (chip.exti.Pending() & EXTI_LINE2) != 0; }
  void ClearSlice() {
    RunOnChip(s, chip, table, [] { EXTI()->PR = EXTI_LINE2; });
  }
  Scheduler s;
  Stm32Chip chip;
  std::array<CortexM4::Handler, 98> table{};
};

TEST_F(LinkSlave, NumbersTheStatusBlocksAndJoinsInTheFirstStep) {
  for (UNS16 m = 1; m <= 4; ++m) EXPECT_EQ(uwSendData[m].uwData[0], m);
  EXPECT_EQ(uwSendData[1].uwData[1], 0);
  EXPECT_EQ(uwSendData[0].uwData[0], 0);
  EXPECT_EQ(uwSendData[5].uwData[0], 0);
  EXPECT_EQ(pstRT_Ctrl, &RT_Ctrl);
  EXPECT_EQ(static_cast<void*>(pstCMD_Stat), static_cast<void*>(&uwSendData[4]));
  EXPECT_EQ(chip.spi1.Read(SIM_REG(stm32f4::SPI_TypeDef, CR1)), 0x0803u);  // not enabled yet
  Step();
  EXPECT_EQ(uwCommState, COMM_STATE_WAIT_RT);
  EXPECT_EQ(chip.spi1.Read(SIM_REG(stm32f4::SPI_TypeDef, CR1)), 0x0803u | 0x40u);
}

TEST_F(LinkSlave, NothingIsCopiedBeforeTheFirstRealTimeBlock) {
  Step();
  for (int i = 0; i < 6; ++i) {
    Transfer(SPI_BLOCK_SC1, SPI_BLOCK_SC2, 0x100);
    Step();
  }
  EXPECT_EQ(uwCommState, COMM_STATE_WAIT_RT);
  EXPECT_EQ(uwEmpfData[SPI_BLOCK_SC1].uwData[1], 0);
  EXPECT_FALSE(SlicePended());
  // The real-time block moves the step on, without being processed yet.
  Transfer(SPI_BLOCK_RT, SPI_BLOCK_RT, 0x200);
  Step();
  EXPECT_EQ(uwCommState, COMM_STATE_RUN);
  EXPECT_EQ(RT_Ctrl.ulBlkCtrl, 0u);
  EXPECT_FALSE(SlicePended());
  // The next step takes it: stored, the 250 us slice pended, the
  // configuration tick counter restarted, in the same step.
  Step();
  EXPECT_EQ(uwEmpfData[SPI_BLOCK_RT].uwData[0], SpiCtrlWord(SPI_BLOCK_RT, 0, SPI_BLOCK_RT));
  EXPECT_EQ(uwEmpfData[SPI_BLOCK_RT].uwData[5], 0x205);
  EXPECT_EQ(uwCommIndexGl, SPI_BLOCK_RT);
  EXPECT_TRUE(SlicePended());
  EXPECT_EQ(stGlobDat.uwConfZaehl, 0);
}

// The link-alive mark follows completed transfers only: a step that serves
// the idle halves again without a new transfer leaves it clear.
TEST_F(LinkSlave, OnlyACompletedTransferMarksTheLinkAlive) {
  Step();
  Transfer(SPI_BLOCK_RT, SPI_BLOCK_SC1);
  Step();
  ASSERT_EQ(uwCommState, COMM_STATE_RUN);
  Transfer(SPI_BLOCK_RT, SPI_BLOCK_SC1);
  EfWd.uwWdVal = 0;
  Step();
  EXPECT_EQ(EfWd.uwWdVal, 1);
  EfWd.uwWdVal = 0;
  Step();
  Step();
  EXPECT_EQ(EfWd.uwWdVal, 0);
  Transfer(SPI_BLOCK_SC1, SPI_BLOCK_SC1);
  Step();
  EXPECT_EQ(EfWd.uwWdVal, 1);
}

TEST_F(LinkSlave, EveryBlockGoesToItsRowAndOnlyTheRealTimeBlockStartsTheSlice) {
  Step();
  Transfer(SPI_BLOCK_RT, SPI_BLOCK_SC1);
  Step();
  struct Case {
    UNS16 n;
    bool pends;
  };
  for (Case c : {Case{0, false}, Case{9, false}, Case{15, false}, Case{SPI_BLOCK_CMD, false}, Case{1, true}}) {
    ClearSlice();
    Transfer(c.n, SPI_BLOCK_SC1, UNS16(0x1000 * (c.n + 1)));
    Step();
    EXPECT_EQ(uwCommIndexGl, c.n);
    EXPECT_EQ(uwEmpfData[c.n].uwData[3], UNS16(0x1000 * (c.n + 1) + 3)) << c.n;
    EXPECT_EQ(SlicePended(), c.pends) << c.n;
  }
}

TEST_F(LinkSlave, TheRequestedStatusBlockGoesOutTwoTransfersLater) {
  Step();
  Transfer(SPI_BLOCK_RT, 0);
  Step();
  RT_Stat.ulState = 0x01020304;
  SC1_Stat.uwDcVoltage = 5600;
  CMD_Stat.uwCmd = 0x8003;
  // The master's requests of two cycles (b_RX 3, 1, 2, 4), then one for a
  // block that is no status block.
  const UNS16 req[10] = {3, 1, 2, 4, 3, 1, 2, 7, 4, 4};
  const UNS16 ctrl[10] = {15, 1, 2, 15, 15, 1, 2, 15, 15, 15};
  std::array<std::array<UNS16, 16>, 10> got{};
  for (int k = 0; k < 10; ++k) {
    got[k] = Transfer(ctrl[k], req[k]);
    Step();
  }
  // Transfer k carries the answer to the request of transfer k - 2.
  for (int k = 2; k < 9; ++k) {
    if (req[k - 2] <= 4) { EXPECT_EQ(got[k][0], req[k - 2]) << k; }
  }
  EXPECT_EQ(got[3][2] | (UNS32(got[3][3]) << 16), 0x01020304u);  // RT status, ulState
  EXPECT_EQ(got[4][2], 5600);                                    // SC1 status, uwDcVoltage
  EXPECT_EQ(got[5][2], 0x8003);                                  // CMD status, uwCmd
  for (UNS16 w : got[9]) EXPECT_EQ(w, 0);                        // the answer to 7: all zero
}

TEST_F(LinkSlave, AStoppedMasterLeavesTheLastBlocksThatAreServedAgain) {
  Step();
  Transfer(SPI_BLOCK_RT, 1);
  Step();
  Transfer(SPI_BLOCK_RT, 1, 0x300);
  Step();
  for (int i = 0; i < 4; ++i) {
    ClearSlice();
    Step();
    EXPECT_TRUE(SlicePended()) << i;  // the 250 us slice in every 62.5 us slice
    EXPECT_EQ(uwEmpfData[SPI_BLOCK_RT].uwData[2], 0x302);
  }
}

}  // namespace
}  // namespace ctlfw
