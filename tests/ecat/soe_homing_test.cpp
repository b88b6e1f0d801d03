// Homing through the SoE procedure command S-0-0148 on a configured SoE
// drive that the master's control word has switched on: the home switch on
// binary input 1 (P-0-0210 = 400) follows a cam over the shaft's position,
// the drive homes to the first index behind the cam, stands at the home
// position S-0-0052 and notifies acknowledgement 3; writing 0 gives the
// control word's mode back. A homing cancelled (S-0-0148 = 0) while it runs
// stops the drive before the cam, without a reference.
#include <gtest/gtest.h>

#include <cmath>

#include "Global/Kommunikation/ECATS_QDX/SoeCmdM.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SystemCommand.h"
#include "tests/ecat/soe_drive_board.h"

namespace {

class SoeHomingBoard : public SoeDriveBoard {
 protected:
  static constexpr double kCountsPerTurn = 65536.0;
  static constexpr double kCamLo = 85000, kCamHi = 118000;  // increments ahead of t0

  double Turns() const { return bench->board->ShaftAngleUnwrappedNow() / (2 * M_PI); }
  double Rpm() const { return bench->board->plant.OmegaMech() * 60 / (2 * M_PI); }
  void SetUp() override {
    SoeDriveBoard::SetUp();
    // The home switch from the shaft each ms.
    beforeCycle = [this] {
      const double x = (Turns() - t0) * kCountsPerTurn;
      bench->board->SetBinaryInput(1, x >= kCamLo && x <= kCamHi);
    };
  }
  int WriteCommand(std::uint16_t v) { return WriteInOp(148, v, 2); }
  int ReadAck() { return ReadInOp(148, 2).value_or(-1); }
  // Notifications of S-0-0148 since mailbox `from`: their acknowledgements.
  std::vector<int> Notified(std::size_t from) const {
    std::vector<int> v;
    for (std::size_t i = from; i < mailboxes.size(); ++i) {
      const SoeClient::Bytes& d = mailboxes[i];
      if ((d[0] & 7) == 5 && SoeClient::Get16(d, 2) == 148) v.push_back(SoeClient::Get16(d, 4));
    }
    return v;
  }
  static const sysfw::ST_SOE_COMMAND_ID& Homing() { return sysfw::stSc.stSoeCommands.astCmd[sysfw::SOE_CMD_HOMING]; }
  static bool Referenced() { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE) != 0; }

  double t0 = 0;
};

TEST_F(SoeHomingBoard, HomesOnTheSwitchAndACancelStopsTheNext) {
  // Input 1 the home switch, S-0-0147 with the switch at the drive (bit 2)
  // and to the home position after the mark (bit 7); homing at 100 rpm, off
  // the cam at 50 rpm, home position 1000, ramps of 100 rev/s^2.
  for (auto [id, v, n] : {std::tuple{32768u + 210, 400, 2}, std::tuple{41u, 1'000'000, 4},
                          std::tuple{32768u + 172, 500'000, 4}, std::tuple{147u, 0x0084, 2}, std::tuple{52u, 1000, 4},
                          std::tuple{136u, 100'000, 4}, std::tuple{137u, 100'000, 4}})
    ASSERT_EQ(bench->Set(id, v, std::uint16_t(n)), 0) << id;
  ASSERT_EQ(bench->SystemUpdate(), 0);
  ASSERT_TRUE(ToOp());
  controlword = 0xE000;
  ASSERT_TRUE(Serve([this] { return (StatusWord() & 0xC000) == 0xC000; }, sim::Seconds(3))) << std::hex << StatusWord();
  ASSERT_FALSE(Referenced());

  // Homed: the reference taken, the drive at the home position;
  // acknowledgement 3 notified once.
  t0 = Turns();
  std::size_t from = mailboxes.size();
  ASSERT_EQ(WriteCommand(3), 0);
  ASSERT_TRUE(Serve([] { return Homing().uwStatus == 3; }, sim::Seconds(20))) << std::hex << Homing().uwStatus;
  Serve([] { return false; }, sim::Ms(300));
  EXPECT_TRUE(Referenced());
  EXPECT_LE(std::abs(sysfw::stApi.stSollIst.slXact - 1000), 20);
  // The home position is the value of the index the reference was taken at:
  // the drive stands on that index, the first behind the cam's near edge.
  const double mark = (Turns() - t0) * kCountsPerTurn;
  EXPECT_GT(mark, kCamLo);
  EXPECT_LT(mark, kCamLo + kCountsPerTurn);
  EXPECT_NEAR(std::remainder(Turns() * kCountsPerTurn, kCountsPerTurn), 0.0, 8.0);
  EXPECT_EQ(Notified(from), std::vector<int>{3});
  EXPECT_EQ(ReadAck(), 3);

  // 0 ends it: the control word's mode (0, speed from S-0-0036) back.
  ASSERT_EQ(WriteCommand(0), 0);
  ASSERT_TRUE(Serve([] { return Homing().uwState == sysfw::CMD_NOTSET; }, sim::Seconds(2)));
  EXPECT_EQ(Homing().uwStatus, 0);
  EXPECT_EQ(sysfw::stSc.stSoeCommands.uwHomingIdStarted, 0);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 0);

  // Homing again, cancelled half a turn on: the drive stops short of the
  // cam, the reference is gone, the acknowledgement reads 0; no notification.
  t0 = Turns();
  from = mailboxes.size();
  ASSERT_EQ(WriteCommand(3), 0);
  ASSERT_TRUE(Serve([this] { return (Turns() - t0) * kCountsPerTurn > kCountsPerTurn / 2; }, sim::Seconds(3)));
  EXPECT_FALSE(Referenced());
  EXPECT_GT(Rpm(), 50);
  ASSERT_EQ(WriteCommand(0), 0);
  ASSERT_TRUE(Serve([] { return Homing().uwState == sysfw::CMD_NOTSET; }, sim::Seconds(2)));
  Serve([] { return false; }, sim::Ms(500));
  EXPECT_LT(std::abs(Rpm()), 2);
  EXPECT_LT((Turns() - t0) * kCountsPerTurn, kCamLo);
  EXPECT_FALSE(Referenced());
  EXPECT_EQ(Homing().uwStatus, 0);
  EXPECT_EQ(sysfw::stSc.stSoeCommands.uwHomingIdStarted, 0);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 0);
  EXPECT_TRUE(Notified(from).empty());
  EXPECT_EQ(ReadAck(), 0);
}

}  // namespace
