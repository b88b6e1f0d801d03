// The interpolator module on the board: Init, variants and their rings, the
// jobs, status notification, parameter Updates, and the setpoints that the
// real-time copy takes from the ring into the block to the control processor.
#include "Global/Ipo/Ipo.h"
#include "tests/motion/motion_rig.h"

namespace motion_test {
namespace {

using namespace sysfw;

class IpoModule : public MotionRig {
 protected:
  sim::DbAnswer Variant(std::uint16_t v) {
    auto m = Msg(IPO_SET_VARIANT, 12);
    Put16(m, 28, v);
    return client->Request("Ipo", m);
  }
  sim::DbAnswer Status(std::uint16_t control, std::uint16_t messageNr = 5, std::int16_t attribute = 0) {
    auto m = Msg(IPO_GET_STATUS, 12, 60, attribute, messageNr);
    Put16(m, 28, control);
    return client->Request("Ipo", m);
  }
  sim::DbAnswer Control(std::uint16_t control, SGN32 end = 0, SGN32 speed = 1000 * 10000, UNS32 acc = 100000,
                        SGN32 dec = -100000, UNS32 jerk = 20, SGN32 ref = 0, UNS08 flags = 0) {
    auto m = Msg(IPO_SET_CONTROL, 40);
    Put16(m, 28, control);
    Put32(m, 32, static_cast<UNS32>(end));
    Put32(m, 36, static_cast<UNS32>(speed));
    Put32(m, 40, acc);
    Put32(m, 44, static_cast<UNS32>(dec));
    Put32(m, 48, jerk);
    Put32(m, 52, static_cast<UNS32>(ref));
    m[56] = flags;
    return client->Request("Ipo", m);
  }
  sim::DbAnswer Update(UNS32 id, UNS32 value) {
    auto m = Msg(MODUL_UPDATE, 28, 60);
    Put32(m, 32, id);
    Put32(m, 44, value);
    return client->Request("Ipo", m);
  }
  // The drive in interpolated position mode with the setpoint valid.
  void Position() {
    stSyst.stSysCopy.uwSwqSchalter = SWQ_IPO_RING;
    stSyst.stSysCopy.uwBa = BA_POSITION;
    stSyst.stSysCopy.boSWG = 1;
    modeDone = true;
  }
  SGN32 Xset() const { return SpiRtCtrl().slXset; }
  std::vector<UNS16> Statuses() {
    std::vector<UNS16> s;
    for (const auto& m : Drain())
      if (Get32(m, 4) == IPO_MODUL_NR && static_cast<SGN16>(Get16(m, 24)) == IPO_GET_STATUS) s.push_back(Get16(m, 28));
    return s;
  }
};

TEST_F(IpoModule, InitBindsTheControlWordAndTheRingAndRegistersItsSteps) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(stIpo.ModulData.boModulInit, 1u);
  EXPECT_EQ(stIpo.pulSpValid, &SpiRtCtrl().ulControl);
  EXPECT_EQ(stIpo.pslReferencePosVal, &stApi.stIpoSync.slIpoPosition[0]);
  EXPECT_EQ(stIpo.hCurrIpo, &stIpo.stJerkIpo.Ipo);
  EXPECT_EQ(uwIpoTimeslot, 1);
  EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoInst.uiCycleReduced, 10);
  // The 1 ms step runs: with the setpoint not valid it writes the ring's first entry.
  stApi.stIpoSync.slIpoPosition[0] = 4711;
  Run(5);
  EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoIO.stOut.IsPos, 4711);
}

TEST_F(IpoModule, InitFailsWithMinus4WhenTheRingIsNotPublished) {
  publishRing = false;
  ASSERT_TRUE(Start());
  EXPECT_EQ(stIpo.ModulData.boModulInit, 0u);
  // Its steps are not registered.
  stApi.stIpoSync.slIpoPosition[0] = 4711;
  Run(5);
  EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoIO.stOut.IsPos, 0);
}

TEST_F(IpoModule, VariantsSetSlotCycleRingAndGenerator) {
  ASSERT_TRUE(Start());
  struct Row {
    std::uint16_t request;
    UNS16 variant, slot, cycle;
    int sync, end;  // ring entries
    ST_IPO_HANDLE* gen;
  };
  const Row rows[] = {
      {1, 1, 5, 50, 3, 10, &stIpo.stJerkIpo.Ipo},
      {2, 2, 1, 50, 0, 0, &stIpo.stIntRampIpo.Ipo},
      {7, 0, 1, 10, 3, 10, &stIpo.stJerkIpo.Ipo},
      {0x0102, 2, 1, 10, 0, 0, &stIpo.stIntRampIpo.Ipo},  // the low byte counts
      {0, 0, 1, 10, 3, 10, &stIpo.stJerkIpo.Ipo},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    EXPECT_EQ(Variant(r.request).code, 0);
    EXPECT_EQ(stIpo.uwVariant, r.variant);
    EXPECT_EQ(uwIpoTimeslot, r.slot);
    EXPECT_EQ(stIpo.hCurrIpo, r.gen);
    EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoInst.uiCycleReduced, r.cycle);
    EXPECT_EQ(stApi.stIpoSync.pslFifoSync, &stApi.stIpoSync.slIpoPosition[r.sync]);
    EXPECT_EQ(stApi.stIpoSync.pslFifoEnd, &stApi.stIpoSync.slIpoPosition[r.end]);
    EXPECT_EQ(stApi.stIpoSync.boIpoSync, 0u);
  }
  // The ramp holds still after its Enable.
  Variant(2);
  EXPECT_EQ(stIpo.stIntRampIpo.IntRamp.DoAction, &IntRampDoNothing);
}

TEST_F(IpoModule, AJerkMoveReachesTheRealTimeBlockAndNotifiesItsSubscriber) {
  ASSERT_TRUE(Start());
  Run(100);
  ASSERT_EQ(Variant(0).code, 0);
  Position();
  Run(5);
  const SGN32 x0 = Xset();
  const sim::DbAnswer s = Status(2, 9);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(s.len, 12u);
  stIpo.ulEncRes = 65536;
  // The jerk generator takes a distance from its start.
  ASSERT_EQ(Control(IPO_CONTROL_START, 30000).code, 0);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_IPO_RUNNING, STATUS_INT_IPO_RUNNING);
  Run(8);
  EXPECT_NE(Xset(), x0);
  Run(400);
  EXPECT_EQ(Xset(), x0 + 30000);
  const std::vector<UNS16> st = Statuses();
  EXPECT_EQ(st, (std::vector<UNS16>{IPO_STATUS_ACTIVE, IPO_STATUS_ACTIVE | IPO_STATUS_READY, IPO_STATUS_READY}));
  // Bit 0x20 follows the status only at a job 1.
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_IPO_RUNNING, STATUS_INT_IPO_RUNNING);
  Control(0);
  EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_IPO_RUNNING, 0u);
}

TEST_F(IpoModule, WithoutTheControlProcessorsHandOverTheRingKeepsTheReferencePosition) {
  ASSERT_TRUE(Start());
  Variant(0);
  Position();
  modeDone = false;  // Q_SWG not (yet) reported
  stApi.stIpoSync.slIpoPosition[0] = 1234;
  stIpo.ulEncRes = 65536;
  Control(IPO_CONTROL_START, 30000);
  Run(50);
  EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoIO.stOut.IsPos, 1234);
  EXPECT_EQ(Xset(), 1234);
  EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoInst.uiIpoPhase, 0);
  modeDone = true;
  Run(400);
  EXPECT_EQ(Xset(), 1234 + 30000);
}

TEST_F(IpoModule, AfterAVariantSwitchTheCopyWaitsForThreeEntries) {
  ASSERT_TRUE(Start());
  Position();
  Run(10);
  for (std::uint16_t v : {0, 1}) {
    SCOPED_TRACE(v);
    Variant(v);
    EXPECT_EQ(stApi.stIpoSync.boIpoSync, 0u);
    // 1 ms: three steps before the copy takes them; 5 ms: the first step writes five.
    const ST_IPO_SYNC& r = stApi.stIpoSync;
    int steps = 0;
    while (r.boIpoSync == 0 && steps < 80) {
      Run(0.25);
      ++steps;
      if (r.boIpoSync == 0) { EXPECT_LT(r.pslFifoIn - &r.slIpoPosition[0], 3); }
    }
    ASSERT_EQ(r.boIpoSync, 1u);
    if (v == 0) {
      EXPECT_GE(r.pslFifoIn - &r.slIpoPosition[0], 3);
    } else {
      EXPECT_EQ(r.pslFifoIn - &r.slIpoPosition[0], 5);
    }
  }
}

TEST_F(IpoModule, ControlBitsActInTheOrderQuickStopHaltStart) {
  ASSERT_TRUE(Start());
  Variant(0);
  Position();
  stIpo.ulEncRes = 65536;
  Control(IPO_CONTROL_START, 500000);
  Run(100);
  const SGN32 moving = Xset();
  // All three bits: only the quick stop.
  Control(IPO_CONTROL_START | IPO_CONTROL_HALT | IPO_CONTROL_QUICKSTOP, 900000);
  Run(2);
  EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoInst.uiIpoStatus, 0);
  EXPECT_EQ(stIpo.stJerkIpo.stJerkIpoInst.uwCtrl, 0);
  const SGN32 stopped = stIpo.stJerkIpo.stJerkIpoIO.stOut.IsPos;
  EXPECT_GT(stopped, moving);
  // The quick-stopped setpoint stands: it does not go back to the ring's
  // first entry, which holds a position of up to nine steps before.
  for (int ms = 0; ms < 50; ++ms) {
    Run(1);
    ASSERT_EQ(stIpo.stJerkIpo.stJerkIpoIO.stOut.IsPos, stopped) << ms;
  }
  EXPECT_EQ(Xset(), stopped);
}

TEST_F(IpoModule, OneSubscriberANewOneReplacesItAndUnsubscribeStops) {
  ASSERT_TRUE(Start());
  Variant(0);
  Position();
  stIpo.ulEncRes = 65536;
  Status(2, 1);
  const UNS32 firstBox = stIpo.pvClient;
  // A second subscriber (another box) replaces the first.
  client->replyBox = QDX_BoxToClient(QDX_GetModulDirEntry(&stModulDirectory, "TestGen")->pvMessageBox);
  Status(2, 2, MODUL_NO_ANSWER);
  Run(5);
  client->replyBox = 0;
  EXPECT_NE(stIpo.pvClient, firstBox);
  EXPECT_EQ(stIpo.uwClientInstance, 2);
  Status(2, 3);
  EXPECT_EQ(stIpo.pvClient, client->Box());
  Status(4);
  EXPECT_EQ(stIpo.pvClient, 0u);
  Control(IPO_CONTROL_START, 10000);
  Run(300);
  EXPECT_TRUE(Statuses().empty());
  // Reading only: the reply carries the status and the subscription stays as it is.
  const sim::DbAnswer a = Status(1);
  EXPECT_EQ(Get16(a.message, 28), IPO_STATUS_READY);
  EXPECT_EQ(stIpo.pvClient, 0u);
}

TEST_F(IpoModule, UpdatesOfTheInputParameters) {
  ASSERT_TRUE(Start());
  struct Row {
    UNS32 id, value;
    int code;
  };
  const Row rows[] = {
      {IdS(296), 100, 0}, {IdS(348), 300, 0}, {IdS(82), 1500, 0}, {IdS(83), 0xFFFFF000u, 0}, {IdS(47), 1, MODUL_ERROR}};
  for (const Row& r : rows) EXPECT_EQ(Update(r.id, r.value).code, r.code) << r.id;
  EXPECT_EQ(stIpo.uwVelFeedForwardGain, 256);
  EXPECT_EQ(stIpo.uwAccelFeedForwardGain, 112);  // (300 × 256 mod 65536) / 100
  EXPECT_EQ(stIpo.stProtZone.uwCommonTorqueLimitPos, 1500);
  EXPECT_EQ(stIpo.stProtZone.swCommonTorqueLimitNeg, -4096);
  // Increments per revolution: the motor encoder, or the external one through the gear.
  Update(IdS(116), 65536);
  Update(IdS(117), 4096);
  Update(IdS(121), 2);
  Update(IdS(122), 5);
  EXPECT_EQ(stIpo.ulEncRes, 65536u);
  Update(IdP(32), 0x4000);
  EXPECT_EQ(stIpo.ulEncRes, 4096u * 5 / 2);
  Update(IdP(185), 0x0003);
  EXPECT_EQ(stIpo.ulEncRes, 65536u);
  Update(IdP(185), 0x2000);
  EXPECT_EQ(stIpo.ulEncRes, 10240u);
}

TEST_F(IpoModule, RampVariantWithZoneTorqueLimitsAndFeedForward) {
  ASSERT_TRUE(Start());
  Variant(2);
  Position();
  stIpo.ulEncRes = 65536;
  Update(IdS(82), 2000);
  Update(IdS(83), static_cast<UNS32>(-1800));
  Update(IdS(296), 100);
  Update(IdS(348), 100);
  ST_PROT_ZONE_PARAMS& z = stIpo.stProtZone;
  z.slProtZoneLeftBorder = 100000;
  z.slProtZoneRightBorder = 200000;
  z.ulProtZoneProfileVelocityPos = z.ulProtZoneProfileVelocityNeg = 200 * 10000;
  z.uwProtZoneTorqueLimitPos = 300;
  z.uwProtZoneTorqueLimitNeg = 250;
  z.slIpoTestAddPos = 20;
  Status(2);
  // The ramp takes the goal position; from the reference position given.
  const SGN32 x0 = Xset();
  ASSERT_EQ(Control(IPO_CONTROL_START, 300000, 1000 * 10000, 200000, -200000, 0, x0).code, 0);
  bool sawZone = false, sawFeedForward = false;
  for (int ms = 0; ms < 1500; ++ms) {
    Run(1);
    const SGN32 x = stApi.stSollIst.slXact;
    if (x > 100000 + 300 && x < 200000 - 300) {
      sawZone = true;
      ASSERT_EQ(stApi.stSollIst.swTorqLimPos, 300) << ms;
      ASSERT_EQ(stApi.stSollIst.swTorqLimNeg, -250) << ms;
    } else if (x < 100000 - 3000 || x > 200000 + 3000) {
      ASSERT_EQ(stApi.stSollIst.swTorqLimPos, 2000) << ms;
      ASSERT_EQ(stApi.stSollIst.swTorqLimNeg, -1800) << ms;
    }
    if (stApi.stSollIst.slNsetAdd > 0) sawFeedForward = true;
  }
  EXPECT_TRUE(sawZone);
  EXPECT_TRUE(sawFeedForward);
  EXPECT_EQ(Xset(), 300000);
  EXPECT_EQ(Statuses().back(), IPO_READY);
}

TEST_F(IpoModule, OtherJobsAreRefused) {
  ASSERT_TRUE(Start());
  for (std::int16_t job : {0, 4, -3, 99}) EXPECT_EQ(client->Request("Ipo", Msg(job, 8)).code, MODUL_AUFTRAG_ERR) << job;
}

}  // namespace
}  // namespace motion_test
