// The car's traction supply and the DC-bus supervision on the real path:
// the precharge at power-on and at a switch-on, the DC bus ready from the
// minimum voltage, a supply switched off (enable refused, or the drive
// switched off while enabled), and the over-voltage warning of P-0-1535.
#include <cmath>

#include "Global/System/Modules/Diagnostic.h"
#include "tests/board_sysfw/sequences_board.h"

namespace {

using board_sysfw::CtlfwEnabled;
using board_sysfw::DcReady;
using board_sysfw::EnableOn;
using board_sysfw::kP;
using board_sysfw::Ready;
using board_sysfw::SequencesBoard;
using sim::Ms;
using sim::Seconds;
using sim::TractionSupply;

class Supply : public SequencesBoard {
 protected:
  bool DcLink() const { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_DC_LINK) != 0; }
  double Udc() const { return board->plant.Udc(); }
  // The diagnoses of one report, with their classes.
  int Count(std::uint32_t source, std::uint32_t code, std::uint32_t errorClass) const {
    int n = 0;
    for (const auto& d : board->Diagnoses()) n += d.source == source && d.code == code && d.errorClass == errorClass;
    return n;
  }
  // The error reset brings the system and the DC bus back.
  void ResetToReady() {
    ASSERT_TRUE(ErrorReset());
    ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
    board->RunFor(Ms(50));
  }
};

// Precharge time of the link through 500 ohm on 300 uF from u0 to u1 on the
// 600 V battery.
double PrechargeSeconds(double u0, double u1) { return 500 * 300e-6 * std::log((600 - u0) / (600 - u1)); }

// At power-on the link charges through the precharge resistor; the contactor
// closes at 95 % of the battery. Switched off, the link discharges: the DC
// bus is no longer ready and an enable is refused (-14) with (4, 25, 1); on
// again, the link is above the 385 V minimum about 0.15 s later, and after
// the error reset the drive is ready and enables.
TEST_F(Supply, OffTheEnableIsRefusedOnTheDcBusIsReadyAfterThePrecharge) {
  Set(kP + 28, 5);
  EXPECT_EQ(board->supply.GetState(), TractionSupply::State::On);
  EXPECT_NEAR(sim::ToSeconds(board->supply.ContactorClosedAt() - board->supply.SwitchedOnAt()),
              PrechargeSeconds(0, 570), 0.01);
  EXPECT_NEAR(Udc(), 600, 1);
  EXPECT_EQ(sysfw::DcBusState().uwUzMin, 385);
  nlohmann::json r = nlohmann::json::parse(board->ReportJson())["supply"];
  EXPECT_EQ(r["state"], "on");
  EXPECT_TRUE(r["contactor_closed"]);

  const sim::Time off = board->Now();
  board->supply.SwitchOff(off);
  ASSERT_TRUE(board->RunUntil([this] { return !DcLink(); }, Seconds(2), Ms(1)));
  // 2000 ohm on 300 uF from 600 V to 385 V, seen within the 5 ms check.
  EXPECT_NEAR(sim::ToSeconds(board->Now() - off), 0.6 * std::log(600.0 / 385.0), 0.012);
  EXPECT_FALSE(DcReady());
  EXPECT_FALSE(board->supply.ContactorClosed());
  EXPECT_EQ(Rf(1), -14);
  EXPECT_FALSE(CtlfwEnabled());
  board->RunFor(Ms(50));
  // Reported as a message with the refusal's code.
  EXPECT_EQ(Count(4, 25, 1), 1) << Sysfw()["diagnoses"];
  EXPECT_EQ(Sysfw()["diagnoses"][0]["info1"], 14);
  EXPECT_FALSE(Ready());

  board->RunFor(Seconds(3));  // the link discharged
  const double u0 = Udc();
  EXPECT_LT(u0, 20);
  const sim::Time on = board->Now();
  board->supply.SwitchOn(on);
  ASSERT_TRUE(board->RunUntil([this] { return DcLink(); }, Seconds(1), Ms(1)));
  const double seconds = sim::ToSeconds(board->Now() - on);
  EXPECT_NEAR(seconds, PrechargeSeconds(u0, 385), 0.012);
  EXPECT_NEAR(seconds, 0.15, 0.02);
  EXPECT_EQ(board->supply.GetState(), TractionSupply::State::Precharging);
  // Ready again only with the system, which the error took.
  EXPECT_FALSE(DcReady());
  ASSERT_TRUE(board->RunUntil([this] { return board->supply.ContactorClosed(); }, Seconds(1), Ms(1)));
  ASSERT_NO_FATAL_FAILURE(ResetToReady());
  EXPECT_TRUE(board->Diagnoses().empty());
  EXPECT_EQ(Rf(1), 0);
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_EQ(Rf(2), 0);
}

// The supply switched off while the drive is enabled: once the link is below
// the minimum the Diagnostic module files (4, 25) as an error (class 16),
// switches the drive off and clears system ready.
TEST_F(Supply, SwitchedOffWhileEnabledTheDriveGoesOffAndIsNotReady) {
  Set(kP + 28, 5);
  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(CtlfwEnabled());
  board->supply.SwitchOff(board->Now());
  ASSERT_TRUE(board->RunUntil([] { return !CtlfwEnabled() && !EnableOn(); }, Seconds(2), Ms(1)));
  EXPECT_LT(Udc(), 385);
  board->RunFor(Ms(50));
  EXPECT_EQ(Count(4, 25, 16), 1);
  EXPECT_FALSE(Ready());
  EXPECT_FALSE(board->stm->tim1.MainOutputEnabled());
  EXPECT_TRUE(nlohmann::json::parse(board->ReportJson())["netx"]["sysfw"]["leds"]["red"].get<bool>());
  board->supply.SwitchOn(board->Now());
  ASSERT_TRUE(board->RunUntil([this] { return board->supply.ContactorClosed(); }, Seconds(1), Ms(1)));
  ASSERT_NO_FATAL_FAILURE(ResetToReady());
  EXPECT_TRUE(board->Diagnoses().empty());
  EXPECT_EQ(Rf(1), 0);
  EXPECT_EQ(Rf(2), 0);
}

// The link above P-0-1535 is reported (4, 35) once, however often it
// crosses the limit again, until the error reset.
TEST_F(Supply, AnOverVoltageIsReportedOnceUntilTheReset) {
  Set(kP + 1535, 5900);  // 590 V
  board->RunFor(Ms(20));
  board->RunFor(Ms(50));
  EXPECT_EQ(Count(4, 35, 8), 1) << Sysfw()["diagnoses"];
  // Down below the limit and up again.
  board->supply.SwitchOff(board->Now());
  ASSERT_TRUE(board->RunUntil([this] { return Udc() < 550; }, Seconds(1), Ms(1)));
  board->supply.SwitchOn(board->Now());
  ASSERT_TRUE(board->RunUntil([this] { return board->supply.ContactorClosed(); }, Seconds(2), Ms(1)));
  board->RunFor(Ms(100));
  EXPECT_EQ(Count(4, 35, 8), 1);
  // The reset re-arms it: the link is still above, so it comes once more.
  ASSERT_TRUE(ErrorReset());
  board->RunFor(Ms(200));
  EXPECT_EQ(Count(4, 35, 8), 1) << Sysfw()["diagnoses"];
  Set(kP + 1535, 0);  // off
  ASSERT_TRUE(ErrorReset());
  board->RunFor(Ms(200));
  EXPECT_EQ(Count(4, 35, 8), 0);
}

}  // namespace
