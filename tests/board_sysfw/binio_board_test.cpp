// The binary inputs and outputs on the whole board, set up through the
// database as a tool does: the input lines the board drives pass the 1 ms
// filter into P-0-1332 and act on the real partners (InverterOnGraph and
// ctlfw's enable, the Diagnostic module's error reset, the limit switches in
// ulStatusInt); the output pins follow the status bits they are bound to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Modules/BinIo.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/SysError.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "src/Bav.h"
#include "tests/board_sysfw/tool_board.h"

namespace {

using sim::Ms;
using sim::Us;
using namespace tool_board;

constexpr std::uint32_t kSourceRf = kP + 28;   // P-0-0028
constexpr std::uint32_t kBit0Code = kP + 210;  // P-0-0210: function of input 1
constexpr std::uint32_t kFilter = kP + 407;    // P-0-0407: filter limits (ms)
constexpr std::uint32_t kOutPort = kP + 96;    // P-0-0096
constexpr std::uint32_t kOutBit0 = kP + 97;    // P-0-0097: status code on output 1

struct BinIoSuite {
  static constexpr const char* kName = "binio";
};

class BinIoBoard : public ToolBoard<BinIoSuite> {
 protected:
  // A value written and brought into force by a system update; the update's
  // answer. The modules take their Updates in their own tasks, after it.
  int Set(std::uint32_t id, std::int32_t value, std::uint16_t bytes = 2) {
    const int w = client->Write(id, value, bytes).code;
    const int u = w != 0 ? w : client->Job(7).code;
    board->RunFor(Ms(20));
    return u;
  }
  static std::uint16_t InputWord() {
    sysfw::ST_BIN_IO_STATE s{};
    sysfw::BinInputState(&s);
    return s.uwInputWord;
  }
  bool Until(bool (*pred)(), sim::Time within) { return board->RunUntil(pred, within, Us(100)); }
  // The front end's homing parameters: the switch at the drive's input 2,
  // 100 rpm, 50 rpm on the cam, to the home position 1000 after the index.
  void HomingOnInput2() {
    ASSERT_EQ(Set(36, 0, 4), 0);
    ASSERT_EQ(Set(147, 0x0084), 0);
    ASSERT_EQ(Set(41, 100 * 10000, 4), 0);
    ASSERT_EQ(Set(kP + 172, 50 * 10000, 4), 0);
    ASSERT_EQ(Set(52, 1000, 4), 0);
    ASSERT_EQ(Set(kBit0Code + 1, 32905), 0);
  }
  static SGN32 Xi() { return ctlfw::SysLiwBildung[0].Out.Xi; }
  static bool Homed() { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE) != 0; }
  // The home switch on input 2 while the shaft is 1.3 to 1.8 turns ahead of here.
  void StartCam() {
    sysfw::stApi.ulStatusInt &= ~sysfw::STATUS_INT_REFERENCE;
    camLo = Xi() + 85000;
    camHi = camLo + 33000;
    camOn = true;
    NextCam();
  }
  void NextCam() {
    board->sched.After(Us(250), [this] {
      if (!camOn) return;
      board->SetBinaryInput(2, Xi() >= camLo && Xi() <= camHi);
      NextCam();
    });
  }
  void StopCam() {
    camOn = false;
    board->RunFor(Ms(1));
    board->SetBinaryInput(2, false);
  }
  // The reference is the first index behind the switch; the drive stands at the home position.
  void ExpectAtTheHomePosition() const {
    EXPECT_LE(std::abs(Xi() - 1000), 20);
    const double shaft = board->plant.ThetaMech() / (2 * M_PI) * 65536.0;
    EXPECT_NEAR(std::remainder(shaft, 65536.0), 0.0, 8.0);
  }
  SGN32 camLo = 0, camHi = 0;
  bool camOn = false;
  bool HasDiagnosis(std::uint32_t source, std::uint32_t code) const {
    for (const auto& d : board->Diagnoses())
      if (d.source == source && d.code == code) return true;
    return false;
  }
};

TEST_F(BinIoBoard, TheFilterPassesASteadyLevelAfterItsLimitAndNeverAShortSpike) {
  // Limits of 3 ms on input 1, 0 on input 2.
  const std::vector<std::uint16_t> l = {8, 8, 3, 0};
  ASSERT_EQ(WriteList(kFilter, l.data(), 2 * l.size()), 0);
  ASSERT_EQ(client->Job(7).code, 0);
  board->RunFor(Ms(10));
  ASSERT_EQ(InputWord(), 0);
  // A steady level: seen after limit + 1 ms (within the 1 ms slot's grid).
  board->SetBinaryInput(1, true);
  const sim::Time t0 = board->sched.Now();
  ASSERT_TRUE(Until([] { return (InputWord() & 1) != 0; }, Ms(10)));
  const double ms = double(board->sched.Now() - t0) / double(Ms(1));
  EXPECT_GE(ms, 3.0);
  EXPECT_LE(ms, 5.0);
  board->SetBinaryInput(1, false);
  ASSERT_TRUE(Until([] { return (InputWord() & 1) == 0; }, Ms(10)));
  board->RunFor(Ms(10));
  // A 2 ms spike only moves the counter.
  board->SetBinaryInput(1, true);
  board->RunFor(Ms(2));
  board->SetBinaryInput(1, false);
  for (int i = 0; i < 100; ++i) {
    board->RunFor(Us(100));
    ASSERT_EQ(InputWord() & 1, 0) << i;
  }
  // Limit 0: at the next ms.
  board->SetBinaryInput(2, true);
  EXPECT_TRUE(Until([] { return (InputWord() & 2) != 0; }, Us(1100)));
  // The database reads the same word.
  EXPECT_EQ(Read(34100) & 0xFFFF, 2u);
}

TEST_F(BinIoBoard, EachFunctionCodeActsOnItsPartner) {
  // Controller enable from the inputs alone: on the rising edge, off on the falling one.
  ASSERT_EQ(Set(kSourceRf, 0), 0);
  ASSERT_EQ(Set(kBit0Code, 32904), 0);
  board->SetBinaryInput(1, true);
  ASSERT_TRUE(board->RunUntil(CtlfwEnabled, sim::Seconds(3), Ms(1)));
  board->SetBinaryInput(1, false);
  ASSERT_TRUE(board->RunUntil([] { return !CtlfwEnabled(); }, sim::Seconds(3), Ms(1)));

  // The positive limit switch: in ulStatusInt at the first ms the level is seen.
  ASSERT_EQ(Set(kBit0Code, 33940), 0);
  board->SetBinaryInput(1, true);
  EXPECT_TRUE(Until([] { return (sysfw::stApi.ulStatusInt & 0x10000) != 0; }, Ms(3)));
  board->SetBinaryInput(1, false);
  EXPECT_TRUE(Until([] { return (sysfw::stApi.ulStatusInt & 0x10000) == 0; }, Ms(3)));

  // The error reset: a pending error goes and the system is ready again.
  ASSERT_EQ(Set(kBit0Code, 32913), 0);
  ASSERT_TRUE(client->Call([] { sysfw::QDX_SetError(4, 25, 16, 0, 0, 0, 0); }));
  ASSERT_TRUE(board->RunUntil([] { return !Ready(); }, Ms(200), Ms(1)));
  ASSERT_FALSE(board->Diagnoses().empty());
  board->SetBinaryInput(1, true);
  EXPECT_TRUE(board->RunUntil([this] { return Ready() && board->Diagnoses().empty(); }, sim::Seconds(3), Ms(5)));
  board->SetBinaryInput(1, false);
  board->RunFor(Ms(10));

  // A code the module does not know is refused with its diagnosis; the bit does nothing.
  const int refused = Set(kBit0Code, 1000);
  board->RunFor(Ms(20));
  EXPECT_TRUE(refused != 0 || HasDiagnosis(13, 86)) << refused;
  EXPECT_TRUE(HasDiagnosis(13, 86));
  board->SetBinaryInput(1, true);
  board->RunFor(Ms(50));
  EXPECT_FALSE(CtlfwEnabled());
}

TEST_F(BinIoBoard, AHighEnableInputAsksOnItsLevelOnlyWithACombinedSource) {
  struct Row {
    std::int32_t source;  // P-0-0028
    bool enabledByTheInputAlone;
    bool enabledWithTheBus;
  };
  // 0: the inputs alone, on the edge only; 25: the inputs and the fieldbus,
  // the input's level counts and both must ask.
  for (const Row r : {Row{0, false, false}, Row{25, false, true}}) {
    SCOPED_TRACE(r.source);
    ASSERT_EQ(Set(kBit0Code, 0), 0);
    ASSERT_EQ(Set(kSourceRf, r.source), 0);
    board->SetBinaryInput(1, true);
    board->RunFor(Ms(10));
    // Assigned while the input is already high: no rising edge.
    ASSERT_EQ(Set(kBit0Code, 32904), 0);
    board->RunFor(Ms(300));
    EXPECT_EQ(CtlfwEnabled(), r.enabledByTheInputAlone);
    if (r.source == 25) {
      // The fieldbus asks too: the input's level has already asked once.
      EXPECT_EQ(Rf(1), 0);
      EXPECT_EQ(board->RunUntil(CtlfwEnabled, sim::Seconds(3), Ms(1)), r.enabledWithTheBus);
    } else {
      // A new rising edge asks.
      board->SetBinaryInput(1, false);
      board->RunFor(Ms(20));
      EXPECT_FALSE(CtlfwEnabled());
      board->SetBinaryInput(1, true);
      EXPECT_TRUE(board->RunUntil(CtlfwEnabled, sim::Seconds(3), Ms(1)));
    }
    // The input's falling edge switches off, whichever source is set.
    board->SetBinaryInput(1, false);
    EXPECT_TRUE(board->RunUntil([] { return !CtlfwEnabled(); }, sim::Seconds(3), Ms(1)));
    board->RunFor(Ms(100));
  }
  // With 25 the fieldbus alone is not enough.
  ASSERT_EQ(Set(kSourceRf, 25), 0);
  EXPECT_EQ(Rf(1), 0);
  board->RunFor(Ms(300));
  EXPECT_FALSE(CtlfwEnabled());
}

TEST_F(BinIoBoard, AnEnableInputHighAtPowerOnGivesNoEdge) {
  ASSERT_EQ(Set(kSourceRf, 0), 0);
  ASSERT_EQ(Set(kBit0Code, 32904), 0);
  // The stored set and the input held high across a power cycle.
  PowerCycle([](sim::Board& b) { b.SetBinaryInput(1, true); });
  ASSERT_EQ(Read(kBit0Code), 32904u);
  board->RunFor(sim::Seconds(1));
  EXPECT_FALSE(CtlfwEnabled());
  // Low and high again: the edge asks.
  board->SetBinaryInput(1, false);
  board->RunFor(Ms(20));
  board->SetBinaryInput(1, true);
  EXPECT_TRUE(board->RunUntil(CtlfwEnabled, sim::Seconds(3), Ms(1)));
}

TEST_F(BinIoBoard, CommandInputsRunTheirJobsThroughTheFrontEndAndTheServer) {
  constexpr double kRpm = 200;
  constexpr std::uint32_t kBit1Code = kBit0Code + 1, kBit2Code = kBit0Code + 2;
  // The speed command value the front end keeps, and the inputs' jobs:
  // input 1 speed control (job 5), input 2 speed 0 (job 6), input 3 mode 4.
  ASSERT_EQ(Set(36, static_cast<std::int32_t>(kRpm * 1e4), 4), 0);
  ASSERT_EQ(Set(kBit0Code, 33710), 0);
  ASSERT_EQ(Set(kBit1Code, 33709), 0);
  ASSERT_EQ(Set(kBit2Code, 33704), 0);
  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(board->RunUntil(CtlfwEnabled, sim::Seconds(3), Ms(1)));
  const auto rpm = [this] { return board->plant.OmegaMech() * 60 / (2 * M_PI); };
  const auto mode = [] { return sysfw::stSyst.stSysCopy.uwAktBa; };

  struct Row {
    int input;
    double rpm;        // the plant's speed after the job
    UNS16 activeMode;  // SystemCommand's active operation-mode word
  };
  for (const Row r : {Row{2, 0, sysfw::CMD_BA_SPEED}, Row{1, kRpm, sysfw::CMD_BA_SPEED}, Row{2, 0, sysfw::CMD_BA_SPEED},
                      Row{3, -1, 4}}) {
    SCOPED_TRACE(r.input);
    board->SetBinaryInput(r.input, true);
    board->RunFor(sim::Seconds(1));
    EXPECT_EQ(mode(), r.activeMode);
    if (r.rpm >= 0) { EXPECT_NEAR(rpm(), r.rpm, 0.05 * kRpm); }
    // The falling edge does nothing.
    board->SetBinaryInput(r.input, false);
    board->RunFor(Ms(100));
    EXPECT_EQ(mode(), r.activeMode);
  }
}

// Homing from one input: input 1 starts the front end's homing job with the
// homing parameters it holds; the home switch is input 2.
TEST_F(BinIoBoard, AHomingInputHomesOnTheSwitchInputAndTheIndex) {
  ASSERT_NO_FATAL_FAILURE(HomingOnInput2());
  ASSERT_EQ(Set(kBit0Code, 33711), 0);
  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(board->RunUntil(CtlfwEnabled, sim::Seconds(3), Ms(1)));
  board->RunFor(Ms(100));
  StartCam();
  board->SetBinaryInput(1, true);
  const bool homed = board->RunUntil(Homed, sim::Seconds(10), Ms(5));
  board->RunFor(Ms(500));
  StopCam();
  ASSERT_TRUE(homed);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.swLastJob, sysfw::CMD_HOME);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.swLastResult, 0);
  ExpectAtTheHomePosition();
}

// The homing special function runs the whole sequence from one input:
// error reset, readiness, the enable, the homing; its falling edge aborts and
// switches the enable off. Started while the enable is requested it does nothing.
TEST_F(BinIoBoard, TheHomingSpecialFunctionResetsEnablesHomesAndItsFallingEdgeSwitchesOff) {
  ASSERT_EQ(Set(kSourceRf, 0), 0);
  ASSERT_NO_FATAL_FAILURE(HomingOnInput2());
  ASSERT_EQ(Set(kBit0Code, 33939), 0);
  ASSERT_TRUE(client->Call([] { sysfw::QDX_SetError(4, 25, 16, 0, 0, 0, 0); }));
  ASSERT_TRUE(board->RunUntil([] { return !Ready(); }, Ms(200), Ms(1)));
  StartCam();
  board->SetBinaryInput(1, true);
  const bool homed = board->RunUntil(Homed, sim::Seconds(12), Ms(5));
  board->RunFor(Ms(500));
  StopCam();
  ASSERT_TRUE(homed);
  EXPECT_TRUE(Ready());
  EXPECT_TRUE(board->Diagnoses().empty());
  EXPECT_TRUE(CtlfwEnabled());
  ExpectAtTheHomePosition();
  board->SetBinaryInput(1, false);
  EXPECT_TRUE(board->RunUntil([] { return !CtlfwEnabled(); }, sim::Seconds(2), Ms(1)));
  board->RunFor(Ms(100));

  // Input 2 now asks for the enable; the special function's edge is ignored.
  ASSERT_EQ(Set(kBit0Code + 1, 32904), 0);
  board->SetBinaryInput(2, true);
  ASSERT_TRUE(board->RunUntil(CtlfwEnabled, sim::Seconds(3), Ms(1)));
  const UNS32 served = sysfw::stCmdServer.stCounters.ulServed;
  sysfw::stApi.ulStatusInt &= ~sysfw::STATUS_INT_REFERENCE;
  board->SetBinaryInput(1, true);
  board->RunFor(sim::Seconds(1));
  EXPECT_EQ(sysfw::stCmdServer.stCounters.ulServed, served);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.swRunJob, 0);
  EXPECT_FALSE(Homed());
  EXPECT_TRUE(CtlfwEnabled());
}

TEST_F(BinIoBoard, ControlBitInputsReachCtlfwsControlWordFromTheirFirstMs) {
  struct Row {
    std::int32_t code;
    UNS32 bit;
  };
  // The setpoint stops, and the control bit 0x8000 (the brake feedback,
  // which the input then gives in place of GPIO 5).
  for (const Row r : {Row{33909, 0x10000}, Row{33910, 0x20000}, Row{33906, 0x8000}}) {
    SCOPED_TRACE(r.code);
    const auto has = [&r] { return (ctlfw::RT_Ctrl.ulControl & r.bit) != 0; };
    // The input is low: its level counts at the first ms, the bit goes.
    ASSERT_EQ(Set(kBit0Code, r.code), 0);
    EXPECT_TRUE(board->RunUntil([&] { return !has(); }, Ms(20), Us(250)));
    board->SetBinaryInput(1, true);
    EXPECT_TRUE(board->RunUntil(has, Ms(10), Us(250)));
    board->RunFor(Ms(50));
    EXPECT_TRUE(has());
    board->SetBinaryInput(1, false);
    EXPECT_TRUE(board->RunUntil([&] { return !has(); }, Ms(10), Us(250)));
    // Withdrawn with the input high, the bit keeps its last level.
    board->SetBinaryInput(1, true);
    ASSERT_TRUE(board->RunUntil(has, Ms(10), Us(250)));
    ASSERT_EQ(Set(kBit0Code, 0), 0);
    board->SetBinaryInput(1, false);
    board->RunFor(Ms(20));
    EXPECT_TRUE(has());
  }
}

TEST_F(BinIoBoard, OutputPinsFollowTheirStatusBitsWithinAMillisecond) {
  // Port 3 bound: output 1 follows binary input 2 (33931), output 2 the
  // controller enable (33031).
  ASSERT_EQ(Set(kOutPort, 544), 0);
  ASSERT_EQ(Set(kOutBit0, 33931), 0);
  ASSERT_EQ(Set(kOutBit0 + 1, 33031), 0);
  board->RunFor(Ms(5));
  EXPECT_FALSE(board->BinaryOutput(1));
  EXPECT_FALSE(board->BinaryOutput(2));
  board->SetBinaryInput(2, true);
  // The input's filter (limit 0) and the output's ms: two slots at most.
  EXPECT_TRUE(board->RunUntil([this] { return board->BinaryOutput(1); }, Us(2100), Us(100)));
  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(CtlfwEnabled());
  EXPECT_TRUE(board->RunUntil([this] { return board->BinaryOutput(2); }, Us(1100), Us(100)));
  ASSERT_EQ(Rf(2), 0);
  EXPECT_TRUE(board->RunUntil([this] { return !board->BinaryOutput(2); }, Us(1100), Us(100)));
  EXPECT_TRUE(board->BinaryOutput(1));
  // A port code other than 0 and 544 is refused.
  EXPECT_NE(Set(kOutPort, 7), 0);
  EXPECT_TRUE(board->BinaryOutput(1));
}

}  // namespace
