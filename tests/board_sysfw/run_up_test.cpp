// The ready graph's time-outs and the mode manager's changes across the
// three classes on the real path: the enable by InverterOnGraph (the
// controller enable over the link), ctlfw's FIFO read into sysfw's
// diagnoses, the error reset by the tool's P-0-0145.
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "Global/System/Modules/SystemCommand.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "common/ErrorSources.h"
#include "sim/rigs/default_params.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "tests/board_sysfw/sequences_board.h"

namespace {

using board_sysfw::CtlfwEnabled;
using board_sysfw::DcReady;
using board_sysfw::kP;
using board_sysfw::Ready;
using board_sysfw::SequencesBoard;
using sim::Ms;
using sim::Seconds;
using sim::Us;
using Entry = std::array<int, 4>;

constexpr double kRadPerRpm = 2 * 3.14159265358979 / 60;

class RunUp : public SequencesBoard {
 protected:
  // Calls fn every 50 us of virtual time until it returns true.
  void Watch(std::function<bool()> fn) {
    board->sched.After(Us(50), [this, fn] {
      if (!fn()) Watch(fn);
    });
  }
  static std::vector<Entry> Fifo() {
    std::vector<Entry> v;
    for (int k = 0; k < ctlfw::ErrorFifo.uwWrCnt && k < 4; ++k) {
      const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[k];
      v.push_back({e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)});
    }
    return v;
  }
  bool Pulses() const { return board->stm->tim1.MainOutputEnabled(); }
  double Rpm() const { return board->plant.OmegaMech() / kRadPerRpm; }
  // SystemCommand's operation-mode change to a row of P-0-0032 ... P-0-0041.
  int ChangeMode(std::uint16_t row) {
    std::vector<std::uint8_t> m(32, 0);
    db_test::Put32(m, 0, 256);
    db_test::Put32(m, 20, 12);
    db_test::Put16(m, 24, static_cast<std::uint16_t>(sysfw::SYS_CHANGE_OPERATION_MODE));
    db_test::Put16(m, 28, row);
    const sim::DbAnswer a = client->Request("SystemCommand", m, 5000);
    return a.answered ? a.code : -9999;
  }
  // The error reset brings the drive back: ready, no diagnoses, enabled.
  void ExpectBackAfterTheReset() {
    ASSERT_TRUE(ErrorReset());
    ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
    board->RunFor(Ms(50));
    EXPECT_TRUE(board->Diagnoses().empty()) << Sysfw()["diagnoses"];
    EXPECT_EQ(Rf(1), 0);
    EXPECT_TRUE(CtlfwEnabled());
    EXPECT_EQ(Rf(2), 0);
  }
};

// An error that comes with the enable (the auxiliary supply's comparator
// pulls PB6 low as CMD_RF reaches ctlfw: the ready graph takes the edge,
// the 5 ms check after it the fault): the ready graph waits for the error
// to go (the run-up does not start, the pulses stay off) and after 7.5 s
// gives up with (4, 45, 16) (a message); the reset then lets the drive
// enable.
TEST_F(RunUp, AnErrorStandingAtTheEnableEndsTheWaitWithTimeOut45) {
  Set(kP + 28, 5);
  sim::Time edge = 0;
  Watch([this] {
    if ((ctlfw::RT_Ctrl.ulControl & CMD_RF) == 0) return false;
    board->inject->AssertFaultLine(sim::Injector::FaultLine::PB6, board->Now(), Ms(20));
    return true;
  });
  Watch([this, &edge] {
    if (ctlfw::stGrf.uwRcase != 1) return false;
    edge = board->Now();
    return true;
  });
  EXPECT_NE(Rf(1), 0);
  ASSERT_NE(edge, 0);
  bool pulses = false;
  ASSERT_TRUE(board->RunUntil(
      [&] {
        pulses = pulses || Pulses();
        return Fifo().size() >= 2;
      },
      Seconds(9), Ms(1)));
  EXPECT_NEAR(sim::ToUs(board->Now() - edge) / 1000.0, 7500, 10);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{ERR_SRC_AZ, 33, ERROR_AW_MODUL, 0}, {ERR_SRC_AZ, 45, ERROR_AZ_MODUL, 0}}));
  EXPECT_FALSE(pulses);
  EXPECT_EQ(ctlfw::stGrf.uwRcase, 0);
  EXPECT_FALSE(CtlfwEnabled());
  // sysfw's monitor reads ctlfw's FIFO once per error burst: it filed the
  // fault; the time-out stays in ctlfw's FIFO behind it until the reset.
  board->RunFor(Ms(50));
  EXPECT_TRUE(Has(4, 33)) << Sysfw()["diagnoses"];
  EXPECT_FALSE(Has(4, 45));
  ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());
}

// No current-controller gains configured and no stored tuning that fits the
// set-up: the run-up tunes the current controller. With the motor's leads
// open the tuning cannot finish: after 5 s (5, 21, 4, 0), the run-up fails,
// the ready graph reports (5, 34, 4, 1) and ends without Q_RF.
TEST_F(RunUp, ATuningThatCannotFinishEndsTheRunUpWithTimeOut21And34) {
  Set(kP + 28, 5);
  Set(kP + 1383, 0);
  Set(kP + 1384, 0);
  PowerCycle();
  board->plant.SetLeadsOpen(true);
  sim::Time tuning = 0;
  Watch([this, &tuning] {
    if (ctlfw::stAwmDat.uwBaZustand != 6) return false;
    tuning = board->Now();
    return true;
  });
  EXPECT_NE(Rf(1), 0);
  ASSERT_TRUE(board->RunUntil([] { return Fifo().size() >= 2; }, Seconds(8), Ms(1))) << Sysfw()["diagnoses"];
  ASSERT_NE(tuning, 0);
  EXPECT_NEAR(sim::ToUs(board->Now() - tuning) / 1000.0, 5000, 10);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{ERR_SRC_AW, 21, ERROR_AW_MODUL, 0}, {ERR_SRC_AW, 34, ERROR_AW_MODUL, 1}}));
  board->RunFor(Ms(50));
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_FALSE(Pulses());
  EXPECT_EQ(ctlfw::stGrf.uwRcase, 0);
  EXPECT_TRUE(Has(5, 21)) << Sysfw()["diagnoses"];
  EXPECT_TRUE(Has(5, 34));
  board->plant.SetLeadsOpen(false);
}

// With the deceleration supervised (P-0-0005 bit 2), wheels that drive the
// shaft faster during the run-down: after 0.5 s ctlfw cuts the pulses and
// reports (5, 35, 4, 1); the drive is off.
TEST_F(RunUp, ARunDownThatDoesNotSlowTheShaftEndsWithTimeOut35) {
  Set(kP + 28, 5);
  ASSERT_EQ(client->Write(kP + 5, 0x04010004, 4).code, 0);
  ASSERT_EQ(client->Job(7).code, 0);
  ASSERT_EQ(client->Write(36, 5000000, 4).code, 0);  // 500 rpm
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(400));
  ASSERT_NEAR(Rpm(), 500, 20);
  sim::Time runDown = 0;
  Watch([this, &runDown] {
    if ((ctlfw::RT_Stat.ulState & Q_TL_RFINACT) == 0) return false;
    runDown = board->Now();
    board->plant.HoldSpeed(true, 600 * kRadPerRpm);
    return true;
  });
  Rf(2);
  ASSERT_TRUE(board->RunUntil([] { return !Fifo().empty(); }, Seconds(2), Us(100))) << Sysfw()["diagnoses"];
  ASSERT_NE(runDown, 0);
  EXPECT_NEAR(sim::ToUs(board->Now() - runDown) / 1000.0, 500, 5);
  EXPECT_FALSE(Pulses());
  board->plant.HoldSpeed(false);
  board->RunFor(Ms(50));
  // The error after the power stage's I2t warning that braking against the
  // wheels brings.
  const std::vector<Entry> fifo = Fifo();
  ASSERT_FALSE(fifo.empty());
  EXPECT_EQ(fifo.back(), (Entry{ERR_SRC_AW, 35, ERROR_AW_MODUL, 1}));
  for (std::size_t k = 0; k + 1 < fifo.size(); ++k) EXPECT_EQ(fifo[k][2], 2) << k;
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_TRUE(Has(5, 35)) << Sysfw()["diagnoses"];
  board->RunUntil([this] { return std::abs(Rpm()) < 1; }, Seconds(5), Ms(10));
  ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());
}

// Mode changes across the three classes while the drive is enabled: each
// change through SystemCommand runs ctlfw's two phases with the pair of
// transition words of its two classes, the slices apply every container
// switch, and the drive is in the target row's class, enabled, without a
// diagnosis.
TEST_F(RunUp, ModeChangesAcrossTheThreeClassesTakeTheirTransitionWords) {
  Set(kP + 28, 5);
  ASSERT_EQ(client->Write(36, 0, 4).code, 0);  // no speed in the speed rows
  // Rows 3 and 4 a second position and a second speed row; the enable's
  // system start (for the pending changes) builds the rows.
  ASSERT_EQ(client->Write(kP + 35, static_cast<std::int32_t>(sim::kModePosition), 4).code, 0);
  ASSERT_EQ(client->Write(kP + 36, static_cast<std::int32_t>(sim::kModeSpeed), 4).code, 0);
  ASSERT_EQ(Rf(1), 0);
  ASSERT_EQ(ctlfw::stAwmDat.uwBaZustand, 1);
  struct Step {
    const char* what;
    std::uint16_t row, cls;  // the row and its class (0 torque, 1 speed, 2 position)
    std::uint16_t first, second;
  };
  const Step steps[] = {
      {"speed to torque", 2, 0, 0x0008, 0x0007},    {"torque to torque", 7, 0, 0x0000, 0x000D},
      {"torque to position", 1, 2, 0x200E, 0xFA01}, {"position to position", 3, 2, 0xE00C, 0xF003},
      {"position to speed", 0, 1, 0x0008, 0x0007},  {"speed to speed", 4, 1, 0x0008, 0x0006},
      {"speed to position", 1, 2, 0x000C, 0xFA02},  {"position to torque", 2, 0, 0x000E, 0x0001},
      {"torque to speed", 0, 1, 0x000A, 0x0005},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(ChangeMode(s.row), 0);
    board->RunFor(Ms(20));
    ASSERT_NE(ctlfw::stAwmDat.puwBaTbl, nullptr);
    EXPECT_EQ(ctlfw::stAwmDat.puwBaTbl[0], s.first);
    EXPECT_EQ(ctlfw::stAwmDat.puwBaTbl[1], s.second);
    EXPECT_EQ(ctlfw::stAwmDat.uwBaZustand, s.cls);
    EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, s.row);
    EXPECT_EQ(ctlfw::stGlobDat.uwModeChCtrl & 0x000F, 0);
    EXPECT_TRUE(CtlfwEnabled());
    EXPECT_TRUE(board->Diagnoses().empty()) << Sysfw()["diagnoses"];
  }
  EXPECT_TRUE(Fifo().empty());
  EXPECT_EQ(Rf(2), 0);
}

}  // namespace
