// Both programs on the board, and the SystemCommand jobs a module of sysfw
// sends to reach ctlfw's parameters, lists, error FIFO and flash mode.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/board.h"
#include "src/Error.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/param_client.h"

namespace board_param {

// An answer of SystemCommand: its attribute and the whole message.
struct SysAnswer {
  bool answered = false;
  int code = 0;
  std::uint32_t len = 0;
  std::vector<std::uint8_t> message;
  std::uint32_t Word(std::size_t off) const {
    std::uint32_t v = 0;
    if (off + 4 <= message.size()) std::memcpy(&v, &message[off], 4);
    return v;
  }
  std::uint16_t Half(std::size_t off) const {
    std::uint16_t v = 0;
    if (off + 2 <= message.size()) std::memcpy(&v, &message[off], 2);
    return v;
  }
  // The value of a parameter read (job 4).
  std::uint32_t Value() const { return Word(32); }
  // The list of a list read (job 24), from the fifth payload byte, as half-words.
  std::vector<std::uint16_t> List() const {
    std::vector<std::uint16_t> v;
    const std::uint16_t cur = Half(32);
    for (std::size_t i = 0; i < cur / 2u && 32 + 2 * i + 2 <= message.size(); ++i) v.push_back(Half(32 + 2 * i));
    return v;
  }
};

class CtlParams : public ::testing::Test {
 protected:
  // Powers the board on and waits until SystemCommand has greeted ctlfw.
  void SetUp() override {
    board = std::make_unique<sim::Board>(sim::BoardConfig{});
    board->PowerOn();
    client = std::make_unique<sim::SysfwClient>(*board);
    tool = std::make_unique<sim::ParamClient>(*board, *client);
    // The start, and a factory-new board's default image written through
    // SystemCommand, are over before the test sends its own jobs.
    ASSERT_TRUE(tool->WaitForStartUp());
    ASSERT_TRUE(board->RunUntil(
        [] {
          return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0 && sysfw::stSyst.boModulInit &&
                 sysfw::stSyst.boP2OK && ctlfw::uwCommState == ctlfw::COMM_STATE_RUN;
        },
        sim::Seconds(5)));
  }
  static std::vector<std::uint8_t> Message(std::int16_t swJob, const void* pvPayload, std::uint32_t ulPayload) {
    std::vector<std::uint8_t> m(sizeof(sysfw::ST_MESSAGE_DEFAULT) + (ulPayload < 32 ? 32 : ulPayload), 0);
    auto* h = reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(m.data());
    h->stKopf.ulVersion = 256;
    h->stKopf.uwMessageNr = 1;
    h->stJob.ulLen = 8 + ulPayload;
    h->stJob.swJob = swJob;
    if (ulPayload) std::memcpy(m.data() + sizeof(sysfw::ST_MESSAGE_DEFAULT), pvPayload, ulPayload);
    return m;
  }
  // One job and its answer, read whole: a list read's answer carries the
  // identifier and the list, four bytes more than its ulLen counts.
  SysAnswer Job(std::int16_t swJob, const void* pvPayload = nullptr, std::uint32_t ulPayload = 0) {
    using namespace sysfw;
    const std::vector<std::uint8_t> m = Message(swJob, pvPayload, ulPayload);
    SysAnswer a;
    client->Call(
        [&] {
          ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "SystemCommand");
          UNS08 err = 0;
          auto* p = static_cast<UNS08*>(QDX_MemAlloc(static_cast<UNS32>(m.size()), &err));
          if (p == nullptr) return;
          std::memcpy(p, m.data(), m.size());
          auto* h = reinterpret_cast<ST_MESSAGE_DEFAULT*>(p);
          h->stKopf.ulServerModul = e->ulModulNumber;
          h->stKopf.ulClientModul = client->Box();
          QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
          void* r = OSQPend(QDX_ClientToBox(client->Box()), 20000, &err);
          if (r == nullptr) return;
          const auto* ans = static_cast<const ST_MESSAGE_DEFAULT*>(r);
          a.answered = true;
          a.code = ans->stJob.swAttribut;
          a.len = ans->stJob.ulLen;
          const UNS32 total = std::max<UNS32>(ans->stJob.ulLen + sizeof(ST_MESSAGE_KOPF) + 4, sizeof(ST_MESSAGE_SYST));
          a.message.assign(static_cast<const UNS08*>(r), static_cast<const UNS08*>(r) + std::min<UNS32>(total, 66000));
          QDX_MemFree(r, &err);
        },
        sim::Seconds(60));
    return a;
  }
  template <typename T>
  SysAnswer JobWith(std::int16_t swJob, const T& payload) {
    return Job(swJob, &payload, sizeof payload);
  }
  SysAnswer Read(UNS16 uwId) { return JobWith(sysfw::SYS_READ_PARAMETER, sysfw::ST_PAR_SET{uwId, 0}); }
  SysAnswer Write(UNS16 uwId, UNS32 ulValue, UNS16 uwTemp = 0) {
    sysfw::ST_PAR_SET_DATA st{uwId, uwTemp, {}};
    st.unData.ulData = ulValue;
    return JobWith(sysfw::SYS_WRITE_PARAMETER, st);
  }
  SysAnswer ReadList(UNS16 uwId) { return JobWith(sysfw::SYS_READ_LIST, sysfw::ST_PAR_SET{uwId, 0}); }
  // Job 27 with the list (header included) behind the identifier.
  SysAnswer WriteList(UNS16 uwId, const std::vector<UNS16>& list) {
    std::vector<std::uint8_t> p(4 + 2 * list.size());
    std::memcpy(p.data(), &uwId, 2);
    std::memcpy(p.data() + 4, list.data(), 2 * list.size());
    return Job(sysfw::SYS_WRITE_LIST, p.data(), static_cast<std::uint32_t>(p.size()));
  }

  // The factory-new board's drive initialisation leaves configuration
  // errors in ctlfw's FIFO (its operation mode is not set yet); a reset
  // empties it. The board has no winding sensor: ctlfw is told so first
  // (P-0-1398 = 2), or the motor-temperature check reports again.
  void ResetErrors() {
    ASSERT_EQ(Write(34166, 2).code, 0);
    ASSERT_EQ(Job(sysfw::SYS_ERROR_RESET).code, 0);
    board->RunFor(sim::Ms(3));
    ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    ASSERT_EQ(ctlfw::RT_Stat.ulState & Q_ERROR, 0u);
  }

  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  std::unique_ptr<sim::ParamClient> tool;
};

}  // namespace board_param
