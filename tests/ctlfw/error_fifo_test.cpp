/*
 * Checks the four-entry error FIFO from both ends. WriteErrorFifo stores an entry and raises a
 * warning or error bit in RT_Stat, and ReadError hands the oldest unread entry to the CMD_Stat
 * reply. These are globals shared by the tests, so the fixture empties the FIFO and zeroes both
 * status blocks before each one.
 */
#include <gtest/gtest.h>

#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Error.h"

namespace ctlfw {
namespace {

class ErrorFifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorInit();
    RT_Stat = {};
    CMD_Stat = {};
  }
};

TEST_F(ErrorFifoTest, ClassDecidesBetweenWarningAndError) {
  struct Row {
    UNS16 uwClass;
    UNS32 ulBit;
  };
  // The class is no threshold: 0x08 and 0x0A warn although the lower 0x04 is an error.
  constexpr Row rows[] = {{0x02, ::Q_WARN},  {0x04, ::Q_ERROR}, {0x0A, ::Q_WARN},
                          {0x11, ::Q_ERROR}, {0x08, ::Q_WARN},  {0x20, ::Q_ERROR}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.uwClass);
    ErrorInit();
    // A bit left by the previous row would break the exact comparison below.
    RT_Stat.ulState = 0;
    WriteErrorFifo(AW1, 7, r.uwClass, 0, 0, 0);
    EXPECT_EQ(RT_Stat.ulState & (Q_WARN | Q_ERROR), r.ulBit);
  }
}

TEST_F(ErrorFifoTest, FifthErrorIsDroppedUntilTheReset) {
  // Codes 30 to 34 are written; 34 finds the FIFO full, so the last slot keeps 33.
  for (int i = 0; i < 5; ++i) WriteErrorFifo(AZ, UNS16(30 + i), ERROR_AW_MODUL, i, 0, 0);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 4);
  EXPECT_EQ(ErrorFifo.List[3].slCode, 33);
  ErrorInit();
  WriteErrorFifo(BAV, 15, KONFIG_FEHLER, 9, 8, 7);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(ErrorFifo.List[0].uwModul, BAV);
  EXPECT_EQ(ErrorFifo.List[0].slInfo3, 7);
}

// Four warnings fill the FIFO; an error after them is dropped but still
// raises Q_ERROR, so sysfw stops the drive (and a warning still Q_WARN).
TEST_F(ErrorFifoTest, FullFifoStillRaisesTheStatusBitOfTheDroppedEntry) {
  for (UNS16 code : {46, 47, 53, 55}) WriteErrorFifo(AW1, code, WARNING_AW_MODUL, 0, 0, 0);
  EXPECT_EQ(RT_Stat.ulState & (Q_WARN | Q_ERROR), ::Q_WARN);
  WriteErrorFifo(AW1, 42, ERROR_AW_MODUL, 0, 0, 0);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 4);
  EXPECT_EQ(ErrorFifo.List[3].slCode, 55);
  EXPECT_NE(RT_Stat.ulState & Q_ERROR, 0u);

  ErrorInit();
  RT_Stat.ulState = 0;
  for (UNS16 code : {30, 31, 32, 33}) WriteErrorFifo(AZ, code, ERROR_AZ_MODUL, 0, 0, 0);
  // Cleared so that Q_WARN can come only from the dropped fifth entry.
  RT_Stat.ulState = 0;
  WriteErrorFifo(AW1, 53, WARNING_AW_MODUL, 0, 0, 0);
  EXPECT_EQ(RT_Stat.ulState & (Q_WARN | Q_ERROR), ::Q_WARN);
}

TEST_F(ErrorFifoTest, ReadErrorOnEmptyFifoLeavesThePayload) {
  // A marker value: an empty read still answers 0x800D, with uwPara 0, but must not touch the
  // data.
  CMD_Stat.unPara.ulData[0] = 0xDEADBEEF;
  ReadError();
  EXPECT_EQ(CMD_Stat.uwPara, 0);
  EXPECT_EQ(CMD_Stat.uwCmd, 0x800D);
  EXPECT_EQ(CMD_Stat.unPara.ulData[0], 0xDEADBEEFu);
}

TEST_F(ErrorFifoTest, ReadErrorHandsOutEntriesInOrder) {
  WriteErrorFifo(AZ, 10, ERROR_AZ_MODUL, 2, 0, 0);
  WriteErrorFifo(AW1, 16, WARNING_AW_MODUL, 1, 0, 0);
  ReadError();
  // uwPara counts the unread entries including the one handed out, hence 2, 1, 0.
  EXPECT_EQ(CMD_Stat.uwPara, 2);
  EXPECT_EQ(CMD_Stat.unPara.uwData[0], AZ);
  EXPECT_EQ(CMD_Stat.unPara.uwData[1], ERROR_AZ_MODUL);
  EXPECT_EQ(CMD_Stat.unPara.ulData[1], 10u);
  EXPECT_EQ(CMD_Stat.unPara.ulData[2], 2u);
  ReadError();
  EXPECT_EQ(CMD_Stat.uwPara, 1);
  EXPECT_EQ(CMD_Stat.unPara.uwData[0], AW1);
  ReadError();
  EXPECT_EQ(CMD_Stat.uwPara, 0);
}

}  // namespace
}  // namespace ctlfw
