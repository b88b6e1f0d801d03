// A board with sysfw and the EtherCAT master peer on its port.
#pragma once
#include <memory>

#include "sim/board/board.h"
#include "sim/ecat/master.h"

struct EcatBench {
  explicit EcatBench(sim::BoardConfig cfg = {}) {
    cfg.withStm = false;
    cfg.busOption = true;
    board = std::make_unique<sim::Board>(cfg);
    board->PowerOn();
    master = std::make_unique<sim::EcatMaster>(board->sched, *board->netx->esc);
    master->wait = [this](sim::Time t) { board->RunFor(t); };
  }
  bool WaitUntil(const std::function<bool()>& pred, sim::Time timeout) { return board->RunUntil(pred, timeout); }
  void RunFor(sim::Time t) { board->RunFor(t); }
  sim::EscModel& esc() { return *board->netx->esc; }
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::EcatMaster> master;
};
