/*
 * Checks the bit layout of the SPI link's control block and the values of its command and status
 * bits against fixed numbers. The tests fill a block or its word 0 through the named fields and
 * compare the raw half-words, the check word and the field readers. Blocks and words start zeroed,
 * so bits left unset count as 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/SpiLink.h"

namespace {

TEST(LinkContract, EmptyRealTimeBlockChecksToItsWordZero) {
  ST_SPI_CTRL_BLOCK st{};
  st.uwControl.uwControl = SpiCtrlWord(SPI_BLOCK_RT, SPI_RT_CTRL_TX, 0);
  EXPECT_EQ(st.uwControl.uwControl, 0x0A01);
  EXPECT_EQ(SpiCheckWord(st), 0x0A01);
}

TEST(LinkContract, CheckWordDropsCarries) {
  ST_SPI_CTRL_BLOCK st{};
  st.uwControl.uwControl = 0xF004;
  st.unCtrl.uwData[0] = 0x8000;
  st.unCtrl.uwData[13] = 0x9000;
  // The sum is 0x20004; cut to 16 bits it is 0x0004.
  EXPECT_EQ(SpiCheckWord(st), static_cast<UNS16>(0xF004 + 0x8000 + 0x9000));
}

TEST(LinkContract, WordZeroFieldsSitInTheirNibbles) {
  UN_SPI_CONTROL un{};
  un.st.b_TC = 4;
  un.st.b_TX = 7;
  un.st.b_RX = 3;
  // Block number in bits 0 to 3, TX in bits 8 to 11, RX in bits 12 to 15.
  EXPECT_EQ(un.uwControl, 0x3704);
  EXPECT_EQ(SpiBlockNr(un.uwControl), 4);
  EXPECT_EQ(SpiTxField(un.uwControl), 7);
  EXPECT_EQ(SpiRxField(un.uwControl), 3);
}

TEST(LinkContract, ThirtyTwoBitFieldsLowHalfWordFirst) {
  ST_SPI_CTRL_BLOCK st{};
  st.unCtrl.stRt.slXset = 0x12345678;
  UNS16 auw[16];
  std::memcpy(auw, &st, sizeof auw);
  // slXset lies at byte 12 of the block, hence half-words 6 and 7.
  EXPECT_EQ(auw[6], 0x5678);
  EXPECT_EQ(auw[7], 0x1234);
  // ctlfw's view of the same block puts the field at the same place.
  ST_RT_CTRL rt;
  std::memcpy(&rt, &st, sizeof rt);
  EXPECT_EQ(rt.slXset, 0x12345678);
}

TEST(LinkContract, BitNamesKeepTheirValues) {
  struct Row {
    const char* name;
    UNS32 value, expected;
  };
  const Row rows[] = {
      {"CMD_SWG", CMD_SWG, 0x400},
      {"CMD_SETPOINT", CMD_SETPOINT, 0x400000},
      {"CMD_SYS_RESET", CMD_SYS_RESET, 0x1000},
      {"CMD_BRAKE_MANMODE", CMD_BRAKE_MANMODE, 0x800000},
      {"Q_CMD_REQ", Q_CMD_REQ, 0x200},
      {"Q_BRAKE_STATE", Q_BRAKE_STATE, 0x10000000},
      {"Q_KOL_BIT8", Q_KOL_BIT8, 0x80000000},
      {"CMD_SAFE_QRF", CMD_SAFE_QRF, 0x100},
      {"Q_SAFE_CMD_REQ", Q_SAFE_CMD_REQ, 0x80},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.value, r.expected);
  }
}

}  // namespace
