// The CiA 402 device control on a CoE drive: its objects published to the
// database (SDO and PDO reach them directly), the statusword after the
// start, the fault-reset edge.
#include <gtest/gtest.h>

#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "tests/ecat/coe_sdo.h"

namespace {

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

}  // namespace
