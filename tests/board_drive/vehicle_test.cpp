// The vehicle option on the whole board: the car's controller on the CAN
// bus commands speed and torque limits, the drive's speed loop runs into
// the commanded limit and the plant's torque follows it; the drive's frames
// carry what the board measures. The parameters are placed as the download
// would, the P1 status as sysfw's application module sends it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ControlMod/src/SysMst.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Options/OptionCore/src/OptionAccess.h"
#include "Options/Pistaro/src/ApplMain.h"
#include "Options/Pistaro/src/CanInterface.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/rigs/vehicle.h"
#include "src/Bav.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

// Rated torque of the board's motor: 100 % (1000) of the limits is its rated current.
constexpr double kKt = 1.5 * 10 * 0.0542;
constexpr double kNominalNm = kKt * 150.0;

class VehicleBoard : public ::testing::Test {
 protected:
  void Boot(const std::vector<std::uint8_t>& list, std::uint16_t word2 = 0) {
    ASSERT_TRUE(rig.Boot([&] {
      ctlfw::stParameter.ulId32901 |= 1u << 16;
      auto* b = reinterpret_cast<std::uint8_t*>(ctlfw::stParameter.uwId34091);
      for (std::size_t i = 0; i < list.size(); ++i) b[i] = list[i];
      auto& w = ctlfw::stParameter.uwId32798;
      w[0] = w[1] = 4 + 2 * 11;
      w[2] = word2;
      w[3] = 6500;  // charge voltages far above the DC link
      w[7] = 6400;
      w[5] = w[8] = w[11] = 1000;
      w[6] = w[9] = w[12] = 1200;
    }));
    board = rig.board.get();
    // sysfw's application module: P1 status with "system ready" and both P1 bits.
    P1Fixture();
    car = std::make_unique<sim::CarController>(board->sched, *board->canBus, *sim::ParseCanDescription(list));
    car->Set(4, 0x0700);
    car->Start(sim::Ms(10));
  }
  void P1Fixture() {
    if (sysfw::pstSC1Ctrl != nullptr) {
      sysfw::pstSC1Ctrl->uwReserve[4] = 4;
      sysfw::pstSC1Ctrl->uwReserve[5] = 1u << 13;
      sysfw::pstSC1Ctrl->uwReserve[6] = 3;
    }
    board->sched.After(sim::Us(250), [this] { P1Fixture(); });
  }
  double TorqueNm() const { return board->plant.Torque(); }
  // The plant's torque averaged over a window (the current loop's ripple out).
  double MeanTorqueNm(double seconds) {
    double sum = 0;
    int n = 0;
    const sim::Time end = board->Now() + sim::Ns(static_cast<std::int64_t>(seconds * 1e9));
    while (board->Now() < end) {
      board->RunFor(sim::Us(62));
      sum += TorqueNm();
      ++n;
    }
    return sum / n;
  }
  void Run(double s) { rig.Run(s); }

  DriveRig rig;
  sim::Board* board = nullptr;
  std::unique_ptr<sim::CarController> car;
};

const std::vector<std::uint8_t> kBuiltIn = {10, 0, 10, 0, 4, 0, 0, 0, 0, 0};

TEST_F(VehicleBoard, TorqueFollowsTheCommandedLimitAndZeroLimitsStopIt) {
  ASSERT_NO_FATAL_FAILURE(Boot(kBuiltIn));
  ASSERT_EQ(ctlfw::wyn::stCanData.boRun, 1u);
  ASSERT_TRUE(rig.Enable());
  car->Set(6, 3000);  // rpm, far above what the limit lets it reach in the test
  car->Set(13, 50);
  car->Set(14, -50);
  Run(0.3);
  EXPECT_NEAR(TorqueNm(), 0.05 * kNominalNm, 0.03 * kNominalNm);
  EXPECT_GT(rig.PlantRpm(), 10.0);
  // A step of the limit from 5 % to 10 %: the option hands it to the drive
  // within 5 ms of the frame; the drive's limit path (1/8 of a change per
  // ms) brings the torque to 90 % of the step in about 18 ms.
  car->Set(13, 100);
  const std::size_t n0 = car->sent.size();
  ASSERT_TRUE(board->RunUntil([&] { return car->sent.size() > n0; }, sim::Ms(20), sim::Us(50)));
  const sim::Time frame = car->sent.back().at;
  ASSERT_TRUE(board->RunUntil([&] { return ctlfw::OptionCtrlData.swTorqLimPos == 100; }, sim::Ms(5), sim::Us(62)));
  RecordProperty("limit_handover_ms", std::to_string(sim::ToSeconds(board->Now() - frame) * 1e3));
  const double target = 0.05 * kNominalNm + 0.9 * 0.05 * kNominalNm;
  ASSERT_TRUE(board->RunUntil([&] { return TorqueNm() >= target; }, sim::Ms(60), sim::Us(62)));
  const double ms = sim::ToSeconds(board->Now() - frame) * 1e3;
  RecordProperty("limit_step_90_percent_ms", std::to_string(ms));
  EXPECT_LE(ms, 25.0);
  Run(0.1);
  EXPECT_NEAR(TorqueNm(), 0.10 * kNominalNm, 0.03 * kNominalNm);
  // Limits 0: the torque below 1 % of the rated torque within 5 ms of the frame.
  car->Set(13, 0);
  car->Set(14, 0);
  const std::size_t n1 = car->sent.size();
  ASSERT_TRUE(board->RunUntil([&] { return car->sent.size() > n1; }, sim::Ms(20), sim::Us(50)));
  const sim::Time zero = car->sent.back().at;
  ASSERT_TRUE(board->RunUntil([&] { return ctlfw::OptionCtrlData.swTorqLimPos == 0; }, sim::Ms(5), sim::Us(62)));
  // The mean over the last millisecond (the current loop's ripple averaged out).
  std::vector<double> window;
  ASSERT_TRUE(board->RunUntil(
      [&] {
        window.push_back(TorqueNm());
        if (window.size() > 16) window.erase(window.begin());
        double m = 0;
        for (double x : window) m += x / double(window.size());
        return window.size() == 16 && std::abs(m) < 0.01 * kNominalNm;
      },
      sim::Ms(80), sim::Us(62)));
  const double ms0 = sim::ToSeconds(board->Now() - zero) * 1e3;
  RecordProperty("zero_limit_ms", std::to_string(ms0));
  EXPECT_LE(ms0, 5.0);
}

TEST_F(VehicleBoard, TheDrivesFramesCarrySpeedCurrentAndTemperatures) {
  ASSERT_NO_FATAL_FAILURE(Boot(kBuiltIn));
  ASSERT_TRUE(rig.Enable());
  car->Set(6, 3000);  // accelerating at the limit the whole time: a steady q current
  car->Set(13, 200);
  car->Set(14, -200);
  const std::size_t first = car->fromDrive.size();
  Run(0.4);
  ASSERT_FALSE(car->fromDrive.empty());
  const sim::CarController::Decoded* a = nullptr;
  const sim::CarController::Decoded* b = nullptr;
  for (const auto& d : car->fromDrive) (d.f.id == 0x282 ? a : b) = &d;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Speed in rpm, q current as the current loop measures it, temperatures in 0.1 degrees.
  // The last frame is up to 5 ms old while the speed ramps by about 5000 rpm/s.
  EXPECT_NEAR(double(a->values.at(5)), ctlfw::RT_Stat.slNact / 10000.0, 40.0);
  EXPECT_NEAR(double(a->values.at(25)), ctlfw::SysMst[0].Out.IqIst, 0.1 * std::abs(ctlfw::SysMst[0].Out.IqIst) + 50);
  // The temperatures move with their filters between the frame and now.
  EXPECT_NEAR(b->values.at(7), ctlfw::FormalPar.swId33117, 2);
  EXPECT_NEAR(b->values.at(8), ctlfw::FormalPar.swId33116, 2);
  EXPECT_NEAR(b->values.at(27), ctlfw::FormalPar.swId34215, 2);
  // The displayed torque the option reads (per mille of the rated torque) is the plant's.
  EXPECT_NEAR(ctlfw::RT_Stat.swTorqAct, 1000 * MeanTorqueNm(0.005) / kNominalNm, 15);
  // Both messages every 5 ms.
  unsigned n282 = 0;
  for (std::size_t i = first; i < car->fromDrive.size(); ++i) n282 += car->fromDrive[i].f.id == 0x282;
  EXPECT_NEAR(double(n282), 0.4 * 1000 / 5, 2);
}

TEST_F(VehicleBoard, AFullDescriptionWithATorqueCommandAndTheDriveController) {
  // The car's message carries a torque command (application ID 17) in place
  // of the speed setpoint; word 2 = 3 turns it into a speed setpoint against
  // the drive's displayed torque.
  const std::vector<std::uint8_t> list = [] {
    std::vector<std::uint8_t> b = {0, 0, 0, 0, 1, 2};
    const std::uint8_t tx[] = {0x82, 0x02, 5, 0, 8,  0,  4,  2,  0,  3, 0,  16, 0,  0,  2,  0,  5, 0,
                               16,   16,   2, 2, 0,  25, 0,  16, 32, 2, 2,  0,  26, 0,  16, 48, 2, 0x84,
                               0x02, 5,    0, 8, 0,  4,  2,  0,  7,  0, 16, 0,  2,  2,  0,  8,  0, 16,
                               16,   2,    2, 0, 21, 0,  16, 32, 0,  2, 0,  27, 0,  16, 48, 2};
    b.insert(b.end(), std::begin(tx), std::end(tx));
    const std::uint8_t rx[] = {1,  0x83, 0x01, 50, 0,  8, 0,  4,  2, 0, 4, 0,  16, 0,  0,  2, 0,    17,   0, 16,
                               16, 2,    2,    0,  13, 0, 16, 32, 0, 2, 0, 14, 0,  16, 48, 2, 0xF4, 0x01, 0};
    b.insert(b.end(), std::begin(rx), std::end(rx));
    b[0] = b[2] = std::uint8_t(b.size());
    return b;
  }();
  ASSERT_NO_FATAL_FAILURE(Boot(list, 3));
  ASSERT_EQ(ctlfw::wyn::stCanData.boRun, 1u);
  ASSERT_EQ(ctlfw::wyn::stDriveController.pfCyclic, &ctlfw::wyn::DriveControllerCyclic);
  // The car rolling at a steady 200 rpm (a dynamometer holds the shaft).
  board->plant.HoldSpeed(true, 200.0 * 2 * M_PI / 60);
  ASSERT_TRUE(rig.Enable());
  car->Set(17, 50);  // 5 % of the rated torque
  car->Set(13, 300);
  car->Set(14, -300);
  // The controller closes the torque loop through the speed loop (whose
  // integrator takes the offset to zero): it settles in some 0.5 s.
  Run(0.6);
  const double at5 = MeanTorqueNm(0.02);
  EXPECT_NEAR(at5, 0.05 * kNominalNm, 0.01 * kNominalNm);
  EXPECT_EQ(ctlfw::wyn::stConnect.Out.swTorqSet, 50);
  // Down to 2 %: the torque follows.
  car->Set(17, 20);
  Run(0.6);
  const double at2 = MeanTorqueNm(0.02);
  EXPECT_NEAR(at2, 0.02 * kNominalNm, 0.01 * kNominalNm);
  EXPECT_GT(at5 - at2, 0.75 * 0.03 * kNominalNm);
}

TEST_F(VehicleBoard, BusOffAndADominantBusReinitialiseWithoutAChipReset) {
  ASSERT_NO_FATAL_FAILURE(Boot(kBuiltIn));
  ASSERT_TRUE(rig.Enable());
  car->Set(6, 500);
  car->Set(13, 50);
  car->Set(14, -50);
  Run(0.1);
  const std::uint64_t resets = board->stm->cpu.resets;
  board->canBus->SetCorrupted(&board->stm->can1, true);
  Run(0.1);
  EXPECT_TRUE(board->stm->can1.BusOff());
  board->canBus->SetDominant(true);
  const UNS32 n0 = ctlfw::wyn::stCanCounts.ulReinit;
  Run(0.5);
  EXPECT_EQ(board->stm->cpu.resets, resets) << "no slice overran";
  EXPECT_GE(ctlfw::wyn::stCanCounts.ulReinit - n0, 4u);
  EXPECT_LE(ctlfw::wyn::stCanCounts.ulReinit - n0, 6u);
  EXPECT_NE(ctlfw::wyn::stCanData.uwRunError & ctlfw::wyn::RUN_ERROR_SEND, 0);
  EXPECT_EQ(ctlfw::OptionCtrlData.swTorqLimPos, 0);
}

}  // namespace
}  // namespace board_drive
