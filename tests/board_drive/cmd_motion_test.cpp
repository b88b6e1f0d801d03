// The command server and the interpolator on the whole board: a positioning
// job goes through SystemCommand's mode change to ctlfw (the interpolator's
// ring, CMD_SWG and Q_SWG), the jerk-limited setpoints reach ctlfw's
// RT_Ctrl.slXset every cycle, and the position loop takes the plant to the
// target. The drive-enable sequence is not on the board yet: the test
// enables the drive with CMD_RF, as the rig does, and sets the enable word
// (status code 33031) the server watches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ControlMod/src/SysLiwBildung.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/default_params.h"
#include "sim/board/sysfw_client.h"
#include "sim/tools/default_set.h"
#include "sim/tools/param_client.h"
#include "src/Bav.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

using namespace sim;

void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v) { std::memcpy(&m[o], &v, 2); }
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v) { std::memcpy(&m[o], &v, 4); }

constexpr double kCountsPerTurn = 65536.0;

class CmdBoard : public DriveBoard {
 protected:
  // The rig's boot, with its set also written into the database before the
  // drive starts again: the system update then brings the mode words to
  // SystemCommand and the input parameters to the motion modules, and sends
  // ctlfw the values it already holds.
  void Up() {
    Boot([this] {
      client = std::make_unique<SysfwClient>(*board);
      // The scaling rows from the database check (the catalogue's units:
      // increments, 0.0001 rpm, 0.1 %), in place of the rig's; its encoder
      // memory step fails on this board (-10) after the rows.
      const int check = client->Job(sysfw::DTH_CHECK_DATABASE).code;
      ASSERT_TRUE(check == 0 || check == sysfw::MODUL_ERROR) << check;
      DefaultSetWriter writer(*board, *client);
      writer.Start();
      ASSERT_TRUE(writer.Finish());
      ASSERT_EQ(writer.state(), DefaultSetWriter::State::kDone);
      ASSERT_TRUE(writer.refused().empty()) << writer.refused().front();
      ASSERT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(sysfw::stSyst.stSysCopy.ulOperationMode[8], sim::kModeInterpolated);
    ASSERT_EQ(sysfw::stCmdServer.ModulData.boModulInit, 1u);
    ASSERT_EQ(sysfw::stIpo.ulEncRes, 65536u);
    Sample();
  }
  void TearDown() override {
    sampling = false;
    client.reset();
  }
  // The drive enabled (the rig's CMD_RF) and the enable word the server watches.
  void EnableForTheServer() {
    ASSERT_NO_FATAL_FAILURE(Enable());
    auto* w = static_cast<UNS16*>(sysfw::stCmdServer.stRfMessage.pvAdresse);
    ASSERT_NE(w, nullptr);
    *w = static_cast<UNS16>(*w | 0x100);
  }
  // ctlfw's position setpoint every 250 us.
  void Sample() {
    board->sched.After(Us(250), [this] {
      if (!sampling) return;
      if (recording) xs.push_back(ctlfw::RT_Ctrl.slXset);
      Sample();
    });
  }
  static std::vector<std::uint8_t> Position(std::int16_t job, SGN32 end, SGN32 speed, UNS32 acc, UNS32 jerk) {
    std::vector<std::uint8_t> m(68, 0);
    Put32(m, 0, 256);
    Put16(m, 12, 1);
    Put32(m, 20, 28);
    Put16(m, 24, static_cast<std::uint16_t>(job));
    Put32(m, 28, static_cast<UNS32>(speed));
    Put32(m, 32, static_cast<UNS32>(end));
    Put32(m, 36, acc);
    Put32(m, 40, static_cast<UNS32>(-static_cast<SGN32>(acc)));
    Put32(m, 44, jerk);
    return m;
  }
  std::unique_ptr<SysfwClient> client;
  bool sampling = true, recording = false;
  std::vector<SGN32> xs;
};

TEST_F(CmdBoard, AJerkLimitedMoveReachesCtlfwThroughTheModeChangeAndEndsOnTheTarget) {
  ASSERT_NO_FATAL_FAILURE(Up());
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  Run(0.05);
  const SGN32 x0 = ctlfw::SysLiwBildung[0].Out.Xi;
  const SGN32 target = x0 + 5 * 65536;
  // 1000 rpm, 200 rev/s^2, 20 ms jerk time.
  const SGN32 speed = 1000 * 10000;
  const UNS32 acc = 200000;
  recording = true;
  const DbAnswer a = client->Request("CommandServer", Position(sysfw::CMD_POSITION_ABSOLUT, target, speed, acc, 20));
  recording = false;
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  // The mode change: the copy feeds the ring, ctlfw took row 8 and completed it.
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 8);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwSwqSchalter, sysfw::SWQ_IPO_RING);
  EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, 8);
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_SWG, 0u);
  // The setpoints ctlfw got: on the target at the end, within the speed and
  // acceleration of the request (per 1 ms ring cycle, plus rounding).
  ASSERT_GT(xs.size(), 100u);
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, target);
  std::vector<double> v;  // increments per ms
  for (std::size_t i = 4; i < xs.size(); i += 4) v.push_back(static_cast<double>(xs[i]) - xs[i - 4]);
  const double vMax = speed * 1e-4 / 60.0 * kCountsPerTurn * 1e-3;
  const double aMax = acc * 1e-3 * kCountsPerTurn * 1e-6;
  double vPeak = 0, aPeak = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    vPeak = std::max(vPeak, std::abs(v[i]));
    if (i > 0) aPeak = std::max(aPeak, std::abs(v[i] - v[i - 1]));
  }
  EXPECT_LE(vPeak, vMax + 2);
  EXPECT_GT(vPeak, 0.95 * vMax);
  EXPECT_LE(aPeak, aMax + 2);
  // The plant stands on the target; the target bit came back.
  Run(0.2);
  EXPECT_LE(std::abs(ctlfw::SysLiwBildung[0].Out.Xi - target), 5);
  EXPECT_NE(sysfw::stApi.uwRealTimeBits & 0x40, 0u);
}

}  // namespace
}  // namespace board_drive
