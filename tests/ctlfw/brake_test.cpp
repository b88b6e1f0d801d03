// The holding-brake chart: the delays from S-0-0206/0207, the automatic and
// manual requests, the feedback supervision with its errors, the pulse
// stop's forced apply and the service commands.
#include <gtest/gtest.h>

#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {
namespace {

class Brake : public ::testing::Test {
 protected:
  void SetUp() override { Init(0, 0, 0, 0); }
  void Init(UNS16 s206, UNS16 s207, UNS32 p5, UNS16 p1350) {
    stParameter = {};
    stParameter.uwId206 = s206;
    stParameter.uwId207 = s207;
    stParameter.ulId32773 = p5;
    stParameter.uwId34118 = p1350;
    HoldBrCtrlGl.uwCtrlState = 0;
    RT_Stat = {};
    RT_Ctrl = {};
    ErrorInit();
    PreInitHoBrMoCtrl();
    InitHoldBrMotorCtrl();
  }
  static void Step(int n = 1) {
    for (int i = 0; i < n; ++i) HoldBrMotorCtrlDoStep();
  }
  // Steps until the brake reports open (bit 8), at most limit.
  static int StepsToOpen(int limit = 1000) {
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (HoldBrCtrlGl.uwCtrlState & BR_Q_BRAKE) return i;
    }
    return -1;
  }
  static bool QBrake() { return (RT_Stat.ulState & Q_BRAKE) != 0; }
  static bool QBrakeState() { return (RT_Stat.ulState & Q_BRAKE_STATE) != 0; }
  static void Closed(bool closed) {
    RT_Ctrl.ulControl = closed ? (RT_Ctrl.ulControl | CMD_BRAKE_QUIT) : (RT_Ctrl.ulControl & ~CMD_BRAKE_QUIT);
  }
  static std::vector<std::pair<SGN32, SGN32>> Fifo() {  // (code, info)
    std::vector<std::pair<SGN32, SGN32>> v;
    for (int i = 0; i < ErrorFifo.uwWrCnt; ++i) v.push_back({ErrorFifo.List[i].slCode, ErrorFifo.List[i].slInfo1});
    return v;
  }
};

TEST_F(Brake, TheDelaysInChartStepsAndTheStepsTheyTake) {
  struct Row {
    UNS16 s206, s207, opDelay, clDelay;
  };
  constexpr Row rows[] = {{0, 0, 0, 0},   {1, 4, 24, 0},      {59, 5, 24, 2},
                          {60, 9, 24, 2}, {100, 100, 40, 40}, {61, 7, 24, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.s206 << "/" << r.s207);
    Init(r.s206, r.s207, 0, 0);
    EXPECT_EQ(HoldBrCtrl.uwOpDelay, r.opDelay);
    EXPECT_EQ(HoldBrCtrlGl.uwOpDelay, r.opDelay);
    EXPECT_EQ(HoldBrCtrl.uwClDelay, r.clDelay);
    // The release: Q_BRAKE in the step of the request, open after the
    // opening delay's steps plus one, acknowledged in the step after.
    HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
    Step();
    EXPECT_TRUE(QBrake());
    EXPECT_EQ(StepsToOpen(), r.opDelay + 2);
    EXPECT_NE(HoldBrCtrlGl.pfQuitHl(), 0);
    EXPECT_TRUE(QBrakeState());
    // The apply: Q_BRAKE off at once, acknowledged closed after the closing
    // delay's steps plus one.
    HoldBrCtrlGl.uwCtrlState &= static_cast<UNS16>(~BR_CMD_RF);
    Step();
    EXPECT_FALSE(QBrake());
    int n = 0;
    while (HoldBrCtrlGl.pfQuitTl() != 0 && n < 1000) {
      Step();
      ++n;
    }
    EXPECT_EQ(n, r.clDelay + 2);
    EXPECT_FALSE(QBrakeState());
    EXPECT_TRUE(Fifo().empty());
  }
}

// The manual request is bit 23 of the control word: its edges release and
// apply the brake (the request's memory holds 0 or 1, not the bit's value).
TEST_F(Brake, ManualModeFollowsTheEdgesOfTheControlBit) {
  Init(0, 0, 0, BR_MODE_ID_MAN);
  EXPECT_NE(HoldBrCtrlGl.uwCtrlState & BR_MODE_MAN, 0);
  EXPECT_NE(HoldBrCtrlGl.pfQuitHl(), 0);  // the ready graph does not wait
  EXPECT_EQ(HoldBrCtrlGl.pfQuitTl(), 0);
  Step(3);
  EXPECT_FALSE(QBrake());
  RT_Ctrl.ulControl |= CMD_BRAKE_MANMODE;
  EXPECT_EQ(StepsToOpen(), 3);
  EXPECT_TRUE(QBrake());
  Step(5);
  EXPECT_TRUE(QBrake());
  RT_Ctrl.ulControl &= ~CMD_BRAKE_MANMODE;
  Step();
  EXPECT_FALSE(QBrake());
  Step(2);
  EXPECT_EQ(HoldBrMotorCtrlDoStep, HoldBrMotorCtrlDoStep_BrakeClosed);
  Step();
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & BR_Q_BRAKE, 0);
  // Automatic requests are not looked at in manual mode.
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  Step(5);
  EXPECT_FALSE(QBrake());
}

TEST_F(Brake, FeedbackErrorsAreReportedAndEndInTheClosedState) {
  constexpr UNS32 kCheck = 0x2000;
  struct Row {
    const char* what;
    bool closedWhileOpening, closedWhenOpen;
    SGN32 info;
  };
  constexpr Row rows[] = {{"not open after the opening delay", true, true, 0},
                          {"reports closed while open", false, true, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Init(100, 100, kCheck, 0);
    Closed(true);
    HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
    Step();
    Closed(r.closedWhileOpening);
    Step(41);
    Closed(r.closedWhenOpen);
    Step(2);
    EXPECT_EQ(Fifo(), (std::vector<std::pair<SGN32, SGN32>>{{47, r.info}}));
    EXPECT_EQ(ErrorFifo.List[0].uwModul, AZ);
    EXPECT_EQ(ErrorFifo.List[0].uwClass, ERROR_AW_MODUL);
    EXPECT_NE(HoldBrCtrlGl.uwCtrlState & BR_ERR_BRQ, 0);
    EXPECT_FALSE(QBrake());
    EXPECT_EQ(HoldBrMotorCtrlDoStep, HoldBrMotorCtrlDoStep_BrakeClosed);
    // Back there abnormally: the closed brake's mismatch is not reported.
    Closed(false);
    HoldBrCtrlGl.uwCtrlState &= static_cast<UNS16>(~BR_CMD_RF);
    Step(5);
    EXPECT_EQ(Fifo().size(), 1u);
  }
  // A closed brake that reports open: once until the next initialisation;
  // the request meeting it is dropped.
  Init(0, 0, kCheck, 0);
  Closed(false);
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  Step(5);
  EXPECT_EQ(Fifo(), (std::vector<std::pair<SGN32, SGN32>>{{47, 4}}));
  EXPECT_FALSE(QBrake());
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & BR_CMD_RF, 0);
  // Supervision and manual mode together: reported, and no supervision.
  Init(0, 0, kCheck, BR_MODE_ID_MAN);
  EXPECT_EQ(Fifo(), (std::vector<std::pair<SGN32, SGN32>>{{47, 5}}));
  Closed(false);
  Step(5);
  EXPECT_EQ(Fifo().size(), 1u);
  // Without supervision the contact is not looked at.
  Init(0, 0, 0, 0);
  Closed(true);
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  EXPECT_EQ(StepsToOpen(), 3);
  EXPECT_TRUE(Fifo().empty());
}

TEST_F(Brake, ABrakeThatDoesNotCloseIsFatal) {
  Init(0, 20, 0x2000, 0);
  Closed(true);
  Step();
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  Step();
  Closed(false);
  ASSERT_GT(StepsToOpen(), 0);
  HoldBrCtrlGl.uwCtrlState &= static_cast<UNS16>(~BR_CMD_RF);
  Step(10);
  EXPECT_EQ(Fifo(), (std::vector<std::pair<SGN32, SGN32>>{{50, 0}}));
  EXPECT_EQ(ErrorFifo.List[0].uwClass, WARNING_AW_MODUL);
  EXPECT_NE(HoldBrCtrlGl.uwCtrlState & BR_ERR_BRQ_FAT, 0);
  EXPECT_EQ(HoldBrMotorCtrlDoStep, HoldBrMotorCtrlDoStep_FatalBrError);
  // It stays there: Q_BRAKE clear, the open acknowledgement kept.
  Closed(true);
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  Step(100);
  EXPECT_FALSE(QBrake());
  EXPECT_TRUE(QBrakeState());
  EXPECT_NE(HoldBrCtrlGl.pfQuitTl(), 0);
  // A new initialisation keeps the state.
  InitHoldBrMotorCtrl();
  EXPECT_EQ(HoldBrMotorCtrlDoStep, HoldBrMotorCtrlDoStep_FatalBrError);
}

TEST_F(Brake, ThePulseStopAppliesTheBrakeAndDropsARequest) {
  Init(100, 100, 0, 0);
  // In the opening delay.
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  Step(10);
  EXPECT_TRUE(QBrake());
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_ERR_CL;
  Step();
  EXPECT_FALSE(QBrake());
  EXPECT_EQ(HoldBrMotorCtrlDoStep, HoldBrMotorCtrlDoStep_BrakeClosed);
  // The closed state clears bit 4 and the standing request: the ready
  // graph's next request is an edge again.
  Step();
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & (BR_CMD_ERR_CL | BR_CMD_RF), 0);
  Step(50);
  EXPECT_FALSE(QBrake());
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  EXPECT_EQ(StepsToOpen(), 43);
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_ERR_CL;
  Step();
  Step();
  // A request that comes in a step with bit 4 set is dropped.
  Step();
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF | BR_CMD_ERR_CL;
  Step();
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & (BR_CMD_RF | BR_CMD_ERR_CL), 0);
  EXPECT_FALSE(QBrake());
  // A new request opens; in the open state bit 4 closes at once.
  Step(5);
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_RF;
  EXPECT_EQ(StepsToOpen(), 43);
  HoldBrCtrlGl.uwCtrlState |= BR_CMD_ERR_CL;
  Step();
  EXPECT_FALSE(QBrake());
  EXPECT_EQ(HoldBrMotorCtrlDoStep, HoldBrMotorCtrlDoStep_BrakeClosed);
}

TEST_F(Brake, ServiceCommandsOnlyInTheirState) {
  BrakeServiceClose();  // closed: no effect
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & BR_CMD_SCMD_CL, 0);
  BrakeServiceOpen();
  EXPECT_NE(HoldBrCtrlGl.uwCtrlState & BR_CMD_SCMD_OP, 0);
  EXPECT_EQ(StepsToOpen(), 3);
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & BR_CMD_SCMD_OP, 0);
  BrakeServiceOpen();  // open: no effect
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & BR_CMD_SCMD_OP, 0);
  BrakeServiceClose();
  Step();
  EXPECT_FALSE(QBrake());
  EXPECT_EQ(HoldBrCtrlGl.uwCtrlState & BR_CMD_SCMD_CL, 0);
  Step(2);
  EXPECT_EQ(HoldBrMotorCtrlDoStep, HoldBrMotorCtrlDoStep_BrakeClosed);
}

}  // namespace
}  // namespace ctlfw
