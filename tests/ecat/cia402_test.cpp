// The CiA 402 device control on a CoE drive: its objects published to the
// database (SDO and PDO reach them directly), the statusword after the
// start, the fault-reset edge; on a configured drive with its control
// processor the start to ready and the power state machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

}  // namespace
