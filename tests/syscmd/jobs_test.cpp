// The SystemCommand jobs that reach the control processor, against a
// scripted control processor: parameters, lists, the push machine, the
// operation-mode change, system start, error reset, the error FIFO and the
// flash mode.
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/Diagnostic.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "tests/syscmd/syscmd_rig.h"

namespace syscmdtest {
namespace {

TEST_F(SysCmd, ReadsAndWritesParametersByIdentifier) {
  Slave().params[IdP(100)] = 0x12345678;
  SysAnswer a = Read(static_cast<UNS16>(IdP(100)));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.data.stParSetData.uwParameterNr, IdP(100));
  EXPECT_EQ(a.data.stParSetData.unData.ulData, 0x12345678u);
  EXPECT_EQ(Write(static_cast<UNS16>(IdP(100)), -5).code, 0);
  EXPECT_EQ(Slave().params[IdP(100)], 0xFFFFFFFBu);
  EXPECT_EQ(Slave().jobs.back().uwCase, linktest::WRITE_PARA);
  EXPECT_EQ(Write(static_cast<UNS16>(IdP(100)), 9, 1).code, 0);
  EXPECT_EQ(Slave().jobs.back().uwCase, linktest::WRITE_PARA_TEMP);
  // Refusals of the control processor.
  EXPECT_EQ(Read(static_cast<UNS16>(IdP(101))).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(Write(static_cast<UNS16>(IdP(101)), 1).code, MODUL_AUFTRAG_ERR);
}

// The limits that the setpoint copy sends every cycle are answered and
// written here, without a command.
TEST_F(SysCmd, BipolarLimitsLiveInTheCopy) {
  const std::size_t n = Slave().jobs.size();
  EXPECT_EQ(Write(IdS(92), 100).code, 0);
  EXPECT_EQ(stApi.stSollIst.swTorqLimPos, 100);
  EXPECT_EQ(stApi.stSollIst.swTorqLimNeg, -100);
  EXPECT_EQ(Write(IdS(91), 700000).code, 0);
  EXPECT_EQ(stApi.stSollIst.slNlimPos, 700000);
  EXPECT_EQ(stApi.stSollIst.slNlimNeg, -700000);
  // The next cycles still carry them to the control processor.
  Run(sim::Ms(3));
  const ST_SPI_SC2_CTRL& sc2 = Slave().ctrl[SPI_BLOCK_SC2].unCtrl.stSc2;
  EXPECT_EQ(sc2.swTorqLimPos, 100);
  EXPECT_EQ(sc2.swTorqLimNeg, -100);
  EXPECT_EQ(sc2.slNlimPos, 700000);
  EXPECT_EQ(sc2.slNlimNeg, -700000);
  EXPECT_EQ(Read(IdS(91)).data.stParSetData.unData.slData, 700000);
  EXPECT_EQ(Read(IdS(92)).data.stParSetData.unData.slData, 100);
  EXPECT_EQ(Write(IdS(92), -32768).code, 0);
  EXPECT_EQ(stApi.stSollIst.swTorqLimNeg, 32767);
  Run(sim::Ms(3));
  EXPECT_EQ(Read(IdS(92)).data.stParSetData.unData.slData, -32768);  // sign-extended
  EXPECT_EQ(Slave().jobs.size(), n);
  // With the speed setpoint scaling active, the value is converted into bus units.
  stApi.stScaling[EN_SCAL_SPEED_SOLL].boScaling = 1;
  stApi.stScaling[EN_SCAL_SPEED_SOLL].ulMul = 2;
  stApi.stScaling[EN_SCAL_SPEED_SOLL].ulDiv = 0;
  stApi.stScaling[EN_SCAL_SPEED_IST] = {};
  stApi.stScaling[EN_SCAL_SPEED_IST].boScaling = 1;
  stApi.stScaling[EN_SCAL_SPEED_IST].ulMul = 1;
  stApi.stScaling[EN_SCAL_SPEED_IST].ulDiv = 1;
  EXPECT_EQ(Write(IdS(91), 1000).code, 0);
  EXPECT_EQ(stApi.stSollIst.slNlimPos, 500);
  Run(sim::Ms(3));
  EXPECT_EQ(Slave().ctrl[SPI_BLOCK_SC2].unCtrl.stSc2.slNlimPos, 1000);
}

TEST_F(SysCmd, ScopeWordsAndAliasedCurrentsAreAnsweredScaled) {
  Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi4 = 4444;
  Run(sim::Ms(3));
  EXPECT_EQ(Read(static_cast<UNS16>(IdP(1508))).data.stParSetData.unData.ulData, 4444u);
  // P-0-0417 is read as P-0-0059, its low half a signed current, scaled x3/2.
  ST_SCALING& s = stApi.stScaling[EN_SCAL_CURRENT];
  s = {};
  s.boScaling = 1;
  s.udMul = 3;
  s.ulDiv = 2;
  Slave().params[IdP(59)] = 0xABCD0000u | static_cast<UNS16>(-100);
  const SysAnswer a = Read(static_cast<UNS16>(IdP(417)));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.data.stParSetData.uwParameterNr, IdP(417));
  EXPECT_EQ(a.data.stParSetData.unData.slData, -150);
  EXPECT_EQ(Slave().jobs.back().uwPara, IdP(59));
}

// A list of 30 bytes: the head, 12 words from index 2, 1 word from 14.
TEST_F(SysCmd, ReadListInChunksAndEmptyForABadHead) {
  std::vector<UNS16> list = {30, 60};
  for (UNS16 i = 0; i < 13; i++) list.push_back(static_cast<UNS16>(0x100 + i));
  list.resize(30, 0);
  Slave().lists[0x8049] = list;
  const std::size_t from = Slave().listAccesses.size();
  ST_SYS_LIST rq{0x8049, 0, {}};
  SysAnswer a = JobWith(SYS_READ_LIST, rq);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.len, 8u + 30u);
  EXPECT_EQ(a.data.stList.uwParameterNr, 0x8049);
  const std::vector<UNS16> got = a.List();
  ASSERT_EQ(got.size(), 15u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), list.begin()));
  const auto& acc = Slave().listAccesses;
  ASSERT_EQ(acc.size() - from, 3u);
  EXPECT_EQ(acc[from].uwIndex, 0);
  EXPECT_EQ(acc[from].uwCount, 2);
  EXPECT_EQ(acc[from + 1].uwIndex, 2);
  EXPECT_EQ(acc[from + 1].uwCount, 12);
  EXPECT_EQ(acc[from + 2].uwIndex, 14);
  EXPECT_EQ(acc[from + 2].uwCount, 1);
  // Heads that do not describe a list: an empty list 4, 4.
  for (const std::vector<UNS16>& head :
       {std::vector<UNS16>{2, 40}, std::vector<UNS16>{40, 20}, std::vector<UNS16>{8, 2}}) {
    Slave().lists[0x8049] = head;
    a = JobWith(SYS_READ_LIST, rq);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.List(), (std::vector<UNS16>{4, 4})) << head[0] << "," << head[1];
  }
  Slave().lists.erase(0x8049);
  EXPECT_EQ(JobWith(SYS_READ_LIST, rq).code, MODUL_AUFTRAG_ERR);
}

TEST_F(SysCmd, WriteListSendsTheListWhole) {
  Slave().lists[0x804A] = {};
  std::vector<UNS16> list = {26, 40};
  for (UNS16 i = 0; i < 11; i++) list.push_back(static_cast<UNS16>(7 * i));
  std::vector<UNS08> v(4 + 2 * list.size());
  const UNS16 uwId = 0x804A;
  std::memcpy(v.data(), &uwId, 2);
  std::memcpy(v.data() + 4, list.data(), 2 * list.size());
  SysAnswer a = Job(SYS_WRITE_LIST, v.data(), static_cast<UNS32>(v.size()));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.data.stList.uwParameterNr, 0x804A);
  const auto& got = Slave().lists[0x804A];
  ASSERT_GE(got.size(), list.size());
  EXPECT_TRUE(std::equal(list.begin(), list.end(), got.begin()));
  // A head longer than the request is refused, nothing sent.
  list[0] = 200;
  std::memcpy(v.data() + 4, list.data(), 2);
  const std::size_t n = Slave().jobs.size();
  EXPECT_EQ(Job(SYS_WRITE_LIST, v.data(), static_cast<UNS32>(v.size())).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(Slave().jobs.size(), n);
}

// The control processor announces a changed parameter; the module asks for
// its identifier, reads it and writes it into the database.
class Push : public SysCmd {
 protected:
  void SetUp() override {
    SysCmd::SetUp();
    // A factory-new board writes its default image first; a write of the
    // test's own comes back once the EEPROM is free.
    ASSERT_EQ(rig->client->Write(IdS(101), 1, 2).code, 0);
  }
  // Serves case 24 with the identifier and withdraws the request bit.
  void Announce(UNS16 uwId) {
    announced = uwId;
    Slave().onCase = [this](UNS16 uwCase, UNS16, const ST_SPI_CMD_BLK&, ST_SPI_CMD_BLK& ans) {
      if (uwCase != P2_GET_CMD) return false;
      ans.uwPara = announced;
      RtStat().ulState &= ~Q_CMD_REQ;
      return true;
    };
    RtStat().ulState |= Q_CMD_REQ;
  }
  UNS16 announced = 0;
};

TEST_F(Push, AScalarReachesTheDatabase) {
  Slave().params[IdS(100)] = 321;
  const UNS32 ulPushes = stSysCounters.ulPushes;
  Announce(IdS(100));
  ASSERT_TRUE(rig->board->RunUntil([&] { return stSysCounters.ulPushes > ulPushes; }, sim::Seconds(2)));
  EXPECT_EQ(rig->client->Read(IdS(100)).value, 321);
}

// The database takes list writes once its list handlers exist; here the
// push is followed to its write.
TEST_F(Push, AListComesInTwoChunksAndAShortHeadEndsThePushAtOnce) {
  const UNS16 uwId = IdS(16);
  std::vector<UNS16> list = {30, 60};
  for (UNS16 i = 0; i < 13; i++) list.push_back(static_cast<UNS16>(0x200 + i));
  Slave().lists[uwId] = list;
  std::size_t from = Slave().listAccesses.size();
  auto ended = [] { return stSysCounters.ulPushes + stSysCounters.ulPushFailed; };
  UNS32 ulEnded = ended();
  Announce(uwId);
  ASSERT_TRUE(rig->board->RunUntil([&] { return ended() > ulEnded; }, sim::Seconds(2)));
  const auto& acc = Slave().listAccesses;
  ASSERT_EQ(acc.size() - from, 2u);
  EXPECT_EQ(acc[from].uwIndex, 0);
  EXPECT_EQ(acc[from].uwCount, 12);
  EXPECT_EQ(acc[from + 1].uwIndex, 12);
  EXPECT_EQ(acc[from + 1].uwCount, 3);
  EXPECT_EQ(stSyst.stP2Ctrl.pList, nullptr);  // the buffer went back to the pool
  // Heads below 4 or above the maximum: after the first chunk the push ends,
  // nothing goes to the database.
  for (const std::vector<UNS16>& head : {std::vector<UNS16>{2, 60, 1}, std::vector<UNS16>{80, 30, 1}}) {
    Slave().lists[uwId] = head;
    from = Slave().listAccesses.size();
    ulEnded = stSysCounters.ulPushFailed;
    Announce(uwId);
    ASSERT_TRUE(rig->board->RunUntil([&] { return stSysCounters.ulPushFailed > ulEnded; }, sim::Seconds(2)));
    EXPECT_EQ(Slave().listAccesses.size() - from, 1u);
  }
  // A list shorter than one chunk: its head alone, then the rest.
  Slave().lists[uwId] = {8, 8, 0x11, 0x22};
  from = Slave().listAccesses.size();
  ulEnded = ended();
  Slave().onCase = [this, inner = Slave().onCase](UNS16 uwCase, UNS16 id, const ST_SPI_CMD_BLK& job,
                                                  ST_SPI_CMD_BLK& ans) {
    if (uwCase == P2_READ_LIST && job.unPara.uwData[0] + job.unPara.uwData[1] > 4) {
      ans.uwCmd |= CMD_ERR;  // beyond the list
      return true;
    }
    return inner(uwCase, id, job, ans);
  };
  RtStat().ulState |= Q_CMD_REQ;
  ASSERT_TRUE(rig->board->RunUntil([&] { return ended() > ulEnded; }, sim::Seconds(2)));
  // (The refused first chunk is not among the slave's list accesses.)
  ASSERT_EQ(Slave().listAccesses.size() - from, 2u);
  EXPECT_EQ(Slave().listAccesses[from].uwCount, 2);
  EXPECT_EQ(Slave().listAccesses[from + 1].uwIndex, 2);
  EXPECT_EQ(Slave().listAccesses[from + 1].uwCount, 2);
}

// ---- operation mode ----

TEST_F(SysCmd, ModeChangePreparesTheCopyAndSendsTheIndex) {
  Slave().params[IdP(35)] = 0;
  ASSERT_EQ(Update(IdP(35), 0x00430004).code, 0);  // position control, cyclic setpoint
  ASSERT_EQ(OperationMode(3).code, 0);
  EXPECT_EQ(stSyst.stSysCopy.uwBa, BA_POSITION);
  EXPECT_EQ(stSyst.stSysCopy.uwAktBa, 3);
  EXPECT_EQ(stSyst.stSysCopy.uwAktBaBits, 1u << 3);
  EXPECT_EQ(stSyst.stSysCopy.uwSwqSchalter, SWQ_BUS | SWQ_CYCLIC);
  EXPECT_FALSE(stSyst.boBaUpdate);
  EXPECT_FALSE(stSyst.boNewSetpoint);
  ASSERT_FALSE(Cases(P2_BA_CHANGE).empty());
  EXPECT_EQ(Cases(P2_BA_CHANGE).back().uwPara, 3);
  // A fixed velocity mode ('<').
  ASSERT_EQ(OperationMode(10).code, 0);
  EXPECT_EQ(stSyst.stSysCopy.uwBa, BA_SPEED);
  EXPECT_EQ(stSyst.stSysCopy.pslNset, &stApi.stSollIst.slNset);
  // Parked setpoints still send the change.
  Slave().params[IdP(36)] = 0;
  ASSERT_EQ(Update(IdP(36), 0x01000003).code, 0);
  ASSERT_EQ(OperationMode(4).code, 0);
  EXPECT_EQ(*stSyst.stSysCopy.pslNset, 0);
  EXPECT_EQ(stSyst.stSysCopy.uwSwqSchalter, 0);
  EXPECT_EQ(Cases(P2_BA_CHANGE).back().uwPara, 4);
  // Parallel mode only as index 0 with 'C': error 128 info 2, the change goes out all the same.
  Slave().params[IdP(33)] = 0;
  ASSERT_EQ(Update(IdP(33), 0x00430005).code, 0);
  ASSERT_EQ(OperationMode(1).code, 0);
  EXPECT_EQ(Cases(P2_BA_CHANGE).back().uwPara, 1);
  bool boReported = false;
  for (const auto& e : rig->Diagnoses()) boReported |= e.ulModulNr == 13 && e.ulErrorCode == 128 && e.ulInfo1 == 2;
  EXPECT_TRUE(boReported);
  EXPECT_EQ(OperationMode(14).code, MODUL_AUFTRAG_ERR);
}

TEST_F(SysCmd, SystemStartAndErrorResetFollowTheStatusBits) {
  // The scripted control processor answers the control bits.
  bool boFault = false;
  Slave().onSlice = [&] {
    const UNS32 ul = RtControl();
    UNS32& st = RtStat().ulState;
    if (boFault && (ul & CMD_SYS_START)) st |= Q_ERROR;
    if (!boFault) st = (ul & CMD_SYS_START) ? (st | Q_SYS_START) : (st & ~Q_SYS_START);
    st = (ul & CMD_CLR_ERR) ? ((st | Q_CLR_ERR) & ~Q_ERROR) : (st & ~Q_CLR_ERR);
  };
  stSyst.slDivResteRt[1] = 5;
  EXPECT_EQ(Job(SYS_SYSTEM_START).code, 0);
  EXPECT_EQ(stSyst.slDivResteRt[1], 0);
  EXPECT_EQ(SpiRtCtrl().ulControl & CMD_SYS_START, 0u);
  boFault = true;
  EXPECT_EQ(Job(SYS_SYSTEM_START).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(SpiRtCtrl().ulControl & CMD_SYS_START, 0u);
  // The Diagnostic module reads the control processor's error FIFO on Q_ERROR meanwhile: busy answers are asked again.
  SGN16 swReset = MODUL_BESETZT;
  for (int n = 0; n < 20 && swReset == MODUL_BESETZT; n++) {
    swReset = Job(SYS_ERROR_RESET).code;
    if (swReset == MODUL_BESETZT) Run(sim::Ms(10));
  }
  EXPECT_EQ(swReset, 0);
  EXPECT_EQ(SpiRtCtrl().ulControl & CMD_CLR_ERR, 0u);
  EXPECT_EQ(RtStat().ulState & Q_ERROR, 0u);
}

TEST_F(SysCmd, ErrorResetFailsWhenTheAcknowledgementStays) {
  Slave().onSlice = [&] {
    if (RtControl() & CMD_CLR_ERR) RtStat().ulState |= Q_CLR_ERR;
  };
  EXPECT_EQ(Job(SYS_ERROR_RESET).code, MODUL_ERROR);
}

TEST_F(SysCmd, ErrorFifoEntriesAndTheEmptyFifo) {
  bool boEmpty = false;
  Slave().onCase = [&](UNS16 uwCase, UNS16, const ST_SPI_CMD_BLK&, ST_SPI_CMD_BLK& a) {
    if (uwCase != P2_READ_ERR) return false;
    a.uwPara = boEmpty ? 0 : 1;
    a.unPara.uwData[0] = 4;
    a.unPara.uwData[1] = 16;
    a.unPara.ulData[1] = 10;
    a.unPara.ulData[2] = 7;
    a.unPara.ulData[3] = 8;
    a.unPara.ulData[4] = 9;
    return true;
  };
  ST_ERROR_DATA e = Job(SYS_READ_ERROR_FIFO).data.stErrorData;
  EXPECT_EQ(e.ulModulNr, 4u);
  EXPECT_EQ(e.ulErrorCode, 10u);
  EXPECT_EQ(e.ulErrorClass, 16u);
  EXPECT_EQ(e.ulInfo1, 7u);
  EXPECT_EQ(e.ulInfo3, 9u);
  boEmpty = true;
  EXPECT_EQ(Job(SYS_READ_ERROR_FIFO).data.stErrorData.ulModulNr, 0xFFFFFFFFu);
  Slave().onCase = [](UNS16, UNS16, const ST_SPI_CMD_BLK&, ST_SPI_CMD_BLK& a) {
    a.uwCmd |= CMD_ERR;
    return true;
  };
  EXPECT_EQ(Job(SYS_READ_ERROR_FIFO).code, SysErrCode(SYS_ERR_COMMAND));
}

TEST_F(SysCmd, ServiceMonitorAndVersionJobs) {
  Slave().onCase = [](UNS16 uwCase, UNS16 uwId, const ST_SPI_CMD_BLK& job, ST_SPI_CMD_BLK& a) {
    if (uwCase == P2_SERVICE_CMD) {
      a.uwPara = uwId;
      a.unPara.ulData[0] = job.unPara.ulData[0] + 1;
    } else if (uwCase == P2_MONITOR_READ) {
      a.unPara.ulData[0] = 0x20000000u + job.unPara.ulData[0];
      a.uwPara = 0xBEEF;
    } else if (uwCase == P2_READ_PARA && uwId == 41025) {
      a.unPara.uwData[0] = 3;
      a.unPara.uwData[1] = 0x0102;
    } else {
      return false;
    }
    return true;
  };
  SysAnswer a = JobWith(SYS_SERVICE, ST_SET_SERVICE{19, 0, 41});
  EXPECT_EQ(a.data.stSetService.uwMode, 19);
  EXPECT_EQ(a.data.stSetService.slWert, 42);
  a = JobWith(SYS_READ_MONITOR, ST_MONITOR{0x100, 0, 0});
  EXPECT_EQ(a.len, 16u);
  EXPECT_EQ(a.data.stMonitor.ulAddress, 0x20000100u);
  EXPECT_EQ(a.data.stMonitor.uwData, 0xBEEF);
  EXPECT_EQ(JobWith(SYS_WRITE_MONITOR, ST_MONITOR{0x104, 0x55, 0}).code, 0);
  EXPECT_EQ(Slave().jobs.back().uwPara, 0x55);
  EXPECT_EQ(Slave().jobs.back().blk.unPara.ulData[0], 0x104u);
  a = Job(SYS_GET_VERSION);
  EXPECT_EQ(a.data.stGetVersionRet.uwFpga, 3);
  EXPECT_EQ(a.data.stGetVersionRet.uwP2, 0x0102);
  a = JobWith(SYS_GET_POSITION, ST_GET_POSITION{20, 0});
  EXPECT_EQ(a.data.stGetPositionRet.uwMode, 20);
  EXPECT_EQ(a.data.stGetPositionRet.slPosition, 1);
}

// Flash mode: the control processor is told, the link stops and runs again,
// and from then on only Init, flash mode and the ED block pass.
TEST_F(SysCmd, FlashModeStopsAndRestartsTheLink) {
  const std::uint64_t stopped = stSpiCounters.ulStoppedSteps;
  EXPECT_EQ(Job(SYS_SET_FLASH_MODE).code, 0);
  ASSERT_FALSE(Cases(P2_SET_FLASH_MODE).empty());
  EXPECT_GT(stSpiCounters.ulStoppedSteps, stopped);
  EXPECT_NE(stApi.ulStatusInt & STATUS_INT_SPI_RUNNING, 0u);
  EXPECT_FALSE(stSyst.boP2OK);
  EXPECT_EQ(Read(IdS(100)).code, MODUL_ERROR);
  // A second flash-mode job answers 0 and leaves the link running.
  const std::uint64_t stopped2 = stSpiCounters.ulStoppedSteps;
  const std::size_t n = Slave().jobs.size();
  EXPECT_EQ(Job(SYS_SET_FLASH_MODE).code, 0);
  Run(sim::Ms(5));
  EXPECT_EQ(stSpiCounters.ulStoppedSteps, stopped2);
  EXPECT_EQ(Slave().jobs.size(), n);
}

}  // namespace
}  // namespace syscmdtest
