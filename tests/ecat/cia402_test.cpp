// The CiA 402 device control on a CoE drive: its objects published to the
// database (SDO and PDO reach them directly), the statusword after the
// start, the fault-reset edge; on a configured drive with its control
// processor the start to ready and the power state machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Global/Graphen/InverterOnGraph.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "common/SpiLink.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sysfw::STM402_MASK;

TEST(Cia402, ObjectsPublishedStartupWaitsForTheSystemAndTheFaultResetEdge) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.WaitUntil([] { return sysfw::stStm402Modul.stModul.boModulInit != 0; }, sim::Seconds(2)));
  b.RunFor(sim::Ms(50));
  // Without the control processor the system never becomes ready: the
  // machine has left Not ready to switch on only as far as the remote bit,
  // its start-up transition waits.
  EXPECT_EQ(b.sdo.UploadU32(0x6041, 0) & 0xFFFF, 0x0200u);
  EXPECT_EQ(sysfw::stStm402Modul.stStm402.enStmZustand0, 1);
  // The controlword and the modes of operation are the module's variables.
  EXPECT_EQ(b.sdo.DownloadU32(0x6040, 0, 0x0006, 2), 0u);
  EXPECT_EQ(sysfw::stStm402Modul.stStm402.uwStmControl, 0x0006);
  EXPECT_EQ(b.sdo.UploadU32(0x6040, 0) & 0xFFFF, 0x0006u);
  EXPECT_EQ(b.sdo.DownloadU32(0x6060, 0, 9, 1), 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x6060, 0) & 0xFF, 9u);
  // One Diagnostic error reset per rising edge of bit 7, however long it is held.
  const std::uint32_t before = sysfw::stStm402Modul.ulFaultResets;
  EXPECT_EQ(b.sdo.DownloadU32(0x6040, 0, 0x0080, 2), 0u);
  b.RunFor(sim::Ms(20));
  EXPECT_EQ(sysfw::stStm402Modul.ulFaultResets, before + 1);
  EXPECT_EQ(b.sdo.DownloadU32(0x6040, 0, 0x0000, 2), 0u);
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(b.sdo.DownloadU32(0x6040, 0, 0x0080, 2), 0u);
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(sysfw::stStm402Modul.ulFaultResets, before + 2);
  // No controller enable was asked for.
  EXPECT_EQ(sysfw::stStm402Modul.ulInverterOn, 0u);
}

// The start of a configured CoE drive ends ready, as the SoE drive's does:
// the machine leaves Not ready to switch on for Switch on disabled with the
// remote bit, and the DC bus reports voltage enabled.
TEST_F(Cia402Board, TheStartEndsReadyInSwitchOnDisabled) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  bench->RunFor(sim::Ms(100));
  const nlohmann::json s = nlohmann::json::parse(bench->board->ReportJson())["netx"]["sysfw"];
  EXPECT_EQ(s["system_init"]["result"], 0);
  EXPECT_EQ(s["system_init"]["runs"], 1);
  EXPECT_TRUE(s["system_ready"]);
  EXPECT_TRUE(s["diagnoses"].empty()) << s["diagnoses"];
  EXPECT_EQ(bench->sdo.UploadU32(0x6041, 0) & 0xFFFF, 0x0250u);
  // The set came back from the parameter memory: the main operation mode.
  EXPECT_EQ(bench->Client().Read(32768 + 32).value, 3);
}

// The controller enable as ctlfw has it, and as InverterOnGraph reports it (33031).
bool CtlfwEnabled() { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; }
bool EnableOn() { return (sysfw::RGraphState().uwStatus & 0x100u) != 0; }

// Every transition of the power state machine, the controlword from the
// master's process data each 1 ms: the states the master sees on the way
// (under mask 0x6F) and the drive's controller enable at the end. The
// controller is switched on and off through InverterOnGraph for real.
TEST_F(Cia402Board, EveryTransitionThroughProcessData) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  ASSERT_TRUE(ToOp());
  mode = 9;  // cyclic synchronous velocity
  struct Row {
    const char* what;
    std::uint16_t cw;
    std::vector<std::uint16_t> path;
    bool on;
  } const rows[] = {
      {"enable operation in Switch on disabled: nothing", 0x0F, {}, false},
      {"shutdown", 0x06, {0x21}, false},
      {"switch on", 0x07, {0x23}, false},
      {"enable operation", 0x0F, {0x27}, true},
      {"disable operation", 0x07, {0x23}, false},
      {"enable operation again", 0x0F, {0x27}, true},
      {"shutdown from Operation enabled", 0x06, {0x21}, false},
      {"0x0F in Ready to switch on passes Switched on", 0x0F, {0x23, 0x27}, true},
      {"quick stop: 0x07 at once, 0x40 once the enable is off", 0x02, {0x07, 0x40}, false},
      {"shutdown", 0x06, {0x21}, false},
      {"disable voltage in Ready to switch on", 0x00, {0x40}, false},
      {"to Switched on", 0x07, {}, false},  // 0x07 in Switch on disabled is no command
      {"shutdown", 0x06, {0x21}, false},
      {"switch on", 0x07, {0x23}, false},
      {"quick stop in Switched on", 0x02, {0x40}, false},
      {"shutdown", 0x06, {0x21}, false},
      {"switch on", 0x07, {0x23}, false},
      {"shutdown in Switched on", 0x06, {0x21}, false},
      {"to Operation enabled", 0x0F, {0x23, 0x27}, true},
      {"disable voltage in Operation enabled", 0x00, {0x40}, false},
      {"disable voltage in Switch on disabled: nothing", 0x00, {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    controlword = r.cw;
    std::vector<std::uint16_t> seen;
    bool offAtTheEnd = true;
    for (int i = 0; i < 400; ++i) {
      bench->master->Cycle(Out());
      const std::uint16_t st = PdoStatus() & STM402_MASK;
      if (!seen.empty() || st != last) {
        if (seen.empty() || seen.back() != st) {
          seen.push_back(st);
          // Quick stop and disable: Switch on disabled shows only once the enable is off.
          if (st == 0x40) offAtTheEnd = !EnableOn() && !CtlfwEnabled();
        }
      }
      bench->RunFor(sim::Ms(1));
    }
    EXPECT_EQ(seen, r.path);
    EXPECT_TRUE(offAtTheEnd);
    EXPECT_EQ(CtlfwEnabled(), r.on);
    EXPECT_EQ(EnableOn(), r.on);
    // Voltage enabled (the DC bus is ready) and remote in every state.
    EXPECT_EQ(PdoStatus() & 0x0210, 0x0210);
    if (!seen.empty()) last = seen.back();
  }
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
  // The mode display follows the mode the master asked for.
  EXPECT_EQ(bench->master->inputs[2], 9);
}

// Faults: a ctlfw fault while enabled (a phase over-current) and a DC link
// lost in Switched on lead through Fault reaction active to Fault with the
// controller off; the rising edge of bit 7 resets the error, the system
// starts again, and the machine is back in Switch on disabled.
TEST_F(Cia402Board, FaultsAndTheFaultReset) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  ASSERT_TRUE(ToOp());
  mode = 9;
  auto to = [&](std::uint16_t cw, std::uint16_t state) {
    controlword = cw;
    return Path(state, sim::Seconds(1)).back() == state;
  };
  ASSERT_TRUE(to(0x06, 0x21) && to(0x0F, 0x27));
  ASSERT_TRUE(CtlfwEnabled());
  bench->board->inject->AssertFaultLine(sim::Injector::FaultLine::PE15, bench->board->Now() + sim::Ms(1), sim::Ms(5));
  std::vector<std::uint16_t> seen = Path(0x08, sim::Seconds(1));
  EXPECT_EQ(seen.back(), 0x08) << ::testing::PrintToString(seen);
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_FALSE(EnableOn());
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 1u);
  EXPECT_FALSE(bench->board->Diagnoses().empty());
  // Fault stays while the error does, whatever the controlword says.
  controlword = 0x06;
  EXPECT_EQ(Path(0x21, sim::Ms(200)).back(), 0x08);
  // The fault reset: the rising edge of bit 7.
  controlword = 0x86;
  seen = Path(0x40, sim::Seconds(3));
  EXPECT_EQ(seen.back(), 0x40) << ::testing::PrintToString(seen);
  EXPECT_TRUE(Ready());
  controlword = 0x06;
  ASSERT_TRUE(to(0x06, 0x21) && to(0x07, 0x23));

  // The DC link lost in Switched on.
  bench->board->plant.SetSupply(false);
  seen = Path(0x08, sim::Seconds(2));
  EXPECT_EQ(seen.back(), 0x08) << ::testing::PrintToString(seen);
  EXPECT_EQ(PdoStatus() & 0x10, 0u);  // voltage enabled off
  // Error 200 info 1 of the fieldbus source, bus-error class.
  bool has200 = false;
  for (const auto& dg : bench->board->Diagnoses()) has200 |= dg.source == 141 && dg.code == 200 && dg.errorClass == 512;
  EXPECT_TRUE(has200);
  EXPECT_GE(sysfw::stStm402Modul.ulFaults, 2u);
  bench->board->plant.SetSupply(true);
  controlword = 0x00;
  Hold(sim::Ms(300));  // the link charges
  controlword = 0x80;
  seen = Path(0x40, sim::Seconds(3));
  EXPECT_EQ(seen.back(), 0x40) << ::testing::PrintToString(seen);
  Hold(sim::Ms(300));
  EXPECT_EQ(PdoStatus() & 0x10, 0x10);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
  EXPECT_EQ(sysfw::stStm402Modul.ulFaultResets, 2u);
}

// The same machine through SDO in PreOp (the controlword and the mode by
// download, the statusword by upload), and an unsupported mode: error 201
// and Fault on every attempt until the master changes the mode.
TEST_F(Cia402Board, TransitionsBySdoAndAnUnsupportedMode) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  auto to = [&](std::uint16_t cw, std::uint16_t state) {
    if (s.DownloadU32(0x6040, 0, cw, 2) != 0) return false;
    bench->WaitUntil([&] { return (Status() & STM402_MASK) == state; }, sim::Seconds(1));
    return (s.UploadU32(0x6041, 0) & 0xFFFF) == (0x0210u | state);
  };
  ASSERT_EQ(s.DownloadU32(0x6060, 0, 9, 1), 0u);
  EXPECT_TRUE(to(0x06, 0x21));
  EXPECT_TRUE(to(0x07, 0x23));
  EXPECT_TRUE(to(0x0F, 0x27));
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_EQ(s.UploadU32(0x6061, 0) & 0xFF, 9u);
  EXPECT_TRUE(to(0x02, 0x40));
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);

  // Mode 2 is not among the supported ones (0x6502 = 0x3A5).
  EXPECT_EQ(s.UploadU32(0x6502, 0), 0x3A5u);
  ASSERT_EQ(s.DownloadU32(0x6060, 0, 2, 1), 0u);
  auto faultReset = [&] {
    s.DownloadU32(0x6040, 0, 0x80, 2);
    bench->RunFor(sim::Ms(5));
    s.DownloadU32(0x6040, 0, 0x00, 2);
    bench->RunFor(sim::Seconds(1));
  };
  auto has201 = [&] {
    for (const auto& d : bench->board->Diagnoses())
      if (d.source == 141 && d.code == 201) return true;
    return false;
  };
  // The first attempt is the mode change itself, the next ones the fault
  // resets: each one leaves Fault once the system is ready again, and the
  // mode's change fails again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::uint32_t faults = sysfw::stStm402Modul.ulFaults;
    if (attempt > 0) faultReset();
    ASSERT_TRUE(bench->WaitUntil([] { return (Status() & STM402_MASK) == 0x08; }, sim::Ms(100)));
    EXPECT_GT(sysfw::stStm402Modul.ulFaults, faults);
    EXPECT_TRUE(has201());
    // The active mode stays the last supported one.
    EXPECT_EQ(s.UploadU32(0x6061, 0) & 0xFF, 9u);
  }
  // The master changes the mode: the reset leaves Fault for good.
  ASSERT_EQ(s.DownloadU32(0x6060, 0, 9, 1), 0u);
  faultReset();
  const std::uint32_t settled = sysfw::stStm402Modul.ulFaults;
  EXPECT_EQ(Status() & STM402_MASK, 0x40);
  bench->RunFor(sim::Ms(100));
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, settled);
  EXPECT_FALSE(has201());
  EXPECT_TRUE(to(0x06, 0x21));
}

// The halt deceleration in 64 bits, saturated.
TEST(Cia402, HaltDecelerationWithoutOverflow) {
  struct Row {
    std::uint32_t nmax, decc, want;
  } const rows[] = {
      {3000, 1000, 50},
      {5'000'000, 1000, 83'333},    // the 32-bit product wraps above 4,294,967
      {1000, 0x40000000, 0},        // the 32-bit divisor wraps to 0
      {0xFFFFFFFF, 1, 0xFFFFFFFF},  // saturated
      {0, 1000, 0},
      {3000, 0, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(sysfw::Stm402HaltDecc(r.nmax, r.decc), r.want) << r.nmax << " " << r.decc;
}

}  // namespace
