// The CiA 402 device control on a CoE drive: its objects published to the
// database (SDO and PDO reach them directly), the statusword after the
// start, the fault-reset edge; on a configured drive with its control
// processor the start to ready and the power state machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Measure.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "common/SpiLink.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"
#include "src/Bav.h"
#include "src/Parameter.h"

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
// Operation enabled, then Disable operation while no message can be had:
// the switch-off fails into the fault reaction, which sends the controller
// off once memory is back. Fault and the states after it show only with
// the power stage off.
TEST_F(Cia402Board, AFaultReactionWithoutMemoryShowsFaultOnlyOnceTheStageIsOff) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  ASSERT_TRUE(ToOp());
  mode = 9;
  for (const auto& [cw, state] : {std::pair{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}}) {
    controlword = static_cast<std::uint16_t>(cw);
    ASSERT_EQ(Path(static_cast<std::uint16_t>(state), sim::Seconds(1)).back(), state);
  }
  ASSERT_TRUE(CtlfwEnabled());
  std::vector<void*> taken;
  ASSERT_TRUE(bench->Client().Call([&] {
    UNS08 ubErr = 0;
    while (taken.size() < 100000) {
      void* pv = sysfw::QDX_MemAlloc(sizeof(sysfw::ST_MESSAGE_DTH), &ubErr);
      if (pv == nullptr) break;
      taken.push_back(pv);
    }
  }));
  controlword = 0x07;
  std::vector<std::uint16_t> shownWhileOn;
  auto watch = [&](int ms) {
    for (int i = 0; i < ms; ++i) {
      bench->master->Cycle(Out());
      const std::uint16_t st = PdoStatus() & STM402_MASK;
      if (st != 0x27 && st != 0x0F && CtlfwEnabled()) shownWhileOn.push_back(st);
      bench->RunFor(sim::Ms(1));
    }
  };
  watch(5);
  ASSERT_TRUE(bench->Client().Call([&] {
    UNS08 ubErr = 0;
    for (void* pv : taken) sysfw::QDX_MemFree(pv, &ubErr);
  }));
  watch(500);
  EXPECT_TRUE(shownWhileOn.empty()) << std::hex << (shownWhileOn.empty() ? 0 : shownWhileOn.front());
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_FALSE(EnableOn());
}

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
    // Bits 10-13 belong to the mode.
    return (s.UploadU32(0x6041, 0) & 0xC3FF) == (0x0210u | state);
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

// Little-endian fields of the process data.
void Put(std::vector<std::uint8_t>& v, std::size_t at, std::int64_t x, int n) {
  for (int i = 0; i < n; ++i) v[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(x) >> (8 * i));
}
std::int32_t Get(const std::vector<std::uint8_t>& v, std::size_t at, int n) {
  std::uint32_t x = 0;
  for (int i = 0; i < n; ++i) x |= static_cast<std::uint32_t>(v[at + i]) << (8 * i);
  return n == 2 ? static_cast<std::int32_t>(static_cast<std::int16_t>(x)) : static_cast<std::int32_t>(x);
}

// A CoE tool's writes stay in RAM until a store. The torque limits written
// so are in ctlfw at once, a negative one with its sign, and a system start
// afterwards succeeds on them.
TEST_F(Cia402Board, ValuesWrittenOnlyToRamAreInForceAtTheSystemStart) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  sim::SysfwClient& c = bench->Client();
  auto systemStart = [&] {
    constexpr std::uint32_t kStart = 32768 + 962;  // P-0-0962, the system start command
    if (c.Write(kStart, 1, 2).code != 0) return -1;
    std::int32_t v = 0;
    for (int n = 0; n < 500 && v != 3 && v != 15; ++n) {
      bench->RunFor(sim::Ms(10));
      v = c.Read(kStart).value & 0xFFFF;
    }
    c.Write(kStart, 0, 2);
    return v;
  };
  struct Row {
    std::int16_t pos, neg;
  } const rows[] = {{1800, -1500}, {2200, -1}, {500, -2200}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.neg);
    ASSERT_EQ(c.Write(82, r.pos, 2).code, 0);
    ASSERT_EQ(c.Write(83, r.neg, 2).code, 0);
    bench->RunFor(sim::Ms(20));
    EXPECT_EQ(ctlfw::stParameter.swId82, r.pos);
    EXPECT_EQ(ctlfw::stParameter.swId83, r.neg);
    const std::uint32_t runs = sysfw::SGraphTrace().ulRuns;
    EXPECT_EQ(systemStart(), 3);
    EXPECT_TRUE(bench->WaitUntil([&] { return Ready() && sysfw::SGraphTrace().ulRuns > runs; }, sim::Seconds(5)));
    EXPECT_EQ(ctlfw::stParameter.swId82, r.pos);
    EXPECT_EQ(ctlfw::stParameter.swId83, r.neg);
    EXPECT_TRUE(bench->board->Diagnoses().empty());
    // The database answers with the RAM value.
    EXPECT_EQ(static_cast<std::int16_t>(c.Read(83).value), r.neg);
  }
  const nlohmann::json s = nlohmann::json::parse(bench->board->ReportJson())["netx"]["sysfw"];
  EXPECT_EQ(s["system_init"]["result"], 0);
  EXPECT_TRUE(s["system_ready"]);
}

// The default process data (0x1600 and 0x1A00 as the drive starts) reach Op:
// every object they name is bound, the outputs land in the set-points, the
// inputs carry the actual values and the latched probe positions.
TEST_F(Cia402Board, TheDefaultMappingReachesOp) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  EXPECT_EQ(s.UploadU32(0x1C12, 1) & 0xFFFF, 0x1600u);
  EXPECT_EQ(s.UploadU32(0x1C13, 1) & 0xFFFF, 0x1A00u);
  EXPECT_EQ(s.UploadU32(0x1600, 0) & 0xFF, 7u);
  EXPECT_EQ(s.UploadU32(0x1A00, 0) & 0xFF, 8u);
  // The limits as the set has them, the DC link in mV, the binary inputs.
  EXPECT_EQ(s.UploadU32(0x6072, 0) & 0xFFFF, 2200u);
  EXPECT_EQ(s.UploadU32(0x60E0, 0) & 0xFFFF, 2200u);
  EXPECT_EQ(s.UploadU32(0x60E1, 0) & 0xFFFF, 2200u);
  const std::uint32_t mv = s.UploadU32(0x6079, 0);
  EXPECT_GT(mv, 500'000u);
  EXPECT_NEAR(mv, 1000.0 * (bench->Client().Read(32768 + 68).value & 0xFFFF), 2000.0);
  EXPECT_EQ(s.UploadU32(0x60FD, 0) >> 16,
            static_cast<std::uint32_t>(bench->Client().Read(32768 + 1332).value & 0xFFFF));
  ASSERT_TRUE(ToOpDefault());
  controlword = 0x06;
  mode = 9;
  Put(pdo, 3, 1234, 4);     // target velocity
  Put(pdo, 7, -56, 4);      // velocity offset
  Put(pdo, 11, -70000, 4);  // target position
  Put(pdo, 15, -321, 2);    // target torque
  Put(pdo, 17, 45, 2);      // torque offset
  Hold(sim::Ms(50));
  const auto& in = bench->master->inputs;
  ASSERT_EQ(in.size(), 25u);
  EXPECT_EQ(Get(in, 0, 2) & STM402_MASK, 0x21);
  EXPECT_EQ(in[2], 9);
  const sysfw::ST_SOLLIST& si = sysfw::stApi.stSollIst;
  EXPECT_EQ(si.slNset, 1234);
  EXPECT_EQ(si.slNsetAdd, -56);
  EXPECT_EQ(si.slXset, -70000);
  EXPECT_EQ(si.swTorqSet, -321);
  EXPECT_EQ(si.swTorqAdd, 45);
  EXPECT_EQ(Get(in, 3, 4), si.slNact);
  EXPECT_EQ(Get(in, 7, 4), si.slXact);
  EXPECT_EQ(Get(in, 11, 2), si.swTorqAct);
  sysfw::ST_MEASURE_STATE m{};
  sysfw::MeasureState(&m);
  EXPECT_EQ(Get(in, 13, 4), m.aslMess[0]);
  EXPECT_EQ(Get(in, 17, 4), m.aslMess[1]);
  // The probe objects by SDO: the function written, the status and counters read.
  EXPECT_EQ(s.DownloadU32(0x60B8, 0, 0x0000, 2), 0u);
  EXPECT_EQ(s.UploadU32(0x60B9, 0) & 0xFFFF, 0u);
  for (std::uint16_t i : {0x60BC, 0x60BD, 0x60D5, 0x60D6, 0x60D7, 0x60D8}) EXPECT_EQ(s.UploadU32(i, 0), 0u) << i;
  EXPECT_EQ(s.DownloadU32(0x60D0, 1, 1, 2), 0u);
  EXPECT_EQ(s.UploadU32(0x60D0, 1) & 0xFFFF, 1u);
}

// The cyclic modes and profile velocity on the default process data: the
// drive switches to the matching operation mode (bit 12 of cyclic position
// and torque only once its state word shows the mode runs), and the
// master's set-points of each cycle move the plant.
TEST_F(Cia402Board, VelocityPositionAndTorqueModesMoveThePlant) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  auto velocity = [&] { return Get(in, 3, 4); };
  auto position = [&] { return Get(in, 7, 4); };
  auto to = [&](std::uint16_t cw, std::uint16_t state) {
    controlword = cw;
    return Path(state, sim::Seconds(1)).back() == state;
  };
  struct Row {
    const char* what;
    std::int8_t mode;
    std::uint32_t driveMode;  // the operation mode ctlfw runs (P-0-0032 + n)
  } const rows[] = {
      {"cyclic synchronous velocity", 9, 2},
      {"profile velocity", 3, 2},
      {"cyclic synchronous position", 8, 1},
      {"cyclic synchronous torque", 10, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::fill(pdo.begin() + 3, pdo.end(), 0);
    Put(pdo, 11, position(), 4);
    mode = r.mode;
    ASSERT_TRUE(to(0x06, 0x21));
    ASSERT_TRUE(to(0x07, 0x23));
    ASSERT_TRUE(to(0x0F, 0x27));
    EXPECT_EQ(in[2], r.mode);
    EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, r.driveMode);
    // Bit 12 not before the drive runs the mode.
    bool early = false;
    for (int i = 0; i < 100; ++i) {
      bench->master->Cycle(Out());
      early |= (r.mode == 8 || r.mode == 10) && (PdoStatus() & 0x1000) != 0 && (ctlfw::RT_Stat.ulState & Q_SWG) == 0;
      bench->RunFor(sim::Ms(1));
    }
    EXPECT_FALSE(early);
    if (r.mode != 9) { EXPECT_EQ(PdoStatus() & 0x1000, 0x1000); }
    const std::int32_t x0 = position();
    if (r.mode == 9 || r.mode == 3) {
      Put(pdo, 3, 5'000'000, 4);  // 500 rpm
      Hold(sim::Ms(600));
      EXPECT_NEAR(velocity(), 5'000'000, 500'000);
      // Speed reached: bit 12 in cyclic, bit 10 in profile velocity.
      EXPECT_EQ(PdoStatus() & 0x1400, r.mode == 9 ? 0x1000 : 0x0400);
    } else if (r.mode == 8) {
      // A ramp of 655 increments per cycle: 600 rpm at 65536 per revolution.
      std::int32_t target = x0;
      std::int32_t worst = 0;
      for (int i = 0; i < 500; ++i) {
        target += 655;
        Put(pdo, 11, target, 4);
        bench->master->Cycle(Out());
        if (i > 100) worst = std::max(worst, std::abs(position() - target));
        bench->RunFor(sim::Ms(1));
      }
      EXPECT_GT(position() - x0, 250'000);
      // The position loop's lag behind the ramp: speed / Kv = 655,000 / 20
      // increments, far inside the following-error limit (S-0-0159).
      EXPECT_LT(worst, 40'000);
      Hold(sim::Ms(400));
      EXPECT_NEAR(position(), target, 200);
    } else {
      Put(pdo, 15, 50, 2);  // 5 % of the rated torque
      Hold(sim::Ms(200));
      EXPECT_GT(velocity(), 0);
      EXPECT_GT(position() - x0, 0);
      Put(pdo, 15, 0, 2);
    }
    // To standstill, then off.
    std::fill(pdo.begin() + 3, pdo.end(), 0);
    Put(pdo, 11, position(), 4);
    Hold(sim::Ms(500));
    controlword = 0x06;
    EXPECT_EQ(Path(0x21, sim::Seconds(3)).back(), 0x21);
  }
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

// Profile position on the default process data: the target (0x607A) with
// the new-set-point bit 4 goes to the command server, whose interpolator
// takes the plant there. Statusword bit 12 acknowledges the set-point, bit
// 10 reports the target reached. A second set-point waits for the first
// target without bit 5 and replaces it at once with it; bit 8 halts; an edge
// given before operation is enabled starts the move once it is.
TEST_F(Cia402Board, ProfilePositionTakesThePlantToItsTargets) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  // 1000 rpm, 200 rev/s^2 both ways.
  ASSERT_EQ(s.DownloadU32(0x6081, 0, 1000 * 10000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6083, 0, 200000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6084, 0, 200000), 0u);
  // The drive stands in its main mode (speed from S-0-0036) until the first job.
  ASSERT_EQ(s.DownloadU32(0x2024, 0, 0), 0u);
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  auto position = [&] { return Get(in, 7, 4); };
  auto to = [&](std::uint16_t cw, std::uint16_t state) {
    controlword = cw;
    return Path(state, sim::Seconds(1)).back() == state;
  };
  mode = 1;
  Put(pdo, 11, position(), 4);
  ASSERT_TRUE(to(0x06, 0x21));
  ASSERT_TRUE(to(0x07, 0x23));
  constexpr std::int32_t kTurn = 65536;
  struct Row {
    const char* what;
    std::uint16_t bits;   // bits 5, 6 and 8 beside Enable operation
    std::int32_t first;   // the set-point, in turns from where the plant stands
    std::int32_t second;  // a second set-point 100 ms later (0: none)
    std::int32_t end;     // where the plant stands at the end (the halt: short of it)
    std::int32_t beyond;  // how far it may have got on the way
    bool reached;         // it got as far as that
  } const rows[] = {
      {"an edge in Switched on starts once operation is enabled", 0, 3, 0, 3, 3, true},
      {"absolute", 0, 5, 0, 5, 5, true},
      {"relative", 0x40, -2, 0, -2, -2, true},
      {"a second set-point waits for the first target", 0, 6, 2, 2, 6, true},
      {"with bit 5 the second set-point replaces the first at once", 0x20, 6, 2, 2, 3, false},
      {"the halt stops the move short", 0x100, 8, 0, 5, 5, false},
  };
  bool enabled = false;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::int32_t x0 = position();
    const std::uint16_t on = static_cast<std::uint16_t>(0x0F | (r.bits & 0x60));
    Put(pdo, 11, (r.bits & 0x40) != 0 ? r.first * kTurn : x0 + r.first * kTurn, 4);
    // The set-point given: bit 4 high until the drive acknowledges it.
    controlword = static_cast<std::uint16_t>((enabled ? on : 0x07) | 0x10);
    if (!enabled) {
      Hold(sim::Ms(20));
      EXPECT_EQ(PdoStatus() & 0x1000, 0);
      EXPECT_NEAR(position(), x0, 50);
      controlword = static_cast<std::uint16_t>(on | 0x10);
      ASSERT_EQ(Path(0x27, sim::Seconds(1)).back(), 0x27);
      enabled = true;
    }
    EXPECT_TRUE(CycleUntilStatus(0x1000, 0x1000)) << "no set-point acknowledge";
    controlword = on;
    EXPECT_TRUE(CycleUntilStatus(0x1400, 0x0000)) << "the acknowledge stays";
    std::int32_t far = x0;
    auto track = [&](sim::Time span) {
      for (sim::Time t = 0; t < span; t += sim::Ms(1)) {
        bench->master->Cycle(Out());
        far = r.first < 0 ? std::min(far, position()) : std::max(far, position());
        bench->RunFor(sim::Ms(1));
      }
    };
    track(sim::Ms(100));
    EXPECT_EQ(PdoStatus() & 0x0400, 0) << "target reached while moving";
    if (r.second != 0) {
      Put(pdo, 11, x0 + r.second * kTurn, 4);
      controlword = static_cast<std::uint16_t>(on | 0x10);
      track(sim::Ms(5));
      controlword = on;
    }
    if ((r.bits & 0x100) != 0) {
      track(sim::Ms(70));
      controlword = static_cast<std::uint16_t>(on | 0x100);
    }
    for (int i = 0; i < 3000 && (PdoStatus() & 0x0400) == 0; ++i) track(sim::Ms(1));
    track(sim::Ms(200));
    EXPECT_EQ(PdoStatus() & 0x3400, 0x0400) << "target reached";
    const double turns = static_cast<double>(position() - x0) / kTurn;
    if ((r.bits & 0x100) != 0) {
      EXPECT_GT(turns, 0.5);
      EXPECT_LT(turns, r.end);
      controlword = on;
      Hold(sim::Ms(5));
    } else {
      EXPECT_NEAR(position(), x0 + r.end * kTurn, 20);
    }
    const double reach = static_cast<double>(far - x0) / kTurn;
    EXPECT_LE(std::abs(reach), std::abs(r.beyond) + 0.01);
    if (r.reached) { EXPECT_GT(std::abs(reach), std::abs(r.beyond) - 0.01); }
  }
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

// Homing through the command server's homing job, the method from 0x6098
// and the speeds from 0x6099, started by a rising edge of bit 4: the index
// methods search the encoder's next index and take the
// reference there (homing attained and target reached); method 0 needs no
// move, an unlisted method reports the homing error.
TEST_F(Cia402Board, HomingByTheMethodsThePlantCanShow) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  ASSERT_EQ(s.DownloadU32(0x6099, 1, 50 * 10000), 0u);   // 50 rpm on the switch
  ASSERT_EQ(s.DownloadU32(0x6099, 2, 100 * 10000), 0u);  // 100 rpm to the index
  ASSERT_EQ(s.DownloadU32(0x609A, 0, 100000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6081, 0, 300 * 10000), 0u);  // the moves off the index
  ASSERT_EQ(s.DownloadU32(0x6083, 0, 200000), 0u);
  ASSERT_EQ(s.DownloadU32(0x6084, 0, 200000), 0u);
  // The drive stands in its main mode (speed from S-0-0036) until the first job.
  ASSERT_EQ(s.DownloadU32(0x2024, 0, 0), 0u);
  EXPECT_EQ(s.UploadU32(0x6099, 2), 100u * 10000);
  ASSERT_TRUE(ToOpDefault());
  const auto& in = bench->master->inputs;
  auto position = [&] { return Get(in, 7, 4); };
  mode = 6;
  Put(pdo, 11, position(), 4);
  for (const auto& [cw, state] : {std::pair{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}}) {
    controlword = static_cast<std::uint16_t>(cw);
    ASSERT_EQ(Path(static_cast<std::uint16_t>(state), sim::Seconds(1)).back(), state);
  }
  constexpr double kTurn = 65536.0;
  struct Row {
    const char* what;
    std::int8_t method;
    bool moves;
    std::uint16_t bits;  // statusword bits 10, 12, 13 at the end
  } const rows[] = {
      {"method 0: the reference as it is", 0, false, 0x1400},
      {"33: the index, negative", 33, true, 0x1400},
      {"34: the index, positive", 34, true, 0x1400},
      {"an unlisted method", 1, false, 0x2000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(Cycling([&](SdoClient& c) { return c.DownloadU32(0x6098, 0, static_cast<std::uint8_t>(r.method), 1); }),
              0u);
    auto shaftNow = [&] { return bench->board->plant.ThetaMech() / (2 * M_PI) * kTurn; };
    if (r.moves) {
      // Off the index first: 0.4 turns ahead in profile position.
      mode = 1;
      Put(pdo, 11, position() + static_cast<std::int32_t>(0.4 * kTurn), 4);
      Hold(sim::Ms(5));
      controlword = 0x1F;
      Hold(sim::Ms(5));
      ASSERT_TRUE(CycleUntilStatus(0x1000, 0x1000));
      controlword = 0x0F;
      ASSERT_TRUE(CycleUntilStatus(0x1400, 0x0400, sim::Seconds(2)));
      Hold(sim::Ms(100));
      mode = 6;
      Hold(sim::Ms(5));
    }
    const double shaft0 = shaftNow();
    const std::uint32_t served = sysfw::stCmdServer.stCounters.ulServed;
    controlword = 0x1F;
    Hold(sim::Ms(5));
    for (int i = 0; i < 5000 && (PdoStatus() & 0x3400) != r.bits; ++i) Hold(sim::Ms(1));
    Hold(sim::Ms(300));
    EXPECT_EQ(PdoStatus() & 0x3400, r.bits);
    const double shaft = shaftNow();
    if (!r.moves) {
      EXPECT_NEAR(shaft, shaft0, 50.0);
      EXPECT_EQ(sysfw::stCmdServer.stCounters.ulServed, served);
    } else {
      // The next index (at most a turn away), and the reference there.
      EXPECT_GT(std::abs(shaft - shaft0), 1000.0);
      EXPECT_LT(std::abs(shaft - shaft0), kTurn + 100);
      EXPECT_NEAR(std::remainder(shaft, kTurn), 0.0, 8.0);
      EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
      EXPECT_EQ(sysfw::stCmdServer.stCounters.ulServed, served + 1);
      EXPECT_LE(std::abs(position()), 20) << position();
    }
    // Bit 4 taken back: the bits stay until the next start.
    controlword = 0x0F;
    Hold(sim::Ms(5));
    EXPECT_EQ(PdoStatus() & 0x3400, r.bits);
  }
  EXPECT_EQ(sysfw::stStm402Modul.ulFaults, 0u);
  EXPECT_TRUE(bench->board->Diagnoses().empty());
}

// The touch probes by 0x60B8 on the probe input: the shaft turns under a
// mark that drives probe 1's line; the probe latches the position at the
// edge (0x60BA / 0x60BB within the interpolation's tolerance), reports it in
// 0x60B9 and counts it in 0x60D5 / 0x60D6: the first event only, or every
// event (which sets the input's byte of P-0-0180 and starts the system).
// Functions the probe cannot run give error 202 and leave it off.
TEST_F(Cia402Board, TouchProbeLatchesThePlantsPositionAtTheInputEdge) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  sim::SysfwClient& c = bench->Client();
  ASSERT_EQ(c.Write(32768 + 212, 401, 2).code, 0);  // probe 1 on its input
  ASSERT_EQ(c.Job(7).code, 0);
  sim::Board& b = *bench->board;
  constexpr double kUnitsPerRad = 65536.0 / (2 * M_PI);
  const auto link = [] { return sysfw::stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.slXact; };
  b.plant.HoldSpeed(true, 0.0);
  bench->RunFor(sim::Ms(50));
  const double offset = link() - b.ShaftAngleUnwrappedNow() * kUnitsPerRad;
  const double rpm = 600;
  b.plant.HoldSpeed(true, rpm / 60.0 * 2 * M_PI);
  for (const double a : {0.3, 2.71, 4.05}) b.AddProbeMark({1, a, 0.15, 0});
  const double v = rpm / 60.0 * 65536.0;  // increments per second
  auto has202 = [&] {
    for (const auto& d : b.Diagnoses())
      if (d.source == 141 && d.code == 202) return true;
    return false;
  };
  struct Row {
    const char* what;
    std::uint16_t function;
    bool positive;
    bool continuous;
    bool refused;
  } const rows[] = {
      {"first positive edge", 0x0011, true, false, false},     {"first negative edge", 0x0021, false, false, false},
      {"every positive edge", 0x0013, true, true, false},      {"both edges at once", 0x0031, true, false, true},
      {"the zero pulse every time", 0x0007, true, true, true}, {"trigger source 2", 0x0019, true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::uint16_t counter = r.positive ? 0x60D5 : 0x60D6;
    const std::uint32_t before = s.UploadU32(counter, 0) & 0xFFFF;
    b.probeEdges.clear();
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, r.function, 2), 0u);
    if (r.refused) {
      bench->RunFor(sim::Ms(50));
      EXPECT_TRUE(has202());
      EXPECT_EQ(s.UploadU32(0x60B9, 0) & 0xFFFF, 0u);
    } else {
      const std::uint32_t stored = r.positive ? 0x002 : 0x004;
      ASSERT_TRUE(bench->WaitUntil([&] { return (sysfw::stStm402Modul.stTouchProbe.uwTouchStat & stored) != 0; },
                                   sim::Seconds(3)));
      EXPECT_EQ(s.UploadU32(0x60B9, 0) & 0xFFFF, 0x001u | stored);
      const sim::Board::ProbeEdge* e = nullptr;
      for (auto it = b.probeEdges.rbegin(); it != b.probeEdges.rend() && e == nullptr; ++it)
        if (it->probe == 1 && it->level == r.positive) e = &*it;
      ASSERT_NE(e, nullptr);
      const auto latched = static_cast<std::int32_t>(s.UploadU32(r.positive ? 0x60BA : 0x60BB, 0));
      EXPECT_NEAR(latched - (e->theta * kUnitsPerRad + offset), 0.0, 2.0 + v * 1e-3);
      bench->RunFor(sim::Ms(800));  // further marks pass
      const std::uint32_t counted = (s.UploadU32(counter, 0) & 0xFFFF) - before;
      if (r.continuous) {
        EXPECT_GE(counted, 2u);
        EXPECT_EQ((c.Read(32768 + 180).value & 0xFF), 36);
      } else {
        EXPECT_EQ(counted, 1u);
      }
    }
    // Off: the status is cleared.
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, 0, 2), 0u);
    bench->RunFor(sim::Ms(10));
    EXPECT_EQ(s.UploadU32(0x60B9, 0) & 0xFFFF, 0u);
    if (!r.refused) { EXPECT_FALSE(has202()); }
  }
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
