// The move language (sim/tools/move_plan.h): what --move accepts and what it
// refuses, and the MoveRunner against a drive model that follows its
// setpoints with a lag: the steps wait for the road, the trapezoid of a
// position step, the times at which each target is reached, the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/tools/move_plan.h"

namespace {

using sim::MoveStep;

TEST(MovePlan, TheTextsItTakesAndThoseItRefuses) {
  struct Row {
    const char* text;
    const char* error;  // "" when taken
  } const rows[] = {
      {"enable@5 speed=1000@5.5 pos=+5rev@7 stop@9", ""},
      {"enable@0 speed=-250.5@+0.5 pos=2.5rev:pp@+1 torque=20%@+0.2 stop@+1", ""},
      {"enable@1 speed=300:pv@2 pos=-3rev@3", ""},
      {"", "no step"},
      {"speed=1000@5", "the drive is not enabled by then"},
      {"enable@5 stop@6 pos=+1rev@7", "the drive is not enabled by then"},
      {"enable@5 speed=1000@4", "before the step ahead of it"},
      {"enable", "expected WHAT@SECONDS"},
      {"enable@-1", "a time of 0 or more"},
      {"enable@x", "a time of 0 or more"},
      {"enable@1 speed=7000@2", "within +-6000 rpm"},
      {"enable@1 speed=fast@2", "within +-6000 rpm"},
      {"enable@1 speed=100:pp@2", "takes :pv"},
      {"enable@1 pos=5@2", "revolutions with their unit"},
      {"enable@1 pos=5rev:pv@2", "takes :pp"},
      {"enable@1 pos=20000rev@2", "within +-10000"},
      {"enable@1 torque=20@2", "percent of the rated torque"},
      {"enable@1 torque=400%@2", "within +-300"},
      {"enable@1 jump@2", "expected enable, stop"},
      {"enable@1 turn=3@2", "no step turn"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string why;
    const auto plan = sim::ParseMoves(r.text, &why);
    if (*r.error == 0) {
      EXPECT_TRUE(plan) << why;
    } else {
      EXPECT_FALSE(plan);
      EXPECT_NE(why.find(r.error), std::string::npos) << why;
    }
  }
  std::string why;
  const auto p = sim::ParseMoves("enable@0 speed=-250.5:pv@+0.5 pos=+2.5rev:pp@+1 pos=3rev@9 torque=-20%@+0.2", &why);
  ASSERT_TRUE(p) << why;
  ASSERT_EQ(p->size(), 5u);
  EXPECT_EQ((*p)[1].kind, MoveStep::Kind::Speed);
  EXPECT_DOUBLE_EQ((*p)[1].value, -250.5);
  EXPECT_TRUE((*p)[1].profile);
  EXPECT_TRUE((*p)[1].afterPrevious);
  EXPECT_DOUBLE_EQ((*p)[1].at, 0.5);
  EXPECT_TRUE((*p)[2].relative);
  EXPECT_DOUBLE_EQ((*p)[2].value, 2.5);
  EXPECT_FALSE((*p)[3].relative);
  EXPECT_FALSE((*p)[3].afterPrevious);
  EXPECT_DOUBLE_EQ((*p)[3].at, 9);
  EXPECT_DOUBLE_EQ((*p)[4].value, -20);
}

// A drive that is on once asked (after 50 ms), runs the asked mode after
// 10 ms, follows the speed setpoint at 2000 rpm/s and the position setpoint
// with a first-order lag of 20 ms.
struct Drive {
  bool on = false;
  double onSince = -1, modeSince = -1, rpm = 0, rev = 0;
  sim::MoveMode mode = sim::MoveMode::Position;
  sim::MoveActual Step(double t, const sim::MoveCommand& c, bool op) {
    if (c.enable && onSince < 0) onSince = t;
    if (!c.enable) onSince = -1;
    on = onSince >= 0 && t - onSince >= 0.05;
    if (c.mode != mode) {
      mode = c.mode;
      modeSince = t;
    }
    const bool ready = t - modeSince >= 0.01;
    if (on && ready && mode == sim::MoveMode::Speed) {
      const double d = std::clamp(c.speedRpm - rpm, -2.0, 2.0);  // 2000 rpm/s in 1 ms
      rpm += d;
      rev += rpm / 60.0 * 0.001;
    } else if (on && ready && mode == sim::MoveMode::Position) {
      const double before = rev;
      rev += (c.positionRev - rev) * 0.001 / 0.02;
      rpm = (rev - before) / 0.001 * 60.0;
    } else {
      rpm = 0;
    }
    sim::MoveActual a;
    a.op = op;
    a.enabled = on;
    a.modeReady = ready;
    a.speedRpm = rpm;
    a.positionRev = rev;
    return a;
  }
};

TEST(MoveRunner, StepsWaitForTheRoadAndEachTargetIsReached) {
  std::string why;
  const auto plan = sim::ParseMoves("enable@1 speed=600@+0.2 speed=0@+0.3 pos=+5rev@+0.2 stop@+0.5", &why);
  ASSERT_TRUE(plan) << why;
  sim::MoveRunner run(*plan);
  run.road = "test";
  Drive d;
  d.rev = 12.25;  // the shaft is not at 0 when the move begins
  sim::MoveCommand c;
  double worstTrapezoidStep = 0, lastPoint = 0;
  bool sawPoint = false;
  for (int ms = 0; ms < 8000; ++ms) {
    const double t = ms / 1000.0;
    const bool op = t >= 2.0;  // the bus reaches Op only at 2 s: the enable waits for it
    c = run.Cycle(t, d.Step(t, c, op));
    if (c.mode == sim::MoveMode::Position && c.enable && d.on && sawPoint)
      worstTrapezoidStep = std::max(worstTrapezoidStep, std::abs(c.positionRev - lastPoint));
    lastPoint = c.positionRev;
    sawPoint = true;
  }
  sim::Json j;
  run.Report(j);
  const sim::Json& s = j["steps"];
  ASSERT_EQ(s.size(), 5u);
  EXPECT_DOUBLE_EQ(j["op_s"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(s[0]["started_s"].get<double>(), 2.0) << "enable@1 waits for Op";
  EXPECT_NEAR(j["enabled_s"].get<double>(), 2.05, 0.002);
  // Each step after the one before it reached its target, as written.
  for (std::size_t i = 1; i < s.size(); ++i) {
    SCOPED_TRACE(s[i]["step"].get<std::string>());
    ASSERT_FALSE(s[i]["started_s"].is_null());
    ASSERT_FALSE(s[i - 1]["reached_s"].is_null());
    EXPECT_NEAR(s[i]["started_s"].get<double>(),
                s[i - 1]["reached_s"].get<double>() + s[i]["after_previous_s"].get<double>(), 0.0015);
  }
  // 600 rpm at 2000 rpm/s: within the 10 rpm window after about 0.3 s (and the mode's 10 ms).
  EXPECT_NEAR(s[1]["reached_s"].get<double>() - s[1]["started_s"].get<double>(), 0.305, 0.01);
  EXPECT_LT(std::abs(s[1]["end_error_rpm"].get<double>()), 10.0);
  // Five revolutions from where the shaft stood, along the trapezoid (600 rpm,
  // 3000 rpm/s: 0.2 s up, 0.3 s on, 0.2 s down); no setpoint jumps by more
  // than the top speed's millisecond.
  const double posTime = s[3]["reached_s"].get<double>() - s[3]["started_s"].get<double>();
  EXPECT_GT(posTime, 0.7);
  EXPECT_LT(posTime, 0.8);
  EXPECT_LE(worstTrapezoidStep, 600.0 / 60.0 * 0.001 + 1e-9);
  EXPECT_LE(std::abs(s[3]["end_error_increments"].get<long long>()), 100);
  EXPECT_FALSE(s[4]["reached_s"].is_null());
  EXPECT_FALSE(j["enabled_s"].is_null());
  EXPECT_FALSE(j["disabled_s"].is_null());
  EXPECT_TRUE(j["end"]["in_position_window"].get<bool>());
  EXPECT_TRUE(j["done"].get<bool>());
  const std::string text = run.Text();
  for (const char* k : {"timeline (test):", "Op", "enabled at", "reached at", "off at", "window 100: inside"})
    EXPECT_NE(text.find(k), std::string::npos) << k << "\n" << text;
}

// A step whose road never becomes ready stays unstarted and says so.
TEST(MoveRunner, AStepWithoutItsRoadIsNotStarted) {
  std::string why;
  const auto plan = sim::ParseMoves("enable@0 speed=100@+0.1", &why);
  ASSERT_TRUE(plan) << why;
  sim::MoveRunner run(*plan);
  sim::MoveActual a;  // never in Op
  for (int ms = 0; ms < 500; ++ms) run.Cycle(ms / 1000.0, a);
  sim::Json j;
  run.Report(j);
  EXPECT_TRUE(j["op_s"].is_null());
  EXPECT_TRUE(j["steps"][0]["started_s"].is_null());
  EXPECT_FALSE(j["done"].get<bool>());
  EXPECT_NE(run.Text().find("not started"), std::string::npos) << run.Text();
}

}  // namespace
