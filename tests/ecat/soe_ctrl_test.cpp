// The SoE control module on an SoE board in Op: the master's control word
// S-0-0134 in the output data turned into jobs of the partners (test
// modules answering as the partners do: at once, busy, refused), the drive
// status word S-0-0135 in the input data, and the bindings of the signal
// status word and the real-time bits.
#include <gtest/gtest.h>

#include <vector>

#include "Data/ModulData.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeDiagM.h"
#include "Global/Kommunikation/Profile/ScProfile.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "tests/db/test_modules.h"
#include "tests/ecat/soe_client.h"

namespace {

using sysfw::stSoeCtrlM;

// A request as a partner took it: when, from which partner, which job, and
// the first payload word.
struct Seen {
  sim::Time at;
  char who;  // 'r' InverterOnGraph, 'd' DC_BusGraph, 'p' ScProfile
  int job;
  int word;
};

// A board with the control processor, so that the start-up and the
// PreOp to SafeOp job's error reset run as in the field. The partners are
// test modules in the place of modules that play no part in the jobs
// tested here; the control module is pointed at them once its Init has
// bound the real modules' status bits.
struct CtrlBench : SoeBench {
  // realProfile: the firmware's ScProfile stays the control module's partner.
  explicit CtrlBench(sim::BoardConfig cfg = {}, bool realProfile = false) : SoeBench(cfg), m_realProfile(realProfile) {
    rf = &db_test::ReplaceModule("TestGen");
    dc = &db_test::ReplaceModule("Oszilloskop");
    scp = &db_test::ReplaceModule("BlockTransfer");
    for (auto [m, who] : {std::pair{rf, 'r'}, std::pair{dc, 'd'}, std::pair{scp, 'p'}}) {
      m->handler = [this, who = who](const std::vector<std::uint8_t>& req) {
        const int job = std::int16_t(db_test::Get16(req, 24));
        // Only the control module's requests play the partner's part.
        if (db_test::Get32(req, 8) != db_test::BoxOf("SoE_CtrlM")) return db_test::TestReply{0, {}, 60};
        seen.push_back({board->Now(), who, job, db_test::Get16(req, 28)});
        int code = 0;
        auto& script = who == 'r' ? rfAnswers : who == 'd' ? dcAnswers : scpAnswers;
        if (!script.empty()) {
          code = script.front();
          script.erase(script.begin());
        }
        return db_test::TestReply{code, {}, 60};
      };
    }
  }
  ~CtrlBench() { db_test::ClearTestModules(); }
  bool Start() {
    if (!Boot() || !ToOp() || !WaitUntil([] { return stSoeCtrlM.stModul.boModulInit != 0; }, sim::Seconds(5)))
      return false;
    stSoeCtrlM.pstInvGrEntry = Entry("TestGen");
    stSoeCtrlM.pstDcBusEntry = Entry("Oszilloskop");
    if (!m_realProfile) stSoeCtrlM.pstScProfileEntry = Entry("BlockTransfer");
    // The unconfigured drive's start-up errors lock drive ON out (S-0-0135
    // bit 13); the bus words are cleared as an error reset clears them.
    sysfw::SoE_DiagReset();
    return true;
  }
  static sysfw::ST_MODUL_DIRECTORY_ENTRY* Entry(const char* name) {
    return sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, name);
  }
  // The cycle with the control word for a span; S-0-0135 of the last input.
  std::uint16_t Run(std::uint16_t cw, sim::Time span) {
    CycleFor(span, [cw](int) { return std::vector<std::uint8_t>{std::uint8_t(cw), std::uint8_t(cw >> 8)}; });
    return StatusWord();
  }
  std::uint16_t StatusWord() const {
    return master->inputs.size() >= 2 ? std::uint16_t(master->inputs[0] | master->inputs[1] << 8) : 0xFFFF;
  }
  // A system update; the master's cycle pauses meanwhile, so back to Op
  // where that cost it.
  int UpdateInOp() {
    const int code = SystemUpdate();
    if (master->AlStatus() != 8) {
      if (Acknowledge() != 4) return -100;
      master->Wr16(0x0120, 8);
      if (CycleUntil(8, sim::Seconds(2)) != 8) return -101;
    }
    return code;
  }
  std::vector<std::pair<char, int>> Jobs() const {
    std::vector<std::pair<char, int>> v;
    for (const Seen& s : seen) v.emplace_back(s.who, s.job);
    return v;
  }
  db_test::TestModule *rf = nullptr, *dc = nullptr, *scp = nullptr;
  std::vector<int> rfAnswers, dcAnswers, scpAnswers;  // codes of the next answers (then 0)
  std::vector<Seen> seen;
  bool m_realProfile = false;
};

using Jobs = std::vector<std::pair<char, int>>;

// 0xE000 at once: the halt first, then bit 14, then bit 15, each when the
// job before it has ended; the DC link never gets ready, so bit 14's job
// tests it 40 times (about 2 s) before bit 15's starts.
TEST(SoeControl, AllThreeBitsAtOnceRunOneJobAfterTheOther) {
  CtrlBench b;
  ASSERT_TRUE(b.Start());
  b.Run(0xE000, sim::Ms(3500));
  ASSERT_EQ(b.Jobs(), (Jobs{{'p', 2}, {'d', 1}, {'r', 1}, {'p', 3}}));
  EXPECT_GE(b.seen[1].at - b.seen[0].at, sim::Ms(5));
  EXPECT_GE(b.seen[2].at - b.seen[1].at, 39 * sim::Ms(50));
  EXPECT_LT(b.seen[2].at - b.seen[1].at, 40 * sim::Ms(60));
  EXPECT_EQ(stSoeCtrlM.uwUeState, 4);
  EXPECT_EQ(stSoeCtrlM.uwRfState, 5);
  // Everything off again: the halt, then the DC link, then drive ON.
  b.seen.clear();
  b.Run(0x0000, sim::Ms(200));
  EXPECT_EQ(b.Jobs(), (Jobs{{'p', 1}, {'d', 2}, {'r', 2}}));
  EXPECT_EQ(stSoeCtrlM.uwUeState, 1);
  EXPECT_EQ(stSoeCtrlM.uwRfState, 1);
}

// Drive ON and the operation mode: busy answers repeat the request, a
// refusal ends the job with -4; S-0-0135 bits 8-10 show the mode ScProfile
// confirmed.
TEST(SoeControl, DriveOnAndTheOperationModeByTheirAnswers) {
  struct Case {
    const char* what;
    std::uint16_t cw;
    std::vector<int> rf, scp;
    Jobs jobs;
    int mode;  // in S-0-0135, -1 unchanged
    int result;
  } const cases[] = {
      {"drive ON at once", 0x8000, {}, {}, {{'r', 1}, {'p', 3}}, 0, 0},
      {"InverterOn busy twice", 0x8000, {-1, -1}, {}, {{'r', 1}, {'r', 1}, {'r', 1}, {'p', 3}}, 0, 0},
      {"InverterOn refused", 0x8000, {-4}, {}, {{'r', 1}}, -1, -4},
      // The mode bits changed too: a mode not in force is asked for before
      // InverterOn (busy repeats it, a refusal does not stop drive ON), again
      // with the drive on, and the mode job follows drive ON's.
      {"drive ON with mode 5", 0x8900, {}, {-1}, {{'p', 3}, {'p', 3}, {'r', 1}, {'p', 3}, {'p', 3}}, 5, 0},
      {"the mode refused before drive ON", 0x8300, {}, {-4}, {{'p', 3}, {'r', 1}, {'p', 3}, {'p', 3}}, 3, 0},
      {"the mode refused with the drive on", 0x8300, {}, {0, -4}, {{'p', 3}, {'r', 1}, {'p', 3}, {'p', 3}}, 3, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtrlBench b;
    ASSERT_TRUE(b.Start());
    b.rfAnswers = c.rf;
    b.scpAnswers = c.scp;
    const std::uint16_t before = b.StatusWord();
    const std::uint16_t sw = b.Run(c.cw, sim::Ms(200));
    EXPECT_EQ(b.Jobs(), c.jobs);
    EXPECT_EQ(stSoeCtrlM.aswJobResult[sysfw::SOE_CTRL_RF], c.result);
    EXPECT_EQ((sw >> 8) & 7, c.mode < 0 ? (before >> 8) & 7 : c.mode);
    if (c.mode >= 0) { EXPECT_EQ(b.seen.back().word, c.mode); }
  }
}

// The mode bits alone, with the drive off: bits 8, 9 and 11 select the
// mode, ScProfile's confirmation shows it.
TEST(SoeControl, ModeBitsSelectTheOperationMode) {
  CtrlBench b;
  ASSERT_TRUE(b.Start());
  const std::pair<std::uint16_t, int> rows[] = {{0x0100, 1}, {0x0200, 2}, {0x0300, 3}, {0x0800, 4},
                                                {0x0900, 5}, {0x0A00, 6}, {0x0B00, 7}, {0x0000, 0}};
  for (auto [cw, mode] : rows) {
    SCOPED_TRACE(cw);
    b.seen.clear();
    const std::uint16_t sw = b.Run(cw, sim::Ms(30));
    ASSERT_EQ(b.Jobs(), (Jobs{{'p', 3}}));
    EXPECT_EQ(b.seen[0].word, mode);
    EXPECT_EQ((sw >> 8) & 7, mode);
  }
}

// Without ScProfile the halt and the mode jobs end with -10 and the error
// request (256, 13, 1); S-0-0135 bits 8-10 stay 0.
TEST(SoeControl, WithoutTheProfileHaltAndModeEndWithMinusTen) {
  CtrlBench b;
  ASSERT_TRUE(b.Start());
  stSoeCtrlM.pstScProfileEntry = nullptr;
  const std::uint32_t from = sysfw::stSoeErrCount.ulPosted;
  b.Run(0x2000, sim::Ms(30));
  EXPECT_EQ(stSoeCtrlM.aswJobResult[sysfw::SOE_CTRL_HALT], -10);
  const std::uint16_t sw = b.Run(0x2100, sim::Ms(30));
  EXPECT_EQ(stSoeCtrlM.aswJobResult[sysfw::SOE_CTRL_OPMODE], -10);
  EXPECT_EQ((sw >> 8) & 7, 0);
  EXPECT_EQ(b.ErrorsSince(from), (std::vector<std::array<int, 5>>{{256, 13, 1, 0, 0}, {256, 13, 1, 0, 0}}));
  EXPECT_TRUE(b.seen.empty());
}

// Bit 14 with the DC link never ready: DcOn, then 40 tests 50 ms apart, the
// job ends without an error; S-0-0135 bits 14-15 stay 00 (no system ready
// without the control processor). Bit 14 cleared then switches the DC link off.
TEST(SoeControl, TheDcLinkIsAwaitedFortyTimes) {
  CtrlBench b;
  ASSERT_TRUE(b.Start());
  b.dcAnswers = {-1};
  std::uint16_t sw = b.Run(0x4000, sim::Ms(1500));
  EXPECT_EQ(b.Jobs(), (Jobs{{'d', 1}, {'d', 1}}));
  EXPECT_EQ(sw & 0xC000, 0);
  EXPECT_EQ(stSoeCtrlM.swJob, sysfw::SOE_CTRL_UE);
  EXPECT_GT(stSoeCtrlM.uwDcBusVoltageWaitCnt, 20);
  sw = b.Run(0x4000, sim::Ms(1500));
  EXPECT_EQ(stSoeCtrlM.swJob, 0);
  EXPECT_EQ(stSoeCtrlM.uwDcBusVoltageWaitCnt, 40);
  EXPECT_EQ(stSoeCtrlM.uwUeState, 4);
  EXPECT_EQ(sw & 0xC000, 0);
  b.seen.clear();
  b.Run(0x0000, sim::Ms(50));
  EXPECT_EQ(b.Jobs(), (Jobs{{'d', 2}}));
  EXPECT_EQ(stSoeCtrlM.uwUeState, 1);
}

// S-0-0026 with three IDNs: S-0-0144 shows their bits in bits 0-2 only.
// S-0-0301 binds real-time control bit 1 (S-0-0134 bit 6) to a word, 0
// unbinds it. The words are the diagnosis masks S-0-0097 and S-0-0098,
// set where the diagnosis keeps them (they are write-protected).
TEST(SoeControl, SignalStatusAndRealTimeBitsFollowTheirBindings) {
  std::uint16_t& mask2 = sysfw::stSc.stSoeDthId.uwC2DMask;
  std::uint16_t& mask3 = sysfw::stSc.stSoeDthId.uwC3DMask;
  CtrlBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.SetList(26, {97, 98, 33029}), 0);
  mask2 = 1;
  mask3 = 0;
  ASSERT_EQ(b.UpdateInOp(), 0);
  b.Run(0, sim::Ms(20));
  EXPECT_EQ(stSoeCtrlM.uwSignalNmb, 3);
  EXPECT_EQ(sysfw::stSc.stSoeFormalId.uwSignalStatus, 0x0001);
  mask3 = 0xFFFF;
  b.Run(0, sim::Ms(20));
  EXPECT_EQ(sysfw::stSc.stSoeFormalId.uwSignalStatus, 0x0003);

  // Real-time control bit 1 into bit 0 of S-0-0098.
  mask3 = 0;
  ASSERT_EQ(b.Set(301, 98), 0);
  ASSERT_EQ(b.UpdateInOp(), 0);
  b.Run(0x0040, sim::Ms(20));
  EXPECT_EQ(mask3, 1);
  b.Run(0x0000, sim::Ms(20));
  EXPECT_EQ(mask3, 0);
  // Unbound: bit 6 of the control word has no effect.
  ASSERT_EQ(b.Set(301, 0), 0);
  ASSERT_EQ(b.UpdateInOp(), 0);
  b.Run(0x0040, sim::Ms(20));
  EXPECT_EQ(mask3, 0);
}

// The real ScProfile, its SystemCommand a test module whose state word never
// shows the mode (bit 0x800000): the change ends after 1 s with -4 and the
// error (141, 39, 512, 4), whose class locks drive ON out (S-0-0135 bit 13):
// the control word is served again and the drive is switched off.
TEST(SoeControl, AModeChangeThatNeverCompletesEndsAfterASecond) {
  CtrlBench b({}, true);
  ASSERT_TRUE(b.Start());
  sysfw::stScpf.pstSysEntry = CtrlBench::Entry("BlockTransfer");
  b.Run(0x8000, sim::Ms(900));
  EXPECT_EQ(b.Jobs(), (Jobs{{'r', 1}}));
  EXPECT_EQ(stSoeCtrlM.swJob, sysfw::SOE_CTRL_RF);
  EXPECT_EQ(sysfw::stScpf.swLastModeResult, 0);
  const std::uint16_t sw = b.Run(0x8000, sim::Ms(300));
  EXPECT_EQ(sysfw::stScpf.swLastModeResult, -4);
  EXPECT_EQ(sw & 0x2000, 0x2000);
  EXPECT_EQ(b.Jobs(), (Jobs{{'r', 1}, {'r', 2}}));
  EXPECT_EQ(stSoeCtrlM.uwRfState, 1);
  std::vector<sysfw::ST_ERROR_FIFO> d(40);
  d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
  int reported = 0;
  for (const auto& e : d)
    reported += e.ulModulNr == 141 && e.ulErrorCode == 39 && e.ulErrorClass == 512 && e.ulInfo1 == 4;
  EXPECT_EQ(reported, 1);
}

}  // namespace
