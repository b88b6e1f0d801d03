// The BinaryInput and BinaryOutput modules on the board: the input lines
// driven by the board, the output pins read from the GPIO model, with the
// DataBase, Diagnostic and Service modules of the firmware and test modules
// in the place of the partners the inputs act on (SystemGraph, InverterOnGraph,
// DC_BusGraph, Command, CommandServer, SystemCommand), which publish the
// status bits the modules bind and record the jobs they get.
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "tests/db/test_modules.h"
#include "tests/drivers/drv_board.h"

namespace {

using namespace sysfw;
using Bytes = std::vector<std::uint8_t>;
using db_test::Get16;
using db_test::Get32;

struct BinBoard : drv_test::DrvBoard {
  BinBoard() {
    onPowerOn = [this] { Install(); };
  }
  ~BinBoard() {
    client.reset();
    board.reset();
    db_test::ClearTestModules();
  }
  db_test::TestModule* Partner(const char* name, ST_MODUL_MESSAGE_OUT& out,
                               std::vector<std::pair<UNS32, UNS16*>> codes) {
    db_test::TestModule* t = &db_test::ReplaceModule(name);
    t->handler = [](const Bytes&) { return db_test::TestReply{0, {}, 60}; };
    out.uwCnt = UNS16(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
      out.stModulMessage[0][i] = {codes[i].first, 0x1, 1, 0, codes[i].second};
    if (!codes.empty()) QDX_GetModulDirEntry(&stModulDirectory, name)->pstMessageOut = &out;
    return t;
  }
  void Install() {
    db_test::ClearTestModules();
    Partner("SystemGraph", sgOut, {{33029, &uwSysReady}});
    rgraph = Partner("InverterOnGraph", rgOut, {{33031, &uwDriveOn}, {33032, &uwDriveRequested}});
    dcbus = Partner("DC_BusGraph", dcOut, {{33030, &uwDcReady}});
    command = Partner("Command", noOut, {});
    service = Partner("DataBaseService", noOut, {});
    server = Partner("CommandServer", noOut, {});
    syscmd = Partner("SystemCommand", noOut, {});
  }
  bool Up() {
    if (!Start()) return false;
    return RunUntil([] { return Mod("BinaryInput")->boModulInit && Mod("BinaryOutput")->boModulInit; },
                    sim::Seconds(5));
  }
  static ST_MODUL_DATA* Mod(const char* name) {
    return static_cast<ST_MODUL_DATA*>(QDX_GetModulDirEntry(&stModulDirectory, name)->pvModulData);
  }
  // The filtered input word P-0-1332 where the module publishes it.
  static UNS16 Inputs() {
    auto* out = QDX_GetModulDirEntry(&stModulDirectory, "BinaryInput")->pstParameterOut;
    return *static_cast<UNS16*>(out->stModulPara[0][0].pvAdresse);
  }
  // A write and the system update that hands it to the modules.
  int Write(UNS32 id, UNS16 value, UNS16 set = 0) {
    const int w = client->Write(id, value, 2, set).code;
    if (w != 0) return w;
    return client->Job(DTH_SYSTEM_UPDATE).code;
  }
  // An Update of the glitch-filter list as the database sends it.
  int GlitchList(const std::vector<UNS16>& el) {
    Bytes m = drv_test::Msg(48 + 2 * el.size(), 28 + 2 * UNS32(el.size()), MODUL_UPDATE);
    db_test::Put32(m, 32, IdP(407));
    db_test::Put16(m, 44, UNS16(4 + 2 * el.size()));
    db_test::Put16(m, 46, 20);
    for (std::size_t i = 0; i < el.size(); i++) db_test::Put16(m, 48 + 2 * i, el[i]);
    return client->Request("BinaryInput", m).code;
  }
  // Jobs a partner got since the last call (swJob and the word behind the job words).
  static std::vector<std::pair<int, UNS32>> Jobs(db_test::TestModule* t) {
    std::vector<std::pair<int, UNS32>> v;
    for (const Bytes& r : t->requests)
      if (std::int16_t(Get16(r, 24)) > 0) v.push_back({std::int16_t(Get16(r, 24)), r.size() >= 32 ? Get32(r, 28) : 0});
    t->requests.clear();
    return v;
  }
  bool HasDiagnosis(UNS32 source, UNS32 code) const {
    for (const auto& d : board->Diagnoses())
      if (d.source == source && d.code == code) return true;
    return false;
  }

  db_test::TestModule *rgraph = nullptr, *dcbus = nullptr, *command = nullptr, *server = nullptr, *syscmd = nullptr,
                      *service = nullptr;
  ST_MODUL_MESSAGE_OUT sgOut{}, rgOut{}, dcOut{}, noOut{};
  UNS16 uwSysReady = 1, uwDriveOn = 0, uwDriveRequested = 0, uwDcReady = 1;
};

using JobList = std::vector<std::pair<int, UNS32>>;

// Steps of 1 ms until input 1 is seen in P-0-1332 (at most 20).
int MsUntilSeen(BinBoard& b, bool level) {
  for (int ms = 1; ms <= 20; ++ms) {
    b.RunFor(sim::Ms(1));
    if (bool(b.Inputs() & 1) == level) return ms;
  }
  return -1;
}

TEST(BinaryInput, TheFilterPassesASteadyLevelAfterLimitPlusOneMsAndNeverAShortSpike) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  ASSERT_EQ(b.GlitchList({3, 0, 0}), 0);
  b.board->SetBinaryInput(1, true);
  EXPECT_EQ(MsUntilSeen(b, true), 4);
  b.board->SetBinaryInput(1, false);
  EXPECT_EQ(MsUntilSeen(b, false), 4);
  b.RunFor(sim::Ms(10));
  // A 2 ms spike only moves the counter.
  b.board->SetBinaryInput(1, true);
  b.RunFor(sim::Ms(2));
  b.board->SetBinaryInput(1, false);
  for (int ms = 0; ms < 10; ++ms) {
    b.RunFor(sim::Ms(1));
    EXPECT_EQ(b.Inputs() & 1, 0) << ms;
  }
  // Limit 0: at the next ms; inputs 2 and 3 go to bits 1 and 2.
  ASSERT_EQ(b.GlitchList({0, 0, 0}), 0);
  b.board->SetBinaryInput(1, true);
  EXPECT_EQ(MsUntilSeen(b, true), 1);
  b.board->SetBinaryInput(2, true);
  b.board->SetBinaryInput(3, true);
  b.RunFor(sim::Ms(2));
  EXPECT_EQ(b.Inputs(), 7);
  // More than eight limits: refused, the old ones stay.
  EXPECT_EQ(b.GlitchList({1, 1, 1, 1, 1, 1, 1, 1, 1}), MODUL_AUFTRAG_ERR);
  EXPECT_TRUE(b.HasDiagnosis(13, 79));
  b.board->SetBinaryInput(1, false);
  EXPECT_EQ(MsUntilSeen(b, false), 1);
}

TEST(BinaryInput, ControllerEnableOnTheLevelWithACombinedSourceElseOnTheEdge) {
  for (const UNS16 uwSource : {UNS16(25), UNS16(0)}) {
    SCOPED_TRACE(uwSource);
    BinBoard b;
    ASSERT_TRUE(b.Up());
    // The input is already high when it gets its function.
    b.board->SetBinaryInput(1, true);
    b.RunFor(sim::Ms(20));
    ASSERT_EQ(b.Write(IdP(28), uwSource), 0);
    ASSERT_EQ(b.Write(IdP(210), 32904), 0);
    b.RunFor(sim::Ms(50));
    EXPECT_EQ(BinBoard::Jobs(b.rgraph).size(), uwSource == 25 ? 1u : 0u);
    b.board->SetBinaryInput(1, false);
    b.RunFor(sim::Ms(20));
    JobList off = BinBoard::Jobs(b.rgraph);
    EXPECT_EQ(off.size(), uwSource == 25 ? 1u : 0u);
    if (!off.empty()) { EXPECT_EQ(off[0].first, 2); }
    b.board->SetBinaryInput(1, true);
    b.RunFor(sim::Ms(20));
    b.board->SetBinaryInput(1, false);
    b.RunFor(sim::Ms(20));
    JobList onOff = BinBoard::Jobs(b.rgraph);
    ASSERT_EQ(onOff.size(), 2u);
    EXPECT_EQ(onOff[0].first, 1);
    EXPECT_EQ(onOff[1].first, 2);
  }
}

TEST(BinaryInput, EachFunctionCodeActsOnItsPartner) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  // The brake's service commands 48 and 49 run one after the other.
  b.service->handler = [](const Bytes&) {
    stDth.stDthService.uwStatus = 3;
    return db_test::TestReply{0, {}, 60};
  };
  struct Row {
    const char* what;
    UNS16 code;
    db_test::TestModule* BinBoard::*partner;
    JobList rise, fall;  // jobs at the rising and at the falling edge
  } rows[] = {
      {"DC bus", 32903, &BinBoard::dcbus, {{1, 0}}, {{2, 0}}},
      {"mode 4", 33704, &BinBoard::command, {{2, 4}}, {}},
      {"speed 0", 33709, &BinBoard::command, {{6, 0}}, {}},
      {"speed", 33710, &BinBoard::command, {{5, 0}}, {}},
      {"homing", 33711, &BinBoard::command, {{7, 0}}, {}},
      {"abort", 33708, &BinBoard::command, {{1, 0}}, {}},
      {"brake", 33735, &BinBoard::service, {{1, 48}}, {{1, 49}}},
      {"control bit", 33906, &BinBoard::syscmd, {{9, 0x8000}}, {{10, 0x8000}}},
      {"setpoint stop +", 33909, &BinBoard::syscmd, {{9, 0x10000}}, {{10, 0x10000}}},
      {"setpoint stop -", 33910, &BinBoard::syscmd, {{9, 0x20000}}, {{10, 0x20000}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(b.Write(IdP(211), r.code), 0);
    b.RunFor(sim::Ms(20));
    BinBoard::Jobs(b.*r.partner);  // a control bit acts on the low level at once
    b.board->SetBinaryInput(2, true);
    b.RunFor(sim::Ms(20));
    JobList rise = BinBoard::Jobs(b.*r.partner);
    if (r.code >= 33700 && r.code < 33900) {
      ASSERT_EQ(rise.size(), 1u);
      EXPECT_EQ(rise[0].first, r.rise[0].first);
    } else {
      EXPECT_EQ(rise, r.rise);
    }
    b.board->SetBinaryInput(2, false);
    b.RunFor(sim::Ms(20));
    EXPECT_EQ(BinBoard::Jobs(b.*r.partner), r.fall);
  }
  ASSERT_EQ(b.Write(IdP(211), 0), 0);
  EXPECT_EQ(stApi.stIo.uwSetpointStopNeg & 2, 0);
}

TEST(BinaryInput, LimitSwitchesTakeEffectAtTheFirstMsAndAreWithdrawnWithTheirCode) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  b.board->SetBinaryInput(3, true);
  b.RunFor(sim::Ms(10));
  ASSERT_EQ(b.Write(IdP(212), 33941), 0);
  b.RunFor(sim::Ms(3));
  EXPECT_TRUE(stApi.ulStatusInt & 0x20000);
  EXPECT_EQ(stApi.stIo.uwLimitSwitchNeg, 4);
  EXPECT_EQ(stApi.stCam.stCamTyp[2].ubCamBitMask, 4);
  EXPECT_NE(stApi.stCam.stCamTyp[2].pubCamSrc, nullptr);
  b.board->SetBinaryInput(3, false);
  b.RunFor(sim::Ms(3));
  EXPECT_FALSE(stApi.ulStatusInt & 0x20000);
  ASSERT_EQ(b.Write(IdP(212), 0), 0);
  EXPECT_EQ(stApi.stIo.uwLimitSwitchNeg, 0);
  EXPECT_EQ(stApi.stIo.uwEaInMask & 4, 0);
  EXPECT_EQ(stApi.stCam.stCamTyp[2].ubCamBitMask, 0);
  EXPECT_EQ(stApi.stCam.stCamTyp[2].pubCamSrc, nullptr);
  // A home switch, then another code: the home-switch cam loses the bit.
  ASSERT_EQ(b.Write(IdP(212), 400), 0);
  EXPECT_EQ(stApi.stCam.stCamTyp[0].ubCamBitMask, 4);
  ASSERT_EQ(b.Write(IdP(212), 32913), 0);
  EXPECT_EQ(stApi.stCam.stCamTyp[0].ubCamBitMask, 0);
}

// An active limit switch given another code while its input stays high is
// active no more; the switch of the other direction acts at its first ms.
TEST(BinaryInput, AnActiveLimitSwitchGivenAnotherCodeIsNoLongerActive) {
  struct Row {
    UNS16 from;
    UNS16 to;
    UNS32 before, after;  // limit-switch bits of stApi.ulStatusInt
  } const rows[] = {
      {33940, 0, 0x10000, 0},   {33940, 32913, 0x10000, 0},       {33941, 33906, 0x20000, 0},
      {33941, 400, 0x20000, 0}, {33940, 33941, 0x10000, 0x20000}, {33941, 33940, 0x20000, 0x10000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
    BinBoard b;
    ASSERT_TRUE(b.Up());
    b.board->SetBinaryInput(3, true);
    b.RunFor(sim::Ms(10));
    ASSERT_EQ(b.Write(IdP(212), r.from), 0);
    b.RunFor(sim::Ms(3));
    ASSERT_EQ(stApi.ulStatusInt & 0x30000, r.before);
    ASSERT_EQ(b.Write(IdP(212), r.to), 0);
    b.RunFor(sim::Ms(3));
    EXPECT_EQ(stApi.ulStatusInt & 0x30000, r.after);
    b.board->SetBinaryInput(3, false);
    b.RunFor(sim::Ms(3));
    EXPECT_EQ(stApi.ulStatusInt & 0x30000, 0u);
  }
}

// The error reset and the reference-point input act on their rising edge.
TEST(BinaryInput, TheErrorResetAndTheReferencePointInputsActOnTheirEdge) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  ASSERT_EQ(b.Write(IdP(211), 32913), 0);
  ASSERT_EQ(b.Write(IdP(212), 32912), 0);
  b.RunFor(sim::Ms(20));
  b.client->Call([] { QDX_SetError(13, 2, KONFIG_FEHLER, 0, 0, 0, 0); });
  b.RunFor(sim::Ms(20));
  ASSERT_TRUE(b.HasDiagnosis(13, 2));
  b.board->SetBinaryInput(2, true);
  b.RunFor(sim::Ms(50));
  EXPECT_TRUE(b.board->Diagnoses().empty());
  // A homed axis: the input makes its reference point invalid.
  b.client->Call([] { stApi.ulStatusInt |= 0x8; });
  b.RunFor(sim::Ms(20));
  ASSERT_EQ(stApi.ulStatusInt & 0x8, 0x8u);
  b.board->SetBinaryInput(3, true);
  b.RunFor(sim::Ms(20));
  EXPECT_EQ(stApi.ulStatusInt & 0x8, 0u);
}

// The words 34000 + 4b ... 34003 + 4b of a special-function input, as a
// module's Update hands them over.
int SonderWord(BinBoard& b, UNS32 id, UNS32 value) {
  Bytes m = drv_test::Msg(48, 28, MODUL_UPDATE);
  db_test::Put32(m, 32, id);
  db_test::Put32(m, 44, value);
  return b.client->Request("BinaryInput", m).code;
}

// Special functions 1 (speed) and 2 (absolute positioning): error reset,
// the enable, then the server's job from the bit's four words; the falling
// edge aborts the job and switches the enable off.
TEST(BinaryInput, SpecialFunctionsOneAndTwoRunTheJobOfTheirWords) {
  struct Row {
    UNS16 code;
    UNS32 words[4];
    int job;
    UNS32 len;
    std::vector<std::pair<std::size_t, UNS32>> fields;
  } const rows[] = {
      {33727, {1500, 0, 0, 0}, 5, 12, {{28, 15'000'000}}},
      {33727, {UNS32(-400), 0, 0, 0}, 5, 12, {{28, UNS32(-4'000'000)}}},
      {33727, {1'000'000, 0, 0, 0}, 5, 12, {{28, 0x7FFFFFFF}}},
      {33938, {300, 123456, 2000, 3000}, 8, 28, {{28, 3'000'000}, {32, 123456}, {36, 2'000'000}, {40, 3'000'000}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.code << " " << SGN32(r.words[0]));
    BinBoard b;
    ASSERT_TRUE(b.Up());
    b.rgraph->handler = [&b](const Bytes& q) {
      const int job = std::int16_t(Get16(q, 24));
      if (job == 1) b.uwDriveOn = 1;
      if (job == 2) b.uwDriveOn = 0;
      return db_test::TestReply{0, {}, 60};
    };
    ASSERT_EQ(b.Write(IdP(211), r.code), 0);
    for (UNS32 k = 0; k < 4; ++k) ASSERT_EQ(SonderWord(b, 34004 + k, r.words[k]), 0);
    b.RunFor(sim::Ms(20));
    BinBoard::Jobs(b.server);
    b.board->SetBinaryInput(2, true);
    b.RunFor(sim::Ms(100));
    EXPECT_EQ(BinBoard::Jobs(b.rgraph), (JobList{{1, 0}}));
    ASSERT_EQ(b.server->requests.size(), 1u);
    const Bytes q = b.server->requests[0];
    EXPECT_EQ(std::int16_t(Get16(q, 24)), r.job);
    EXPECT_EQ(Get32(q, 20), r.len);
    for (const auto& [o, v] : r.fields) EXPECT_EQ(Get32(q, o), v) << o;
    b.server->requests.clear();
    b.board->SetBinaryInput(2, false);
    b.RunFor(sim::Ms(100));
    EXPECT_EQ(BinBoard::Jobs(b.server), (JobList{{1, 0}}));
    EXPECT_EQ(BinBoard::Jobs(b.rgraph), (JobList{{2, 0}}));
  }
}

// A homing run aborted while the front end still held its job: the job's
// late answer belongs to that run. The next run's job is refused and the
// enable goes off, as after any refusal.
TEST(BinaryInput, ASpecialFunctionTakesOnlyTheAnswersOfItsOwnRun) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  b.rgraph->handler = [&b](const Bytes& q) {
    const int job = std::int16_t(Get16(q, 24));
    if (job == 1) b.uwDriveOn = 1;
    if (job == 2) b.uwDriveOn = 0;
    return db_test::TestReply{0, {}, 60};
  };
  int jobAnswer = db_test::kHold;
  b.command->handler = [&](const Bytes&) { return db_test::TestReply{jobAnswer, {}, 60}; };
  ASSERT_EQ(b.Write(IdP(211), 33939), 0);
  b.RunFor(sim::Ms(20));
  b.board->SetBinaryInput(2, true);
  b.RunFor(sim::Ms(100));
  ASSERT_EQ(b.command->held.size(), 1u);
  b.board->SetBinaryInput(2, false);
  b.RunFor(sim::Ms(100));
  ASSERT_EQ(BinBoard::Jobs(b.rgraph), (JobList{{1, 0}, {2, 0}}));
  b.client->Call([&] { b.command->Release(0); });
  b.RunFor(sim::Ms(20));
  jobAnswer = -13;
  b.board->SetBinaryInput(2, true);
  b.RunFor(sim::Ms(100));
  EXPECT_EQ(BinBoard::Jobs(b.rgraph), (JobList{{1, 0}, {2, 0}}));
  EXPECT_EQ(b.uwDriveOn, 0);
}

TEST(BinaryInput, AnUnknownCodeIsRefusedAndTheBitDoesNothing) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  for (const UNS16 code : {UNS16(1000), UNS16(33728), UNS16(33937)}) {
    SCOPED_TRACE(code);
    // The bit had a function before: refused, it has none and is not in use.
    ASSERT_EQ(b.Write(IdP(212), 32913), 0);
    ASSERT_EQ(stApi.stIo.uwEaInMask & 4, 4);
    EXPECT_NE(b.Write(IdP(212), code), 0);
    EXPECT_TRUE(b.HasDiagnosis(13, 86));
    EXPECT_EQ(stApi.stIo.uwEaInMask & 4, 0);
  }
  b.board->SetBinaryInput(3, true);
  b.RunFor(sim::Ms(20));
  for (auto* t : {b.rgraph, b.dcbus, b.command, b.server}) EXPECT_TRUE(BinBoard::Jobs(t).empty());
  EXPECT_NE(b.Write(IdP(209), 5), 0);
}

// With every message of the smallest pool taken, the falling edge of the
// enable input cannot post its off request: it goes out once memory is back.
TEST(BinaryInput, ALostOffRequestIsSentAgainUntilItGoesOut) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  ASSERT_EQ(b.Write(IdP(210), 32904), 0);
  b.RunFor(sim::Ms(20));
  b.board->SetBinaryInput(1, true);
  b.RunFor(sim::Ms(20));
  ASSERT_EQ(BinBoard::Jobs(b.rgraph), (JobList{{1, 0}}));
  std::vector<void*> taken;
  b.board->SetBinaryInput(1, false);
  ASSERT_TRUE(b.client->Call([&] {
    UNS08 ubErr = 0;
    while (taken.size() < 100000) {
      void* pv = QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr);
      if (pv == nullptr) break;
      taken.push_back(pv);
    }
  }));
  b.RunFor(sim::Ms(10));
  EXPECT_TRUE(BinBoard::Jobs(b.rgraph).empty());
  ASSERT_TRUE(b.client->Call([&] {
    UNS08 ubErr = 0;
    for (void* pv : taken) QDX_MemFree(pv, &ubErr);
  }));
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(BinBoard::Jobs(b.rgraph), (JobList{{2, 0}}));
}

// A control bit whose message could not be posted keeps its old level
// stored: it is sent at a later ms, once memory is back (both edges).
TEST(BinaryInput, AControlBitThatCouldNotBePostedIsSentLater) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  ASSERT_EQ(b.Write(IdP(210), 33906), 0);
  b.RunFor(sim::Ms(20));
  BinBoard::Jobs(b.syscmd);  // the low level at the first ms
  for (const bool level : {true, false}) {
    SCOPED_TRACE(level);
    std::vector<void*> taken;
    ASSERT_TRUE(b.client->Call([&] {
      UNS08 ubErr = 0;
      while (taken.size() < 100000) {
        void* pv = QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr);
        if (pv == nullptr) break;
        taken.push_back(pv);
      }
    }));
    b.board->SetBinaryInput(1, level);
    b.RunFor(sim::Ms(10));
    EXPECT_TRUE(BinBoard::Jobs(b.syscmd).empty());
    ASSERT_TRUE(b.client->Call([&] {
      UNS08 ubErr = 0;
      for (void* pv : taken) QDX_MemFree(pv, &ubErr);
    }));
    b.RunFor(sim::Ms(10));
    EXPECT_EQ(BinBoard::Jobs(b.syscmd), (JobList{{level ? 9 : 10, 0x8000}}));
  }
}

TEST(BinaryOutput, ABoundBitFollowsItsStatusBitWithinOneMs) {
  BinBoard b;
  ASSERT_TRUE(b.Up());
  ASSERT_EQ(b.Write(IdP(96), 544), 0);
  ASSERT_EQ(b.Write(IdP(98), 33031), 0);
  b.RunFor(sim::Ms(5));
  EXPECT_FALSE(b.board->BinaryOutput(2));
  b.uwDriveOn = 1;
  b.RunFor(sim::Us(1001));
  EXPECT_TRUE(b.board->BinaryOutput(2));
  b.uwDriveOn = 0;
  b.RunFor(sim::Us(1001));
  EXPECT_FALSE(b.board->BinaryOutput(2));
  // Bit 0 in use without a source keeps what P-0-1352 was given.
  ASSERT_EQ(b.Write(IdP(97), 33942), 0);
  ASSERT_EQ(b.Write(IdP(1352), 1), 0);
  b.RunFor(sim::Ms(3));
  EXPECT_TRUE(b.board->BinaryOutput(1));
  EXPECT_FALSE(b.board->BinaryOutput(3));  // not in use: driven low
  EXPECT_EQ(b.client->Read(IdP(1352)).value & 1, 1);
  // A port code other than 0 and 544 is refused.
  EXPECT_NE(b.Write(IdP(96), 7), 0);
  EXPECT_TRUE(b.HasDiagnosis(13, 109));
}

}  // namespace

namespace {

// With the bus-failure behaviour 11 (P-0-1259) an error of a bus-failure
// class puts the mask P-0-1434 on the pins until the error reset, as far as
// the in-use mask lets it; a port bound to status bits (544) keeps them.
// P-0-1259 is drive-global here, so its one value is that of set 0, which
// the Diagnostic module applies to class 0x80: that class keeps its class.
TEST(BinaryOutput, ABusFailureShowsTheMaskUntilTheErrorReset) {
  struct Row {
    UNS16 port;
    bool pins[3];  // during the bus failure
  };
  for (const Row& r : {Row{0, {true, false, true}}, Row{544, {false, false, false}}}) {
    SCOPED_TRACE(r.port);
    BinBoard b;
    ASSERT_TRUE(b.Up());
    ASSERT_EQ(b.Write(IdP(96), r.port), 0);
    for (UNS32 bit = 0; bit < 3; ++bit) ASSERT_EQ(b.Write(IdP(97) + bit, 33942), 0);  // in use, no source
    ASSERT_EQ(b.Write(IdP(1434), 5), 0);
    ASSERT_EQ(b.Write(IdP(1259), 11), 0);
    b.RunFor(sim::Ms(5));
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(b.board->BinaryOutput(n)) << n;
    // An error of another class changes nothing.
    b.client->Call([] { QDX_SetError(13, 1, 1, 0, 0, 0, 0); });
    b.RunFor(sim::Ms(5));
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(b.board->BinaryOutput(n)) << n;
    b.client->Call([] { QDX_SetError(13, 2, ERR_CLASS_BUS_AZ, 0, 0, 0, 0); });
    b.RunFor(sim::Ms(5));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(b.board->BinaryOutput(n), r.pins[n - 1]) << n;
    b.RunFor(sim::Ms(100));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(b.board->BinaryOutput(n), r.pins[n - 1]) << n;
    ASSERT_GE(b.client->Request("Diagnostic", drv_test::Msg(sizeof(ST_MESSAGE_DIAGNOSTIC), 8, DIAG_ERR_RESET)).code, 0);
    b.RunFor(sim::Ms(5));
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(b.board->BinaryOutput(n)) << n;
  }
  // Without the behaviour 11 or 12 the module does not follow the errors.
  BinBoard b;
  ASSERT_TRUE(b.Up());
  for (UNS32 bit = 0; bit < 3; ++bit) ASSERT_EQ(b.Write(IdP(97) + bit, 33942), 0);
  ASSERT_EQ(b.Write(IdP(1434), 5), 0);
  b.client->Call([] { QDX_SetError(13, 2, ERR_CLASS_BUS_AZ, 0, 0, 0, 0); });
  b.RunFor(sim::Ms(5));
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(b.board->BinaryOutput(n)) << n;
}

}  // namespace
