// Both programs on the board: the link between sysfw (master) and ctlfw
// (slave) as a user of the board sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SysCopy.h"
#include "Global/System/Modules/SystemCommand.h"
#include "sim/rigs/sysfw_client.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "tests/board_link/board_link.h"
#include "tests/vcd_reader.h"

namespace board_link {
namespace {

using namespace sim;

TEST_F(BoardLink, StartsAndRunsFourTransfersPerCycle) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SEEP_READ, 0u);
  EXPECT_EQ(board->ctlPulse, nullptr);  // PD12 drives the capture input
  board->RunFor(Ms(100));
  const Counts a = Now();
  board->RunFor(Seconds(1));
  const Counts b = Now();
  EXPECT_EQ(b.transfers - a.transfers, 16000u);
  EXPECT_EQ(b.rt - a.rt, 4000u);
  EXPECT_EQ(b.t62 - a.t62, 16000u);
  // One 250 us slice per real-time block.
  EXPECT_EQ(b.t250 - a.t250, 4000u);

  // The four transfers begin about 15, 77.5, 140 and 202.5 us after counter 0's
  // wrap; the real-time block goes in the second, SC1 in the third.
  const CtlLinkWiring& w = *board->ctlLink;
  const double expected[4] = {15.0, 77.5, 140.0, 202.5};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w.slotStartUs[i], expected[i], 1.5) << i;
  EXPECT_EQ(w.slotCtrl[1], SPI_BLOCK_RT);
  EXPECT_EQ(w.slotCtrl[2], SPI_BLOCK_SC1);
  // The status blocks come back in the cyclic order SC2, RT, SC1, CMD: each
  // answers the request of the transfer two before it.
  EXPECT_EQ(w.slotStatus[2], SPI_BLOCK_SC2);
  EXPECT_EQ(w.slotStatus[3], SPI_BLOCK_RT);
  EXPECT_EQ(w.slotStatus[0], SPI_BLOCK_SC1);
  EXPECT_EQ(w.slotStatus[1], SPI_BLOCK_CMD);
  // The pulse falls within the capture window of counter 0's wrap.
  EXPECT_LE(std::abs(w.lastPulseTicks), 300);
  EXPECT_EQ(board->netx->chipResets, 0u);
  EXPECT_EQ(board->stm->cpu.resets, 1u);

  const std::string report = board->ReportJson();
  for (const char* key :
       {"\"link\"", "\"transfers\"", "\"lock\"", "\"last_pulse_capture_ticks\"", "\"bus_phase\"", "\"t250us\""})
    EXPECT_NE(report.find(key), std::string::npos) << key;
}

// Position mode from the bus as a bus master sets it up: the mode word
// through the database, the scaling rows from the database check (here the
// defaults, which scale nothing), and the change through SystemCommand.
void PositionModeFromTheBus(sim::Board& board, sim::SysfwClient& client) {
  ASSERT_TRUE(
      board.RunUntil([] { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START) != 0; }, Seconds(10)));
  // The database takes writes once the default image and the start-up record of the event history are stored.
  ASSERT_TRUE(board.RunUntil(
      [] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING && sysfw::DiagHistoryIdle(); },
      Seconds(20)));
  ASSERT_EQ(client.Write(sysfw::IdP(33), 0x00430004, 4).code, 0);  // position, cyclic setpoints ('C')
  ASSERT_EQ(client.Job(7).code, 0);                                // the system update
  // The database check: its rows, then the encoder memory probe, which
  // finds none on this board (a resolver) and passes.
  ASSERT_EQ(client.Job(11).code, 0);
  std::vector<std::uint8_t> m(sizeof(sysfw::ST_MESSAGE_DEFAULT) + 32, 0);
  auto* h = reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(m.data());
  h->stKopf.ulVersion = 256;
  h->stJob.ulLen = 12;
  h->stJob.swJob = sysfw::SYS_CHANGE_OPERATION_MODE;
  m[sizeof(sysfw::ST_MESSAGE_DEFAULT)] = 1;  // mode index 1
  const sim::DbAnswer a = client.Request("SystemCommand", m);
  ASSERT_TRUE(a.answered);
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwBa, sysfw::BA_POSITION);
}

TEST_F(BoardLink, SetpointsReachCtlfwAndActualValuesComeBack) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  SetPgtCycle(4);
  sim::SysfwClient client(*board);
  ASSERT_NO_FATAL_FAILURE(PositionModeFromTheBus(*board, client));
  sysfw::ST_SOLLIST& si = sysfw::stApi.stSollIst;
  si.slXset = 123456789;
  si.slAccSet = -4321;
  si.slNsetAdd = 70000;
  si.swTorqAdd = -55;
  si.slNlimPos = 900000;
  si.slNlimNeg = -800000;
  si.swTorqLimPos = 3000;
  si.swTorqLimNeg = -2500;
  board->RunFor(Ms(20));
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, 123456789);
  EXPECT_EQ(ctlfw::RT_Ctrl.slAccSet, -4321);
  EXPECT_EQ(ctlfw::RT_Ctrl.slNsetAdd, 70000);
  EXPECT_EQ(ctlfw::RT_Ctrl.swTorqAdd, -55);
  EXPECT_NE(ctlfw::RT_Ctrl.ulControl & CMD_SETPOINT, 0u);
  EXPECT_EQ(ctlfw::SC2_Ctrl.slNlimPos, 900000);
  EXPECT_EQ(ctlfw::SC2_Ctrl.slNlimNeg, -800000);
  EXPECT_EQ(ctlfw::SC2_Ctrl.swTorqLimPos, 3000);
  EXPECT_EQ(ctlfw::SC2_Ctrl.swTorqLimNeg, -2500);
  // A new setpoint is in ctlfw's real-time block within one interpolation cycle.
  si.slXset = -7;
  board->RunFor(Ms(2));
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, -7);
  // The interpolation step travels with the block.
  EXPECT_LT(ctlfw::RT_Ctrl.uwPgt, 4);

  // Actual values as the slices form them come back into stApi: the position
  // of the actual-value forming (its container is still empty, so its outputs
  // hold what is set here) and the filtered display of a constant speed.
  ctlfw::ISysLiwBildung_0.CLrIwq.Out.Xi = 987654;
  ctlfw::ISysLiwBildung_0.CLrIwq.Out.Xi2Pi = 4096;
  ctlfw::stEncBaseData_NoEnc.slKdiw = 1024;
  ctlfw::stEncBaseData_NoEnc.slDiw = -3086;  // four of them in the speed's moving sum
  board->RunFor(Ms(40));
  EXPECT_EQ(si.slXact, 987654);
  // The start sequence's drive initialisation fills the actual-value forming
  // and the speed display meanwhile: what they give at standstill comes back,
  // as does the torque display's value.
  EXPECT_EQ(si.slXact2pi, ctlfw::RT_Stat.slXact2pi);
  EXPECT_EQ(si.swTorqAct, ctlfw::RT_Stat.swTorqAct);
  EXPECT_EQ(si.slNact, ctlfw::RT_Stat.slNact);
}

TEST_F(BoardLink, ARealTimeBlockWithTheResetCommandResetsCtlfwWithoutARecord) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  sysfw::SpiRtCtrl().ulControl |= CMD_SYS_RESET;
  ASSERT_TRUE(board->RunUntil([&] { return board->stm->cpu.resets == 2; }, Ms(2), Us(10)));
  sysfw::SpiRtCtrl().ulControl &= ~CMD_SYS_RESET;
  EXPECT_EQ(board->stm->watchdogResets, 1u);  // bit 6 of the watchdog counter cleared
  EXPECT_EQ(ctlfw::stProtected.uwSystemError, 0);
  // ctlfw starts again and joins the link.
  ASSERT_TRUE(board->RunUntil([] { return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN; }, Ms(100)));
  EXPECT_EQ(board->stm->cpu.resets, 2u);
}

TEST_F(BoardLink, WaveformShowsChipSelectsPacingPulseAndStepInterrupts) {
  const std::string path = ::testing::TempDir() + "board_link_" + std::to_string(::getpid()) + ".vcd";
  BoardConfig cfg;
  cfg.vcdPath = path;
  ASSERT_NO_FATAL_FAILURE(Boot(cfg));
  board->RunFor(Ms(1));
  board.reset();  // closes the file
  const auto lines = vcd_test::ReadVcd(path);
  // Each signal is declared and is both high and low after the header.
  for (const char* name : {"link.spi_cs_ctlfw", "netx.GPIO_TAKT_625", "link.PD12", "netx.FIQ"}) {
    ASSERT_EQ(lines.count(name), 1u) << name;
    const vcd_test::Changes& c = lines.at(name);
    const auto has = [&c](int level) {
      return std::any_of(c.begin(), c.end(), [level](const auto& e) { return e.second == level; });
    };
    EXPECT_TRUE(has(1)) << name;
    EXPECT_TRUE(has(0)) << name;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace board_link
