// The mailbox send queue and the operation-mode translation of ETC_MbxM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "tests/ecat/ecat_board.h"
#include "tests/ecat/tshark.h"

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
      {0x000B, 0, 0x00430604, 0x000B},  // position control without following error
      {0x0001, 0, 0x00430002, 0x0001},  // torque
      {0x0002, 0, 0x00430003, 0x0002},  // velocity
      {0x0004, 0, 0x00434404, 0x0004},  // position, encoder 2
      {0x0003, 0x0080, 0x00432404, 0x0003}, {0x0013, 0, 0x013C0404, 0x0013},  // drive-controlled positioning
      {0x0014, 0, 0x013C4404, 0x0014},      {0x0021, 0, 0, 0},                // unknown mode: no code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uwWord);
    const UNS32 ul = SoE_OpModeWordToCode(c.uwWord, c.uwScaling);
    EXPECT_EQ(ul, c.ulCode);
    EXPECT_EQ(SoE_OpModeCodeToWord(ul), c.uwBack);
  }
}

}  // namespace

// ---- on the board, through the master peer ----
namespace {

using sim::Ms;
using sim::Seconds;
using Mbx = sim::EcatMaster::Mailbox;

// The drive in PreOp with its mailboxes running.
struct MbxBench : EcatBench {
  MbxBench() {
    EXPECT_TRUE(Boot());
    EXPECT_EQ(ToPreOp(), 2);
  }
  // The answer of a mailbox error: (service, detail).
  static std::pair<int, int> ErrorOf(const Mbx& m) {
    if (m.type != 0 || m.length != 4 || m.data.size() < 4) return {-1, -1};
    return {m.data[0] | m.data[1] << 8, m.data[2] | m.data[3] << 8};
  }
};

// (SoE, FoE and EoE have their services on this SoE bus: soe_ssc_test.cpp, foe_test.cpp, eoe_test.cpp.)
TEST(EcatMailbox, EveryTypeIsAnsweredUnsupportedUntilItsServiceExists) {
  MbxBench b;
  std::vector<int> counters;
  for (std::uint8_t type : {1, 10, 3, 9, 6, 15, 7}) {
    SCOPED_TRACE(int(type));
    ASSERT_TRUE(b.master->MbxWrite(type, {0x01, 0x02, 0x03, 0x04}));
    Mbx m;
    ASSERT_TRUE(b.master->MbxRead(m));
    EXPECT_EQ(MbxBench::ErrorOf(m), (std::pair{1, 0x0002}));
    counters.push_back(m.cnt);
  }
  EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(stMbxCount.ulIn, 7u);
}

// Only a repeat of the last counter is dropped: counter 0 and a jump are
// taken. A length past the 774 data bytes is answered with detail 8.
TEST(EcatMailbox, CountersRepeatsAndLengths) {
  MbxBench b;
  struct Step {
    int cnt;
    int length;  // -1: the data's own
    bool answered;
    std::pair<int, int> error;
  } const steps[] = {
      {1, -1, true, {1, 2}},  {1, -1, false, {}},     {3, -1, true, {1, 2}},
      {3, -1, false, {}},     {0, -1, true, {1, 2}},  {0, -1, true, {1, 2}},
      {4, 775, true, {1, 8}}, {5, 774, true, {1, 2}}, {6, 0xFFFF, true, {1, 8}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "counter " << s.cnt << " length " << s.length);
    const std::uint32_t dropped = stMbxCount.ulDropped;
    ASSERT_TRUE(b.master->MbxWrite(6, {1, 2, 3, 4}, s.cnt, s.length));
    Mbx m;
    EXPECT_EQ(b.master->MbxRead(m, Ms(30)), s.answered);
    if (s.answered)
      EXPECT_EQ(MbxBench::ErrorOf(m), s.error);
    else
      EXPECT_EQ(stMbxCount.ulDropped, dropped + 1);
  }
}

// The master lost the answer it read: the repeat request brings it again.
TEST(EcatMailbox, ARepeatRequestSendsTheLastAnswerAgain) {
  MbxBench b;
  Mbx first, again;
  ASSERT_TRUE(b.master->MbxWrite(3, {9, 9}));
  ASSERT_TRUE(b.master->MbxRead(first));
  ASSERT_TRUE(b.master->MbxRepeat(again));
  EXPECT_EQ(again.cnt, first.cnt);
  EXPECT_EQ(again.data, first.data);
  EXPECT_EQ(stMbxCount.ulRepeated, 1u);
  // The next answer follows with the next counter.
  Mbx next;
  ASSERT_TRUE(b.master->MbxWrite(3, {9, 9}));
  ASSERT_TRUE(b.master->MbxRead(next));
  EXPECT_EQ(next.cnt, first.cnt % 7 + 1);
}

// A master that does not read its answers: the queue fills, the drive stops
// taking requests (the receive mailbox stays full), and nothing is lost.
TEST(EcatMailbox, AFullQueueStopsReadingAndLosesNothing) {
  MbxBench b;
  int accepted = 0;
  for (int i = 0; i < 40; ++i) {
    if (!b.master->MbxWrite(5, {std::uint8_t(i)})) break;
    ++accepted;
    b.RunFor(Ms(3));
  }
  // One in the send mailbox, 14 queued, one waiting in the receive mailbox.
  EXPECT_EQ(accepted, 16);
  std::vector<int> counters;
  Mbx m;
  while (b.master->MbxRead(m, Ms(20))) counters.push_back(m.cnt);
  ASSERT_EQ(counters.size(), 16u);
  for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], int(i % 7) + 1) << i;
  // Reading goes on.
  ASSERT_TRUE(b.master->MbxWrite(5, {1}));
  EXPECT_TRUE(b.master->MbxRead(m));
}

// The frames of the set-up, the SII reads, mailboxes (CoE, SoE, an error
// answer, a repeat) as tshark reads them: EtherCAT and its mailbox layer,
// nothing malformed, no warning.
TEST(EcatMailbox, TsharkReadsTheFramesWithoutMalformedOrWarningEntries) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed: no pcap check";
  const std::filesystem::path pcap =
      std::filesystem::temp_directory_path() / ("ecat_mailbox_" + std::to_string(::getpid()) + ".pcap");
  {
    EcatBench b;
    ASSERT_TRUE(b.master->OpenPcap(pcap.string()));
    ASSERT_TRUE(b.Boot());
    ASSERT_GT(b.master->SiiReadImage().size(), 256u);
    ASSERT_EQ(b.ToPreOp(), 2);
    Mbx m;
    // A CoE SDO upload request of 0x1000:00 and an SoE read request of S-0-0001.
    ASSERT_TRUE(b.master->MbxWrite(3, {0x00, 0x20, 0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}));
    ASSERT_TRUE(b.master->MbxRead(m));
    ASSERT_TRUE(b.master->MbxWrite(5, {0x01, 0x40, 0x01, 0x00}));
    ASSERT_TRUE(b.master->MbxRead(m));
    ASSERT_TRUE(b.master->MbxRepeat(m));
    b.master->ConfigureProcessData(2, 2);
    for (int i = 0; i < 10; ++i) b.master->Cycle({0, 0});
  }
  auto count = [&](const std::string& filter) { return TsharkCount(pcap, filter); };
  const int all = count("");
  EXPECT_GT(all, 100);
  EXPECT_EQ(count("ecat"), all);
  EXPECT_GE(count("ecat_mailbox"), 4);
  EXPECT_EQ(count("_ws.malformed || _ws.expert.severity >= warning"), 0);
  std::filesystem::remove(pcap);
}

}  // namespace
