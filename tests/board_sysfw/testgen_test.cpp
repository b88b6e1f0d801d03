// The test generator on the whole board, operated as a tool does: the
// configuration list P-0-1276 and the command word P-0-1275 through the
// database, the drive enabled through InverterOnGraph (the Application
// module, a test module here, as the fieldbus source). What the drive sees
// of the signal is ctlfw's speed setpoint every cycle, and the plant turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TestGen.h"
#include "tests/board_sysfw/tool_board.h"

namespace {

using sim::Ms;
using sim::Us;
using namespace tool_board;

constexpr double kRpmUnit = 1e-4;  // ctlfw's speed unit

sysfw::ST_ID_CFG Rectangle(UNS16 dest, UNS32 th, UNS32 tl, SGN32 high, SGN32 low, UNS16 periods) {
  sysfw::ST_ID_CFG c{};
  c.uwActLen = sizeof c;
  c.uwMaxLen = sizeof c;
  c.uwType = sysfw::TG_TYPE_RECT;
  c.uwDest = dest;
  c.ulTh = th;
  c.ulTl = tl;
  c.uwPer = periods;
  c.slAh = high;
  c.slAl = low;
  return c;
}

struct TestGenSuite {
  static constexpr const char* kName = "testgen";
};

class TestGenBoard : public ToolBoard<TestGenSuite> {
 protected:
  int WriteConfig(const sysfw::ST_ID_CFG& c) { return WriteList(sysfw::ID_TG_CONFIG, &c, c.uwActLen); }
  sysfw::ST_ID_CFG ReadConfig() {
    const std::vector<std::uint8_t> l = ReadList(sysfw::ID_TG_CONFIG);
    sysfw::ST_ID_CFG c{};
    std::memcpy(&c, l.data(), std::min(l.size(), sizeof c));
    return c;
  }
  int Command(int c) { return client->Write(sysfw::ID_TG_COMMAND, c, 2).code; }
  std::uint32_t Status() { return Read(sysfw::ID_TG_COMMAND) & 0xFFFF; }
  // The endless rectangle of 50 ms (200 cycles) at n and at -n, initialised,
  // the drive enabled and the enable seen by the generator's pass.
  void EnabledWithRectangle(SGN32 n) {
    ASSERT_EQ(WriteConfig(Rectangle(sysfw::TG_DEST_SPEED, 500, 500, n, -n, 0)), 0);
    ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
    ASSERT_TRUE(WaitStatus(sysfw::TG_ST_READY)) << Status();
    ASSERT_EQ(Rf(1), 0);
    board->RunFor(Ms(200));
  }
  bool WaitStatus(std::uint32_t bits, double seconds = 3) {
    return WaitFor(
        sysfw::ID_TG_COMMAND, [bits](std::uint32_t s) { return (s & bits) == bits; }, seconds);
  }
};

TEST_F(TestGenBoard, ARectangleOnTheSpeedSetpointTurnsThePlantBetweenItsLevels) {
  constexpr double kRpm = 400;
  const auto n = static_cast<SGN32>(kRpm / kRpmUnit);
  // 250 ms at each level (1000 cycles), two periods.
  ASSERT_EQ(WriteConfig(Rectangle(sysfw::TG_DEST_SPEED, 2500, 2500, n, -n, 2)), 0);
  const sysfw::ST_ID_CFG back = ReadConfig();
  EXPECT_EQ(back.uwActLen, 40);
  EXPECT_EQ(back.slAh, n);
  EXPECT_EQ(back.slAl, -n);
  EXPECT_EQ(back.ulTh, 2500u);

  // Initialised with the drive off: the test mode's code in P-0-0038 and in force.
  ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_READY)) << Status();
  EXPECT_EQ(Status() & (sysfw::TG_ST_INIT | sysfw::TG_ST_ERROR), 0u);
  EXPECT_EQ(static_cast<UNS32>(client->Read(kP + 38).value), 0x480003u);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.ulOperationMode[6], 0x480003u);
  ASSERT_TRUE(Ready());

  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(CtlfwEnabled());
  board->RunFor(Ms(200));  // the background pass sees the enable
  std::vector<SGN32> seen;
  std::vector<double> rpm;
  bool sampling = true;
  std::function<void()> sample = [&] {
    if (!sampling) return;
    seen.push_back(ctlfw::RT_Ctrl.slNset);
    rpm.push_back(board->plant.OmegaMech() * 60 / (2 * M_PI));
    board->sched.After(Us(250), sample);
  };
  ASSERT_EQ(Command(sysfw::TG_CMD_START), 0);
  board->sched.After(Us(250), sample);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_RUN, 1)) << Status();
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 6);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_DONE, 3)) << Status();
  board->RunFor(Ms(300));
  sampling = false;

  // What ctlfw was sent: the levels, each for its 1000 cycles, then 0.
  std::vector<std::pair<SGN32, int>> runs = Runs(seen);
  while (!runs.empty() && runs.front().first != n) runs.erase(runs.begin());
  ASSERT_GE(runs.size(), 5u);
  const std::vector<std::pair<SGN32, int>> want = {{n, 1000}, {-n, 1000}, {n, 1000}, {-n, 1000}};
  const std::vector<std::pair<SGN32, int>> got(runs.begin(), runs.begin() + 4);
  EXPECT_EQ(got, want);
  EXPECT_EQ(runs[4].first, 0);
  EXPECT_EQ(seen.back(), 0);

  // The plant follows: at each level's end its speed stands at the level.
  std::size_t start = 0;
  while (start < seen.size() && seen[start] != n) ++start;
  for (int k = 0; k < 4; ++k) {
    const double level = (k % 2 == 0 ? 1 : -1) * kRpm;
    const double at = rpm[start + 1000 * (k + 1) - 1];
    EXPECT_NEAR(at, level, 0.03 * kRpm) << "level " << k;
  }
  EXPECT_NEAR(rpm.back(), 0, 0.05 * kRpm);
  // Finished; the stop has set the output to 0 and cleared the command.
  EXPECT_EQ(Status() & (sysfw::TG_ST_DONE | sysfw::TG_ST_RUN | sysfw::TG_ST_ERROR), sysfw::TG_ST_DONE);
  EXPECT_EQ(sysfw::stTg.ubCommand, sysfw::TG_CMD_NONE);
  EXPECT_TRUE(board->Diagnoses().empty());
}

}  // namespace

namespace {

using namespace tool_board;

// The error number in the status word (bits 8-15 while bit 0x10 is set).
std::uint32_t ErrorOf(std::uint32_t status) { return status & sysfw::TG_ST_ERROR ? status >> 8 : 0; }

TEST_F(TestGenBoard, CommandsThatCannotBeDoneReportTheirErrorAndWait) {
  // A start before any initialisation: error 2, the command stays.
  ASSERT_EQ(Command(sysfw::TG_CMD_START), 0);
  board->RunFor(Ms(250));
  EXPECT_EQ(Status(), sysfw::TG_ST_ERROR | (2u << 8));
  EXPECT_EQ(sysfw::stTg.ubCommand, sysfw::TG_CMD_START);
  // An end clears the state and, without a destination, writes nothing.
  sysfw::stApi.stSollIst.slNsetInt = 1234;
  ASSERT_EQ(Command(sysfw::TG_CMD_END), 0);
  board->RunFor(Ms(250));
  EXPECT_EQ(Status(), 0u);
  EXPECT_EQ(sysfw::stApi.stSollIst.slNsetInt, 1234);
  sysfw::stApi.stSollIst.slNsetInt = 0;

  // A list longer than 40 bytes is not taken.
  sysfw::ST_ID_CFG good = Rectangle(sysfw::TG_DEST_SPEED, 100, 100, 1000, -1000, 0);
  ASSERT_EQ(WriteConfig(good), 0);
  sysfw::ST_ID_CFG longer = Rectangle(sysfw::TG_DEST_TORQUE, 100, 100, 5, 0, 0);
  longer.uwActLen = 41;
  std::vector<std::uint8_t> bytes(44, 0);
  std::memcpy(bytes.data(), &longer, sizeof longer);
  const int code = WriteList(sysfw::ID_TG_CONFIG, bytes.data(), 41);
  EXPECT_TRUE(code != 0 || ErrorOf(Status()) == 1) << code;
  EXPECT_EQ(ReadConfig().uwDest, sysfw::TG_DEST_SPEED);
  // A shorter list: the fields behind it read 0.
  sysfw::ST_ID_CFG shorter = Rectangle(sysfw::TG_DEST_SPEED, 100, 100, 1000, -1000, 0);
  shorter.uwActLen = 28;
  ASSERT_EQ(WriteList(sysfw::ID_TG_CONFIG, &shorter, 28), 0);
  EXPECT_EQ(ReadConfig().slAh, 0);
  EXPECT_EQ(ReadConfig().ulTh, 100u);

  // A sine of 0 Hz waits with error 8; the corrected list completes the
  // initialisation without a new command.
  sysfw::ST_ID_CFG sine{};
  sine.uwActLen = sine.uwMaxLen = sizeof sine;
  sine.uwType = sysfw::TG_TYPE_SINE;
  sine.uwDest = sysfw::TG_DEST_SPEED;
  sine.slAh = 10000;
  ASSERT_EQ(WriteConfig(sine), 0);
  ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
  board->RunFor(Ms(2000));
  EXPECT_EQ(ErrorOf(Status()), 8u);
  EXPECT_EQ(sysfw::stTg.ubCommand, sysfw::TG_CMD_INIT);
  sine.uwFreq = 50;
  ASSERT_EQ(WriteConfig(sine), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_READY)) << Status();
  EXPECT_EQ(sysfw::stTg.ubCommand, sysfw::TG_CMD_NONE);

  // An initialisation while the drive is enabled: error 18, pending.
  ASSERT_EQ(Rf(1), 0);
  ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
  board->RunFor(Ms(250));
  EXPECT_EQ(ErrorOf(Status()), 18u);
  EXPECT_EQ(sysfw::stTg.ubCommand, sysfw::TG_CMD_INIT);
  // A destination outside the table ends the configuration (error 7).
  ASSERT_EQ(Rf(2), 0);
  board->RunFor(Ms(250));
  sysfw::ST_ID_CFG wrong = Rectangle(3, 100, 100, 1000, 0, 0);
  ASSERT_EQ(WriteConfig(wrong), 0);
  ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
  board->RunFor(Ms(400));
  // The end sequence clears the status with the configuration; the error stays the last.
  EXPECT_EQ(Status(), 0u);
  EXPECT_EQ(sysfw::stTg.ubError, 7);
  EXPECT_EQ(ReadConfig().uwType, 0);
  // So is a destination 32 word outside the setpoint words.
  sysfw::ST_ID_CFG word = Rectangle(sysfw::TG_DEST_ADDRESS, 100, 100, 1000, 0, 0);
  word.pslAdr = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(&sysfw::stApi.uwBusTyp));
  ASSERT_EQ(WriteConfig(word), 0);
  ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
  board->RunFor(Ms(400));
  EXPECT_EQ(sysfw::stTg.ubError, 7);
  EXPECT_EQ(ReadConfig().pslAdr, 0u);
  // The speed setpoint word is one: initialised without an operation-mode change.
  word.pslAdr = static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(&sysfw::stApi.stSollIst.slNsetInt));
  ASSERT_EQ(WriteConfig(word), 0);
  ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_READY)) << Status();
}

TEST_F(TestGenBoard, AHaltStopsTheSignalARestartBeginsItAgainALostEnableEndsIt) {
  const auto n = static_cast<SGN32>(300 / kRpmUnit);
  ASSERT_NO_FATAL_FAILURE(EnabledWithRectangle(n));
  std::vector<SGN32> seen;
  std::function<void()> sample = [&] {
    seen.push_back(ctlfw::RT_Ctrl.slNset);
    board->sched.After(Us(250), sample);
  };
  board->sched.After(Us(250), sample);
  const auto firstRuns = [&](std::size_t from) {
    std::vector<std::pair<SGN32, int>> r = Runs(std::vector<SGN32>(seen.begin() + std::ptrdiff_t(from), seen.end()));
    while (!r.empty() && r.front().first != n) r.erase(r.begin());
    return r;
  };

  ASSERT_EQ(Command(sysfw::TG_CMD_START), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_RUN, 1)) << Status();
  board->RunFor(Ms(230));
  // The halt: the run ends and the output returns to 0; the signal stays initialised.
  ASSERT_EQ(Command(sysfw::TG_CMD_HALT), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_HALT, 1)) << Status();
  board->RunFor(Ms(300));
  EXPECT_EQ(Status() & (sysfw::TG_ST_RUN | sysfw::TG_ST_HALT | sysfw::TG_ST_READY | sysfw::TG_ST_ERROR),
            sysfw::TG_ST_HALT | sysfw::TG_ST_READY);
  EXPECT_EQ(seen.back(), 0);
  std::vector<std::pair<SGN32, int>> runs = firstRuns(0);
  ASSERT_GE(runs.size(), 4u);
  EXPECT_EQ(runs[0], std::make_pair(n, 200));
  EXPECT_EQ(runs[1], std::make_pair(-n, 200));
  EXPECT_EQ(runs.back().first, 0);
  // Started again without an initialisation: from the beginning, at n.
  const std::size_t restart = seen.size();
  ASSERT_EQ(Command(sysfw::TG_CMD_START), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_RUN, 1)) << Status();
  board->RunFor(Ms(150));
  runs = firstRuns(restart);
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::make_pair(n, 200));
  EXPECT_EQ(runs[1].first, -n);
  // The enable lost while it runs: error 19 and the end sequence (output 0,
  // the configuration cleared).
  ASSERT_EQ(Rf(2), 0);
  board->RunFor(Ms(400));
  EXPECT_EQ(sysfw::stTg.ubError, 19);
  EXPECT_EQ(Status() & (sysfw::TG_ST_RUN | sysfw::TG_ST_READY), 0u);
  EXPECT_EQ(ReadConfig().uwType, 0);
  EXPECT_EQ(sysfw::stApi.stSollIst.slNsetInt, 0);
}

TEST_F(TestGenBoard, OnThePositionTheSineRidesOnTheStartPositionAndAHaltHoldsItsLastPosition) {
  constexpr SGN32 kAmpl = 8192;  // an eighth of a turn
  sysfw::ST_ID_CFG c{};
  c.uwActLen = c.uwMaxLen = sizeof c;
  c.uwType = sysfw::TG_TYPE_SINE;
  c.uwDest = sysfw::TG_DEST_POSITION;
  c.uwFreq = 20;  // 2 Hz
  c.slAh = kAmpl;
  ASSERT_EQ(WriteConfig(c), 0);
  ASSERT_EQ(Command(sysfw::TG_CMD_INIT), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_READY)) << Status();
  EXPECT_EQ(static_cast<UNS32>(client->Read(kP + 38).value), 0x480004u);
  // The bus's speed setpoint 0: the shaft stands until the signal starts.
  ASSERT_EQ(client->Write(36, 0, 4).code, 0);
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(200));
  const SGN32 start = sysfw::stApi.stSollIst.slXact;

  struct Seen {
    SGN32 set, act;
  };
  std::vector<Seen> seen;
  std::function<void()> sample = [&] {
    seen.push_back({ctlfw::RT_Ctrl.slXset, sysfw::stApi.stSollIst.slXact});
    board->sched.After(Ms(1), sample);
  };
  ASSERT_EQ(Command(sysfw::TG_CMD_START), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_RUN, 1)) << Status();
  board->sched.After(Ms(1), sample);
  board->RunFor(Ms(1000));  // two periods
  // The setpoint swings by the amplitude about the position the run began at,
  // and the shaft follows it.
  SGN32 lo = start, hi = start, actLo = start, actHi = start;
  for (const Seen& s : seen) {
    lo = std::min(lo, s.set);
    hi = std::max(hi, s.set);
    actLo = std::min(actLo, s.act);
    actHi = std::max(actHi, s.act);
  }
  EXPECT_NEAR(hi - start, kAmpl, kAmpl / 50.0);
  EXPECT_NEAR(start - lo, kAmpl, kAmpl / 50.0);
  // (The position loop, Kv 20/s, passes 2 Hz at 0.85 of its amplitude.)
  EXPECT_NEAR(actHi - start, 0.85 * kAmpl, 0.08 * kAmpl);
  EXPECT_NEAR(start - actLo, 0.85 * kAmpl, 0.08 * kAmpl);

  // The halt keeps the position it stopped at, also after the run has ended.
  ASSERT_EQ(Command(sysfw::TG_CMD_HALT), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_HALT, 1)) << Status();
  const std::size_t halted = seen.size();
  board->RunFor(Ms(400));
  EXPECT_EQ(Status() & sysfw::TG_ST_RUN, 0u);
  const SGN32 held = seen.back().set;
  for (std::size_t i = halted + 10; i < seen.size(); ++i) ASSERT_EQ(seen[i].set, held) << i;
  EXPECT_GT(std::abs(held - start), kAmpl / 20);  // not back at the start
  EXPECT_NEAR(seen.back().act, held, 50);
  EXPECT_TRUE(board->Diagnoses().empty());
}

TEST_F(TestGenBoard, AWarningWhileTheSignalRunsEndsItWithError17AndTheDriveStaysOn) {
  ASSERT_NO_FATAL_FAILURE(EnabledWithRectangle(static_cast<SGN32>(300 / kRpmUnit)));
  ASSERT_EQ(Command(sysfw::TG_CMD_START), 0);
  ASSERT_TRUE(WaitStatus(sysfw::TG_ST_RUN, 1)) << Status();
  board->RunFor(Ms(100));
  // A warning (the power stage's temperature): the drive stays enabled.
  ASSERT_TRUE(client->Call([] { sysfw::QDX_SetError(5, 46, 2, 0, 0, 0, 0); }));
  board->RunFor(Ms(400));
  EXPECT_EQ(sysfw::stTg.ubError, 17);
  EXPECT_EQ(Status() & (sysfw::TG_ST_RUN | sysfw::TG_ST_READY), 0u);
  EXPECT_EQ(ReadConfig().uwType, 0);
  EXPECT_EQ(sysfw::stApi.stSollIst.slNsetInt, 0);
  EXPECT_TRUE(CtlfwEnabled());
}

}  // namespace
