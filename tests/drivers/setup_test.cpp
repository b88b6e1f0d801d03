// The Setup module on the board, with the DataBase and Diagnostic modules of
// the firmware and test modules in the place of SystemCommand (its active
// operation-mode index published as P-0-7237, mode changes answered) and
// InverterOnGraph (the drive-enable status bit, the Update of P-0-0028).
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/Setup.h"
#include "Global/System/Modules/SystemCommand.h"
#include "tests/db/test_modules.h"
#include "tests/drivers/drv_board.h"

namespace {

using namespace sysfw;
using Bytes = std::vector<std::uint8_t>;
using db_test::Get16;
using db_test::Get32;

struct SetupBoard : drv_test::DrvBoard {
  explicit SetupBoard(drv_test::DrvConfig dc = {}) : DrvBoard(std::move(dc)) {
    onPowerOn = [this] { Install(); };
  }
  ~SetupBoard() {
    client.reset();
    slave.reset();
    board.reset();
    db_test::ClearTestModules();
  }
  void Install() {
    db_test::ClearTestModules();
    sys = &db_test::ReplaceModule("SystemCommand");
    sys->handler = [this](const Bytes& r) {
      if (std::int16_t(Get16(r, 24)) == SYS_CHANGE_OPERATION_MODE) uwAktBa = Get16(r, 28);
      return db_test::TestReply{0, {}, 60};
    };
    sysOut.uwCnt = 1;
    sysOut.stModulPara[0][0] = {{IdP(7237)}, 1, 0, &uwAktBa};
    QDX_GetModulDirEntry(&stModulDirectory, "SystemCommand")->pstParameterOut = &sysOut;
    rgraph = &db_test::ReplaceModule("InverterOnGraph");
    rgraph->handler = [](const Bytes&) { return db_test::TestReply{0, {}, 60}; };
    rgOut.uwCnt = 1;
    rgOut.stModulMessage[0][0] = {SETUP_CODE_DRIVE_ENABLE_ON, 0x100, 1, 0, &uwDriveStatus};
    QDX_GetModulDirEntry(&stModulDirectory, "InverterOnGraph")->pstMessageOut = &rgOut;
  }
  bool Up() {
    return Start() && RunUntil([] { return stSetup.stModul.boModulInit != 0; }, sim::Seconds(5));
  }
  UNS32 SetupBox() const { return QDX_BoxToClient(QDX_GetModulDirEntry(&stModulDirectory, "Setup")->pvMessageBox); }
  int Job(std::int16_t job) {
    const sim::DbAnswer a = client->Request("Setup", drv_test::Msg(28, 8, job));
    return a.answered ? a.code : 999;
  }
  // The operation modes Setup asked SystemCommand for, in order.
  std::vector<UNS16> Modes() const {
    std::vector<UNS16> v;
    for (const Bytes& r : sys->requests)
      if (std::int16_t(Get16(r, 24)) == SYS_CHANGE_OPERATION_MODE && Get32(r, 8) == SetupBox())
        v.push_back(Get16(r, 28));
    return v;
  }
  // Control bits set (job 9) and cleared (job 10) through SystemCommand: (job, bits).
  std::vector<std::pair<int, UNS32>> ControlBits() const {
    std::vector<std::pair<int, UNS32>> v;
    for (const Bytes& r : sys->requests) {
      const std::int16_t j = std::int16_t(Get16(r, 24));
      // (SystemInit's hardware step sets 0x400 at every start.)
      if (j == SYS_SET_CONTROL_BITS && Get32(r, 28) == 0x400) continue;
      if (j == SYS_SET_CONTROL_BITS || j == SYS_CLR_CONTROL_BITS) v.push_back({j, Get32(r, 28)});
    }
    return v;
  }
  // Values of P-0-0028 sent to InverterOnGraph.
  std::vector<UNS32> SourceRf() const {
    std::vector<UNS32> v;
    for (const Bytes& r : rgraph->requests)
      if (std::int16_t(Get16(r, 24)) == MODUL_UPDATE && Get32(r, 32) == IdP(28)) v.push_back(Get32(r, 44));
    return v;
  }
  void SetTimeout(std::int32_t ms) {
    // P-0-0376 into the database, then the system update that brings it to Setup.
    ASSERT_EQ(client->Write(IdP(376), ms, 2).code, 0);
    ASSERT_EQ(client->Job(DTH_SYSTEM_UPDATE).code, 0);
    RunFor(sim::Ms(20));
    ASSERT_EQ(stSetup.uwTimeoutKommUeberwachung, UNS16(ms));
  }
  bool HasError(UNS32 source, UNS32 code) const {
    for (const auto& d : board->Diagnoses())
      if (d.source == source && d.code == code) return true;
    return false;
  }

  db_test::TestModule* sys = nullptr;
  db_test::TestModule* rgraph = nullptr;
  ST_MODUL_PARA_OUT sysOut{};
  ST_MODUL_MESSAGE_OUT rgOut{};
  UNS16 uwAktBa = 0;        // SystemCommand's active operation-mode index
  UNS16 uwDriveStatus = 0;  // bit 0x100: drive enable on
};

TEST(Setup, OnAndOffSwitchModeSourceAndLimits) {
  SetupBoard b;
  ASSERT_TRUE(b.Up());
  b.SetTimeout(0);
  b.uwAktBa = 2;
  ASSERT_EQ(b.Job(SETUP_ON), 0);
  EXPECT_TRUE(stApi.ulStatusInt & STATUS_INT_SETUP);
  EXPECT_EQ(b.Modes(), (std::vector<UNS16>{SETUP_OPERATION_MODE}));
  EXPECT_EQ(b.SourceRf(), (std::vector<UNS32>{SETUP_SOURCE_RF_DATABASE}));
  EXPECT_EQ(stSetup.uwAktBa, 2);
  // The limits as the database holds them (the catalogue's defaults), unscaled.
  EXPECT_EQ(stApi.stSollIst.slNlimPos, 60000000);
  EXPECT_EQ(stApi.stSollIst.slNlimNeg, -60000000);
  EXPECT_EQ(stApi.stSollIst.swTorqLimPos, 30000);
  EXPECT_EQ(stApi.stSollIst.swTorqLimNeg, -30000);
  // Again while on: nothing changes. With the drive enabled both jobs are refused.
  EXPECT_EQ(b.Job(SETUP_ON), 0);
  EXPECT_EQ(b.Modes().size(), 1u);
  b.uwDriveStatus = 0x100;
  EXPECT_EQ(b.Job(SETUP_OFF), SETUP_ERR_DRIVE_ENABLED);
  EXPECT_TRUE(stApi.ulStatusInt & STATUS_INT_SETUP);
  b.uwDriveStatus = 0;
  // Without a watchdog time setup mode stays however long the tool is silent.
  b.RunFor(sim::Seconds(2));
  EXPECT_TRUE(stApi.ulStatusInt & STATUS_INT_SETUP);
  // Off: both directions free, the saved mode and source back.
  ASSERT_EQ(b.Job(SETUP_OFF), 0);
  EXPECT_FALSE(stApi.ulStatusInt & STATUS_INT_SETUP);
  EXPECT_EQ(b.Modes(), (std::vector<UNS16>{SETUP_OPERATION_MODE, 2}));
  EXPECT_EQ(b.SourceRf(), (std::vector<UNS32>{SETUP_SOURCE_RF_DATABASE, 0}));
  EXPECT_EQ(b.ControlBits(),
            (std::vector<std::pair<int, UNS32>>{{SYS_SET_CONTROL_BITS, 0x10000}, {SYS_SET_CONTROL_BITS, 0x20000}}));
  EXPECT_EQ(b.Job(SETUP_OFF), 0);  // already off
  EXPECT_EQ(b.Modes().size(), 2u);
  b.uwDriveStatus = 0x100;
  EXPECT_EQ(b.Job(SETUP_ON), SETUP_ERR_DRIVE_ENABLED);
  EXPECT_EQ(b.Job(77), MODUL_AUFTRAG_ERR);
}

TEST(Setup, TheSetpointStopOfTheControlProcessorIsHandledLocally) {
  // The stop bits come from a scripted control processor's real-time status block.
  drv_test::DrvConfig dc;
  dc.scriptedSlave = true;
  SetupBoard b(dc);
  ASSERT_TRUE(b.Up());
  stApi.uwMaskRealTimeBits = 0xFFFF;  // as SystemCommand's configuration gives them
  UNS16& rt = b.slave->stat[SPI_BLOCK_RT].unStat.stRt.uwRealTimeBits;
  b.SetTimeout(0);
  ASSERT_EQ(b.Job(SETUP_ON), 0);
  b.sys->requests.clear();
  auto bits = [&] {
    auto v = b.ControlBits();
    b.sys->requests.clear();
    return v;
  };
  using V = std::vector<std::pair<int, UNS32>>;
  rt = 0x8000;  // positive stop: that direction blocked until it goes
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(bits(), (V{{SYS_CLR_CONTROL_BITS, 0x10000}}));
  rt = 0;
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(bits(), (V{{SYS_SET_CONTROL_BITS, 0x10000}}));
  rt = 0x8100;  // both: the negative one, checked second, wins
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(bits(), (V{{SYS_CLR_CONTROL_BITS, 0x10000}, {SYS_CLR_CONTROL_BITS, 0x20000}}));
  rt = 0x8000;  // the negative stop gone: that direction free, then the positive one blocked
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(bits(), (V{{SYS_SET_CONTROL_BITS, 0x20000}, {SYS_CLR_CONTROL_BITS, 0x10000}}));
  rt = 0;
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(bits(), (V{{SYS_SET_CONTROL_BITS, 0x10000}}));
  ASSERT_EQ(b.Job(SETUP_OFF), 0);
}

TEST(Setup, TheWatchdogEndsSetupModeAndTheErrorGivesTheSavedModeBack) {
  SetupBoard b;
  ASSERT_TRUE(b.Up());
  b.SetTimeout(500);
  b.uwAktBa = 2;
  ASSERT_EQ(b.Job(SETUP_ON), 0);
  // The tool's life counter: a written 7 reads back as 8 within a millisecond.
  ASSERT_EQ(b.client->Write(IdP(375), 7, 2).code, 0);
  b.RunFor(sim::Ms(2));
  EXPECT_EQ(b.client->Read(IdP(375)).value, 8);
  // Written every 300 ms, setup mode stays.
  for (int i = 0; i < 8; i++) {
    b.RunFor(sim::Ms(300));
    ASSERT_EQ(b.client->Write(IdP(375), 8 + i, 2).code, 0);
  }
  EXPECT_TRUE(stApi.ulStatusInt & STATUS_INT_SETUP);
  EXPECT_FALSE(b.HasError(4, 91));
  // Silent for more than 500 ms: error 91 (class 1), setup mode ends, and the
  // error's event gives back the operation mode and the drive-enable source.
  b.RunFor(sim::Ms(450));
  EXPECT_TRUE(stApi.ulStatusInt & STATUS_INT_SETUP);
  ASSERT_TRUE(b.RunUntil([] { return !(stApi.ulStatusInt & STATUS_INT_SETUP); }, sim::Ms(200)));
  b.RunFor(sim::Ms(50));
  EXPECT_TRUE(b.HasError(4, 91));
  EXPECT_EQ(stSetup.ulWatchdogExpired, 1u);
  EXPECT_EQ(stSetup.ulRestores, 1u);
  EXPECT_EQ(b.Modes(), (std::vector<UNS16>{SETUP_OPERATION_MODE, 2}));
  EXPECT_EQ(b.uwAktBa, 2);
  EXPECT_EQ(b.SourceRf(), (std::vector<UNS32>{SETUP_SOURCE_RF_DATABASE, 0}));
  // The next setup saves the mode before it, not 9.
  ASSERT_EQ(b.Job(SETUP_ON), 0);
  EXPECT_EQ(stSetup.uwAktBa, 2);
  ASSERT_EQ(b.client->Write(IdP(375), 100, 2).code, 0);
  ASSERT_EQ(b.Job(SETUP_OFF), 0);
  EXPECT_EQ(b.Modes(), (std::vector<UNS16>{SETUP_OPERATION_MODE, 2, SETUP_OPERATION_MODE, 2}));
  // Setup was left by the job: no further error, no further restore.
  b.RunFor(sim::Seconds(1));
  EXPECT_EQ(stSetup.ulWatchdogExpired, 1u);
  EXPECT_EQ(stSetup.ulRestores, 1u);
}

}  // namespace
