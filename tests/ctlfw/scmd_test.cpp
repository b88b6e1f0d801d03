// The service-command chart: which encoder and motor mode allow which
// command, the hand-shake with the ready graph, the resolver offset and its
// share of the alignment, the waits and their time-outs, the errors with
// their pulse stop and model restore, and the commands through the command
// channel.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "src/Error.h"
#include "src/MotionUtl.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using ctlfw_test::RunOnChip;

constexpr UNS16 KOMM = 0x1234;  // the commutation angle in use
constexpr int SECOND = 4000;    // chart steps
constexpr int ONE_MINUTE = 240000;

struct Entry {
  UNS16 modul, klasse;
  SGN32 code, info1, info2, info3;
  bool operator==(const Entry&) const = default;
};

class ServiceChart : public ::testing::Test {
 protected:
  sim::Scheduler s;
  sim::Stm32Chip chip{s, "ctlfw"};
  std::array<sim::CortexM4::Handler, 98> table{};
  // The ready graph as the chart sees it: the service enable while the chart
  // asks for it and sysfw's CMD_RF stands (graphGrants false: never; holds:
  // it stays after the chart ended it).
  bool cmdRf = true, graphGrants = true, graphHolds = false;

  void SetUp() override {
    stParameter = {};
    stSysMst = {};
    stSysMst.uwDcAdp = 4096;
    stSysMst.uwUmax = 10000;
    stSysMst.swMotorRicht = 1;
    st_rotpos = {};
    // The chart as from start-up: no enable status or commutation request
    // left by an earlier test in the same process.
    SCmdData = {.uwStatus = SCMD_ERROR};
    SCmdDoStep = SCmdDoStep_WartenAufStart;
    stGeber = {};
    stGeber.uwKomm = KOMM;
    RT_Stat = {};
    HoldBrCtrlGl.uwCtrlState = 0;
    // An EnDat encoder on the commutation use, 8192 steps a turn.
    enc = {};
    enc.uwTyp = GEBERTYP_MULTI;
    enc.ulMpU = 8192;
    enc.uwUU = 4096;
    enc.udMaxPos = 8192ull * 4096;
    stEncConfigData_Kom.pEncBaseData = &enc;
    for (ENC_KOMST& k : st_e_komst) k = {};
    stEncoderMon = {};
    stEncoderMon.uwDev = AWG_TYP_ENDAT;
    stEncoderSetPos = {};
    encoderJobs.clear();
  }
  void TearDown() override { stEncConfigData_Kom.pEncBaseData = nullptr; }
  // The encoder's driver: a job posted to the position-setting slot ends in
  // one step (failJob with a CRC error); a read gives encoderPos, the offset
  // register is offsetRegister.
  void ServeEncoder() {
    ENC_KOMST& k = st_e_komst[KOMST_SETPOS];
    if (k.ub_hscode != HS_POSTED) return;
    encoderJobs.push_back(k.ub_auft);
    if (k.ub_auft == failJob) {
      k.ub_ercode = static_cast<UNS08>(AWG_ERR_CRC);
      k.ub_hscode = HS_ERROR;
      return;
    }
    if (k.ub_auft == AWG_POS) *static_cast<UNS64*>(k.puw_blkadr) = encoderPos;
    if (k.ub_auft == AWG_RD_NPV) *static_cast<SGN64*>(k.puw_blkadr) = offsetRegister;
    if (k.ub_auft == AWG_WR_NPV) offsetRegister = *static_cast<SGN64*>(k.puw_blkadr);
    if (k.ub_auft == AWG_RD_BLK) *static_cast<ST_G_BLK*>(k.puw_blkadr)->puw_data = GDB_SCHLUESSEL_3;
    k.ub_hscode = HS_DONE;
  }
  EncBaseData_t enc{};
  UNS64 encoderPos = 0;
  SGN64 offsetRegister = 0;
  UNS08 failJob = 0xFF;
  std::vector<UNS08> encoderJobs;
  // The body runs on the chip (the pulse stop writes its registers).
  void OnChip(const std::function<void()>& fn) {
    RunOnChip(s, chip, table, [&] {
      InitControlModules();
      ResetControlModules();
      ErrorInit();
      fn();
    });
    ASSERT_TRUE(ctlfw_test::ChipContext::done);
  }
  void Init(UNS16 type) {
    stParameter.uwId32953 = type;
    SCmdInit(type, &stParameter.uwId32959, &stGeber.uwKomm, &stGeber.uwKommOffset);
    SysMstContTo(0, SysMst_CMotorMod_ModSyncModel);  // as the drive initialisation left it
    RT_Stat.ulState = Q_CMD_REQ;
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The alignment itself is not this chart's: it runs its last step
      // (under the enable the graph granted) and ends.
      if (SCmdDoStep == SCmdDoStep_RotorAusrichten && st_rotpos.uw_komcase == 0) {
        const bool little = (stParameter.ulId32773 & (1u << 28)) && SCmdData.uwCmd != AUSRICHTEN_ROTOR;
        st_rotpos.uw_komcase = little ? 15 : 16;
        st_rotpos.uw_swkomz = 1;
      }
      if (cmdRf)
        RT_Ctrl.ulControl |= CMD_RF;
      else
        RT_Ctrl.ulControl &= ~CMD_RF;
      SCmdDoStep();
      ServeEncoder();
      SCmdDataItem& d = SCmdData;
      if (graphHolds && d.uwRfStatus != 0) continue;
      d.uwRfStatus = (graphGrants && cmdRf && d.uwRfControl == 2) ? 2 : 0;
    }
  }
  // Steps until the chart enters state st (at most limit): the steps taken, -1 if never.
  int StepTo(void (*st)(), int limit = 10) {
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (SCmdDoStep == st) return i;
    }
    return -1;
  }
  // Polls as the command channel does, four chart steps per poll, until the
  // command ends: its answer; steps counts the chart steps taken.
  UNS16 Run(UNS16 cmd, int limit = 3 * SECOND) {
    UNS16 r = SCmdPollState(cmd);
    steps = 0;
    while (r == SCMD_POLL_BUSY && steps < limit) {
      Step(4);
      steps += 4;
      r = SCmdPollState(cmd);
    }
    return r;
  }
  int steps = 0;
  static const void* Model() { return ISysMst_0.CMotorMod.ActualModul; }
  template <class M>
  static const void* Mod(const M& m) {
    return &m;
  }
  static std::vector<Entry> Fifo() {
    std::vector<Entry> v;
    for (int i = 0; i < ErrorFifo.uwWrCnt; ++i) {
      const ErrFifoElemItem& e = ErrorFifo.List[i];
      v.push_back({e.uwModul, e.uwClass, e.slCode, e.slInfo1, e.slInfo2, e.slInfo3});
    }
    return v;
  }
  static bool PulsesCut() { return (RT_Stat.ulState & Q_PWM_INACT) && (HoldBrCtrlGl.uwCtrlState & HOBR_PULSE_ERR); }
};

// Before the first drive initialisation nothing runs: the poll fails.
TEST_F(ServiceChart, ACommandBeforeTheDriveInitialisationFailsWithoutRunning) {
  OnChip([&] {
    EXPECT_EQ(SCmdPollState(AUSRICHTEN_ROTOR), SCMD_POLL_FAILED);
    Step(10);
    EXPECT_EQ(SCmdDoStep, SCmdDoStep_WartenAufStart);
    EXPECT_EQ(SCmdPollState(AUSRICHTEN_ROTOR), SCMD_POLL_FAILED);
    EXPECT_TRUE(Fifo().empty());
    EXPECT_EQ(SCmdData.uwRfControl, 0);
  });
}

TEST_F(ServiceChart, TheEncoderKindAndMotorModeSelectTheCommandsAllowed) {
  struct Row {
    UNS16 type, cmd;
    bool allowed;
  };
  constexpr Row rows[] = {
      {0x12, ABGLEICH_SYNC, true},     {0x12, AUSRICHTEN_ROTOR, true},  {0x12, SET_ID32959, false},
      {0x17, ABGLEICH_SYNC, true},     {0x1A, ABGLEICH_SYNC, true},     {0x1C, AUSRICHTEN_ROTOR, true},
      {0x1D, ABGLEICH_SYNC, true},     {0x11, SET_ID32959, true},       {0x14, AUSRICHTEN_ROTOR, true},
      {0x18, SET_ID32959, true},       {0x18, ABGLEICH_SYNC, false},    {0x13, SET_ID32959, false},
      {0x13, AUSRICHTEN_ROTOR, false}, {0x15, AUSRICHTEN_ROTOR, false}, {0x32, AUSRICHTEN_ROTOR, true},
      {0x38, SET_ID32959, true},       {0x22, AUSRICHTEN_ROTOR, false}, {0x02, ABGLEICH_SYNC, false},
  };
  OnChip([&] {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << r.type << " " << std::dec << r.cmd);
      ErrorInit();
      RT_Stat = {};
      HoldBrCtrlGl.uwCtrlState = 0;
      Init(r.type);
      stParameter.uwId32959 = 777;
      graphGrants = false;
      EXPECT_EQ(SCmdPollState(r.cmd), SCMD_POLL_BUSY);
      Step();
      if (r.allowed) {
        // Asks for the service enable with the soft commutation in place.
        EXPECT_EQ(SCmdDoStep, SCmdDoStep_WartenAufRF);
        EXPECT_EQ(SCmdData.uwRfControl, 2);
        EXPECT_EQ(Model(), Mod(ISysMst_0.ModSoftKomm));
        SCmdInit(r.type, &stParameter.uwId32959, &stGeber.uwKomm, &stGeber.uwKommOffset);
        continue;
      }
      // Refused: reported, pulses cut, the model untouched, failed.
      Step(2);
      EXPECT_EQ(Fifo(), (std::vector<Entry>{{22, 4, 16, 2, 0, 0}}));
      EXPECT_TRUE(PulsesCut());
      EXPECT_EQ(SCmdData.uwRfControl, 0);
      EXPECT_EQ(Model(), Mod(ISysMst_0.ModSyncModel));
      EXPECT_EQ(stParameter.uwId32959, 777);
      EXPECT_EQ(SCmdPollState(r.cmd), SCMD_POLL_FAILED);
      EXPECT_EQ(SCmdData.uwStatus, SCMD_WAIT);  // ready for the next
    }
  });
}

// A refused command on an asynchronous motor leaves its model in place (the
// chart only puts the synchronous model back where it took the container).
TEST_F(ServiceChart, ARefusedCommandLeavesTheAsynchronousModel) {
  OnChip([&] {
    Init(0x22);
    SysMstContTo(0, SysMst_CMotorMod_ModAsyncModel);
    EXPECT_EQ(Run(AUSRICHTEN_ROTOR), SCMD_POLL_FAILED);
    EXPECT_EQ(Model(), Mod(ISysMst_0.ModAsyncModel));
  });
}

TEST_F(ServiceChart, ACommandWhileEnabledForOperationFailsAndCutsThePulses) {
  OnChip([&] {
    Init(0x18);
    SCmdData.uwRfStatus = 1;
    RT_Stat.ulState |= Q_RF;
    graphGrants = false;
    graphHolds = true;
    EXPECT_EQ(SCmdPollState(SET_ID32959), SCMD_POLL_BUSY);
    Step(3);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{{22, 4, 16, 1, 0, 0}}));
    EXPECT_TRUE(PulsesCut());
    EXPECT_FALSE(RT_Stat.ulState & Q_RF);
    EXPECT_EQ(SCmdPollState(SET_ID32959), SCMD_POLL_FAILED);
  });
}

// 60838: the offset is the commutation angle's complement; the alignment's
// share is added after the alignment with little motion only.
TEST_F(ServiceChart, TheResolverOffsetAndTheAlignmentsSharePerPolePair) {
  struct Row {
    UNS32 p5;
    UNS16 cmd, poles, offset, komm;
    UNS16 bewegArm, result;
  };
  constexpr UNS32 BIT28 = 0x10000000;
  constexpr Row rows[] = {
      {0, SET_ID32959, 4, 1000, KOMM, 0, 65535 - KOMM},
      {BIT28, SET_ID32959, 4, 1000, KOMM, 1, 65535 - KOMM + 500},
      {BIT28, SET_ID32959, 8, 1000, 0, 1, 249},              // 65535 + 250 wraps
      {BIT28, SET_ID32959, 1, 1000, KOMM, 1, 65535 - KOMM},  // below two poles: no share
      {BIT28, SET_ID32959, 0, 1000, KOMM, 1, 65535 - KOMM},
      {BIT28, AUSRICHTEN_ROTOR, 4, 1000, KOMM, 0, 0},  // 60837 aligns plainly
  };
  OnChip([&] {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.cmd << " " << r.p5 << " " << r.poles);
      Init(0x18);
      stParameter.ulId32773 = r.p5;
      stParameter.uwId32775 = r.poles;
      stParameter.uwId32959 = 999;
      stGeber.uwKomm = r.komm;
      cmdRf = true;
      EXPECT_EQ(SCmdPollState(r.cmd), SCMD_POLL_BUSY);
      ASSERT_GT(StepTo(SCmdDoStep_RotorAusrichten), 0);
      Step();  // the alignment
      EXPECT_EQ(SCmdData.uwBewegArm, r.bewegArm);
      EXPECT_EQ(stParameter.uwId32959, 0);  // 0 while aligning
      st_rotpos.uw_offset = r.offset;
      if (r.cmd == AUSRICHTEN_ROTOR) {
        EXPECT_EQ(SCmdDoStep, SCmdDoStep_WartenAufRfInaktiv);
        cmdRf = false;
      }
      EXPECT_EQ(Run(r.cmd), SCMD_POLL_DONE);
      EXPECT_EQ(stParameter.uwId32959, r.result);
      EXPECT_TRUE(Fifo().empty());
    }
  });
}

// 60838 end to end: enable asked, granted, offset set, enable ended, model
// back, one second, commutation initialised; the result word is P-0-0191.
TEST_F(ServiceChart, TheResolverOffsetThroughTheCommandChannel) {
  OnChip([&] {
    Init(0x38);
    stParameter.ulId34225 = 0x01000000;  // the alternative field-weakening model
    CMD_Ctrl = {};
    CMD_Stat = {};
    stMonitor = {};
    CMD_Ctrl.uwPara = SET_ID32959;
    CMD_Ctrl.uwCmd = static_cast<UNS16>(CMD_JOB | SERVICE_CMD);
    int ms = 0;
    bool sawEnable = false;
    while ((CMD_Stat.uwCmd & CMD_JOB) == 0 && ms < 3000) {
      uwTktZlr1ms = static_cast<UNS16>(uwTktZlr1ms + 1);
      Kommandierung();
      Step(4);
      sawEnable |= SCmdData.uwRfStatus == 2;
      ++ms;
    }
    EXPECT_TRUE(sawEnable);
    EXPECT_EQ(CMD_Stat.uwCmd & CMD_ERR, 0);
    EXPECT_EQ(CMD_Stat.uwPara, SET_ID32959);
    EXPECT_EQ(CMD_Stat.unPara.ulData[0], 65535u - KOMM);
    EXPECT_EQ(stParameter.uwId32959, 65535 - KOMM);
    EXPECT_GE(ms, 1000);  // the second before the commutation initialisation
    EXPECT_LT(ms, 1010);
    EXPECT_EQ(Model(), Mod(ISysMst_0.ModSyncModelFsAlt));
    EXPECT_EQ(SCmdData.uwRfControl, 0);
    EXPECT_EQ(SCmdData.uwInitKomm, 1);
    EXPECT_EQ(stSysMst.uwWinkSoftKomm, 0);
    EXPECT_TRUE(Fifo().empty());
    EXPECT_FALSE(PulsesCut());
  });
}

// 60837 keeps the enable until sysfw takes it, drops the command request
// after the alignment, and initialises the commutation only once an earlier
// 60835 or 60838 has asked for it.
TEST_F(ServiceChart, TheRotorAlignmentEndsWhenSysfwTakesTheEnable) {
  OnChip([&] {
    Init(0x3C);
    EXPECT_EQ(SCmdPollState(AUSRICHTEN_ROTOR), SCMD_POLL_BUSY);
    ASSERT_GT(StepTo(SCmdDoStep_WartenAufRfInaktiv), 0);
    EXPECT_FALSE(RT_Stat.ulState & Q_CMD_REQ);
    EXPECT_EQ(SCmdData.uwRfControl, 2);
    Step(1000);
    EXPECT_EQ(SCmdDoStep, SCmdDoStep_WartenAufRfInaktiv);
    cmdRf = false;
    EXPECT_EQ(Run(AUSRICHTEN_ROTOR), SCMD_POLL_DONE);
    EXPECT_LT(steps, 10);  // no second's wait
    EXPECT_EQ(Model(), Mod(ISysMst_0.ModSyncModelFs));

    cmdRf = true;
    EXPECT_EQ(Run(ABGLEICH_SYNC), SCMD_POLL_DONE);
    EXPECT_GE(steps, SECOND);
    EXPECT_EQ(SCmdPollState(AUSRICHTEN_ROTOR), SCMD_POLL_BUSY);
    ASSERT_GT(StepTo(SCmdDoStep_WartenAufRfInaktiv), 0);
    cmdRf = false;
    EXPECT_EQ(Run(AUSRICHTEN_ROTOR), SCMD_POLL_DONE);
    EXPECT_GE(steps, SECOND);
    EXPECT_TRUE(Fifo().empty());
  });
}

// The waits at their bounds: still waiting at the last step, the error in
// the next; every error ends with the pulses cut, the enable withdrawn and
// the model back.
TEST_F(ServiceChart, TheWaitsTimeOutAtTheirBounds) {
  struct Row {
    const char* what;
    UNS16 cmd;
    void (*wait)();
    int bound;
    UNS16 info;
  };
  const Row rows[] = {
      {"no service enable", SET_ID32959, SCmdDoStep_WartenAufRF, ONE_MINUTE, 1},
      {"60837's enable kept", AUSRICHTEN_ROTOR, SCmdDoStep_WartenAufRfInaktiv, 2 * ONE_MINUTE, 2},
      {"enable not ended", SET_ID32959, SCmdDoStep_RfInaktiv, ONE_MINUTE, 3},
  };
  OnChip([&] {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      ErrorInit();
      RT_Stat = {};
      HoldBrCtrlGl.uwCtrlState = 0;
      Init(0x18);
      graphGrants = r.info != 1;
      graphHolds = r.info == 3;
      cmdRf = true;
      EXPECT_EQ(SCmdPollState(r.cmd), SCMD_POLL_BUSY);
      ASSERT_GT(StepTo(r.wait), 0);
      Step(r.bound);
      EXPECT_EQ(SCmdDoStep, r.wait);
      Step();
      EXPECT_EQ(SCmdDoStep, SCmdDoStep_Fehlermeldung);
      Step(2);
      EXPECT_EQ(Fifo(), (std::vector<Entry>{{22, 4, 17, r.info, 0, 0}}));
      EXPECT_TRUE(PulsesCut());
      EXPECT_EQ(SCmdData.uwRfControl, 0);
      EXPECT_EQ(Model(), Mod(ISysMst_0.ModSyncModel));
      EXPECT_EQ(SCmdPollState(r.cmd), SCMD_POLL_FAILED);
      graphHolds = false;
      SCmdData.uwRfStatus = 0;
    }
  });
}

// The service enable lost after the alignment: (22, 16, 3), and P-0-0191
// stays 0 (the chart does not restore it).
TEST_F(ServiceChart, TheEnableLostBeforeTheOffsetIsSet) {
  OnChip([&] {
    for (UNS16 cmd : {SET_ID32959, ABGLEICH_SYNC}) {
      SCOPED_TRACE(cmd);
      ErrorInit();
      RT_Stat = {};
      HoldBrCtrlGl.uwCtrlState = 0;
      Init(cmd == SET_ID32959 ? 0x18 : 0x1C);
      stParameter.uwId32959 = 555;
      cmdRf = true;
      EXPECT_EQ(SCmdPollState(cmd), SCMD_POLL_BUSY);
      ASSERT_GT(StepTo(cmd == SET_ID32959 ? SCmdDoStep_ResolverOffsetSetzen : SCmdDoStep_GeberAufNullSetzen), 0);
      SCmdData.uwRfStatus = 0;
      cmdRf = false;
      EXPECT_EQ(Run(cmd), SCMD_POLL_FAILED);
      EXPECT_EQ(Fifo(), (std::vector<Entry>{{22, 4, 16, 3, 0, 0}}));
      EXPECT_EQ(stParameter.uwId32959, 0);
      EXPECT_TRUE(PulsesCut());
    }
  });
}

// 60835 sets the commutation encoder through its data line: the position
// within the turn to zero after a plain alignment, to the alignment's share
// after one with little motion; a failed encoder job ends the command with
// the framework's own report and the pulses cut.
TEST_F(ServiceChart, TheEncoderPositionIsSetThroughTheDataLine) {
  OnChip([&] {
    Init(0x1C);
    encoderPos = 5 * 8192 + 100;
    offsetRegister = 1000;
    EXPECT_EQ(Run(ABGLEICH_SYNC), SCMD_POLL_DONE);
    EXPECT_EQ(offsetRegister, 1000 - 100);
    EXPECT_EQ(encoderJobs, (std::vector<UNS08>{AWG_POS, AWG_POS, AWG_RD_NPV, AWG_WR_NPV, AWG_RESET, AWG_RD_BLK}));
    EXPECT_TRUE(Fifo().empty());

    // With little motion: the position within the turn goes to the
    // alignment's offset per pole pair (two pairs: a quarter of 65536 is
    // an eighth of the turn, 1024 steps).
    stParameter.ulId32773 = 0x10000000;
    stParameter.uwId32775 = 4;
    offsetRegister = 0;
    EXPECT_EQ(SCmdPollState(ABGLEICH_SYNC), SCMD_POLL_BUSY);
    ASSERT_GT(StepTo(SCmdDoStep_GeberAufNullSetzen, 100), 0);
    EXPECT_EQ(SCmdData.uwBewegArm, 1);
    st_rotpos.uw_offset = 16384;
    encoderJobs.clear();
    EXPECT_EQ(Run(ABGLEICH_SYNC, 3 * SECOND), SCMD_POLL_DONE);
    EXPECT_EQ(offsetRegister, 1024 - 100);
    EXPECT_EQ(encoderJobs.size(), 6u);
    EXPECT_TRUE(Fifo().empty());

    stParameter.ulId32773 = 0;
    failJob = AWG_WR_NPV;
    EXPECT_EQ(Run(ABGLEICH_SYNC), SCMD_POLL_FAILED);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 4, 6, AWG_ERR_CRC, 0, 0}}));
    EXPECT_TRUE(PulsesCut());
    EXPECT_EQ(SCmdData.uwRfControl, 0);
    EXPECT_EQ(stEncoderSetPos.uwState, 0);
  });
}

}  // namespace
}  // namespace ctlfw
