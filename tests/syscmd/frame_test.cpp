// The SystemCommand module's frame against a scripted control processor:
// Init and its binding, the dispatcher's gate and refusals, control bits
// during a running job, the job time-out, Update and the events.
#include "Data/ModulData.h"
#include "Global/System/Modules/SysError.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "tests/syscmd/syscmd_rig.h"

namespace syscmdtest {
namespace {

TEST_F(SysCmd, InitBindsTheModuleAndGreetsTheControlProcessor) {
  EXPECT_TRUE(stSyst.boModulInit);
  EXPECT_TRUE(stSyst.boP2OK);
  EXPECT_EQ(stApi.uwMaskRealTimeBits, 0xF99E);
  EXPECT_EQ(RtControl() & (CMD_STOP_POS | CMD_STOP_NEG), CMD_STOP_POS | CMD_STOP_NEG);
  for (int i = 10; i < 14; i++) EXPECT_EQ(stSyst.stSysCopy.ulOperationMode[i], 0x003C0043u) << i;
  // The limits and gains came from the database (their defaults).
  EXPECT_EQ(stApi.stSollIst.slNlimPos, 60000000);
  EXPECT_EQ(stApi.stSollIst.slNlimNeg, -60000000);
  EXPECT_EQ(stApi.stSollIst.swTorqLimPos, 30000);
  EXPECT_EQ(Slave().ctrl[SPI_BLOCK_SC2].unCtrl.stSc2.uwKp, 100);
  // Every input identifier is in the table, the last two too.
  const ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "SystemCommand");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->pstParameterIn, nullptr);
  EXPECT_EQ(e->pstParameterIn->uwCnt, 214);
  EXPECT_EQ(e->pstParameterIn->ulParameterNr[0][212], IdP(1529));
  EXPECT_EQ(e->pstParameterIn->ulParameterNr[1][213], IdP(1530));
  EXPECT_EQ(e->pvModulData, &stSyst);
  EXPECT_EQ(e->uwComInstance, 3);
  ASSERT_NE(e->pstParameterOut, nullptr);
  EXPECT_EQ(e->pstParameterOut->stModulPara[0][0].unParameterNr.ulIdNr, IdS(36));
}

TEST_F(SysCmd, UnknownJobsAreRefusedAndLeaveTheModuleIdle) {
  for (SGN16 swJob : {SGN16(0), SGN16(SYS_SET_DEC_RAMP), SGN16(SYS_INVERTER_ON), SGN16(SYS_DC_OFF), SGN16(99)}) {
    const SysAnswer a = Job(swJob);
    ASSERT_TRUE(a.answered) << swJob;
    EXPECT_EQ(a.code, MODUL_AUFTRAG_ERR) << swJob;
  }
  // A request addressed to another module number.
  std::vector<std::uint8_t> m(60, 0);
  auto* h = reinterpret_cast<ST_MESSAGE_DEFAULT*>(m.data());
  h->stKopf.ulServerModul = 31;
  h->stJob.ulLen = 8;
  h->stJob.swJob = SYS_COMMAND;
  EXPECT_EQ(rig->client->Request("SystemCommand", m).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(Job(SYS_COMMAND).code, 0);
  EXPECT_EQ(stSyst.uwZustand0, 0);
}

TEST_F(SysCmd, ControlBitJobsLeaveTheSetpointBitToTheCopy) {
  ST_CONTROL_BITS b{CMD_SWG | CMD_BRAKE_MANMODE};
  EXPECT_EQ(JobWith(SYS_SET_CONTROL_BITS, b).code, 0);
  EXPECT_TRUE(stSyst.stSysCopy.boSWG);
  EXPECT_NE(SpiRtCtrl().ulControl & CMD_BRAKE_MANMODE, 0u);
  EXPECT_EQ(JobWith(SYS_CLR_CONTROL_BITS, b).code, 0);
  EXPECT_FALSE(stSyst.stSysCopy.boSWG);
  EXPECT_EQ(SpiRtCtrl().ulControl & CMD_BRAKE_MANMODE, 0u);
  // Status bits as last received.
  RtStat().ulState = Q_RF | Q_SWG;
  Run(sim::Ms(2));
  EXPECT_EQ(Job(SYS_GET_STATUS_BITS).data.stStatusBits.ulStatusBits, Q_RF | Q_SWG);
}

// A job 10 that arrives while a parameter read waits for the control
// processor is executed at once; another read is answered busy and dropped.
TEST_F(SysCmd, ControlBitsAreServedWhileAReadWaits) {
  Slave().params[IdP(100)] = 77;
  Slave().holdNextRelease = sim::Ms(50);
  SpiRtCtrl().ulControl |= CMD_BRAKE_MANMODE;
  SGN16 swClr = 99, swBusy = 99, swRead = 99;
  UNS32 ulRead = 0;
  ASSERT_TRUE(rig->Call([&] {
    auto post = [&](SGN16 swJob, UNS16 uwNr, UNS32 ulWord) {
      UNS08 err = 0;
      auto* m = static_cast<ST_MESSAGE_SYST*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SYST), &err));
      std::memset(m, 0, sizeof *m);
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(m), SYS_MODUL_NR, rig->client->Box(), uwNr, 12, swJob, 0);
      m->unData.stControlBits.ulControl = ulWord;
      const auto* e = QDX_GetModulDirEntry(&stModulDirectory, "SystemCommand");
      QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), m);
    };
    post(SYS_READ_PARAMETER, 1, IdP(100));
    rX_SysSleepTask(5);
    post(SYS_CLR_CONTROL_BITS, 2, CMD_BRAKE_MANMODE);
    post(SYS_READ_PARAMETER, 3, IdP(100));
    for (int n = 0; n < 3; n++) {
      UNS08 err = 0;
      auto* a = static_cast<ST_MESSAGE_SYST*>(OSQPend(QDX_ClientToBox(rig->client->Box()), 5000, &err));
      if (a == nullptr) return;
      if (a->stKopf.uwMessageNr == 1) {
        swRead = a->stJob.swAttribut;
        ulRead = a->unData.stParSetData.unData.ulData;
      } else if (a->stKopf.uwMessageNr == 2) {
        swClr = a->stJob.swAttribut;
        // Cleared before the read ends.
        EXPECT_EQ(SpiRtCtrl().ulControl & CMD_BRAKE_MANMODE, 0u);
        EXPECT_EQ(stSyst.uwZustand0, 1);
      } else {
        swBusy = a->stJob.swAttribut;
      }
      QDX_MemFree(a, &err);
    }
  }));
  EXPECT_EQ(swClr, 0);
  EXPECT_EQ(swBusy, MODUL_BESETZT);
  EXPECT_EQ(swRead, 0);
  EXPECT_EQ(ulRead, 77u);
  EXPECT_EQ(Cases(P2_READ_PARA).size(), 1u);  // the second read was not queued
}

TEST_F(SysCmd, AJobLongerThanItsTimeOutIsAnsweredTimeOutThoughItSucceeded) {
  Slave().params[IdP(100)] = 5;
  const SysAnswer a = JobWith(SYS_READ_PARAMETER, ST_PAR_SET{static_cast<UNS16>(IdP(100)), 0}, 1000);
  EXPECT_EQ(a.code, MODUL_TIMEOUT);
  EXPECT_EQ(a.data.stParSetData.unData.ulData, 5u);
  EXPECT_GE(stSysCounters.ulTimeouts, 1u);
  EXPECT_EQ(JobWith(SYS_READ_PARAMETER, ST_PAR_SET{static_cast<UNS16>(IdP(100)), 0}, 100000).code, 0);
}

// Without the block exchange only Init, Update, flash mode and the ED block
// pass the gate; nothing is left behind.
TEST_F(SysCmd, WithoutTheLinkJobsAreRefusedButUpdateIsTaken) {
  ASSERT_TRUE(rig->Call([] { SpiEnable250erBlockCom(0); }));
  const std::size_t n = Slave().jobs.size();
  EXPECT_EQ(Read(IdP(100)).code, MODUL_ERROR);
  EXPECT_EQ(OperationMode(0).code, MODUL_ERROR);
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_MESSAGE, IdP(59)).code, MODUL_ERROR);
  EXPECT_EQ(Update(IdP(35), 0x0004).code, 0);
  EXPECT_EQ(stSyst.stSysCopy.ulOperationMode[3], 0u);  // nothing taken over
  EXPECT_EQ(Slave().jobs.size(), n);
  EXPECT_EQ(stSyst.uwZustand0, 0);
  EXPECT_EQ(stSyst.stMessage[1].uwCode, 0);
  ASSERT_TRUE(rig->Call([] { SpiEnable250erBlockCom(1); }));
  EXPECT_EQ(Job(SYS_COMMAND).code, 0);
}

TEST_F(SysCmd, UpdateTakesLocalEffectsAndForwardsTheValue) {
  for (UNS32 id : {IdP(35), IdS(136), IdS(137), IdS(2), IdS(116), IdS(100), IdS(82)}) Slave().params[id] = 0;
  // An operation-mode word.
  EXPECT_EQ(Update(IdP(35), 0x00430004).code, 0);
  EXPECT_EQ(stSyst.stSysCopy.ulOperationMode[3], 0x00430004u);
  EXPECT_TRUE(stSyst.boBaUpdate);
  EXPECT_EQ(Slave().params[IdP(35)], 0x00430004u);
  // Temporary value: case 6.
  EXPECT_EQ(Update(IdS(100), 250, 0, 1).code, 0);
  EXPECT_EQ(Slave().ctrl[SPI_BLOCK_SC2].unCtrl.stSc2.uwKp, 250);
  EXPECT_EQ(Slave().jobs.back().uwCase, linktest::WRITE_PARA_TEMP);
  // A torque limit, without setpoint scaling unchanged.
  EXPECT_EQ(Update(IdS(82), 1234).code, 0);
  EXPECT_EQ(stApi.stSollIst.swTorqLimPos, 1234);
  // With the bit of P-0-0173 clear, S-0-0136 and S-0-0137 go out as 0.
  Slave().params[IdS(136)] = Slave().params[IdS(137)] = 99;
  EXPECT_EQ(Update(IdP(173), 0).code, 0);
  EXPECT_EQ(Slave().params[IdS(136)], 0u);
  EXPECT_EQ(Slave().params[IdS(137)], 0u);
  EXPECT_EQ(Slave().params.count(IdP(173)), 0u);  // not forwarded
  EXPECT_EQ(Update(IdS(136), 5000).code, 0);
  EXPECT_EQ(Slave().params[IdS(136)], 0u);
  EXPECT_EQ(stSyst.ulAcc, 5000u);
  EXPECT_EQ(Update(IdP(173), 0x20).code, 0);
  EXPECT_EQ(Slave().params[IdS(136)], 5000u);
  // P-0-1258 counts only for parameter set 1 and is never forwarded.
  const std::size_t n = Slave().jobs.size();
  EXPECT_EQ(Update(IdP(1258), 0x0307, 0).code, 0);
  EXPECT_EQ(stSyst.stObserveSetpoint.uwBusFailCnt, 0);
  EXPECT_EQ(Update(IdP(1258), 0x0307, 1).code, 0);
  EXPECT_EQ(stSyst.stObserveSetpoint.uwBusFailCnt, 7);
  EXPECT_EQ(Slave().jobs.size(), n);
  // Not an input identifier; a write the control processor refuses.
  EXPECT_EQ(Update(IdP(7000), 1).code, MODUL_AUFTRAG_ERR);
  Slave().params.erase(IdS(2));
  EXPECT_EQ(Update(IdS(2), 1000).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(stSyst.uwSyncZyklus, 1000);
}

TEST_F(SysCmd, UpdateOfAListWritesItWhole) {
  Slave().lists[static_cast<UNS16>(IdP(1322))] = {};
  std::vector<UNS16> list = {30, 40};
  for (UNS16 i = 0; i < 13; i++) list.push_back(static_cast<UNS16>(100 + i));
  EXPECT_EQ(UpdateList(IdP(1322), list).code, 0);
  const auto& got = Slave().lists[static_cast<UNS16>(IdP(1322))];
  ASSERT_GE(got.size(), list.size());
  EXPECT_TRUE(std::equal(list.begin(), list.end(), got.begin()));
  // The database's list Updates keep ulLen 48 and carry the list behind it
  // in a large block: the block, not ulLen, bounds the list.
  std::vector<UNS16> big = {200, 200};
  for (UNS16 i = 0; i < 98; i++) big.push_back(static_cast<UNS16>(i));
  EXPECT_EQ(UpdateList(IdP(1322), big, 48).code, 0);
  const auto& got2 = Slave().lists[static_cast<UNS16>(IdP(1322))];
  ASSERT_GE(got2.size(), big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got2.begin()));
  // A list head running past the message's block is refused before anything is sent.
  const std::size_t n = Slave().jobs.size();
  EXPECT_EQ(UpdateList(IdP(1322), {65000, 65000, 1, 2}).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(UpdateList(IdP(1322), {2, 200}).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(Slave().jobs.size(), n);
}

TEST_F(SysCmd, EventSubscriptionsComputeTheRampAndAreBounded) {
  for (UNS32 id : {IdS(2), IdS(116), IdS(137)}) Slave().params[id] = 0;
  EXPECT_EQ(Update(IdS(2), 1000).code, 0);        // 1 ms cycle
  EXPECT_EQ(Update(IdS(116), 1000000).code, 0);   // encoder resolution
  EXPECT_EQ(Update(IdS(137), -2000000).code, 0);  // deceleration
  ST_EVENT_DATA ev{SYS_EVENT_OBSERVE_SETPOINT, {}};
  EXPECT_EQ(JobWith(MODUL_SET_EVENT, ev).code, 0);
  // q = 1e6 * -2e6 / 1000 = -2e9; r = 2e9 * 1000 / 1e9 = 2000.
  EXPECT_EQ(stSyst.stObserveSetpoint.slRamp, 2000);
  EXPECT_EQ(stSyst.stObserveSetpoint.uwBusFailCnt, 1);
  // Ten subscribers at most; the message number tells them apart here.
  std::vector<std::uint8_t> m(36, 0);
  auto* h = reinterpret_cast<ST_MESSAGE_EVENT*>(m.data());
  h->stJob.ulLen = 16;
  h->stJob.swJob = MODUL_SET_EVENT;
  SGN16 swLast = 0;
  for (UNS16 i = 2; i <= 11; i++) {
    h->stKopf.uwMessageNr = i;
    swLast = static_cast<SGN16>(rig->client->Request("SystemCommand", m).code);
  }
  EXPECT_EQ(swLast, SysErrCode(SYS_ERR_MAX_EVENT_CLIENTS));
  EXPECT_EQ(stSyst.stModulEvent[0].uwCnt, 10);
  EXPECT_EQ(JobWith(MODUL_CLR_EVENT, ev).code, 0);
  EXPECT_EQ(stSyst.stModulEvent[0].uwCnt, 9);
}

}  // namespace
}  // namespace syscmdtest
