// The inputs ctlfw's start-up configures and the hardware checks rely on:
// falling-edge latches of the power-stage fault lines, TIM1's break input,
// and the TIM5 encoder counter with its index capture.
#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "sim/board/lines.h"

namespace sim {
namespace {

constexpr std::uint32_t kTimCnt = 0x24, kTimCcr3 = 0x3C, kTimBdtr = 0x44, kTimSr = 0x10;
constexpr std::uint32_t kMoe = 1u << 15;

class CtlfwInputs : public ::testing::Test {
 protected:
  CtlfwInputs() {
    BoardConfig cfg;
    cfg.withNetx = false;
    board = std::make_unique<Board>(cfg);
    board->PowerOn();
    board->RunFor(Ms(2));  // start-up done, slices running
  }
  Stm32Chip& chip() { return *board->stm; }
  std::unique_ptr<Board> board;
};

TEST_F(CtlfwInputs, FaultLinesLatchOnlyTheirFallingEdge) {
  struct Row {
    int port, pin;
  };
  // Routed to the EXTI lines of their pin numbers.
  constexpr Row rows[] = {{lines::kPortB, lines::kPinAuxSupplyFault},
                          {lines::kPortB, lines::kPinOverVoltageFault},
                          {lines::kPortB, lines::kPinPhaseFault},
                          {lines::kPortE, lines::kPinOverCurrent}};
  for (const Row& r : rows) {
    SCOPED_TRACE("line " + std::to_string(r.pin));
    chip().gpio[r.port]->SetInput(r.pin, true);
    board->RunFor(Us(10));
    EXPECT_FALSE(chip().exti.Pending() & (1u << r.pin)) << "a rising edge must not latch";
    chip().gpio[r.port]->SetInput(r.pin, false);
    board->RunFor(Us(10));
    EXPECT_TRUE(chip().exti.Pending() & (1u << r.pin));
    chip().gpio[r.port]->SetInput(r.pin, true);
  }
}

TEST_F(CtlfwInputs, BreakInputCutsTheMainOutputs) {
  chip().gpio[lines::kPortE]->SetInput(lines::kPinOverCurrent, true);
  chip().tim1.Write(kTimBdtr, chip().tim1.Read(kTimBdtr) | kMoe);
  board->RunFor(Us(100));
  ASSERT_TRUE(chip().tim1.MainOutputEnabled());
  chip().gpio[lines::kPortE]->SetInput(lines::kPinOverCurrent, false);  // active low
  board->RunFor(Us(10));
  EXPECT_FALSE(chip().tim1.MainOutputEnabled());
}

TEST_F(CtlfwInputs, EncoderCounterCountsEdgesAndCapturesAtTheIndex) {
  const std::uint32_t start = chip().tim5.Read(kTimCnt);
  chip().tim5.SetEncoderEdges(4000);
  EXPECT_EQ(chip().tim5.Read(kTimCnt) - start, 4000u);
  chip().tim5.SetEncoderEdges(4123);
  chip().tim5.CaptureInput(3);
  EXPECT_EQ(chip().tim5.Read(kTimCcr3) - start, 4123u);
  EXPECT_TRUE(chip().tim5.Read(kTimSr) & (1u << 3));  // CC3IF
  chip().tim5.SetEncoderEdges(3000);                  // backwards
  EXPECT_EQ(chip().tim5.Read(kTimCnt) - start, 3000u);
}

}  // namespace
}  // namespace sim
