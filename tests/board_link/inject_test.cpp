// The faults a test engineer injects on the board: the cycle pulse cut, the
// control processor held in reset, the bus master's latch, power removed,
// and the power stage's fault lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <iterator>

#include "Global/System/Modules/Diagnostic.h"
#include "tests/board_link/board_link.h"

namespace board_link {
namespace {

using namespace sim;

std::vector<sysfw::ST_ERROR_FIFO> Diagnoses() {
  std::vector<sysfw::ST_ERROR_FIFO> v(40);
  v.resize(sysfw::DiagReadCurrentErrors(v.data(), 40));
  return v;
}

TEST_F(BoardLink, CutPulseLineStopsTheSystemWhileCtlfwRunsOn) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const Time at = board->Now() + Ms(10);
  board->inject->CutCtlPulse(at);
  ASSERT_TRUE(board->RunUntil([&] { return board->netx->chipResets == 1; }, Ms(30)));
  // Ten cycles without the pulse, then the stop.
  EXPECT_LE(board->Now() - at, Ms(4));
  const std::uint64_t pulses = board->ctlLink->pulses;
  board->RunFor(Ms(10));
  EXPECT_GT(board->ctlLink->pulses, pulses + 30);  // PD12 still pulses
  // The netX's reset holds the control processor until sysfw's start releases it again.
  EXPECT_EQ(board->stm->cpu.resets, 2u);
  // The restart finds no control processor and files the stop as diagnosis 1034.
  ASSERT_TRUE(board->RunUntil([] { return sysfw::uwStart == 3; }, Seconds(7)));
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_NO_CTL);
  const auto d = Diagnoses();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].ulErrorNr, 1034u);
  EXPECT_EQ(d[0].ulInfo1, 77u);
  const std::string report = board->ReportJson();
  EXPECT_NE(report.find("\"what\":\"ctl_pulse_cut\""), std::string::npos) << report.substr(0, 400);
  EXPECT_NE(report.find("\"pulse_line_cut\":true"), std::string::npos);
}

TEST_F(BoardLink, ControlProcessorHeldInResetStopsPulseAndLink) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  board->inject->HaltCtl(board->Now() + Ms(5));
  board->RunFor(Ms(6));
  EXPECT_TRUE(board->stm->HeldInReset());
  const std::uint64_t pulses = board->ctlLink->pulses;
  ASSERT_TRUE(board->RunUntil([&] { return board->netx->chipResets == 1; }, Ms(10)));
  board->RunFor(Ms(100));
  EXPECT_EQ(board->ctlLink->pulses, pulses);
  EXPECT_EQ(board->stm->cpu.resets, 1u);  // the watchdog does not bring it back
}

TEST_F(BoardLink, BusLatchStartsAtItsPhaseFromCounterZerosWrap) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  Injector::BusLatch l;
  l.at = board->Now() + Ms(1);
  l.cycle = 4;
  l.phaseNs = -7000;
  board->inject->StartBusLatch(l);
  ASSERT_TRUE(board->RunUntil([&] { return board->link->busSync.latches == 1; }, Ms(3), Us(1)));
  // 7 us before the wrap, seen within the 1 us step.
  const std::int64_t v = board->netx->gpio.CounterValue(0);
  const std::int64_t period = std::int64_t(board->netx->gpio.CounterMax(0)) + 1;
  EXPECT_NEAR(double(v - period), -700.0, 110.0);
  ASSERT_TRUE(board->RunUntil([&] { return board->link->busSync.latches == 11; }, Ms(11), Us(5)));
  board->inject->StopBusLatch(board->Now());
  board->RunFor(Ms(5));
  EXPECT_EQ(board->link->busSync.latches, 11u);
}

TEST_F(BoardLink, PowerOffKeepsTheMemoriesOfThatInstant) {
  const std::string dir = ::testing::TempDir() + "inject_power_off_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  BoardConfig cfg;
  cfg.stateDir = dir;
  ASSERT_NO_FATAL_FAILURE(Boot(cfg));
  board->inject->PowerOff(board->Now() + Ms(1));
  board->RunFor(Ms(2));
  EXPECT_TRUE(board->inject->PoweredOff());
  const std::string path = board->StatePath("param_eeprom.bin");
  ASSERT_TRUE(std::filesystem::exists(path));
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(saved.size(), board->paramEeprom->Cells().size());
  // Nothing runs and nothing is saved any more.
  board->paramEeprom->Cells()[0] ^= 0xFF;
  board->RunFor(Ms(10));
  board->SaveState();
  std::ifstream g(path, std::ios::binary);
  const std::vector<char> after((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, saved);
  EXPECT_TRUE(board->stm->HeldInReset());
  EXPECT_TRUE(board->netx->cpu.Halted());
  std::filesystem::remove_all(dir);
}

TEST(BoardFaultLines, AssertedLinesLatchAndTheBreakCutsTheOutputs) {
  BoardConfig cfg;
  cfg.withNetx = false;
  Board board(cfg);
  board.PowerOn();
  board.RunFor(Ms(2));
  Stm32Chip& chip = *board.stm;
  struct Row {
    Injector::FaultLine line;
    int exti;
  };
  const Row rows[] = {{Injector::FaultLine::PB6, 6},
                      {Injector::FaultLine::PB7, 7},
                      {Injector::FaultLine::PB8, 8},
                      {Injector::FaultLine::PE15, 15}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.exti);
    EXPECT_FALSE(chip.exti.Pending() & (1u << r.exti));
    board.inject->AssertFaultLine(r.line, board.Now() + Us(10), Us(20));
    board.RunFor(Us(50));
    EXPECT_TRUE(chip.exti.Pending() & (1u << r.exti));
  }
  // The break input alone: the main outputs go off and stay off while it holds.
  constexpr std::uint32_t kTimBdtr = 0x44, kMoe = 1u << 15;
  chip.tim1.Write(kTimBdtr, chip.tim1.Read(kTimBdtr) | kMoe);
  ASSERT_TRUE(chip.tim1.MainOutputEnabled());
  board.inject->AssertFaultLine(Injector::FaultLine::Break, board.Now() + Us(10));
  board.RunFor(Us(20));
  EXPECT_FALSE(chip.tim1.MainOutputEnabled());
  chip.tim1.Write(kTimBdtr, chip.tim1.Read(kTimBdtr) | kMoe);
  EXPECT_FALSE(chip.tim1.MainOutputEnabled());
  Injector::FaultLine l;
  EXPECT_TRUE(Injector::ParseFaultLine("PB7", &l));
  EXPECT_EQ(l, Injector::FaultLine::PB7);
  EXPECT_FALSE(Injector::ParseFaultLine("PB9", &l));
}

}  // namespace
}  // namespace board_link
