// sysfw on the board with the scripted control processor on the link, and
// the SystemCommand jobs a test sends as the module's clients do.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "Global/System/Modules/SystemCommand.h"
#include "tests/link/link_rig.h"

namespace syscmdtest {

using namespace sysfw;

struct SysAnswer {
  bool answered = false;
  SGN16 code = 0;
  UNS32 len = 0;
  UN_MESSAGE_SYST data{};
  std::vector<UNS08> message;
  // The list of a job 24 answer (from the fifth payload byte), as words.
  std::vector<UNS16> List() const {
    std::vector<UNS16> v;
    if (message.size() < 36) return v;
    UNS16 uwCur = 0;
    std::memcpy(&uwCur, &message[32], 2);
    for (UNS32 i = 0; i < uwCur / 2u && 32 + 2 * i + 2 <= message.size(); i++) {
      UNS16 w;
      std::memcpy(&w, &message[32 + 2 * i], 2);
      v.push_back(w);
    }
    return v;
  }
};

class SysCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<linktest::Rig>();
    ASSERT_NO_FATAL_FAILURE(rig->Start());
    ASSERT_TRUE(
        rig->board->RunUntil([] { return (stApi.ulStatusInt & STATUS_INT_MODULES_INIT) != 0; }, sim::Seconds(10)));
  }
  linktest::ScriptedSlave& Slave() { return *rig->slave; }

  // One job to SystemCommand with payload bytes, and its answer.
  SysAnswer Job(SGN16 swJob, const void* pvPayload = nullptr, UNS32 ulPayload = 0, UNS32 ulTimeout = 0,
                std::uint32_t ticks = 20000, UNS32 ulLen = 0) {
    std::vector<std::uint8_t> m(sizeof(ST_MESSAGE_DEFAULT) + (ulPayload < 32 ? 32 : ulPayload), 0);
    auto* h = reinterpret_cast<ST_MESSAGE_DEFAULT*>(m.data());
    h->stKopf.ulVersion = 256;
    h->stKopf.uwMessageNr = 1;
    h->stKopf.ulTimeout = ulTimeout;
    h->stJob.ulLen = ulLen != 0 ? ulLen : 8 + ulPayload;
    h->stJob.swJob = swJob;
    if (ulPayload) std::memcpy(m.data() + sizeof(ST_MESSAGE_DEFAULT), pvPayload, ulPayload);
    // The answer is read whole: several jobs carry data beyond their ulLen.
    SysAnswer r;
    rig->Call(
        [&] {
          const ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "SystemCommand");
          UNS08 err = 0;
          auto* p = static_cast<UNS08*>(QDX_MemAlloc(static_cast<UNS32>(m.size()), &err));
          if (p == nullptr) return;
          std::memcpy(p, m.data(), m.size());
          auto* q = reinterpret_cast<ST_MESSAGE_DEFAULT*>(p);
          q->stKopf.ulServerModul = SYS_MODUL_NR;
          q->stKopf.ulClientModul = rig->client->Box();
          QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
          void* pv = OSQPend(QDX_ClientToBox(rig->client->Box()), ticks, &err);
          if (pv == nullptr) return;
          auto* ans = static_cast<ST_MESSAGE_DEFAULT*>(pv);
          r.answered = true;
          r.code = ans->stJob.swAttribut;
          r.len = ans->stJob.ulLen;
          const UNS32 ulTotal = ans->stJob.ulLen + 24 > 60 ? ans->stJob.ulLen + 24 : 60;
          r.message.assign(static_cast<UNS08*>(pv), static_cast<UNS08*>(pv) + (ulTotal < 66000 ? ulTotal : 66000));
          std::memcpy(&r.data, &r.message[28], sizeof r.data);
          QDX_MemFree(pv, &err);
        },
        sim::Seconds(60));
    return r;
  }
  template <typename T>
  SysAnswer JobWith(SGN16 swJob, const T& payload, UNS32 ulTimeout = 0) {
    return Job(swJob, &payload, sizeof payload, ulTimeout);
  }
  SysAnswer Read(UNS16 uwId) { return JobWith(SYS_READ_PARAMETER, ST_PAR_SET{uwId, 0}); }
  SysAnswer Write(UNS16 uwId, SGN32 slValue, UNS16 uwTemp = 0) {
    ST_PAR_SET_DATA st{uwId, uwTemp, {}};
    st.unData.slData = slValue;
    return JobWith(SYS_WRITE_PARAMETER, st);
  }
  SysAnswer OperationMode(UNS16 uwIdx) { return JobWith(SYS_CHANGE_OPERATION_MODE, ST_OPERATION_MODE{uwIdx, 0}); }
  // An Update as the database sends it (ST_MODUL_UPDATE, value or list behind it).
  SysAnswer Update(UNS32 ulId, SGN32 slValue, UNS16 uwParSet = 0, UNS16 uwTemp = 0) {
    ST_MODUL_UPDATE u{0, uwTemp, ulId, 0, uwParSet, 0, {}};
    u.unData.slData = slValue;
    return JobWith(MODUL_UPDATE, u);
  }
  // ulLen: the message's length field (0: as long as the list).
  SysAnswer UpdateList(UNS32 ulId, const std::vector<UNS16>& list, UNS32 ulLen = 0) {
    std::vector<UNS08> v(16 + 2 * list.size());
    ST_MODUL_UPDATE u{0, 0, ulId, 0, 0, 0, {}};
    std::memcpy(v.data(), &u, 16);
    std::memcpy(v.data() + 16, list.data(), 2 * list.size());
    return Job(MODUL_UPDATE, v.data(), static_cast<UNS32>(v.size()), 0, 20000, ulLen);
  }
  SysAnswer Konfig(SGN16 swJob, UNS32 ulId, UNS16 uwVariant = 0) {
    return JobWith(swJob, ST_SET_KONFIG_MESSAGE{0, uwVariant, ulId});
  }
  // Jobs of the given case the slave has taken since the mark.
  std::vector<linktest::ScriptedSlave::Job> Cases(UNS16 uwCase, std::size_t from = 0) {
    std::vector<linktest::ScriptedSlave::Job> v;
    for (std::size_t i = from; i < Slave().jobs.size(); i++) {
      if (Slave().jobs[i].uwCase == uwCase) v.push_back(Slave().jobs[i]);
    }
    return v;
  }
  ST_SPI_RT_STAT& RtStat() { return Slave().stat[SPI_BLOCK_RT].unStat.stRt; }
  UNS32 RtControl() { return Slave().ctrl[SPI_BLOCK_RT].unCtrl.stRt.ulControl; }
  void Run(sim::Time t) { rig->board->RunFor(t); }

  std::unique_ptr<linktest::Rig> rig;
};

}  // namespace syscmdtest
