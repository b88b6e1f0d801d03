// The command server on the board with the real interpolator and a
// SystemCommand and control processor of the test: intake and refusals, the
// enable supervision, operation modes, torque and speed, positioning with
// both generators, abort and override, the fixed stop, measurement, homing
// and the absolute position, and the mended passages of its poll.
#include <algorithm>
#include <initializer_list>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/Kommando/CommandServerIntern.h"
#include "tests/motion/motion_rig.h"

namespace motion_test {
namespace {

using namespace sysfw;

class CmdServer : public MotionRig {
 protected:
  void Up(const std::function<void()>& more = {}) {
    ASSERT_TRUE(Start(more));
    Run(20);
    ASSERT_EQ(stCmdServer.ModulData.boModulInit, 1u);
    stIpo.ulEncRes = 65536;
    // The real-time bits the control chain reports: standstill, torque threshold, torque limit.
    stApi.uwMaskRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits | 0x1A);
    Enable(true);
  }
  void Enable(bool on) {
    auto* w = static_cast<UNS16*>(stCmdServer.stRfMessage.pvAdresse);
    *w = static_cast<UNS16>(on ? (*w | 0x100) : (*w & ~0x100));
  }
  static std::vector<std::uint8_t> Cmd(std::int16_t job, std::uint32_t len = 8, std::int16_t attr = 0) {
    return Msg(job, len, 68, attr);
  }
  static std::vector<std::uint8_t> Pos(std::int16_t job, SGN32 end, SGN32 speed = 1000 * 10000, UNS32 acc = 200000,
                                       UNS32 jerk = 20) {
    auto m = Cmd(job, 28);
    Put32(m, 28, static_cast<UNS32>(speed));
    Put32(m, 32, static_cast<UNS32>(end));
    Put32(m, 36, acc);
    Put32(m, 40, static_cast<UNS32>(-static_cast<SGN32>(acc)));
    Put32(m, 44, jerk);
    return m;
  }
  sim::DbAnswer Request(std::vector<std::uint8_t> m, std::uint32_t ticks = 5000) {
    return client->Request("CommandServer", std::move(m), ticks);
  }
  // Posts a request from a box (the client's by default) without waiting.
  void Send(std::vector<std::uint8_t> m, std::uint32_t box = 0) {
    client->Call([&] {
      UNS08 err = 0;
      void* p = QDX_MemAlloc(static_cast<UNS32>(m.size()), &err);
      std::memcpy(p, m.data(), m.size());
      auto* h = static_cast<ST_MESSAGE_DEFAULT*>(p);
      h->stKopf.ulServerModul = CMD_SERVER_MODUL_NR;
      h->stKopf.ulClientModul = box != 0 ? box : client->Box();
      QDX_PostMessage(db_test::BoxOf("CommandServer"), p);
    });
  }
  // The server's answers that reached the client's box.
  std::vector<std::vector<std::uint8_t>> Answers() {
    for (auto& m : Drain())
      if (Get32(m, 4) == CMD_SERVER_MODUL_NR) answers.push_back(m);
    return answers;
  }
  bool WaitAnswers(std::size_t n, int ms = 3000) {
    for (int t = 0; t < ms; ++t) {
      if (Answers().size() >= n) return true;
      Run(1);
    }
    return false;
  }
  static SGN16 Code(const std::vector<std::uint8_t>& a) { return static_cast<SGN16>(Get16(a, 26)); }
  int Count(std::int16_t job, std::uint16_t nr) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const SysCmdCall& c) { return c.job == job && c.nr == nr; }));
  }
  int Diagnoses(std::uint32_t source, std::uint32_t code) const {
    int n = 0;
    for (const auto& d : board->Diagnoses())
      if (d.source == source && d.code == code) ++n;
    return n;
  }
  static SGN16 InUse() { return stQdxHeap.stSystemHeap[0].swHeapCnt; }
  SGN32 Xset() const { return SpiRtCtrl().slXset; }

  std::vector<std::vector<std::uint8_t>> answers;
};

TEST_F(CmdServer, InitBindsTheEnableTheModeAndTheRing) {
  Up();
  EXPECT_EQ(stCmdServer.stRfMessage.ulCode, 33031u);
  EXPECT_EQ(stCmdServer.stRfMessage.ulBitNr, 0x100u);
  EXPECT_EQ(stCmdServer.puwBa, &mode);
  EXPECT_EQ(stCmdServer.pslSpiControl, &stApi.stIpoSync.slIpoPosition[0]);
}

TEST_F(CmdServer, RefusedCodesAndTheEnableAtIntake) {
  Up();
  for (const std::int16_t job : std::initializer_list<std::int16_t>{0, 4, 6, 13, 15, -3}) {
    SCOPED_TRACE(job);
    const sim::DbAnswer a = Request(Cmd(job));
    EXPECT_EQ(a.code, -4);
    EXPECT_EQ(Get32(a.message, 16), 8u);  // ulTimeout 8
  }
  Enable(false);
  // Also the codes that are refused anyway (4, 6, 13, 15): the enable is checked first.
  for (const std::int16_t job : std::initializer_list<std::int16_t>{1, 3, 4, 5, 6, 8, 9, 12, 13, 15}) {
    SCOPED_TRACE(job);
    EXPECT_EQ(Request(Cmd(job, 28)).code, -33);
  }
  Run(20);
  EXPECT_GE(Diagnoses(31, 23), 1);
  // Jobs that need no enable run: clearing the reference point.
  stApi.ulStatusInt |= STATUS_INT_REFERENCE;
  EXPECT_EQ(Request(Cmd(CMD_CLR_REFPOINT)).code, 0);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_CMD_SERVER, 0u);
}

TEST_F(CmdServer, TorqueAndSpeedSetpointsOnlyAfterTheModeChange) {
  Up();
  struct Row {
    std::int16_t job;
    UNS16 mode;
  };
  for (const Row r : {Row{CMD_SPEED_CONTROL, 9}, Row{CMD_TORQUE_CONTROL, 7}}) {
    SCOPED_TRACE(r.job);
    stApi.stSollIst.slNsetInt = 0;
    stApi.stSollIst.swTorqueInt = 0;
    sysCmd->handler = [this](const std::vector<std::uint8_t>& q) {
      if (static_cast<std::int16_t>(Get16(q, 24)) == 3) {
        calls.push_back({3, Get16(q, 28), 0, 0, board->Now()});
        return db_test::TestReply{db_test::kHold};
      }
      return SysCmd(q);
    };
    auto m = Cmd(r.job, 12);
    Put32(m, 28, r.job == CMD_SPEED_CONTROL ? 123456u : 321u);
    Send(m);
    Run(10);
    EXPECT_EQ(stApi.stSollIst.slNsetInt, 0);
    EXPECT_EQ(stApi.stSollIst.swTorqueInt, 0);
    EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_CMD_SERVER, STATUS_INT_CMD_SERVER);
    client->Call([&] { sysCmd->Release(0); });
    ASSERT_TRUE(WaitAnswers(answers.size() + 1));
    EXPECT_EQ(Code(answers.back()), 0);
    EXPECT_EQ(Calls(3).back().nr, r.mode);
    if (r.job == CMD_SPEED_CONTROL)
      EXPECT_EQ(stApi.stSollIst.slNsetInt, 123456);
    else
      EXPECT_EQ(stApi.stSollIst.swTorqueInt, 321);
    EXPECT_EQ(stCmdServer.stCmdJob.swActJob, r.job);
  }
}

TEST_F(CmdServer, OperationModeTakesTheSyncValueAndWaitsForTheHandOver) {
  Up();
  syncRealOffset = 77;
  const SGN32 x = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.slXact;
  auto m = Cmd(CMD_CHANGE_OPERATION_MODE, 16);
  Put16(m, 28, 4);
  Put16(m, 30, 0x30);
  const sim::DbAnswer a = Request(m);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.len, 12u);
  EXPECT_EQ(static_cast<SGN32>(Get32(a.message, 28)), x + 77);
  EXPECT_EQ(stApi.stSollIst.slXset, x + 77);
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(stCmdServer.stCmdJob.swActJob, CMD_CHANGE_OPERATION_MODE);
  // The state word was asked until the hand-over bit was set.
  EXPECT_GE(Calls(11).size(), 2u);
}

TEST_F(CmdServer, AbsoluteAndRelativeMovesWithTheJerkGeneratorEndOnTheTarget) {
  Up();
  std::vector<SGN32> xs;
  onCtl = [&](ST_SPI_RT_STAT&) { xs.push_back(SpiRtCtrl().slXset); };
  const SGN32 x0 = Xset();
  sim::DbAnswer a = Request(Pos(CMD_POSITION_ABSOLUT, x0 + 40000));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(Xset(), x0 + 40000);
  EXPECT_EQ(mode, CMD_BA_IPO_POSITION);
  EXPECT_NE(stApi.uwMaskRealTimeBits & 0x40, 0);
  EXPECT_EQ(stCmdServer.stCmdJob.swActJob, CMD_POSITION_ABSOLUT);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_CMD_SERVER, 0u);
  // 1000 rev/min with 65536 increments: at most 1092 increments per millisecond.
  const double vmax = 1000.0 / 60000.0 * 65536.0;
  for (std::size_t i = 4; i < xs.size(); ++i) EXPECT_LE(std::abs(xs[i] - xs[i - 4]), vmax * 1.01 + 2) << i;
  // The setpoint valid bit was cleared before the mode change and set once the generator ran.
  ASSERT_FALSE(Calls(10).empty());
  ASSERT_FALSE(Calls(9).empty());
  EXPECT_LE(Calls(10).front().at, Calls(3).back().at);
  EXPECT_GT(Calls(9).back().at, Calls(3).back().at);
  a = Request(Pos(CMD_POSITION_RELATIV, -15000));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(Xset(), x0 + 25000);
  EXPECT_EQ(stCmdServer.stCmdJob.swActJob, CMD_POSITION_RELATIV);
}

TEST_F(CmdServer, TheRampInPositionModeAtTheTargetAnswersAtOnce) {
  Up();
  stCmdServer.stCmdJob.uwIpoVariant = stCmdServer.stCmdJob.uwActIpoVariant = EN_IPO_VARIANT_1MS_A;
  const SGN32 x0 = Xset();
  ASSERT_EQ(Request(Pos(CMD_POSITION_ABSOLUT, x0 + 20000, 500 * 10000, 100000, 0)).code, 0);
  EXPECT_EQ(Xset(), x0 + 20000);
  EXPECT_EQ(stIpo.uwVariant, EN_IPO_VARIANT_1MS_A);
  const std::size_t before = stIpo.stCounters.ulJobs;
  ASSERT_EQ(Request(Pos(CMD_POSITION_ABSOLUT, x0 + 20000, 500 * 10000, 100000, 0)).code, 0);
  EXPECT_EQ(stIpo.stCounters.ulJobs, before);  // the interpolator was not asked
  // The fast path: already in mode 8 with the ramp, the next target goes straight to the generator.
  const std::size_t modes = Calls(3).size();
  ASSERT_EQ(Request(Pos(CMD_POSITION_ABSOLUT, x0 - 5000, 500 * 10000, 100000, 0)).code, 0);
  EXPECT_EQ(Xset(), x0 - 5000);
  EXPECT_EQ(Calls(3).size(), modes);
}

TEST_F(CmdServer, ANewTargetMidMoveAndAnAbortGetOneAnswer) {
  Up();
  const SGN32 x0 = Xset();
  Send(Pos(CMD_POSITION_ABSOLUT, x0 + 200000, 500 * 10000));
  Run(150);
  // A new target from the same requester: no answer of its own, the move goes there.
  Send(Pos(CMD_POSITION_ABSOLUT, x0 + 60000, 500 * 10000));
  ASSERT_TRUE(WaitAnswers(1, 4000));
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(Code(answers[0]), 0);
  EXPECT_EQ(Xset(), x0 + 60000);
  // An abort of a running move: quick stop, mode 11, one answer (to the abort).
  Send(Pos(CMD_POSITION_ABSOLUT, x0 - 300000, 500 * 10000));
  Run(100);
  auto abort = Cmd(CMD_ABORT);
  Put16(abort, 12, 7);
  Send(abort);
  ASSERT_TRUE(WaitAnswers(2));
  Run(50);
  EXPECT_EQ(Answers().size(), 2u);
  EXPECT_EQ(Get16(answers[1], 12), 7);  // the abort's message number
  EXPECT_EQ(Code(answers[1]), 0);
  EXPECT_EQ(mode, CMD_BA_ABORT);
  EXPECT_EQ(stCmdServer.stCmdJob.swActJob, CMD_ABORT);
  EXPECT_GT(Xset(), x0 - 300000);
  EXPECT_EQ(stCmdServer.stCounters.ulAborted, 1u);
}

// Losing the enable while a move runs: one report, one abort, answer 0 (each branch acts once).
TEST_F(CmdServer, TheEnableLostMidMoveAbortsOnce) {
  Up();
  const SGN32 x0 = Xset();
  Send(Pos(CMD_POSITION_ABSOLUT, x0 + 200000, 500 * 10000));
  Run(100);
  Enable(false);
  ASSERT_TRUE(WaitAnswers(1));
  Run(100);
  EXPECT_EQ(Code(answers[0]), 0);
  EXPECT_EQ(Count(3, CMD_BA_ABORT), 1);
  EXPECT_EQ(stCmdServer.stCounters.ulAborted, 1u);
  EXPECT_EQ(Diagnoses(31, 23), 1);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_CMD_SERVER, 0u);
}

// A request of another client, or an unknown follow-up of the requester, while a job runs:
// it comes back busy (its sender no longer waits for ever); the running job ends with -4.
TEST_F(CmdServer, AnotherRequestDuringAJobComesBackBusy) {
  Up();
  sim::SysfwClient other(*board, 21);
  for (const bool fromOther : {true, false}) {
    SCOPED_TRACE(fromOther);
    answers.clear();
    const SGN32 x0 = Xset();
    Send(Pos(CMD_POSITION_ABSOLUT, x0 + 100000, 500 * 10000));
    Run(80);
    sim::DbAnswer busy;
    if (fromOther) {
      busy = other.Request("CommandServer", Cmd(CMD_CLR_REFPOINT), 100);
    } else {
      Send(Cmd(CMD_CLR_REFPOINT));
    }
    ASSERT_TRUE(WaitAnswers(fromOther ? 1 : 2));
    Run(10);
    if (fromOther) {
      ASSERT_TRUE(busy.answered);
      EXPECT_EQ(busy.code, -1);
      ASSERT_EQ(Answers().size(), 1u);
      EXPECT_EQ(Code(answers[0]), -4);
    } else {
      ASSERT_EQ(Answers().size(), 2u);
      EXPECT_EQ(Get16(answers[0], 24), CMD_CLR_REFPOINT);
      EXPECT_EQ(Code(answers[0]), -1);
      EXPECT_EQ(Code(answers[1]), -4);
    }
    // The move goes on to its target.
    Run(1500);
    Drain();
  }
}

// The database's system update while a move runs: answered 0 at once (the database waits for it),
// the move goes on to its end, the interpolator variant is taken when the job has ended.
TEST_F(CmdServer, ASystemUpdateDuringAMoveIsAnsweredAndTheVariantTakenAfterIt) {
  Up();
  const SGN32 x0 = Xset();
  ASSERT_EQ(client->Write(IdP(402), 2, 2).code, 0);
  Send(Pos(CMD_POSITION_ABSOLUT, x0 + 100000, 500 * 10000));
  Run(80);
  ASSERT_EQ(stApi.ulStatusInt & STATUS_INT_CMD_SERVER, STATUS_INT_CMD_SERVER);
  const sim::DbAnswer u = client->Job(DTH_SYSTEM_UPDATE);
  ASSERT_TRUE(u.answered);
  EXPECT_EQ(u.code, 0);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_CMD_SERVER, STATUS_INT_CMD_SERVER);  // still moving
  EXPECT_EQ(stCmdServer.stCmdJob.uwIpoVariant, EN_IPO_VARIANT_1MS_J);
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(Code(answers[0]), 0);
  EXPECT_EQ(Xset(), x0 + 100000);
  EXPECT_EQ(stCmdServer.stCmdJob.uwIpoVariant, EN_IPO_VARIANT_1MS_A);
}

TEST_F(CmdServer, FixedStopEndsInTheFifthCycleAboveTheThresholdAndRestoresBoth) {
  Up();
  stCmdServer.stCmdJob.uwTorqueLimit = 900;
  stCmdServer.stCmdJob.slExcControl = 5000;
  auto m = Cmd(CMD_FIXPOINT, 16);
  Put16(m, 28, 250);
  Send(m);
  ASSERT_TRUE(board->RunUntil([&] { return Calls(5).size() >= 2; }, sim::Ms(100), sim::Ms(1)));
  Run(5);
  const UNS16& count = stCmdServer.stCmdJob.uwZaehler;
  // Four cycles above the threshold, then a clear one: the count starts again.
  rtBits = 0x8;
  ASSERT_TRUE(board->RunUntil([&] { return count == 4; }, sim::Ms(100), sim::Us(250)));
  rtBits = 0;
  ASSERT_TRUE(board->RunUntil([&] { return count == 0; }, sim::Ms(100), sim::Us(250)));
  EXPECT_TRUE(Answers().empty());
  EXPECT_EQ(Calls(5).size(), 2u);
  rtBits = 0x8;
  ASSERT_TRUE(WaitAnswers(1));
  rtBits = 0;
  EXPECT_EQ(Code(answers[0]), 0);
  const auto w = Calls(5);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].nr, 159);
  EXPECT_EQ(w[0].value, 0x7FFFFFFF);
  EXPECT_EQ(w[1].nr, 126);
  EXPECT_EQ(w[1].value, 250);
  EXPECT_EQ(w[2].nr, 126);
  EXPECT_EQ(w[2].value, 900);
  EXPECT_EQ(w[3].nr, 159);
  EXPECT_EQ(w[3].value, 5000);
  for (const auto& c : w) EXPECT_EQ(c.temp, 1);
}

// Every end of the fixed stop after the opening of S-0-0159 gives both values back.
TEST_F(CmdServer, FixedStopEndsWithAnErrorAfterRestoringBoth) {
  Up();
  stCmdServer.stCmdJob.uwTorqueLimit = 900;
  stCmdServer.stCmdJob.slExcControl = 5000;
  struct Row {
    const char* what;
    int failAt;  // the write that fails (0-based), -1: an unexpected message while waiting
  };
  for (const Row r : {Row{"threshold write refused", 1}, Row{"unexpected message", -1}}) {
    SCOPED_TRACE(r.what);
    calls.clear();
    answers.clear();
    int writes = 0;
    sysCmd->handler = [&](const std::vector<std::uint8_t>& q) {
      if (static_cast<std::int16_t>(Get16(q, 24)) == 5 && writes++ == r.failAt) {
        calls.push_back({5, Get16(q, 28), Get16(q, 30), static_cast<std::int32_t>(Get32(q, 32)), board->Now()});
        return db_test::TestReply{-7};
      }
      return SysCmd(q);
    };
    auto m = Cmd(CMD_FIXPOINT, 16);
    Put16(m, 28, 250);
    Send(m);
    if (r.failAt < 0) {
      ASSERT_TRUE(board->RunUntil([&] { return Calls(5).size() >= 2; }, sim::Ms(100), sim::Ms(1)));
      Run(3);
      // An Ipo status nobody asked for.
      auto st = Msg(IPO_SET_VARIANT, 12, 60);
      Put32(st, 4, 77);
      client->Call([&] {
        UNS08 err = 0;
        void* p = QDX_MemAlloc(60, &err);
        std::memcpy(p, st.data(), 60);
        static_cast<ST_MESSAGE_DEFAULT*>(p)->stKopf.ulClientModul = db_test::BoxOf("CommandServer");
        QDX_PostMessage(db_test::BoxOf("CommandServer"), p);
      });
    }
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(Code(answers[0]), -4);
    const auto w = Calls(5);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2].nr, 126);
    EXPECT_EQ(w[w.size() - 2].value, 900);
    EXPECT_EQ(w.back().nr, 159);
    EXPECT_EQ(w.back().value, 5000);
  }
}

TEST_F(CmdServer, MeasurementRunsUntilItsAbortAndEndsAfterTheStop) {
  db_test::TestModule* mess = nullptr;
  Up([&] { mess = &db_test::ReplaceModule("Measure"); });
  Enable(false);
  Send(Cmd(CMD_MEASUREMENT, 12));
  Run(200);
  EXPECT_TRUE(Answers().empty());
  ASSERT_EQ(mess->requests.size(), 1u);
  EXPECT_EQ(mess->Job(0), 1);
  Enable(true);
  Send(Cmd(CMD_ABORT));
  ASSERT_TRUE(WaitAnswers(1));
  ASSERT_EQ(mess->requests.size(), 2u);
  EXPECT_EQ(mess->Job(1), 2);
  EXPECT_EQ(Code(answers[0]), 0);
}

// A late answer that no step takes (the interrupted job's mode change arriving while the
// abort waits for a status) goes back to the pool.
TEST_F(CmdServer, ALateAnswerDuringTheAbortIsReleased) {
  Up();
  Run(50);
  const SGN16 before = InUse();
  for (int i = 0; i < 3; ++i) {
    answers.clear();
    sysCmd->handler = [this](const std::vector<std::uint8_t>& q) {
      if (static_cast<std::int16_t>(Get16(q, 24)) == 3 && Get16(q, 28) == 9) return db_test::TestReply{db_test::kHold};
      return SysCmd(q);
    };
    auto m = Cmd(CMD_SPEED_CONTROL, 12);
    Put32(m, 28, 1000);
    Send(m);
    Run(10);
    Send(Cmd(CMD_ABORT));
    Run(3);
    client->Call([&] { sysCmd->Release(0); });  // arrives while the abort waits for the interpolator's status
    ASSERT_TRUE(WaitAnswers(1));
    Run(20);
    Drain();
  }
  EXPECT_EQ(InUse(), before);
}

TEST_F(CmdServer, SetAbsolutePositionWithoutAMultiturnEncoderIsRefused) {
  Up();
  Enable(false);
  stApi.ulStatusInt |= STATUS_INT_REFERENCE;
  auto m = Cmd(CMD_SETABSPOS, 12);
  Put32(m, 28, 1000);
  EXPECT_EQ(Request(m).code, CMD_ERR_SETABSPOS);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
}

// The enable coming on aborts job 14 only while job 14 runs, not a later job after it.
TEST_F(CmdServer, TheEnableOnAbortsOnlyARunningAbsolutePositionJob) {
  Up();
  stCmdServer.stCmdJob.swActJob = CMD_SETABSPOS;  // left by an earlier job 14
  auto m = Cmd(CMD_CHANGE_OPERATION_MODE, 16);
  Put16(m, 28, 3);
  EXPECT_EQ(Request(m).code, 0);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(Diagnoses(31, 51), 0);
  EXPECT_EQ(stCmdServer.stCounters.ulAborted, 0u);
}

}  // namespace
}  // namespace motion_test

namespace motion_test {
namespace {

// Homing with the interpolator on a home switch (S-0-0400, written every cycle as the bus's copy
// lists do) and the encoder's index pulse, which the control processor of the test captures at
// the first index after the capture is armed; the sync value's real position then counts from
// the mark.
class CmdHome : public CmdServer {
 protected:
  static constexpr SGN32 kRev = 65536;
  void Plant(SGN32 camLo, SGN32 camHi) {
    onCtl = [this, camLo, camHi](ST_SPI_RT_STAT& st) {
      const SGN32 x = st.slXact;
      stApi.stCam.uwCam = (x >= camLo && x <= camHi) ? 1 : 0;
      const bool armed = (SpiRtCtrl().ulControl & CMD_IWQ_CAL) != 0;
      if (armed && !captured && lastX != x && FloorDiv(lastX, kRev) != FloorDiv(x, kRev)) {
        captured = true;
        mark = (x > lastX ? FloorDiv(x, kRev) : FloorDiv(lastX, kRev)) * kRev;
        syncRealOffset = -mark;
      }
      if (captured && armed) extraState |= Q_IWQ_CAL;
      if (!armed) extraState &= ~Q_IWQ_CAL;
      lastX = x;
    };
  }
  static SGN32 FloorDiv(SGN32 a, SGN32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
  sim::DbAnswer Home(UNS16 p1, UNS16 p2, SGN32 end, SGN32 setPosition, UNS16 clampingTorque = 0) {
    auto m = Cmd(CMD_HOME, 48);
    Put16(m, 28, p1);
    Put16(m, 30, p2);
    Put16(m, 32, clampingTorque);
    Put32(m, 36, static_cast<UNS32>(end));
    Put32(m, 40, 300 * 10000);  // homing speed
    Put32(m, 44, 100 * 10000);  // cam speed
    Put32(m, 52, static_cast<UNS32>(setPosition));
    Put32(m, 56, 200000);
    Put32(m, 60, static_cast<UNS32>(-200000));
    Put32(m, 64, 20);
    return Request(m, 20000);
  }
  bool captured = false;
  SGN32 mark = 0, lastX = 0;
};

TEST_F(CmdHome, OnTheSwitchAndTheIndexFromOffAndOnTheCam) {
  struct Row {
    const char* what;
    UNS16 p1, p2;
    SGN32 camLo, camHi;  // relative to the start
    bool reversed;       // the first move runs against the homing direction
    bool noCam;          // P-0-0158 written again without the cam once it is left
  };
  const Row rows[] = {
      {"S-0-0147, off the cam", 0x0080, 0, 20000, 30000, false, false},
      {"S-0-0147, on the cam: leaves it in the homing direction", 0x0080, 0, -10000, 20000, false, true},
      {"extended, on the cam: away from it, halt, back", 0x8000, 0x0080, -30000, 20000, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    onCtl = nullptr;
    TearDown();
    SetUp();
    captured = false;
    syncRealOffset = 0;
    calls.clear();
    Up();
    const SGN32 x0 = Xset();
    lastX = x0;
    Plant(x0 + r.camLo, x0 + r.camHi);
    std::vector<SGN32> xs;
    auto plant = onCtl;
    onCtl = [&, plant](ST_SPI_RT_STAT& st) {
      plant(st);
      xs.push_back(st.slXact);
    };
    Run(5);
    stApi.ulStatusInt |= STATUS_INT_REFERENCE;
    const sim::DbAnswer a = Home(r.p1, r.p2, 5000, 7000);
    ASSERT_EQ(a.code, 0);
    ASSERT_TRUE(captured);
    // The drive ends at the mark plus the home position of the request's form.
    EXPECT_EQ(Xset(), mark + (r.p1 & 0x8000 ? 5000 : 7000));
    EXPECT_NE(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
    if (r.camLo > 0)
      EXPECT_GT(mark, x0);  // off the cam: the capture is armed at once
    else
      EXPECT_GT(mark, x0 + r.camHi - kRev);
    const SGN32 lowest = *std::min_element(xs.begin(), xs.end());
    if (r.reversed)
      EXPECT_LT(lowest, x0 + r.camLo);
    else
      EXPECT_GE(lowest, x0 - 2);
    // S-0-0052, S-0-0147 and P-0-0158 went to the control processor as temporary values.
    const auto w = Calls(5);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0].nr, 52);
    EXPECT_EQ(w[1].nr, 147);
    EXPECT_EQ(w[2].nr, 32926);
    EXPECT_EQ(w[0].temp, 1);
    ASSERT_EQ(w.size(), r.noCam ? 4u : 3u);
    if (r.noCam) {
      EXPECT_EQ(w[3].nr, 32926);
      EXPECT_EQ(w[3].value, w[2].value | 0x0800);
      EXPECT_EQ(w[3].temp, 1);
    }
    EXPECT_EQ(stCmdServer.stCmdJob.uwActIpoVariant, stCmdServer.stCmdJob.uwIpoVariant);
    onCtl = nullptr;
  }
}

}  // namespace
}  // namespace motion_test

namespace motion_test {
namespace {

// Homing against a fixed stop that fails after the clamping torque was written: S-0-0126 gets its
// stored value back before the job ends with the error.
TEST_F(CmdServer, FixedStopHomingThatFailsRestoresTheTorqueThreshold) {
  Up();
  stCmdServer.stCmdJob.uwTorqueLimit = 900;
  failJob[3] = -7;  // the speed mode is refused
  auto m = Cmd(CMD_HOME, 48);
  Put16(m, 28, 0x0400);  // S-0-0147 form: against a fixed stop
  Put16(m, 32, 250);     // clamping torque
  Put32(m, 40, 100 * 10000);
  const sim::DbAnswer a = Request(m);
  EXPECT_EQ(a.code, -4);
  const auto w = Calls(5);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].nr, 52);
  EXPECT_EQ(w[1].nr, 147);
  EXPECT_EQ(w[2].nr, 32926);
  EXPECT_EQ(w[3].nr, 126);
  EXPECT_EQ(w[3].value, 250);
  EXPECT_EQ(w[4].nr, 126);
  EXPECT_EQ(w[4].value, 900);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
}

}  // namespace
}  // namespace motion_test

namespace motion_test {
namespace {

using namespace sysfw::cmd;

// Homing against a fixed stop: the approach in speed control ends in the fifth consecutive
// cycle above the torque threshold; at standstill the threshold gets its stored value back,
// and the drive leaves the stop in position control to the next index and to the home
// position behind it.
TEST_F(CmdHome, AgainstAFixedStopToTheIndexAndTheHomePosition) {
  Up();
  stCmdServer.stCmdJob.uwTorqueLimit = 900;
  const SGN32 x0 = Xset();
  lastX = x0;
  Plant(x0 + 10000000, x0 + 10000001);  // no cam on the way
  auto plant = onCtl;
  SGN32 pushSpeed = 0;
  sim::Time atStop = 0, stopped = 0;
  int pushing = 0;
  onCtl = [&, plant](ST_SPI_RT_STAT& st) {
    plant(st);
    const SGN32 n = stApi.stSollIst.slNsetInt;
    UNS16 bits = 0;
    if (mode == CMD_BA_SPEED && n != 0) {
      pushSpeed = n;
      // The shaft meets the stop after 5 ms of the approach: the torque rises above the threshold.
      if (++pushing >= 20) {
        bits = RT_BIT_TORQUE_THRESHOLD;
        if (atStop == 0) atStop = board->Now();
      }
    } else if (mode == CMD_BA_SPEED && pushing > 0) {
      bits = RT_BIT_STANDSTILL;
      if (stopped == 0) stopped = board->Now();
    }
    rtBits = bits;
    st.uwRealTimeBits = static_cast<UNS16>((st.uwRealTimeBits & ~(RT_BIT_TORQUE_THRESHOLD | RT_BIT_STANDSTILL)) | bits);
  };
  stApi.ulStatusInt |= STATUS_INT_REFERENCE;
  calls.clear();
  // S-0-0147 form: against a fixed stop (0x400), then to the home position (0x80).
  const sim::DbAnswer a = Home(0x0480, 0, 5000, 3000, 250);
  ASSERT_TRUE(a.answered);
  ASSERT_EQ(a.code, 0);
  // Bit 0x1 of the working word is the inverse of P1's: the approach runs at +speed.
  EXPECT_EQ(pushSpeed, 300 * 10000);
  ASSERT_NE(atStop, 0);
  ASSERT_NE(stopped, 0);
  EXPECT_GE(stopped - atStop, sim::Ms(4));
  EXPECT_LT(stopped - atStop, sim::Ms(6));
  ASSERT_TRUE(captured);
  // Away from the stop, in the negative direction: the first index at or below it.
  EXPECT_LE(mark, x0);
  EXPECT_GT(mark, x0 - kRev);
  EXPECT_EQ(Xset(), mark + 3000);
  EXPECT_NE(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
  Run(3);  // the control bits taken back reach the copy
  EXPECT_EQ(SpiRtCtrl().ulControl & CMD_IWQ_CAL, 0u);
  const auto w = Calls(5);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].nr, 52);
  EXPECT_EQ(w[0].value, 3000);
  EXPECT_EQ(w[1].nr, 147);
  EXPECT_EQ(w[2].nr, 32926);
  EXPECT_EQ(w[3].nr, 126);
  EXPECT_EQ(w[3].value, 250);
  EXPECT_EQ(w[4].nr, 126);
  EXPECT_EQ(w[4].value, 900);
  const auto modes = Calls(3);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].nr, CMD_BA_SPEED);
  EXPECT_EQ(modes[1].nr, CMD_BA_IPO_POSITION);
  EXPECT_EQ(stApi.stSollIst.slNsetInt, 0);
  onCtl = nullptr;
}

// The control processor homes alone (extended form with P2 bit 0x100) or takes the multiturn
// encoder's reference (bit 0x40): the server asks with the control bit, waits for the state
// bit, takes it back and reports the reference point, with no mode change and no move.
TEST_F(CmdServer, TheControlProcessorHomesAloneOrWithTheMultiturnEncoder) {
  struct Row {
    const char* what;
    UNS16 p1, p2;
    UNS16 encoder;  // P-0-0185
    UNS16 absType;  // the encoder memory's absolute type
    bool enable;    // the controller enable during the job
    UNS32 bit;      // control and state bit
  };
  const Row rows[] = {
      {"extended form, homed by the control processor", 0x8000, 0x0100, 0x0013, 0, true, CMD_IWQ_CAL},
      {"an encoder that needs no move, without the cam: no enable needed", 0x8000, 0x0900, 0x0008, 0, false,
       CMD_IWQ_CAL},
      {"multiturn absolute encoder", 0x0080, 0, 0x0002, 2, true, CMD_IWQ_CAL_MULTI},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    onCtl = nullptr;
    TearDown();
    SetUp();
    answers.clear();
    Up();
    stApi.uwAbsEncoderTyp = r.absType;
    ASSERT_EQ(client->Write(IdP(185), r.encoder, 2).code, 0);
    ASSERT_EQ(client->Job(DTH_SYSTEM_UPDATE).code, 0);  // the encoder type reaches the server
    Run(5);
    ASSERT_EQ(stCmdServer.stCmdJob.boMultiTurn, r.absType == 2 ? 1 : 0);
    Enable(r.enable);
    calls.clear();
    int asked = 0;
    onCtl = [&](ST_SPI_RT_STAT&) {
      if (SpiRtCtrl().ulControl & r.bit) {
        if (++asked == 12) extraState |= r.bit;
      } else {
        extraState &= ~r.bit;
      }
    };
    stApi.ulStatusInt &= ~STATUS_INT_REFERENCE;
    auto m = Cmd(CMD_HOME, 48);
    Put16(m, 28, r.p1);
    Put16(m, 30, r.p2);
    const sim::DbAnswer a = Request(m);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, 0);
    EXPECT_GE(asked, 12);
    EXPECT_NE(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
    Run(3);  // the control bit taken back reaches the copy
    EXPECT_EQ(SpiRtCtrl().ulControl & r.bit, 0u);
    EXPECT_TRUE(Calls(3).empty());
    EXPECT_EQ(Diagnoses(31, 23), 0);
    for (const SysCmdCall& c : Calls(10)) EXPECT_EQ(static_cast<UNS32>(c.nr) & CMD_SWG, 0u);
    const auto w = Calls(5);
    if (r.bit == CMD_IWQ_CAL_MULTI) {
      EXPECT_TRUE(w.empty());
    } else {
      ASSERT_EQ(w.size(), 3u);
      EXPECT_EQ(w[0].nr, 52);
      EXPECT_EQ(w[0].value, 0);
      EXPECT_EQ(w[1].nr, 147);
      EXPECT_EQ(w[1].value, 0x8000);
      EXPECT_EQ(w[2].nr, 32926);
      EXPECT_EQ(w[2].value, r.p2 & 0x7D00);
    }
    onCtl = nullptr;
  }
}

// Job 14 with a multiturn encoder: the service command, the displacement cleared, the system
// start, the displacement that makes the actual position read the requested one, the system
// start again and the control processor's acknowledgement. The DataBase's part is played by a
// module of the test that answers the reads as the service steps run (7 while running, 3 done).
TEST_F(CmdServer, SetAbsolutePositionRunsTheServiceStepsAndTheControlProcessorsReference) {
  struct Row {
    const char* what;
    std::vector<UNS16> service, booting;  // what the reads of P-0-0075 and P-0-0962 give in turn
    SGN16 code;
  };
  const Row rows[] = {
      {"both steps report 3, the system start after two reads of 7", {7, 3}, {7, 7, 3}, 0},
      {"the service command reports an error", {5}, {3}, CMD_ERR_SETABSPOS},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    onCtl = nullptr;
    TearDown();
    SetUp();
    calls.clear();
    db_test::TestModule* db = nullptr;
    Up([&] { db = &db_test::ReplaceModule("Measure"); });
    stApi.uwAbsEncoderTyp = 2;
    ASSERT_EQ(client->Write(IdP(185), 0x0002, 2).code, 0);
    ASSERT_EQ(client->Job(DTH_SYSTEM_UPDATE).code, 0);
    Run(5);
    ASSERT_EQ(stCmdServer.stCmdJob.boMultiTurn, 1);
    stCmdServer.pstDbEntry = QDX_GetModulDirEntry(&stModulDirectory, "Measure");
    std::map<UNS32, std::vector<UNS16>> reads{{CMD_PAR_SERVICE, r.service}, {CMD_PAR_BOOTING, r.booting}};
    std::map<UNS32, int> readCount;
    std::vector<std::pair<UNS32, SGN32>> writes;
    db->handler = [&](const std::vector<std::uint8_t>& q) {
      db_test::TestReply a;
      const UNS32 id = Get32(q, 32);
      if (static_cast<std::int16_t>(Get16(q, 24)) == DTH_WRITE_ELEMENT) {
        writes.emplace_back(id, static_cast<SGN32>(Get32(q, 40)));
        a.payload.assign(16, 0);
      } else {
        const std::vector<UNS16>& v = reads[id];
        const int k = readCount[id]++;
        a.payload.assign(20, 0);
        Put32(a.payload, 4, id);
        Put16(a.payload, 16, v[std::min<std::size_t>(k, v.size() - 1)]);
      }
      return a;
    };
    Enable(false);
    int asked = 0;
    onCtl = [&](ST_SPI_RT_STAT&) {
      if (SpiRtCtrl().ulControl & CMD_IWQ_CAL_MULTI) {
        if (++asked == 8) extraState |= Q_IWQ_CAL_MULTI;
      } else {
        extraState &= ~Q_IWQ_CAL_MULTI;
      }
    };
    const SGN32 xact = stApi.stSollIst.slXact;
    auto m = Cmd(CMD_SETABSPOS, 12);
    Put32(m, 28, static_cast<UNS32>(xact - 123456));
    const sim::DbAnswer a = Request(m);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, r.code);
    if (r.code == 0) {
      const std::vector<std::pair<UNS32, SGN32>> expected{{CMD_PAR_SERVICE, 16},
                                                          {CMD_PAR_DISPLACEMENT, 0},
                                                          {CMD_PAR_BOOTING, 1},
                                                          {CMD_PAR_DISPLACEMENT, 123456},
                                                          {CMD_PAR_BOOTING, 1}};
      EXPECT_EQ(writes, expected);
      EXPECT_EQ(readCount[CMD_PAR_SERVICE], 2);
      EXPECT_EQ(readCount[CMD_PAR_BOOTING], 4);  // 7, 7, 3 after the first start, 3 after the second
      EXPECT_GE(asked, 8);
      EXPECT_NE(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
    } else {
      EXPECT_EQ(writes.size(), 1u);
      EXPECT_EQ(asked, 0);
      EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_REFERENCE, 0u);
    }
    Run(3);
    EXPECT_EQ(SpiRtCtrl().ulControl & CMD_IWQ_CAL_MULTI, 0u);
    EXPECT_EQ(Diagnoses(31, 51), 0);
    onCtl = nullptr;
  }
}

}  // namespace
}  // namespace motion_test
