// A board running sysfw, with a client task for the DataBase and "I2c"
// protocols, and helpers for the parameter EEPROM.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Diagnostic.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/core/image.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/db/test_modules.h"

namespace db_test {

struct DbBoard {
  explicit DbBoard(std::string stateDir = "", std::uint8_t hwCode = 0x10, bool safetyCard = false,
                   std::uint8_t busType = 0) {
    sim::BoardConfig cfg;
    cfg.identity.busType = busType;
    cfg.stateDir = std::move(stateDir);
    cfg.netxHwCode = hwCode;
    cfg.safetyCard = safetyCard;
    cfg.withStm = false;
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
  }
  // The program's globals go back to their power-on values, so that tests
  // that call sysfw directly find no boxes of a board run.
  ~DbBoard() {
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
    ClearTestModules();
  }
  // Called after each power-on, before the program runs (test modules go in here).
  std::function<void()> onPowerOn;
  // Powers on and runs until the start sequence is done (its database check
  // waits for what the EEPROM still has to write: a default image, a migration).
  bool Start(sim::Time timeout = sim::Seconds(20)) {
    board->PowerOn();
    if (onPowerOn) onPowerOn();
    return board->RunUntil([] { return sysfw::uwStart == 3; }, timeout, sim::Ms(1)) && Settle(timeout);
  }
  // Runs until the default image a start may write is in the EEPROM, and
  // the start-up record of the event history after it.
  bool Settle(sim::Time timeout = sim::Seconds(20)) {
    return board->RunUntil(
        [] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING && sysfw::DiagHistoryIdle(); }, timeout,
        sim::Ms(10));
  }
  bool PowerCycle(sim::Time timeout = sim::Seconds(20)) {
    board->SaveState();
    return Start(timeout);
  }
  std::vector<std::uint8_t>& Cells() { return board->paramEeprom->Cells(); }
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
};

// A request to "I2c": job 1 read or 2 write at index with data.
std::vector<std::uint8_t> I2cRequest(std::int16_t job, std::uint32_t index, std::uint32_t len,
                                     const std::vector<std::uint8_t>& data = {});

}  // namespace db_test
