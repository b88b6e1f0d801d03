// sysfw on the board without the control processor, with the partners of
// the motion modules answering as their interfaces say: a SystemCommand in
// place of the real one (operation modes with the setpoint copy's source
// switch, control bits, the control processor's parameters, state word and
// sync values, the published control word, ring and mode) and a control
// processor that follows the position setpoint of the real-time block, sets
// Q_SWG once a mode change has completed with CMD_SWG set, and reports the
// real-time bits the test asks for (target reached by itself).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysCopy.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "tests/db/test_modules.h"

namespace motion_test {

using db_test::Get16;
using db_test::Get32;
using db_test::Put16;
using db_test::Put32;

// A request as the bytes of a message: head, job words, payload.
inline std::vector<std::uint8_t> Msg(std::int16_t job, std::uint32_t ulLen, std::size_t bytes = 60,
                                     std::int16_t attribute = 0, std::uint16_t messageNr = 1) {
  std::vector<std::uint8_t> m(bytes, 0);
  Put32(m, 0, 256);
  Put16(m, 12, messageNr);
  Put32(m, 20, ulLen);
  Put16(m, 24, static_cast<std::uint16_t>(job));
  Put16(m, 26, static_cast<std::uint16_t>(attribute));
  return m;
}

struct SysCmdCall {
  std::int16_t job;
  std::uint16_t nr;  // mode or parameter number
  std::uint16_t temp;
  std::int32_t value;
  sim::Time at;
};

class MotionRig : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::BoardConfig cfg;
    cfg.withStm = false;
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
  }
  void TearDown() override {
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
    db_test::ClearTestModules();
  }

  // Powers on with the stand-ins; `more` runs after them (more test modules).
  bool Start(const std::function<void()>& more = {}) {
    board->PowerOn();
    sysCmd = &db_test::ReplaceModule("SystemCommand");
    sysCmd->handler = [this](const std::vector<std::uint8_t>& r) { return SysCmd(r); };
    sysfw::ST_MODUL_DIRECTORY_ENTRY* e = sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, "SystemCommand");
    publish = {};
    publish.uwCnt = 3;
    publish.stModulPara[0][0] = {{40000}, 2, 0, &sysfw::SpiRtCtrl().ulControl};
    publish.stModulPara[0][1] = {{40002}, 2, 0, &sysfw::stApi.stIpoSync.slIpoPosition[0]};
    publish.stModulPara[0][2] = {{40005}, 1, 0, &mode};
    if (publishRing) e->pstParameterOut = &publish;
    if (more) more();
    ArmCtl();
    return board->RunUntil([] { return sysfw::uwStart == 3; }, sim::Seconds(10), sim::Ms(1));
  }

  // ---- the control processor ----
  void ArmCtl() {
    board->sched.After(sim::Us(250), [this] {
      CtlStep();
      ArmCtl();
    });
  }
  void CtlStep() {
    using namespace sysfw;
    ST_SPI_RT_STAT& st = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt;
    const ST_SPI_RT_CTRL& rt = SpiRtCtrl();
    if (follow) st.slXact = rt.slXset + xOffset;
    if (rt.slXset == lastXset)
      ++standing;
    else
      standing = 0;
    lastXset = rt.slXset;
    UNS32 s = extraState;
    if ((rt.ulControl & CMD_SWG) && modeDone) s |= Q_SWG;
    if (enabled) s |= Q_RF;
    st.ulState = s;
    UNS16 bits = rtBits;
    if (standing >= 8 && std::abs(st.slXact - rt.slXset) <= 2) bits |= 0x40;
    st.uwRealTimeBits = bits;
    if (onCtl) onCtl(st);
  }

  // ---- the SystemCommand stand-in ----
  db_test::TestReply SysCmd(const std::vector<std::uint8_t>& r) {
    using namespace sysfw;
    const std::int16_t job = static_cast<std::int16_t>(Get16(r, 24));
    SysCmdCall c{job, Get16(r, 28), Get16(r, 30), static_cast<std::int32_t>(Get32(r, 32)), board->Now()};
    calls.push_back(c);
    db_test::TestReply a;
    if (busyOnce.count(job) && busyOnce[job] > 0) {
      --busyOnce[job];
      a.code = -1;
      return a;
    }
    if (failJob.count(job)) {
      a.code = failJob[job];
      return a;
    }
    switch (job) {
      case 3:  // operation mode: the setpoint copy takes its source, the ring starts from the present setpoint
        mode = c.nr;
        stSyst.stSysCopy.uwSwqSchalter = c.nr == 8 ? SWQ_IPO_RING : (c.nr == 9 || c.nr == 7 ? SWQ_INTERNAL : 0);
        stSyst.stSysCopy.uwBa = c.nr == 8 ? BA_POSITION : c.nr == 9 ? BA_SPEED : c.nr == 7 ? BA_TORQUE : 0;
        stApi.stIpoSync.slIpoPosition[0] = SpiRtCtrl().slXset;
        modeDone = true;
        break;
      case 4: {  // read a parameter of the control processor
        a.payload.assign(8, 0);
        Put16(a.payload, 0, c.nr);
        Put32(a.payload, 4, static_cast<std::uint32_t>(ctlParam[c.nr]));
        break;
      }
      case 5: ctlParam[c.nr] = static_cast<std::int32_t>(Get32(r, 32)); break;
      case 9:
      case 10: {
        const UNS32 bits = Get32(r, 28);
        if (bits & CMD_SWG) {
          stSyst.stSysCopy.boSWG = job == 9;
          if (job == 10) modeDone = false;
        }
        if (job == 9)
          controlBits |= bits & ~CMD_SWG;
        else
          controlBits &= ~bits;
        SpiRtCtrl().ulControl =
            job == 9 ? (SpiRtCtrl().ulControl | (bits & ~CMD_SWG)) : (SpiRtCtrl().ulControl & ~(bits & ~CMD_SWG));
        break;
      }
      case 11:
        a.payload.assign(8, 0);
        Put32(a.payload, 0, stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.ulState);
        Put32(a.payload, 4, 0xFFFFFFFFu);
        break;
      case 14: {
        const ST_SPI_RT_STAT& st = stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt;
        a.payload.assign(12, 0);
        Put32(a.payload, 0, static_cast<std::uint32_t>(st.slXact));
        Put32(a.payload, 4, static_cast<std::uint32_t>(st.slXact + syncRealOffset));
        Put32(a.payload, 8, 0);
        break;
      }
      case 15:
      case 18:
      case 33: a.code = -4; break;  // no value of the control processor is configured here
      default: break;
    }
    return a;
  }

  // Requests of one job code to the SystemCommand stand-in.
  std::vector<SysCmdCall> Calls(std::int16_t job) const {
    std::vector<SysCmdCall> v;
    for (const SysCmdCall& c : calls)
      if (c.job == job) v.push_back(c);
    return v;
  }

  // Messages that reached the client's box without being asked for.
  std::vector<std::vector<std::uint8_t>> Drain() {
    std::vector<std::vector<std::uint8_t>> out;
    client->Call([&] {
      while (void* p = sysfw::OSQAccept(sysfw::QDX_ClientToBox(client->Box()))) {
        auto* h = static_cast<sysfw::ST_MESSAGE_DEFAULT*>(p);
        const std::size_t n = sizeof(sysfw::ST_MESSAGE_KOPF) + h->stJob.ulLen;
        out.emplace_back(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + (n < 60 ? 60 : n));
        UNS08 err = 0;
        sysfw::QDX_MemFree(p, &err);
      }
    });
    return out;
  }

  void Run(double ms) { board->RunFor(sim::Ns(static_cast<std::int64_t>(ms * 1e6))); }

  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  db_test::TestModule* sysCmd = nullptr;
  sysfw::ST_MODUL_PARA_OUT publish{};
  bool publishRing = true;
  UNS16 mode = 0;
  bool modeDone = false;
  bool enabled = true;
  bool follow = true;
  SGN32 xOffset = 0;
  SGN32 syncRealOffset = 0;
  UNS32 extraState = 0;
  UNS16 rtBits = 0;
  UNS32 controlBits = 0;
  SGN32 lastXset = 0;
  int standing = 0;
  std::map<std::uint16_t, std::int32_t> ctlParam;
  std::map<std::int16_t, int> busyOnce;
  std::map<std::int16_t, int> failJob;
  std::vector<SysCmdCall> calls;
  // Runs after each step of the control processor (a test's own plant).
  std::function<void(ST_SPI_RT_STAT&)> onCtl;
};

}  // namespace motion_test
