// Whole-board runs of sysfw: start-up with and without the control
// processor's cycle pulse, the lost pulse, the bus sync latch, message leaks.
#include <gtest/gtest.h>

#include <vector>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "platform/rcx/rX.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/soak.h"

namespace {

using namespace sysfw;
using sim::Ms;
using sim::Seconds;

struct Bench {
  explicit Bench(bool pulse = true, std::int32_t ppm = 0, sim::Time jitter = 0) {
    sim::BoardConfig cfg;
    cfg.withStm = false;  // the cycle pulse comes from the stand-in
    cfg.ctlPulse = pulse;
    cfg.ctlPulsePpm = ppm;
    cfg.ctlPulseJitter = jitter;
    board = std::make_unique<sim::Board>(cfg);
    board->PowerOn();
  }
  void RunFor(sim::Time t) { board->RunFor(t); }
  bool WaitUntil(const std::function<bool()>& pred, sim::Time timeout) { return board->RunUntil(pred, timeout); }
  UNS32 ModulesInitialised() const {
    UNS32 n = 0;
    for (UNS32 i = 0; i < stModulDirectory.ulCount; i++) {
      auto* p = static_cast<const ST_MODUL_DATA*>(stModulDirectory.stModulEntry[i].pvModulData);
      if (p && p->boModulInit) n++;
    }
    return n;
  }
  std::vector<ST_ERROR_FIFO> Diagnoses() const {
    ST_ERROR_FIFO a[40];
    UNS32 n = DiagReadCurrentErrors(a, 40);
    return {a, a + n};
  }
  std::unique_ptr<sim::Board> board;
};

TEST(SysfwBoard, StartsLockedToTheCyclePulse) {
  Bench b;
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(4)));
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_LOCKED);
  EXPECT_EQ(stApi.ulStatusInt & 3u, 3u);
  EXPECT_EQ(b.ModulesInitialised(), 27u);
  EXPECT_TRUE(b.Diagnoses().empty());
  // The device data read, the SPI link starts.
  b.RunFor(Ms(500));
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_SEEP_READ, STATUS_INT_SEEP_READ);
  EXPECT_EQ(boSpiStart, 1u);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_SPI_RUNNING, STATUS_INT_SPI_RUNNING);
  // Locked: the period follows the pulse, no system stop.
  EXPECT_EQ(b.board->netx->chipResets, 0u);
  EXPECT_EQ(stTaktSync.boSyncP2, 1u);
  // The status LEDs blink every 250 ms once the system start is done.
  EXPECT_EQ(stApi.uwHardwareCode, 1);
}

TEST(SysfwBoard, WithoutCyclePulseTheStartGoesOnAfterFiveSeconds) {
  Bench b(false);
  b.RunFor(Ms(4800));
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_NONE);
  EXPECT_EQ(uwStart, 0);
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(2)));
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_NO_CTL);
  EXPECT_EQ(b.ModulesInitialised(), 27u);
  // The start record (0, 0, 0, 0) is taken by the Diagnostic module as diagnosis 1024.
  auto d = b.Diagnoses();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].ulErrorNr, 1024u);
  EXPECT_EQ(d[0].ulModulNr, 4u);
  EXPECT_EQ(d[0].ulErrorClass, 1u);
  EXPECT_NE(stSysError.ulKennung, SYS_ERROR_KENNUNG);
  // The counter runs with the longest period.
  EXPECT_EQ(b.board->netx->gpio.CounterMax(0), 25149u);
}

TEST(SysfwBoard, LosingThePulseStopsTheSystemAndTheRestartFilesTheRecord) {
  Bench b;
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(4)));
  b.board->ctlPulse->Stop();
  ASSERT_TRUE(b.WaitUntil([&] { return b.board->netx->chipResets == 1; }, Ms(20)));
  // The pulse is back after the restart.
  b.board->ctlPulse->Start(Ms(1));
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(4)));
  auto d = b.Diagnoses();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].ulErrorNr, 1034u);
  EXPECT_EQ(d[0].ulModulNr, 4u);
  EXPECT_EQ(d[0].ulErrorCode, 10u);
  EXPECT_EQ(d[0].ulErrorClass, 1u);
  EXPECT_EQ(d[0].ulInfo1, 77u);
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_LOCKED);
}

TEST(SysfwBoard, ClockOffsetAndJitterKeepTheLock) {
  Bench b(true, 120, sim::Ns(800));
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(4)));
  const std::uint64_t wraps0 = b.board->netx->gpio.Wraps(0);
  const std::uint64_t pulses0 = b.board->ctlPulse->pulses;
  b.RunFor(Seconds(4));
  EXPECT_EQ(b.board->netx->chipResets, 0u);
  EXPECT_EQ(stApi.uwMotionSync, MOTION_SYNC_LOCKED);
  // Locked: one counter period per pulse, although the pulse runs 120 ppm fast
  // (one extra pulse in 4 s against the netX's own 250 µs).
  const std::uint64_t wraps = b.board->netx->gpio.Wraps(0) - wraps0;
  const std::uint64_t pulses = b.board->ctlPulse->pulses - pulses0;
  EXPECT_NEAR(double(wraps), double(pulses), 1.0);
  EXPECT_GT(pulses, 16000u);
}

// A minute in the soak build, 10 s under the sanitizers.
TEST(SysfwBoard, NoMessageLeaksInALongRun) {
  Bench b(true, -50, sim::Ns(300));
  b.RunFor(soak::Span(Seconds(60), Seconds(10)));
  EXPECT_EQ(uwStart, 3);
  ASSERT_EQ(stQdxHeap.uwHeapCnt, 2);
  EXPECT_EQ(stQdxHeap.stSystemHeap[0].swHeapCnt, 0);
  EXPECT_EQ(stQdxHeap.stSystemHeap[1].swHeapCnt, 0);
  EXPECT_GT(swHeapPeak[0], 0);
  EXPECT_EQ(boHeapErr, 0u);
  EXPECT_EQ(b.board->netx->chipResets, 0u);
}

}  // namespace

// A motor without a winding sensor (P-0-1398 = 2) on a board without ctlfw:
// the start's parameter check writes the type's zero voltages and the start
// goes on through the system update to the run-up, which a board without
// ctlfw refuses.
TEST(SysfwBoard, WithoutAWindingSensorTheStartPassesTheSystemUpdate) {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  sim::Board board(cfg);
  sim::SysfwClient client(board);
  board.PowerOn();
  const auto settled = [](UNS32 runs) {
    return [runs] { return uwStart == 3 && SGraphTrace().ulRuns >= runs && SGraphStep() == 0; };
  };
  ASSERT_TRUE(board.RunUntil(settled(1), Seconds(5), Ms(10)));
  // Written once the database has stored its factory-new image.
  ASSERT_EQ(client.Write(IdP(1398), 2, 2).code, 0);
  ASSERT_EQ(client.Write(IdP(962), 1, 2).code, 0);
  ASSERT_TRUE(board.RunUntil(settled(2), Seconds(5), Ms(10)));
  const ST_SGRAPH_TRACE& t = SGraphTrace();
  std::vector<UNS16> steps;
  for (UNS16 i = 0; i < t.uwSteps && i < SGRAPH_TRACE_STEPS; ++i) steps.push_back(t.astStep[i].uwStep);
  // Parameter check (5), system update (6), hardware (8), run-up (9), the end.
  EXPECT_EQ(steps, (std::vector<UNS16>{0, 3, 5, 6, 8, 9, 0xFFFF}));
  EXPECT_EQ(t.swResult, MODUL_AUFTRAG_ERR);
  for (UNS32 id : {IdP(1435), IdP(1436), IdP(1437)}) EXPECT_EQ(client.Read(id).value & 0xFFFF, 0) << id;
}

// A host call whose function overruns the call's time-out: the call says so,
// yet returns only once the function (which uses the caller's frame) ended.
TEST(SysfwBoard, AClientCallThatOverrunsItsTimeOutEndsBeforeItReturns) {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  sim::Board board(cfg);
  sim::SysfwClient client(board);
  board.PowerOn();
  ASSERT_TRUE(client.Call([] {}));
  int step = 0;
  EXPECT_FALSE(client.Call(
      [&step] {
        step = 1;
        rX_SysSleepTask(50);
        step = 2;
      },
      Ms(10)));
  EXPECT_EQ(step, 2);
  EXPECT_TRUE(client.Call([&step] { step = 3; }));
  EXPECT_EQ(step, 3);
}
