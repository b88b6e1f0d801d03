// The board with sysfw and the scripted control processor on the ctlfw chip
// select (no STM32 on the board; the cycle pulse comes from the board's
// stand-in), and the steps that tests run inside sysfw's task context.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Modules/GeraeteSeep.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "platform/rcx/rX.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/link/scripted_slave.h"

namespace linktest {

struct RigConfig {
  bool safetyCard = false;
  bool pulse = true;
  std::string stateDir;
};

struct Rig {
  explicit Rig(RigConfig rc = {}) {
    sim::BoardConfig cfg;
    cfg.withStm = false;
    cfg.ctlPulse = rc.pulse;
    cfg.safetyCard = rc.safetyCard;
    cfg.stateDir = rc.stateDir;
    board = std::make_unique<sim::Board>(cfg);
    slave = std::make_unique<ScriptedSlave>(board->sched);
    client = std::make_unique<sim::SysfwClient>(*board);
  }
  // Powers the board; the slave sits on the ctlfw chip select from the start.
  void PowerOn() {
    board->PowerOn();
    board->link->ctlPeer = slave.get();
    slave->Start();
  }
  bool LinkRunning() const { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0; }
  // Powers on and waits until the link runs and the modules have started
  // (SystemCommand's greeting of the control processor uses the command block).
  void Start() {
    PowerOn();
    ASSERT_TRUE(board->RunUntil([this] { return LinkRunning(); }, sim::Seconds(3)));
    ASSERT_TRUE(board->RunUntil([] { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0; },
                                sim::Seconds(10)));
    // The start's update broadcast goes through SystemCommand to the control
    // processor; the test's own commands come after it.
    board->RunUntil([] { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START) != 0; }, sim::Seconds(10));
    for (int idle = 0, n = 0; idle < 20 && n < 4000; n++) {
      board->RunFor(sim::Ms(1));
      idle = sysfw::stSyst.uwZustand0 == 0 && sysfw::stSpiCmd[0].uwCmdZustand == 0 ? idle + 1 : 0;
    }
    // The test's record of jobs starts after the greeting.
    slave->jobsServed.clear();
    slave->jobs.clear();
    slave->listAccesses.clear();
  }
  // Runs fn in sysfw's task context until it returns.
  bool Call(const std::function<void()>& fn, sim::Time timeout = sim::Seconds(30)) { return client->Call(fn, timeout); }
  // Polls one link step function (0 done, 1 busy, 2 error) every 1 ms until it ends.
  UNS16 Poll(const std::function<UNS16()>& step, sim::Time timeout = sim::Seconds(30)) {
    UNS16 r = 1;
    EXPECT_TRUE(Call(
        [&] {
          while ((r = step()) == 1) rX_SysSleepTask(1);
        },
        timeout));
    return r;
  }
  // One command over the command block of ctlfw's channel.
  UNS16 Command(UNS16 uwCase, UNS16 uwPara, UNS32 ulData = 0, sim::Time timeout = sim::Seconds(30)) {
    Call([&] {
      ST_SPI_CMD_BLK& c = sysfw::stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unCtrl.stCmd;
      c.uwCmd = uwCase;
      c.uwPara = uwPara;
      c.unPara.ulData[0] = ulData;
    });
    return Poll([] { return sysfw::SpiSetCmdBlock(SPI_CHANNEL_CTL); }, timeout);
  }
  const ST_SPI_CMD_BLK& CmdAnswer() const { return sysfw::stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unStat.stCmd; }

  // A job of the GeraeteSeep module; the answer's swJob into *pswJob, its
  // first payload word (32 bits) into value.
  sim::DbAnswer Seep(const sysfw::ST_MESSAGE_SEEP& stRequest, SGN16* pswJob = nullptr) {
    sysfw::ST_MESSAGE_SEEP m = stRequest;
    m.stKopf.ulVersion = 256;
    m.stKopf.uwMessageNr = 1;
    std::vector<std::uint8_t> v(sizeof m);
    std::memcpy(v.data(), &m, sizeof m);
    sim::DbAnswer a = client->Request("GeraeteSeep", v);
    if (pswJob != nullptr && a.message.size() >= 28) std::memcpy(pswJob, &a.message[24], 2);
    if (a.message.size() >= 32) {
      UNS32 ul;
      std::memcpy(&ul, &a.message[28], 4);
      a.value = static_cast<std::int32_t>(ul);
    }
    return a;
  }
  // A job with the two request words (index and value, or a fault number).
  sim::DbAnswer Seep(SGN16 swJob, UNS16 uw0 = 0, UNS16 uw1 = 0, SGN16* pswJob = nullptr) {
    sysfw::ST_MESSAGE_SEEP m{};
    m.stJob.ulLen = 12;
    m.stJob.swJob = swJob;
    m.unData.stSchreibeEintrag.uwIndex = uw0;
    m.unData.stSchreibeEintrag.uwDatum = uw1;
    return Seep(m, pswJob);
  }

  std::vector<sysfw::ST_ERROR_FIFO> Diagnoses() const {
    sysfw::ST_ERROR_FIFO a[40];
    const UNS32 n = sysfw::DiagReadCurrentErrors(a, 40);
    return {a, a + n};
  }
  // Transfers the slave has had so far.
  std::size_t SlaveTransfers() const { return slave->transfers.size(); }

  std::unique_ptr<sim::Board> board;
  std::unique_ptr<ScriptedSlave> slave;
  std::unique_ptr<sim::SysfwClient> client;
};

}  // namespace linktest
