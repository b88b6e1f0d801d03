// SystemCommand's operation-mode change on the whole board, with ctlfw's
// command server on the other end of the link: the copy's mode and setpoint
// switch, and setpoints reaching ctlfw scaled as the database check computed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysCopy.h"
#include "Global/System/Modules/SystemCommand.h"
#include "platform/rcx/rX.h"
#include "sim/rigs/sysfw_client.h"
#include "ControlMod/src/SysSwq2.h"
#include "src/AccessTblRecords.h"
#include "src/Bav.h"
#include "tests/board_link/board_link.h"

namespace board_link {
namespace {

using namespace sim;
using sysfw::IdP;
using sysfw::IdS;

constexpr std::int16_t kSystemUpdate = 7, kCheckDatabase = 11;

struct SysAnswer {
  bool answered = false;
  SGN16 code = 0;
  sysfw::UN_MESSAGE_SYST data{};
};

class SysCmdBoard : public BoardLink {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Boot());
    client = std::make_unique<SysfwClient>(*board);
    // After the start sequence (system update, run-up, operation mode 0).
    ASSERT_TRUE(
        board->RunUntil([] { return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START) != 0; }, Seconds(10)));
    // The database takes writes once the default image and the start-up record of the event history are stored.
    ASSERT_TRUE(board->RunUntil(
        [] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING && sysfw::DiagHistoryIdle(); },
        Seconds(20)));
  }
  void TearDown() override { client.reset(); }

  // Posts a SystemCommand job from the client task and waits for its answer.
  SysAnswer Job(SGN16 swJob, const void* pv = nullptr, UNS32 n = 0) {
    SysAnswer r;
    client->Call([&] {
      using namespace sysfw;
      const ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "SystemCommand");
      UNS08 err = 0;
      auto* p = static_cast<UNS08*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SYST), &err));
      if (p == nullptr) return;
      std::memset(p, 0, sizeof(ST_MESSAGE_SYST));
      auto* q = reinterpret_cast<ST_MESSAGE_DEFAULT*>(p);
      q->stKopf = {256, SYS_MODUL_NR, client->Box(), 1, 0, 0};
      q->stJob.ulLen = 8 + n;
      q->stJob.swJob = swJob;
      if (n != 0) std::memcpy(p + sizeof(ST_MESSAGE_DEFAULT), pv, n);
      QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
      for (int ms = 0; ms < 20000; ms++) {
        if (void* a = OSQAccept(QDX_ClientToBox(client->Box()))) {
          auto* ans = static_cast<ST_MESSAGE_SYST*>(a);
          r.answered = true;
          r.code = ans->stJob.swAttribut;
          r.data = ans->unData;
          QDX_MemFree(a, &err);
          return;
        }
        rX_SysSleepTask(1);
      }
    });
    return r;
  }
  template <typename T>
  SysAnswer JobWith(SGN16 swJob, const T& payload) {
    return Job(swJob, &payload, sizeof payload);
  }
  std::unique_ptr<SysfwClient> client;
};

// ---- operation mode and the scaled setpoints ----

struct ModeCase {
  const char* name;
  UNS16 index;     // operation-mode word P-0-0032 + index
  UNS32 word;      // kind and setpoint letter
  SGN32 setpoint;  // in bus units
  SGN32 expected;  // in ctlfw's units, as the database check scaled it
};

TEST_F(SysCmdBoard, ModeChangeSetsTheCopyAndSetpointsReachCtlfwScaled) {
  SetPgtCycle(4);
  // Position in degrees (4 decimals) from an encoder of 20480 increments,
  // velocity in revolutions per second: the rows of the database check.
  ASSERT_EQ(client->Write(IdS(116), 20480, 4).code, 0);
  ASSERT_EQ(client->Write(IdS(76), 2, 2).code, 0);
  ASSERT_EQ(client->Write(IdS(44), 0x22, 2).code, 0);
  // The check computes the rows, then probes ctlfw for an encoder memory,
  // which this board (a resolver) has not: the check passes.
  ASSERT_EQ(client->Job(kCheckDatabase).code, 0);
  ASSERT_EQ(sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_SOLL].ulMul, 32u);
  ASSERT_EQ(sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_SOLL].ulDiv, 5625u);

  const ModeCase cases[] = {
      // 5625 * 100 bus units are 3200 increments; a velocity of 5 is 5 * 0.6
      // internally, shifted down (the offset goes only to negative products).
      {"position from the bus", 1, 0x00430004, 562500, 3200},
      {"velocity from the bus", 2, 0x00430003, 5, 2},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode word reaches SystemCommand (and ctlfw) with the database's system update.
    ASSERT_EQ(client->Write(IdP(32) + c.index, static_cast<SGN32>(c.word), 4).code, 0);
    ASSERT_EQ(client->Job(kSystemUpdate).code, 0);
    EXPECT_EQ(sysfw::stSyst.stSysCopy.ulOperationMode[c.index], c.word);
    sysfw::ST_SOLLIST& si = sysfw::stApi.stSollIst;
    const sysfw::ST_OPERATION_MODE m{c.index, 0};
    ASSERT_EQ(JobWith(sysfw::SYS_CHANGE_OPERATION_MODE, m).code, 0);
    EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, c.index);
    EXPECT_EQ(sysfw::stSyst.stSysCopy.uwSwqSchalter, sysfw::SWQ_BUS | sysfw::SWQ_CYCLIC);
    // ctlfw took the mode index with command 9.
    EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, c.index);
    // Without a master exchanging data, the change to position control lets
    // the position setpoint take the actual position: a setpoint written
    // before the change is gone. The master's setpoints come after it.
    if (c.word & 0x4) {
      EXPECT_EQ(si.slXset, si.slXact);
      si.slXset = c.setpoint;
      sysfw::stApi.boBusSetPoint = 1;
    } else {
      si.slNset = c.setpoint;
    }
    board->RunFor(Ms(2));
    if (c.word & 0x4)
      EXPECT_EQ(ctlfw::RT_Ctrl.slXset, c.expected);
    else
      EXPECT_EQ(ctlfw::RT_Ctrl.slNset, c.expected);
    EXPECT_NE(ctlfw::RT_Ctrl.ulControl & CMD_SETPOINT, 0u);
  }
}

}  // namespace
}  // namespace board_link

namespace board_link {
namespace {

// The gear of the pulse path, P-0-0124 (divisor) and P-0-0125 (multiplier),
// written through SystemCommand: ctlfw takes it from the SC1 block every
// millisecond, so it must stay in force there and in the pulse gearing
// when a later write copies the position path's constants again.
TEST_F(SysCmdBoard, ThePulseGearWrittenStaysInCtlfwsPulsePath) {
  struct Row {
    UNS32 divisor;
    SGN32 multiplier;
  } const rows[] = {{3, -7}, {1000, 4096}, {0, 5}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.divisor << " / " << r.multiplier);
    sysfw::ST_PAR_SET_DATA d{};
    d.uwParameterNr = static_cast<UNS16>(IdP(124));
    d.unData.ulData = r.divisor;
    ASSERT_EQ(JobWith(sysfw::SYS_WRITE_PARAMETER, d).code, 0);
    d.uwParameterNr = static_cast<UNS16>(IdP(125));
    d.unData.ulData = static_cast<UNS32>(r.multiplier);
    ASSERT_EQ(JobWith(sysfw::SYS_WRITE_PARAMETER, d).code, 0);
    board->RunFor(Ms(20));
    const UNS32 div = r.divisor == 0 ? 1 : r.divisor;
    EXPECT_EQ(ctlfw::stSysSwq2.ulDivisor, div);
    EXPECT_EQ(ctlfw::stSysSwq2.slMultiplikator, r.multiplier);
    // S-0-0296 written again (temporarily: its write function runs) copies
    // the path's constants anew.
    d.uwParameterNr = static_cast<UNS16>(IdS(296));
    d.uwTemp = 1;
    d.unData.ulData = ctlfw::stParameter.uwId296;
    ASSERT_EQ(JobWith(sysfw::SYS_WRITE_PARAMETER, d).code, 0);
    board->RunFor(Ms(20));
    EXPECT_EQ(ctlfw::ISysSwq2[0]->ModSwqImp.Const.Mult, r.multiplier);
    EXPECT_EQ(ctlfw::ISysSwq2[0]->ModSwqImp.Const.Div, static_cast<SGN32>(div));
  }
}

}  // namespace
}  // namespace board_link
