// A board running sysfw for the driver and system-module tests: optional
// state folder, identity and address switch, the scripted control processor
// on the link in place of ctlfw, and a client task on the netX.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "tests/link/scripted_slave.h"

namespace drv_test {

struct DrvConfig {
  std::string stateDir;
  std::uint8_t addressSwitch = 0;
  sim::BoardIdentity identity;
  bool scriptedSlave = false;  // a scripted control processor on the link
};

struct DrvBoard {
  explicit DrvBoard(DrvConfig dc = {}) : cfgUsed(std::move(dc)) {
    sim::BoardConfig cfg;
    cfg.withStm = false;
    cfg.stateDir = cfgUsed.stateDir;
    cfg.addressSwitch = cfgUsed.addressSwitch;
    cfg.identity = cfgUsed.identity;
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    if (cfgUsed.scriptedSlave) slave = std::make_unique<linktest::ScriptedSlave>(board->sched);
  }
  ~DrvBoard() {
    client.reset();
    slave.reset();
    board.reset();
    sim::RestoreImage("sysfw");
  }
  bool Start(sim::Time timeout = sim::Seconds(10)) {
    board->PowerOn();
    if (onPowerOn) onPowerOn();
    if (slave) {
      board->link->ctlPeer = slave.get();
      if (!slaveStarted) slave->Start();
      slaveStarted = true;
    }
    if (!board->RunUntil([] { return sysfw::uwStart == 3; }, timeout, sim::Ms(1))) return false;
    // The last messages of the start (the system start's answer and its
    // time-out's release) are taken.
    board->RunFor(sim::Ms(20));
    return true;
  }
  bool PowerCycle() {
    board->SaveState();
    return Start();
  }
  void RunFor(sim::Time t) { board->RunFor(t); }
  bool RunUntil(const std::function<bool()>& pred, sim::Time timeout) {
    return board->RunUntil(pred, timeout, sim::Ms(1));
  }
  SGN16 InUse(int pool) const { return sysfw::stQdxHeap.stSystemHeap[pool].swHeapCnt; }

  // Called after each power-on, before the program runs (test modules go in here).
  std::function<void()> onPowerOn;
  DrvConfig cfgUsed;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  std::unique_ptr<linktest::ScriptedSlave> slave;
  bool slaveStarted = false;
};

// A fresh state folder for one test, removed afterwards.
struct TempDir {
  TempDir() {
    path = (std::filesystem::temp_directory_path() / ("drv-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::remove_all(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// Message bytes: head (version 256, message number, ulLen, job, attribute) and payload.
inline std::vector<std::uint8_t> Msg(std::size_t size, std::uint32_t ulLen, std::int16_t job, std::int16_t attr = 0,
                                     std::uint16_t messageNr = 1) {
  std::vector<std::uint8_t> m(size, 0);
  auto put = [&](std::size_t o, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) m[o + i] = std::uint8_t(v >> (8 * i));
  };
  put(0, 256, 4);
  put(12, messageNr, 2);
  put(20, ulLen, 4);
  put(24, std::uint16_t(job), 2);
  put(26, std::uint16_t(attr), 2);
  return m;
}
inline void Put(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) m[o + i] = std::uint8_t(v >> (8 * i));
}
inline std::uint32_t Get(const std::vector<std::uint8_t>& m, std::size_t o, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n && o + i < m.size(); ++i) v |= std::uint32_t(m[o + i]) << (8 * i);
  return v;
}

}  // namespace drv_test
