// A multiturn absolute encoder at the start from the stored set: the board
// has run on the encoder and keeps its kind in the parameter memory; at the
// next power-on the shaft turns slowly while the drive starts, so the
// encoder's counter has moved before the absolute read. The position
// actual value is the encoder's absolute position all the same, one row per
// kind (Hiperface kinds 2 and 7, EnDat kind 10).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <unistd.h>

#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "src/Kommandierung.h"
#include "sim/rigs/sysfw_client.h"
#include "src/Bav.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

struct StartRow {
  const char* name;
  EncoderKindRow kind;
};
void PrintTo(const StartRow& r, std::ostream* os) { *os << r.name; }

constexpr double kMountTurns = 0.2;
// Slow enough for two reads of the Hiperface line (some 25 ms apart) to
// agree within the tolerance of a position read.
constexpr double kBootRpm = 2.0;
constexpr std::int64_t kRange = 4096LL * 65536;  // 4096 turns of S-0-0116 = 65536

class MultiturnStart : public AbsEncoderBoard, public ::testing::WithParamInterface<StartRow> {
 protected:
  void TearDown() override {
    board.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_P(MultiturnStart, ThePositionIsTheEncodersWithTheShaftTurningDuringTheStart) {
  const StartRow& row = GetParam();
  dir = std::filesystem::temp_directory_path() /
        ("multiturn_start_" + std::string(row.name) + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  config.stateDir = dir.string();
  ASSERT_NO_FATAL_FAILURE(BootKind(row.kind, kMountTurns));
  ASSERT_TRUE(board->RunUntil([] { return (sysfw::stDth.stDbDir.uwStatus & sysfw::DTH_STATUS_DEFAULTS) == 0; },
                              sim::Seconds(10), sim::Ms(10)));
  {
    // The encoder's kind and scaling in the stored set, as commissioning leaves them.
    sim::SysfwClient client(*board);
    ASSERT_EQ(client.Write(sysfw::IdP(185), row.kind.type, 2).code, 0);
    ASSERT_EQ(client.Write(sysfw::IdP(8), row.kind.periods, 2).code, 0);
    ASSERT_EQ(client.Write(sysfw::IdP(192), 1, 2).code, 0);
    ASSERT_EQ(client.Write(sysfw::IdP(193), 1, 2).code, 0);
    ASSERT_EQ(client.Write(sysfw::IdS(116), static_cast<std::int32_t>(row.kind.resolution), 4).code, 0);
  }
  board->SaveState();
  board.reset();

  board = std::make_unique<sim::Board>(config);
  board->plant.HoldSpeed(true, kBootRpm * 2 * M_PI / 60);
  board->PowerOn();
  ASSERT_TRUE(board->RunUntil(
      [] {
        return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START) != 0 && ctlfw::stGlobDat.uwPoweron == 1 &&
               ctlfw::stMonitor.uwHlCase == 0;
      },
      sim::Seconds(20), sim::Ms(10)));
  EXPECT_EQ(ctlfw::stGlobDat.uwLiwGeber[0], row.kind.type & 0x000F);
  const double turned = board->ShaftAngleUnwrappedNow() / (2 * M_PI);
  EXPECT_GT(turned, 0.1);  // the counter moved before the position was read
  board->plant.HoldSpeed(true, 0);
  Run(0.02);
  const sim::Board::EncoderSample rest{board->ShaftAngleUnwrappedNow(), 0.0, board->Now()};
  const auto want =
      static_cast<std::int64_t>(std::llround(ctlfw::stSysMst.swMotorRicht * board->EncoderTrueAngleUnits(rest)));
  std::int64_t d = (static_cast<std::int64_t>(ctlfw::SysLiwBildung[0].Out.Xi) - want) % kRange;
  if (d < -kRange / 2) d += kRange;
  if (d >= kRange / 2) d -= kRange;
  // Within the travel between two reads of the line (64 units: 30 ms at 2 rpm).
  EXPECT_LE(std::abs(d), 64) << "turned " << turned;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MultiturnStart,
    ::testing::Values(StartRow{"HiperfaceKind2", {"hiperface2", sim::EncoderKind::Hiperface, 0x0012, 1024, 65536}},
                      StartRow{"HiperfaceKind7", kHiperfaceKind}, StartRow{"EndatKind10", kEndatKind}),
    [](const ::testing::TestParamInfo<StartRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace board_drive
