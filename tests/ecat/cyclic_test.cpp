// The cyclic process data on the board: the copy lists in both directions,
// the watches of the bus (lost telegrams by the bus failure setting, the
// master's toggle bit, the synchronisation) and the forced lowering of the
// state they cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SysCopy.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "tests/ecat/ecat_board.h"

namespace {

using namespace sysfw;
using sim::Ms;
using sim::Seconds;
using Err = std::array<int, 5>;

std::int32_t Get32(const std::vector<std::uint8_t>& v, std::size_t o) {
  std::int32_t x = 0;
  std::memcpy(&x, &v[o], 4);
  return x;
}
std::vector<std::uint8_t> Out(std::uint16_t control, std::int32_t v36) {
  std::vector<std::uint8_t> o(6);
  std::memcpy(&o[0], &control, 2);
  std::memcpy(&o[2], &v36, 4);
  return o;
}

// S-0-0036 from the master reaches the drive's setpoint and, in velocity
// control with the bus as its source, ctlfw's RT_Ctrl every cycle; the AT
// carries S-0-0135, S-0-0040 and S-0-0051 as the drive has them.
TEST(EcatCyclic, ListsCarryTheSetpointAndTheActualValues) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  // Velocity control from the cycle ('C') as the main mode, and in force.
  ASSERT_EQ(b.Set(IdS(32), 0x0002), 0);
  b.RunFor(Ms(50));  // P-0-0032 follows in the DataBase's next job
  ASSERT_EQ(b.SystemUpdate(), 0);
  ASSERT_EQ(stSyst.stSysCopy.ulOperationMode[0], 0x00430003u);
  // SystemCommand's mode change to mode 0 (the word after the head).
  std::vector<std::uint8_t> m(60, 0);
  ST_MESSAGE_DEFAULT head{};
  head.stKopf = {MESSAGE_VERSION, 0, 0, 1, 0, 0};
  head.stJob = {12, SYS_CHANGE_OPERATION_MODE, 0};
  std::memcpy(m.data(), &head, sizeof head);
  ASSERT_EQ(b.Client().Request("SystemCommand", m).code, 0);
  ASSERT_EQ(stSyst.stSysCopy.uwBa, BA_SPEED);
  ASSERT_TRUE(b.ToOp({40, 51}, 8, {36}, 4)) << std::hex << b.master->AlStatus() << " " << b.master->AlStatusCode();
  EXPECT_EQ(stEtcGlob.uwInputByteSize, 10);
  EXPECT_EQ(stEtcGlob.uwOutputByteSize, 6);
  std::vector<std::int32_t> sent, got;
  for (int i = 0; i < 20; ++i) {
    const std::int32_t v = 1000 * (i + 1) * (i % 2 ? -1 : 1);
    ASSERT_EQ(b.master->Cycle(Out(0, v)), 3);
    b.RunFor(Ms(1));
    EXPECT_EQ(stApi.stSollIst.slNset, v) << i;
    EXPECT_EQ(Get32(b.master->inputs, 2), stApi.stSollIst.slNact) << i;
    EXPECT_EQ(Get32(b.master->inputs, 6), stApi.stSollIst.slXact) << i;
    sent.push_back(SysScaleShift(v, EN_SCAL_SPEED_SOLL, true, INT32_MIN, INT32_MAX));
    got.push_back(ctlfw::RT_Ctrl.slNset);
  }
  // Each cycle's setpoint is in ctlfw within the cycle.
  EXPECT_EQ(got, sent);
}

// The master stops its cycle (SYNC0 goes on): by P-0-1259, with P-0-1258
// 0x0105 (count only while S-0-0135 bits 14-15 are set, the sixth miss in a
// row is the failure).
TEST(EcatCyclic, MasterStopsAsTheBusFailureSettingSays) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  // A factory-new drive leaves Op when its master stops.
  EXPECT_EQ(b.Client().Read(IdP(1259)).value, 2);
  EXPECT_EQ(stSc.stSoeDthId.uwBusFail, 2);
  EXPECT_EQ(stEtcGlob.boCheckLostForceDown, 1);
  ASSERT_EQ(b.Set(IdP(1258), 0x0105), 0);
  ASSERT_EQ(b.SystemUpdate(), 0);
  ASSERT_TRUE(b.ToOp());
  EXPECT_EQ(stEtcGlob.uwCheckLostNmb, 6);
  EXPECT_EQ(stEtcGlob.boCheckLostByRF, 1);
  struct Row {
    std::uint16_t p1259;
    bool forcedDown;    // SafeOp with 0x001A, outputs stopped
    bool errorRequest;  // (2048, 1, 1, S-0-0028, 3): both directions missed
    bool keepsBit15;    // S-0-0134 bit 15 stays after the stop
  } const rows[] = {
      {0, false, false, true}, {1, false, true, true}, {11, false, true, true},
      {2, true, true, false},  {3, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "P-0-1259 " << r.p1259);
    ASSERT_EQ(b.Set(IdP(1259), r.p1259), 0);
    ASSERT_EQ(b.SystemUpdate(), 0);
    // The master's cycle paused meanwhile: back to Op where that cost it.
    if (b.master->AlStatus() != 8) {
      ASSERT_EQ(b.Acknowledge(), 4);
      b.master->Wr16(0x0120, 8);
      ASSERT_EQ(b.CycleUntil(8, Seconds(2)), 8);
    }
    // The drive is ready (bits 14-15): drive enable acknowledged, as the
    // control module reads it.
    const ST_SIGNAL_BIT& rfOn = stSoeCtrlM.astSignal[SOE_SIG_QRF];
    ASSERT_NE(rfOn.pvData, nullptr);
    if (rfOn.uwType == 1)
      *static_cast<UNS16*>(rfOn.pvData) |= static_cast<UNS16>(rfOn.ulBitNr);
    else
      *static_cast<UNS32*>(rfOn.pvData) |= rfOn.ulBitNr;
    b.CycleFor(Ms(20), [](int) { return Out(0x8000, 0); });
    ASSERT_EQ(stSc.stSoeFormalId.uwMdtControlWord & 0x8000, 0x8000);
    const std::uint16_t s28 = stSc.stSoeFormalId.uwMstErrCnt;
    const std::uint32_t e0 = stSoeErrCount.ulPosted;
    b.RunFor(Ms(30));
    if (r.forcedDown) {
      EXPECT_EQ(b.master->AlStatus(), 0x14);
      EXPECT_EQ(b.master->AlStatusCode(), 0x001A);
      EXPECT_EQ(stEtcGlob.bEcatOutputUpdateRunning, 0);
      EXPECT_EQ(stApi.boDataExchange, 0u);
    } else {
      EXPECT_EQ(b.master->AlStatus(), 8);
      EXPECT_EQ(stEtcGlob.bEcatOutputUpdateRunning, 1);
    }
    // S-0-0028 counts the misses of both directions up to the limit.
    EXPECT_GT(stSc.stSoeFormalId.uwMstErrCnt, s28);
    const std::vector<Err> errs = b.ErrorsSince(e0);
    const bool lost = std::find_if(errs.begin(), errs.end(), [](const Err& e) {
                        return e[0] == 2048 && e[1] == 1 && e[2] == 1 && e[3] != 0 && e[4] == 3;
                      }) != errs.end();
    EXPECT_EQ(lost, r.errorRequest) << errs.size();
    EXPECT_EQ((stSc.stSoeFormalId.uwMdtControlWord & 0x8000) != 0, r.keepsBit15);
  }
}

// The master's toggle bit (S-0-0134 bit 0) stops: SafeOp with 0x0001 and
// (2048, 35, 4); SYNC0 stops: SafeOp with 0x001A and (2048, 35, 3).
TEST(EcatCyclic, ToggleStopAndLostSynchronisationForceSafeOp) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  ASSERT_TRUE(b.ToOp());
  // Toggling from the first cycle with bit 0 set.
  b.CycleFor(Ms(20), [](int i) { return Out(std::uint16_t(1 - (i & 1)), 0); });
  ASSERT_EQ(b.master->AlStatus(), 8);
  ASSERT_EQ(stSc.boToggleStart, 1);
  std::uint32_t e0 = stSoeErrCount.ulPosted;
  b.CycleFor(Ms(10), [](int) { return Out(1, 0); });
  EXPECT_EQ(b.master->AlStatus(), 0x14);
  EXPECT_EQ(b.master->AlStatusCode(), 0x0001);
  EXPECT_EQ(stEtcGlob.bEcatOutputUpdateRunning, 0);
  EXPECT_EQ(stEtcGlob.bEcatInputUpdateRunning, 1);
  EXPECT_EQ(b.ErrorsSince(e0), (std::vector<Err>{{2048, 35, 4, 0}}));

  ASSERT_EQ(b.Acknowledge(), 4);
  b.master->Wr16(0x0120, 8);
  ASSERT_EQ(b.CycleUntil(8, Seconds(2)), 8);
  e0 = stSoeErrCount.ulPosted;
  b.master->Wr8(0x0981, 0);
  b.CycleFor(Ms(20), [](int) { return Out(0, 0); });
  EXPECT_EQ(stApi.boBusSynchron, 0u);
  EXPECT_EQ(b.master->AlStatus(), 0x14);
  EXPECT_EQ(b.master->AlStatusCode(), 0x001A);
  EXPECT_EQ(b.ErrorsSince(e0), (std::vector<Err>{{2048, 35, 3, 0}}));
}

// A sync-manager change in Op lowers the state with its code and stops
// what the lower state does not run; a later forced lowering to SafeOp does
// not raise a state that is already below it (PreOp or Init with error).
TEST(EcatCyclic, SyncManagerChangeLowersTheStateAndTheWatchesKeepIt) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  // The master pauses its cycle between the steps: no bus failure for that.
  ASSERT_EQ(b.Set(IdP(1259), 0), 0);
  ASSERT_EQ(b.SystemUpdate(), 0);
  ASSERT_TRUE(b.ToOp());
  const std::uint32_t e0 = stSoeErrCount.ulPosted;
  // SM2 comes back with another length.
  b.master->ConfigureSm(2, {0x1618, 4, 0x64, true});
  b.RunFor(Ms(30));
  EXPECT_EQ(b.master->AlStatus(), 0x12);
  EXPECT_EQ(b.master->AlStatusCode(), 0x001D);
  EXPECT_EQ(stEtcGlob.bEcatOutputUpdateRunning, 0);
  EXPECT_EQ(stEtcGlob.bEcatInputUpdateRunning, 0);
  EXPECT_EQ(stApi.boDataExchange, 0u);
  EXPECT_TRUE(b.ErrorsSince(e0).empty());
  // The watches' lowering to SafeOp leaves PreOp with error as it is.
  UNS08 ubLowered = 1;
  ASSERT_TRUE(b.Client().Call([&] { ubLowered = SoE_ForceDownAlState(AL_STATE_SAFEOP, 0x001A); }));
  EXPECT_EQ(ubLowered, 0);
  EXPECT_EQ(b.master->AlStatus(), 0x12);
  EXPECT_EQ(b.master->AlStatusCode(), 0x001D);
  // The mailbox sync manager changed in PreOp: Init with error, 0x0016.
  ASSERT_EQ(b.Acknowledge(), 2);
  sim::EcatMaster::SmConfig bad = sim::EcatMaster::kMbxIn;
  bad.length = 256;
  b.master->ConfigureSm(1, bad);
  b.RunFor(Ms(30));
  EXPECT_EQ(b.master->AlStatus(), 0x11);
  EXPECT_EQ(b.master->AlStatusCode(), 0x0016);
  ASSERT_TRUE(b.Client().Call([&] { ubLowered = SoE_ForceDownAlState(AL_STATE_SAFEOP, 0x001A); }));
  EXPECT_EQ(ubLowered, 0);
  EXPECT_EQ(b.master->AlStatus(), 0x11);
}

}  // namespace
