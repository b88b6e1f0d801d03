// A board with sysfw and the EtherCAT master peer on its port.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/SystemCommand.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/ecat/master.h"

struct EcatBench {
  // Without ctlfw unless asked (the control processor's stand-in pulse).
  explicit EcatBench(sim::BoardConfig cfg = Sysfw()) {
    cfg.busOption = true;
    board = std::make_unique<sim::Board>(cfg);
    board->PowerOn();
    master = std::make_unique<sim::EcatMaster>(board->sched, *board->netx->esc);
    master->wait = [this](sim::Time t) { board->RunFor(t); };
  }
  static sim::BoardConfig Sysfw() {
    sim::BoardConfig c;
    c.withStm = false;
    return c;
  }
  bool WaitUntil(const std::function<bool()>& pred, sim::Time timeout) { return board->RunUntil(pred, timeout); }
  void RunFor(sim::Time t) { board->RunFor(t); }
  sim::EscModel& esc() { return *board->netx->esc; }

  // The start over, ETC_AlM ready and the slave scanned.
  bool Boot() {
    // Without ctlfw the start waits out its 5 s for the run-up.
    if (!WaitUntil([] { return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit; }, sim::Seconds(10)))
      return false;
    // With ctlfw: until the start-up's writes through SystemCommand are over.
    if (board->stm && !WaitUntil(
                          [] {
                            return sysfw::stSyst.boModulInit && sysfw::stSyst.boP2OK &&
                                   sysfw::stDth.stModul.boModulInit &&
                                   sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING &&
                                   (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0;
                          },
                          sim::Seconds(20)))
      return false;
    return master->Scan() == 1;
  }
  sim::SysfwClient& Client() {
    if (!client) client = std::make_unique<sim::SysfwClient>(*board);
    return *client;
  }
  // A DataBase write of a 16-bit or 32-bit value; the answer's code.
  // Busy answers (the start-up still writes) are repeated.
  int Set(std::uint32_t id, std::int32_t v, std::uint16_t bytes = 2) {
    int code = -1;
    for (int i = 0; i < 100 && code == -1; ++i) {
      code = Client().Write(id, v, bytes).code;
      if (code == -1) RunFor(sim::Ms(50));
    }
    return code;
  }

  // The system update that brings written values to the modules that take them.
  int SystemUpdate() {
    const int code = Client().Job(sysfw::DTH_SYSTEM_UPDATE).code;
    RunFor(sim::Ms(20));
    return code;
  }
  // A list written through the DataBase (element 7, head included).
  int SetList(std::uint32_t id, const std::vector<std::uint16_t>& ids) {
    const std::uint16_t bytes = std::uint16_t(4 + 2 * ids.size());
    std::vector<std::uint8_t> m(std::max<std::size_t>(108, 40 + bytes), 0);
    auto put16 = [&](std::size_t o, std::uint16_t v) {
      m[o] = std::uint8_t(v);
      m[o + 1] = std::uint8_t(v >> 8);
    };
    put16(0, 256);
    put16(12, 1);
    put16(20, std::uint16_t(20 + bytes));
    put16(24, 3);
    put16(32, std::uint16_t(id));
    put16(34, std::uint16_t(id >> 16));
    put16(38, 7);
    // The list head counts itself: actual and maximum length in bytes.
    put16(40, bytes);
    put16(42, bytes);
    for (std::size_t i = 0; i < ids.size(); ++i) put16(44 + 2 * i, ids[i]);
    return Client().Request("DataBase", m).code;
  }
  // Acknowledges a refusal and goes back to the state it was refused in.
  std::uint16_t Acknowledge() {
    const std::uint16_t st = master->AlStatus();
    return master->RequestState(std::uint16_t((st & 0x0F) | 0x10));
  }

  // Init to PreOp with the mailboxes as the image gives them.
  std::uint16_t ToPreOp() {
    master->ConfigureMailboxes();
    return master->RequestState(2);
  }
  // PreOp to SafeOp: the process data as the lists give them (S-0-0135 in,
  // S-0-0134 out when the lists are empty) and SYNC0 at S-0-0002.
  std::uint16_t ToSafeOp(std::uint16_t outBytes = 2, std::uint16_t inBytes = 2, std::uint32_t sync0 = 1'000'000) {
    master->ConfigureProcessData(outBytes, inBytes);
    master->ConfigureDc(sync0);
    return master->RequestState(4);
  }

  // Runs the master's cycle (one LRW each ms, `outputs` or zeros) until AL
  // status shows `state` or the time is over; returns AL status.
  std::uint16_t CycleUntil(std::uint16_t state, sim::Time timeout, const std::vector<std::uint8_t>& outputs = {}) {
    std::vector<std::uint8_t> out = outputs;
    out.resize(master->outBytes, 0);
    for (sim::Time t = 0; t < timeout; t += sim::Ms(1)) {
      if ((master->AlStatus() & 0x1F) == state) break;
      master->Cycle(out);
      RunFor(sim::Ms(1));
    }
    return master->AlStatus();
  }
  // Cycles for a time (one LRW each ms); the last inputs stay in master->inputs.
  void CycleFor(sim::Time span, const std::function<std::vector<std::uint8_t>(int)>& outputs) {
    for (int i = 0; sim::Time(i) * sim::Ms(1) < span; ++i) {
      std::vector<std::uint8_t> out = outputs(i);
      out.resize(master->outBytes, 0);
      master->Cycle(out);
      RunFor(sim::Ms(1));
    }
  }
  // From Init to Op with the given lists (S-0-0135 and S-0-0134 come in front).
  bool ToOp(const std::vector<std::uint16_t>& at = {}, std::uint16_t atBytes = 0,
            const std::vector<std::uint16_t>& mdt = {}, std::uint16_t mdtBytes = 0) {
    if (ToPreOp() != 2 || Set(15, 7) != 0 || SetList(16, at) != 0 || SetList(24, mdt) != 0) return false;
    if (ToSafeOp(std::uint16_t(2 + mdtBytes), std::uint16_t(2 + atBytes)) != 4) return false;
    master->Wr16(0x0120, 8);
    return CycleUntil(8, sim::Seconds(4)) == 8;
  }

  // The error requests posted since `from` (class, number, info 1, 2, 3).
  std::vector<std::array<int, 5>> ErrorsSince(std::uint32_t from) const {
    std::vector<std::array<int, 5>> v;
    const sysfw::ST_SOE_ERR_COUNT& c = sysfw::stSoeErrCount;
    if (c.ulPosted - from > sysfw::SOE_ERR_RECORDS) from = c.ulPosted - sysfw::SOE_ERR_RECORDS;
    for (std::uint32_t i = from; i < c.ulPosted; ++i) {
      const sysfw::ST_SOE_ERR_RECORD& r = c.astPosted[i % sysfw::SOE_ERR_RECORDS];
      v.push_back({r.uwErrClass, r.uwErrNr, r.uwInfo1, r.uwInfo2, r.uwInfo3});
    }
    return v;
  }

  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::EcatMaster> master;
  std::unique_ptr<sim::SysfwClient> client;
};
