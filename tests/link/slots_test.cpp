// The master's transfer cycle against the scripted control processor and the
// safety card: the rotation of step 1, the queue, event blocks, the stop and
// restart for flashing, and the loss of the control processor's pulse.
#include <cstring>
#include <set>

#include "Global/System/Modules/Safe.h"

#include "tests/link/link_rig.h"

namespace linktest {
namespace {

using namespace sysfw;
using sim::Ms;
using sim::Seconds;
using sim::Us;

TEST(LinkCycle, EachSafetyProcessorGetsOneTransferPerMillisecond) {
  struct Case {
    bool safetyCard;
    UNS32 ulCtl, ulP3, ulP4;  // transfers in 100 ms
  };
  const Case cases[] = {{false, 1600, 0, 0}, {true, 1400, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.safetyCard ? "with safety card" : "without safety card");
    Rig rig({.safetyCard = c.safetyCard});
    rig.Start();
    rig.board->RunFor(Ms(10));
    const ST_SPI_COUNTERS before = stSpiCounters;
    const std::size_t ctl0 = rig.SlaveTransfers();
    const std::uint64_t p30 = c.safetyCard ? rig.board->link->p3->transfers : 0;
    rig.board->RunFor(Ms(100));
    EXPECT_NEAR(double(stSpiCounters.aulTransfers[0] - before.aulTransfers[0]), c.ulCtl, 1);
    EXPECT_NEAR(double(stSpiCounters.aulTransfers[1] - before.aulTransfers[1]), c.ulP3, 1);
    EXPECT_NEAR(double(stSpiCounters.aulTransfers[2] - before.aulTransfers[2]), c.ulP4, 1);
    EXPECT_NEAR(double(rig.SlaveTransfers() - ctl0), c.ulCtl, 1);
    if (c.safetyCard) { EXPECT_NEAR(double(rig.board->link->p3->transfers - p30), c.ulP3, 1); }
    // Steps 2 to 4 always serve ctlfw, so it still answers SC2, RT and SC1 in
    // order, and each answer is filed with the transfer that carried it.
    EXPECT_EQ(stSpiCounters.auwLastStatusNr[1], SPI_BLOCK_SC2);
    EXPECT_EQ(stSpiCounters.auwLastStatusNr[2], SPI_BLOCK_RT);
    EXPECT_EQ(stSpiCounters.auwLastStatusNr[3], SPI_BLOCK_SC1);
    if (c.safetyCard) {
      EXPECT_EQ(stSpiStatus[SPI_CHANNEL_P3][SPI_BLOCK_FSOE].unStat.stFsoe.usConnId, 0x0303);
      EXPECT_EQ(stSpiStatus[SPI_CHANNEL_P4][SPI_BLOCK_FSOE].unStat.stFsoe.usConnId, 0x0404);
      EXPECT_EQ(SpiBlockNr(stSpiStatus[SPI_CHANNEL_P3][SPI_BLOCK_SC1].uwControl.uwControl), 0);
    }
  }
}

// Blocks of unused numbers stand for modules' queued blocks.
TEST(LinkCycle, AThirdQueuedBlockIsRefused) {
  Rig rig({.safetyCard = true});
  rig.Start();
  UNS16 r[6] = {};
  ST_SPI_CTRL_BLOCK* const pCtl = stSpiControl[SPI_CHANNEL_CTL];
  ST_SPI_CTRL_BLOCK* const pP3 = stSpiControl[SPI_CHANNEL_P3];
  ASSERT_TRUE(rig.Call([&] {
    // Wait for a moment when neither queue slot towards ctlfw is taken (the
    // setpoint copy queues SC2 in every cycle).
    auto empty = [](UNS16 s) {
      return SpiBlockNr(stSpiOutput.pstSpiOutPointer[s]->uwControl.uwControl) == SPI_BLOCK_EMPTY;
    };
    while (!(empty(0) && empty(3))) rX_SysSleepTask(1);
    r[0] = SpiSetBlock(2, &pCtl[6]);
    r[1] = SpiSetBlock(2, &pCtl[7]);
    r[2] = SpiSetBlock(2, &pCtl[8]);
    r[3] = SpiSetBlock(3, &pP3[6]);
    r[4] = SpiSetBlock(3, &pP3[7]);
    r[5] = SpiSetBlock(5, &pCtl[9]);
  }));
  EXPECT_EQ(std::vector<UNS16>(r, r + 6), (std::vector<UNS16>{1, 1, 0, 1, 0, 0}));
  rig.board->RunFor(Ms(3));
  // The queued blocks went out once each, the refused ones never.
  EXPECT_EQ(rig.slave->received[6], 1u);
  EXPECT_EQ(rig.slave->received[7], 1u);
  EXPECT_EQ(rig.slave->received[8], 0u);
  EXPECT_EQ(rig.slave->received[9], 0u);
  EXPECT_EQ(SpiBlockNr(rig.board->link->p3->received[6].uwControl.uwControl), 6);
  EXPECT_EQ(SpiBlockNr(rig.board->link->p3->received[7].uwControl.uwControl), 0);
  EXPECT_EQ(SpiBlockNr(rig.board->link->p4->received[6].uwControl.uwControl), 0);
  EXPECT_EQ(SpiBlockNr(stSftyPntr_P3[1]->uwControl.uwControl), SPI_BLOCK_EMPTY);
}

// Event blocks. The card's processors get theirs from the card's module
// (its job 9, as the firmware sends them): each is acknowledged, the answer
// carrying the processor's status for the control word sent. ctlfw's channel
// only sends, with the next transmit number each time.
TEST(LinkCycle, EventBlocksAndTheirAcknowledgement) {
  Rig rig({.safetyCard = true});
  rig.Start();
  ASSERT_TRUE(rig.board->RunUntil([] { return stSafeStats.boSafeOK != 0; }, Seconds(5)));
  auto edJob = [&](UNS16 uwController, UNS32 ulControl) {
    std::vector<std::uint8_t> m(sizeof(ST_MESSAGE_SAFE), 0);
    auto* p = reinterpret_cast<ST_MESSAGE_SAFE*>(m.data());
    p->stKopf.ulVersion = 256;
    p->stKopf.uwMessageNr = 1;
    p->stJob.ulLen = MODUL_JOB_LEN + 4 + sizeof(ST_SAFE_WRITE_ED_BLOCK);
    p->stJob.swJob = SAFE_WRITE_ED_BLOCK;
    p->stSafe.uwController = uwController;
    p->stSafe.unSafe.stWriteEdBlock.uwTimeoutCheck = 1;
    std::memcpy(p->stSafe.unSafe.stWriteEdBlock.uwData, &ulControl, 4);
    return rig.client->Request("Safe", m);
  };
  for (UNS16 round = 1; round <= 2; round++) {
    for (UNS16 uwController : {SAFE_P3, SAFE_P4}) {
      SCOPED_TRACE(testing::Message() << "P" << uwController << " round " << round);
      sim::SafetyProcessor& p = uwController == SAFE_P3 ? *rig.board->link->p3 : *rig.board->link->p4;
      const std::uint64_t n0 = p.eventBlocks;
      const sim::DbAnswer a = edJob(uwController, CMD_SAFE_SYS_START);
      EXPECT_EQ(a.code, 0);
      ASSERT_GE(a.message.size(), 36u);
      UNS32 ulStatus = 0;
      std::memcpy(&ulStatus, a.message.data() + 32 + 2, 4);
      EXPECT_EQ(ulStatus, Q_SAFE_SPI_START | Q_SAFE_SYS_START);
      EXPECT_GT(p.eventBlocks, n0);
      EXPECT_EQ(p.lastControl, CMD_SAFE_SYS_START);
    }
    SCOPED_TRACE(testing::Message() << "ctlfw round " << round);
    ST_SPI_CTRL_BLOCK& ed = stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_ED];
    ed.unCtrl.stEd.ulData[0] = CMD_SAFE_SYS_START;
    const UNS32 ulEd0 = ulCountEDBlocks;
    EXPECT_EQ(rig.Poll([&] { return SpiSetEdBlock(SPI_CHANNEL_CTL, SPI_BLOCK_ED, 0); }), 0);
    EXPECT_EQ(SpiTxField(ed.uwControl.uwControl), round);
    // ctlfw does not acknowledge: the block is only sent.
    rig.board->RunFor(Ms(1));
    EXPECT_EQ(rig.slave->received[SPI_BLOCK_ED], round);
    EXPECT_EQ(SpiTxField(rig.slave->ctrl[SPI_BLOCK_ED].uwControl.uwControl), round);
    EXPECT_EQ(rig.slave->ctrl[SPI_BLOCK_ED].unCtrl.stEd.ulData[0], CMD_SAFE_SYS_START);
    EXPECT_EQ(ulCountEDBlocks, ulEd0 + 1);
  }
  EXPECT_EQ(rig.Poll([] { return SpiSetEdBlock(3, SPI_BLOCK_ED, 1); }), 2);
}

// Phase of each transfer within the 250 µs cycle, by the number of the block received.
std::map<UNS16, std::set<sim::Time>> Phases(const ScriptedSlave& s, std::size_t from) {
  std::map<UNS16, std::set<sim::Time>> m;
  for (std::size_t i = from; i < s.transfers.size(); ++i) m[s.transfers[i].uwNr].insert(s.transfers[i].tAt % Us(250));
  return m;
}

TEST(LinkCycle, StopForFlashingKeepsTheStepsInPhaseWithoutTransfers) {
  Rig rig;
  rig.slave->params = {{100, 42}};
  rig.slave->stat[SPI_BLOCK_RT].unStat.stRt.uwRealTimeBits = 0x0005;
  rig.Start();
  stApi.uwMaskRealTimeBits = 0xFFFF;
  rig.board->RunFor(Ms(10));
  ASSERT_EQ(stApi.uwRealTimeBits, 0x0005);
  const std::size_t n0 = rig.SlaveTransfers();
  rig.board->RunFor(Ms(5));
  const auto before = Phases(*rig.slave, n0);
  ASSERT_EQ(before.at(SPI_BLOCK_RT).size(), 1u);

  UNS16 r = 9;
  ASSERT_TRUE(rig.Call([&] { r = SpiEnable250erBlockCom(0); }));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_FLASH);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_SPI_RUNNING, 0u);
  const std::size_t n1 = rig.SlaveTransfers();
  const UNS32 ulSteps0 = stSpiCounters.ulStoppedSteps;
  const UNS32 ulTransfers0 = stSpiCounters.aulTransfers[0];
  // Nothing copies the actual values meanwhile.
  stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.uwRealTimeBits = 0x000A;
  rig.board->RunFor(Ms(50));
  EXPECT_EQ(stApi.uwRealTimeBits, 0x0005);
  EXPECT_EQ(rig.SlaveTransfers(), n1);
  EXPECT_EQ(stSpiCounters.aulTransfers[0], ulTransfers0);
  EXPECT_NEAR(double(stSpiCounters.ulStoppedSteps - ulSteps0), 800, 4);
  EXPECT_EQ(rig.board->netx->chipResets, 0u);

  ASSERT_TRUE(rig.Call([&] { r = SpiEnable250erBlockCom(1); }));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_LOCKED);
  EXPECT_NE(stApi.ulStatusInt & STATUS_INT_SPI_RUNNING, 0u);
  const std::size_t n2 = rig.SlaveTransfers();
  rig.board->RunFor(Ms(5));
  EXPECT_NEAR(double(rig.SlaveTransfers() - n2), 80, 1);
  // Every block travels at the same point of the cycle as before the stop.
  const auto after = Phases(*rig.slave, n2);
  for (UNS16 nr : {SPI_BLOCK_RT, SPI_BLOCK_SC1}) {
    SCOPED_TRACE(nr);
    ASSERT_EQ(after.at(nr).size(), 1u);
    EXPECT_EQ(*after.at(nr).begin(), *before.at(nr).begin());
  }
  EXPECT_EQ(stSpiCounters.auwLastStatusNr[2], SPI_BLOCK_RT);
  EXPECT_EQ(stApi.uwRealTimeBits, 0x0005);
  EXPECT_EQ(rig.Command(READ_PARA, 100), 0);
  EXPECT_EQ(rig.CmdAnswer().unPara.ulData[0], 42u);
}

// While the link is stopped for flashing the control processor does not
// pulse (it is being programmed and starts anew). Restarting the link before
// its first pulse must not count the cycles without it; once the pulse is
// back it is supervised again.
TEST(LinkCycle, RestartAfterFlashingWaitsForTheFirstPulse) {
  Rig rig;
  rig.Start();
  ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(2)));
  UNS16 r = 9;
  ASSERT_TRUE(rig.Call([&] { r = SpiEnable250erBlockCom(0); }));
  ASSERT_EQ(r, 0);
  rig.board->ctlPulse->Stop();
  rig.board->RunFor(Ms(100));
  EXPECT_EQ(stTaktSync.boSyncP2, 0u);
  ASSERT_TRUE(rig.Call([&] { r = SpiEnable250erBlockCom(1); }));
  ASSERT_EQ(r, 1);
  rig.board->RunFor(Ms(200));
  EXPECT_EQ(rig.board->netx->chipResets, 0u);
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_LOCKED);

  rig.board->ctlPulse->Start(Ms(1));
  ASSERT_TRUE(rig.board->RunUntil([] { return stTaktSync.boSyncP2 != 0; }, Ms(20)));
  rig.board->RunFor(Ms(20));
  EXPECT_EQ(rig.board->netx->chipResets, 0u);
  EXPECT_EQ(rig.Command(READ_PARA, 100), 2);  // the link answers (the slave knows no 100)
  rig.board->ctlPulse->Stop();
  const sim::Time t0 = rig.board->Now();
  ASSERT_TRUE(rig.board->RunUntil([&] { return rig.board->netx->chipResets == 1; }, Ms(20)));
  EXPECT_LT(rig.board->Now() - t0, Ms(5));
}

TEST(LinkCycle, LosingThePulseStopsTheSystemAndItsLink) {
  Rig rig;
  rig.Start();
  ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(2)));
  rig.board->ctlPulse->Stop();
  const sim::Time t0 = rig.board->Now();
  ASSERT_TRUE(rig.board->RunUntil([&] { return rig.board->netx->chipResets == 1; }, Ms(20)));
  EXPECT_LT(rig.board->Now() - t0, Ms(5));
  // The restarted system waits for the pulse: no link meanwhile.
  const std::size_t n = rig.SlaveTransfers();
  rig.board->RunFor(Seconds(1));
  EXPECT_EQ(rig.SlaveTransfers(), n);
  EXPECT_FALSE(rig.LinkRunning());
  rig.board->ctlPulse->Start(Ms(1));
  ASSERT_TRUE(rig.board->RunUntil([&] { return rig.LinkRunning(); }, Seconds(3)));
  rig.board->RunFor(Ms(1));
  EXPECT_GT(rig.SlaveTransfers(), n);
}

}  // namespace
}  // namespace linktest
