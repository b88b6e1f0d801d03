// The power stage on the board: TIM1 and PE2 drive the plant, the plant's
// sensors feed the ADCs that ctlfw reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "sim/board/board.h"
#include "sim/board/lines.h"

namespace sim {
namespace {

constexpr std::uint32_t kTimBdtr = 0x44, kTimCcr1 = 0x34, kTimCcr2 = 0x38, kTimCcr3 = 0x3C, kGpioBsrr = 0x18;

class PowerStage : public ::testing::Test {
 protected:
  PowerStage() {
    BoardConfig cfg;
    cfg.withNetx = false;
    board = std::make_unique<Board>(cfg);
    board->PowerOn();
    // The wiring alone: the current loop's modulator stays off the timer, so
    // the compare values the tests write are the ones that act.
    ctlfw::pfPwmCompare = [](UNS16, UNS16, UNS16) {};
  }
  std::unique_ptr<Board> board;
};

TEST_F(PowerStage, DcLinkChargesThroughThePrechargeAndCtlfwSeesItsAdcCode) {
  board->RunFor(Seconds(1));
  // Precharge: 500 ohm into 300 uF, five time constants are 0.75 s.
  EXPECT_NEAR(board->plant.Udc(), 600.0, 5.0);
  // The regular sequence's fourth word (channel 11) holds the left-aligned divider code.
  const double expected = 600.0 / Board::kUdcFullScale * 4095.0;
  EXPECT_NEAR(double(ctlfw::ulAdcReg[3] >> 4), expected, 5.0);
  // Pulses are off after start-up: no phase current, the sensors read their offset.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(board->plant.PhaseCurrent(k), 0.0, 0.5);
}

TEST_F(PowerStage, GatesFollowMainOutputEnableAndPe2) {
  board->RunFor(Ms(800));  // DC link charged
  // An unbalanced set of compare values with the main outputs enabled but
  // PE2 set: the gate drivers stay off.
  Stm32Timer& tim1 = board->stm->tim1;
  tim1.Write(kTimCcr1, 3000);
  tim1.Write(kTimCcr2, 7500);
  tim1.Write(kTimCcr3, 5250);
  tim1.Write(kTimBdtr, tim1.Read(kTimBdtr) | (1u << 15));
  board->stm->gpio[lines::kPortE]->Write(kGpioBsrr, 1u << lines::kPinGateDisable);
  board->RunFor(Ms(5));
  EXPECT_FALSE(board->plant.Gating());
  EXPECT_NEAR(board->plant.PhaseCurrent(0), 0.0, 0.5);
  // PE2 cleared: the bridge switches and current flows from V to U.
  board->stm->gpio[lines::kPortE]->Write(kGpioBsrr, 1u << (lines::kPinGateDisable + 16));
  board->RunFor(Ms(5));
  EXPECT_TRUE(board->plant.Gating());
  EXPECT_GT(std::abs(board->plant.PhaseCurrent(0)), 10.0);
  EXPECT_NEAR(board->plant.PhaseCurrent(0) + board->plant.PhaseCurrent(1) + board->plant.PhaseCurrent(2), 0.0, 1e-6);
}

// Set again, PE2 turns the gate drivers off whatever the timer does.
TEST_F(PowerStage, SettingPe2AgainStopsTheCurrent) {
  board->RunFor(Ms(800));
  Stm32Timer& tim1 = board->stm->tim1;
  tim1.Write(kTimCcr1, 3000);
  tim1.Write(kTimCcr2, 7500);
  tim1.Write(kTimCcr3, 5250);
  tim1.Write(kTimBdtr, tim1.Read(kTimBdtr) | (1u << 15));
  board->RunFor(Ms(5));
  ASSERT_TRUE(board->plant.Gating());  // PE2 low after start-up: enabled
  board->stm->gpio[lines::kPortE]->Write(kGpioBsrr, 1u << lines::kPinGateDisable);
  board->RunFor(Ms(5));
  EXPECT_FALSE(board->plant.Gating());
  EXPECT_NEAR(board->plant.PhaseCurrent(0), 0.0, 0.5);
}

// PE2 is pulled high by the board (power stage disabled) whenever the pin
// is not an output: ctlfw's start-up makes it an output at level low.
TEST_F(PowerStage, Pe2IsPulledHighWhileCtlfwDoesNotDriveIt) {
  board->RunFor(Ms(2));
  EXPECT_FALSE(board->stm->Pin(4, 2));
  board->stm->HoldInReset();
  EXPECT_TRUE(board->stm->Pin(4, 2));
}

// The temperature sensors' codes round half a step away from zero, as the
// library's round does, over the whole range the sensors read and beyond.
TEST(TemperatureCodes, RoundAsTheLibraryDoesOverTheSensorsRange) {
  const auto code = [](double c) { return std::uint16_t(std::clamp(std::round(c), 0.0, 4095.0)); };
  int mismatches = 0;
  for (int i = -120000; i <= 400000; ++i) {
    const double t = i * 7e-4;
    const double mv =
        t < 75.0 ? 754.0 + (t - 25.0) * (1067.0 - 754.0) / 50.0 : 1067.0 + (t - 75.0) * (1450.0 - 1067.0) / 50.0;
    const std::uint16_t heatSink = code((t * 10.0 + 139.0 + 0.5) * 16384.0 / 6236.0);
    const std::uint16_t winding = code(2048.0 + (mv * 32760.0 / 24000.0 * 8.0 + 200.0) / 16.0);
    if (Board::HeatSinkCode(t) != heatSink || Board::WindingCode(t) != winding) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
  // Temperatures where the code falls exactly half-way between two codes.
  struct Half {
    double degC;
    bool winding;
    std::uint16_t code;
  };
  static constexpr Half kHalves[] = {
      {-13.93096923828125, false, 1},   {8.905944824218748, false, 601},   {40.76343994140625, false, 1438},
      {96.44744873046874, false, 2901}, {141.89290771484374, false, 4095}, {-296.73694250371574, true, 1201},
      {7.538122154735509, true, 2501},  {115.50775160435732, true, 3001},  {306.7873162520682, true, 4001}};
  for (const Half& h : kHalves)
    EXPECT_EQ(h.winding ? Board::WindingCode(h.degC) : Board::HeatSinkCode(h.degC), h.code) << h.degC;
  EXPECT_EQ(Board::HeatSinkCode(-1e9), 0);
  EXPECT_EQ(Board::HeatSinkCode(1e9), 4095);
  EXPECT_EQ(Board::WindingCode(-1e9), 0);
}

}  // namespace
}  // namespace sim
