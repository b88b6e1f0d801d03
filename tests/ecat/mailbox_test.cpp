// The mailbox send queue and the operation-mode translation of ETC_MbxM.
#include <gtest/gtest.h>

#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace {

using namespace sysfw;

TEST(MailboxQueue, FourteenWaitTheFifteenthIsRefusedAndCountersRunOneToSeven) {
  MailboxReset();
  ESC_MBX_T m{};
  m.stHeader.usLength = 10;
  m.stHeader.bTypeCnt = MBX_TYPE_COE;
  for (int i = 0; i < 14; i++) ASSERT_EQ(TxMailboxQueuePut(&m), 0) << i;
  EXPECT_EQ(TxMailboxQueuePut(&m), -1);
  std::vector<int> counters;
  ESC_MBX_T out{};
  while (TxMailboxQueueGet(&out)) counters.push_back((out.stHeader.bTypeCnt >> 4) & 7);
  EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}));
  m.stHeader.usLength = 775;
  EXPECT_EQ(TxMailboxQueuePut(&m), -2);
  MailboxReset();
}

TEST(MailboxQueue, RepeatTakesTheLastOrTheOneBefore) {
  MailboxReset();
  ESC_MBX_T m{};
  for (UNS08 i = 1; i <= 2; i++) {
    m.abData[0] = i;
    ASSERT_EQ(TxMailboxQueuePut(&m), 0);
  }
  ESC_MBX_T out{};
  ASSERT_TRUE(TxMailboxQueueGet(&out));
  ASSERT_TRUE(TxMailboxQueueGet(&out));
  EXPECT_EQ(out.abData[0], 2);
  // The master lost the last one (it is read): that one again.
  ASSERT_TRUE(TxMailboxQueueReGet(&out, 0));
  EXPECT_EQ(out.abData[0], 2);
  // The last is still unread in the send mailbox: the one before it.
  ASSERT_TRUE(TxMailboxQueueReGet(&out, 1));
  EXPECT_EQ(out.abData[0], 1);
  MailboxReset();
}

TEST(OperationModes, SercosWordsAndDriveCodes) {
  struct Case {
    UNS16 uwWord;
    UNS16 uwScaling;
    UNS32 ulCode;
    UNS16 uwBack;
  } const cases[] = {
      {0x000B, 0, 0x00430604, 0x000B},     // position control without following error
      {0x0001, 0, 0x00430002, 0x0001},     // torque
      {0x0002, 0, 0x00430003, 0x0002},     // velocity
      {0x0004, 0, 0x00434404, 0x0004},     // position, encoder 2
      {0x0003, 0x0080, 0x00432404, 0x0003},
      {0x0013, 0, 0x013C0404, 0x0013},     // drive-controlled positioning
      {0x0014, 0, 0x013C4404, 0x0014},
      {0x0021, 0, 0, 0},                   // unknown mode: no code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uwWord);
    const UNS32 ul = SoE_OpModeWordToCode(c.uwWord, c.uwScaling);
    EXPECT_EQ(ul, c.ulCode);
    EXPECT_EQ(SoE_OpModeCodeToWord(ul), c.uwBack);
  }
}

}  // namespace
