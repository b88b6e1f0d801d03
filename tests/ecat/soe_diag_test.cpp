// The Sercos bus diagnostics on a configured SoE drive: reports filed with
// the Diagnostic module (made in a task of the board) become S-0-0011/12,
// S-0-0129/181 and the bits of S-0-0135, read over SoE (a read clears the
// change bits it answers for); the error reset S-0-0099 clears them, and a
// class 1 error (filed by sysfw, or ctlfw's after a power-stage fault)
// switches the drive off until it.
#include <gtest/gtest.h>

#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeDiagM.h"
#include "Global/System/Modules/SysError.h"
#include "common/ErrorSources.h"
#include "tests/ecat/soe_drive_board.h"

namespace {

class SoeDiagBoard : public SoeDriveBoard {
 protected:
  // A report as a module of the board files it.
  void Report(std::uint32_t source, std::uint32_t code, std::uint32_t cls) {
    ASSERT_TRUE(bench->Client().Call([=] { sysfw::QDX_SetError(source, code, cls, 1, 0, 0, 0); }));
    bench->RunFor(sim::Ms(50));
  }
  std::uint16_t Idn(std::uint16_t n) {
    const SoeClient::Answer a = bench->soe.Read(SoeClient::S(n), SoeClient::kValue);
    EXPECT_TRUE(a.got && !a.error) << n;
    return a.W(0);
  }
  static std::uint16_t Status() { return sysfw::stSc.stSoeFormalId.uwAtStatusWord; }
  // Power off and on again from a fresh copy of the configured set.
  void Repower() {
    bench.reset();
    sim::RestoreImage("sysfw");
    std::filesystem::remove_all(dir);
    dir = s_state.CopyForTest();
    sim::BoardConfig c = Config();
    c.stateDir = dir.string();
    bench = std::make_unique<SoeBench>(c);
    ASSERT_TRUE(bench->Boot());
    ASSERT_TRUE(bench->WaitUntil([] { return (sysfw::SGraphStatus() & 1u) != 0; }, sim::Seconds(5)));
    mailboxes.clear();
  }
  // The error reset over SoE, to its notification.
  void ErrorReset() {
    SoeClient& soe = bench->soe;
    EXPECT_FALSE(soe.Write16(SoeClient::S(99), 3).error);
    const SoeClient::Answer n = soe.Receive(sim::Seconds(10));
    EXPECT_EQ(n.Op(), 5);
    EXPECT_EQ(n.W(0), 3);
    EXPECT_FALSE(soe.Write16(SoeClient::S(99), 0).error);
  }
};

// Part of the bus diagnostics' words per report: a warning, two errors,
// the reads that clear the change bits, the error reset.
TEST_F(SoeDiagBoard, ReportsBecomeClassDiagnosticsAndTheResetClearsThem) {
  ASSERT_EQ(bench->ToPreOp(), 2);
  sysfw::stSc.stSoeDthId.uwC2DMask = 0x8000;
  EXPECT_EQ(Idn(11), 0);
  EXPECT_EQ(Idn(12), 0);
  // A warning of class 8 from the drive with code 49.
  Report(ERR_SRC_AZ, 49, WARNING_AZ_MODUL);
  EXPECT_EQ(Status() & 0x3000, 0x1000);
  EXPECT_EQ(Idn(181), 0x0108);  // also clears C2D bit 15
  EXPECT_EQ(Idn(12), 0x0000);
  EXPECT_EQ(Status() & 0x1000, 0);
  Report(ERR_SRC_AW, 46, WARNING_AW_MODUL);
  EXPECT_EQ(Status() & 0x1000, 0x1000);
  EXPECT_EQ(Idn(12), 0x8002);
  EXPECT_EQ(Status() & 0x1000, 0);
  // Errors: the lock-out bit, the class bits, the source's bits.
  Report(ERR_SRC_BUS, 204, ERR_CLASS_BUS_ERROR);
  EXPECT_EQ(Status() & 0x2000, 0x2000);
  EXPECT_EQ(Idn(11), 0x9000);
  EXPECT_EQ(Idn(129), 0x0200);
  Report(ERR_SRC_AZ, 35, ERROR_AZ_MODUL);
  EXPECT_EQ(Idn(11), 0x9100);
  EXPECT_EQ(Idn(129), 0x0210);
  // A class that is neither changes nothing.
  Report(ERR_SRC_AZ, 17, 0x0800'0000);
  EXPECT_EQ(Idn(11), 0x9100);
  // The reset: C1D, S-0-0129, S-0-0181 and the lock-out cleared, C2D keeps bit 15.
  ErrorReset();
  EXPECT_EQ(Idn(11), 0);
  EXPECT_EQ(Idn(129), 0);
  EXPECT_EQ(Idn(181), 0);
  EXPECT_EQ(Idn(12), 0x0000);
  EXPECT_EQ(Status() & 0x2000, 0);
  EXPECT_GE(sysfw::stSoeDiagM.ulResets, 1u);
}

// Drive ON, then a class 1 error: bit 13, the drive off although the master
// keeps bit 15; S-0-0099 resets the error and the drive comes on again.
TEST_F(SoeDiagBoard, AClassOneErrorSwitchesOffUntilTheErrorReset) {
  ASSERT_TRUE(ToOp());
  controlword = 0xE000;
  ASSERT_TRUE(CycleUntil([this] { return (StatusWord() & 0xC000) == 0xC000 && CtlfwEnabled(); }, sim::Seconds(3)));
  bench->master->Cycle(Out());
  ASSERT_TRUE(bench->Client().Call([] { sysfw::QDX_SetError(ERR_SRC_BUS, 204, ERR_CLASS_BUS_ERROR, 1, 0, 0, 0); }));
  ASSERT_TRUE(CycleUntil([this] { return (StatusWord() & 0x2000) != 0 && !CtlfwEnabled(); }, sim::Seconds(2)));
  Hold(sim::Ms(100));
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_EQ(sysfw::stSoeCtrlM.uwRfState, 1);
  // The reset over SoE while the master cycles on.
  SoeClient& soe = bench->soe;
  ASSERT_TRUE(soe.Send([] {
    SoeClient::Bytes b = SoeClient::Header(SoeClient::kWrite | SoeClient::kValue, SoeClient::S(99));
    b.push_back(3);
    b.push_back(0);
    return b;
  }()));
  ASSERT_TRUE(CycleUntil([this] { return (StatusWord() & 0xE000) == 0xC000 && CtlfwEnabled(); }, sim::Seconds(5)))
      << std::hex << StatusWord() << " drive ON state " << sysfw::stSoeCtrlM.uwRfState;
  EXPECT_EQ(sysfw::stSc.stSoeFormalId.uwC1D, 0);
}

// The chain from the control processor: a power-stage fault (PE15 low for
// 5 ms) trips ctlfw; its class 1 report sets S-0-0135 bit 13 and S-0-0011,
// the drive goes off although the master keeps bit 15; S-0-0099 resets the
// error (the system starts again) and the drive comes on again.
TEST_F(SoeDiagBoard, APowerStageFaultInCtlfwSwitchesOffUntilTheErrorReset) {
  ASSERT_TRUE(ToOp());
  controlword = 0xE000;
  ASSERT_TRUE(Serve([this] { return (StatusWord() & 0xC000) == 0xC000 && CtlfwEnabled(); }, sim::Seconds(3)));
  bench->board->inject->AssertFaultLine(sim::Injector::FaultLine::PE15, bench->board->Now() + sim::Ms(1), sim::Ms(5));
  ASSERT_TRUE(Serve([this] { return (StatusWord() & 0x2000) != 0 && !CtlfwEnabled(); }, sim::Seconds(2)))
      << std::hex << StatusWord();
  Serve([] { return false; }, sim::Ms(100));
  EXPECT_FALSE(CtlfwEnabled());
  const auto c1d = ReadInOp(11, 2);
  ASSERT_TRUE(c1d.has_value());
  EXPECT_NE(*c1d & 0x8000, 0) << std::hex << *c1d;
  EXPECT_EQ(WriteInOp(99, 3, 2), 0);
  const bool on = Serve([this] { return (StatusWord() & 0xE000) == 0xC000 && CtlfwEnabled(); }, sim::Seconds(10));
  EXPECT_TRUE(on) << std::hex << StatusWord() << " drive ON state " << sysfw::stSoeCtrlM.uwRfState;
  EXPECT_EQ(sysfw::stSc.stSoeFormalId.uwC1D, 0);
}

// A bus failure while the drive runs: the toggle bit of S-0-0134 stops, or
// the master's telegrams stop. Each files its diagnosis (source 141: 10 in
// the hundreds' place) as an error of the bus (P-0-1259 2 of the default
// set), which switches the drive off.
TEST_F(SoeDiagBoard, BusFailuresFileTheirDiagnosisAndSwitchTheDriveOff) {
  struct Row {
    const char* name;
    bool stopTelegrams;  // else the toggle bit stops
    int diagnosis;       // S-0-0390
  } const rows[] = {{"toggle stop", false, 10 * 256 + 35}, {"lost telegrams", true, 10 * 256 + 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (&r != &rows[0]) Repower();
    EXPECT_EQ(bench->Client().Read(32768 + 1259).value, 2);
    ASSERT_TRUE(ToOp());
    controlword = 0xE001;
    beforeCycle = [this] { controlword ^= 1; };
    ASSERT_TRUE(Serve([this] { return (StatusWord() & 0xC000) == 0xC000 && CtlfwEnabled(); }, sim::Seconds(3)));
    ASSERT_EQ(sysfw::stSc.boToggleStart, 1);
    EXPECT_EQ(bench->Client().Read(390).value, 0);
    if (r.stopTelegrams) {
      bench->RunFor(sim::Ms(100));
    } else {
      beforeCycle = {};
      Serve([] { return false; }, sim::Ms(100));
    }
    EXPECT_EQ(bench->Client().Read(390).value, r.diagnosis);
    // An error, not a warning: the system is no longer ready, the drive is off.
    EXPECT_EQ(sysfw::SGraphStatus() & 1u, 0u);
    EXPECT_FALSE(CtlfwEnabled());
  }
}

}  // namespace
