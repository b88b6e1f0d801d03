// The command server, its front end and the interpolator on the whole
// board: positioning jobs go through SystemCommand's mode change to ctlfw
// (the interpolator's ring, CMD_SWG and Q_SWG), the generators' setpoints
// reach ctlfw's RT_Ctrl.slXset every cycle, and the position loop takes the
// plant there; homing takes ctlfw's reference at the encoder's index behind
// the home switch. The drive-enable sequence is not on the board yet: the
// tests enable the drive with CMD_RF, as the rig does, and set the enable
// word (status code 33031) the server watches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ControlMod/src/SysLiwBildung.h"
#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/default_params.h"
#include "sim/board/sysfw_client.h"
#include "sim/tools/default_set.h"
#include "sim/tools/param_client.h"
#include "src/Bav.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

using namespace sim;

void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v) { std::memcpy(&m[o], &v, 2); }
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v) { std::memcpy(&m[o], &v, 4); }

constexpr double kCountsPerTurn = 65536.0;

class CmdBoard : public DriveBoard {
 protected:
  // The rig's boot, with its set also written into the database before the
  // drive starts again: the system update then brings the mode words to
  // SystemCommand and the input parameters to the motion modules, and sends
  // ctlfw the values it already holds.
  void Up() {
    Boot([this] {
      client = std::make_unique<SysfwClient>(*board);
      // The scaling rows from the database check (the catalogue's units:
      // increments, 0.0001 rpm, 0.1 %), in place of the rig's; its encoder
      // memory probe finds none on this board (a resolver) and passes.
      // A busy database (the start's EEPROM writes) is asked again.
      int check = client->Job(sysfw::DTH_CHECK_DATABASE).code;
      for (int n = 0; n < 100 && check == sysfw::MODUL_BESETZT; ++n) {
        board->RunFor(sim::Ms(50));
        check = client->Job(sysfw::DTH_CHECK_DATABASE).code;
      }
      ASSERT_EQ(check, 0);
      DefaultSetWriter writer(*board, *client, false);
      writer.Start();
      ASSERT_TRUE(writer.Finish());
      ASSERT_EQ(writer.state(), DefaultSetWriter::State::kDone);
      ASSERT_TRUE(writer.refused().empty()) << writer.refused().front();
      ASSERT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(sysfw::stSyst.stSysCopy.ulOperationMode[8], sim::kModeInterpolated);
    ASSERT_EQ(sysfw::stCmdServer.ModulData.boModulInit, 1u);
    ASSERT_EQ(sysfw::stIpo.ulEncRes, 65536u);
    Sample();
  }
  void TearDown() override {
    sampling = false;
    client.reset();
  }
  // The drive enabled (the rig's CMD_RF) and the enable word the server watches.
  void EnableForTheServer() {
    ASSERT_NO_FATAL_FAILURE(Enable());
    auto* w = static_cast<UNS16*>(sysfw::stCmdServer.stRfMessage.pvAdresse);
    ASSERT_NE(w, nullptr);
    *w = static_cast<UNS16>(*w | 0x100);
  }
  // ctlfw's position setpoint every 250 us.
  void Sample() {
    board->sched.After(Us(250), [this] {
      if (!sampling) return;
      if (recording) xs.push_back(ctlfw::RT_Ctrl.slXset);
      Sample();
    });
  }
  static std::vector<std::uint8_t> Position(std::int16_t job, SGN32 end, SGN32 speed = 1000 * 10000, UNS32 acc = 200000,
                                            UNS32 jerk = 20, UNS16 messageNr = 1) {
    std::vector<std::uint8_t> m(68, 0);
    Put32(m, 0, 256);
    Put16(m, 12, messageNr);
    Put32(m, 20, 28);
    Put16(m, 24, static_cast<std::uint16_t>(job));
    Put32(m, 28, static_cast<UNS32>(speed));
    Put32(m, 32, static_cast<UNS32>(end));
    Put32(m, 36, acc);
    Put32(m, 40, static_cast<UNS32>(-static_cast<SGN32>(acc)));
    Put32(m, 44, jerk);
    return m;
  }
  // Posts a request to the server from the client's box without waiting.
  void Send(std::vector<std::uint8_t> m) {
    client->Call([&] {
      using namespace sysfw;
      ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "CommandServer");
      UNS08 err = 0;
      void* p = QDX_MemAlloc(static_cast<UNS32>(m.size()), &err);
      std::memcpy(p, m.data(), m.size());
      auto* h = static_cast<ST_MESSAGE_DEFAULT*>(p);
      h->stKopf.ulServerModul = e->ulModulNumber;
      h->stKopf.ulClientModul = client->Box();
      QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
    });
  }
  // The server's answers that reached the client's box so far: message number and code.
  std::vector<std::pair<UNS16, SGN16>> Answers() {
    client->Call([&] {
      using namespace sysfw;
      while (void* p = OSQAccept(QDX_ClientToBox(client->Box()))) {
        const auto* h = static_cast<const ST_MESSAGE_DEFAULT*>(p);
        answers.emplace_back(h->stKopf.uwMessageNr, h->stJob.swAttribut);
        UNS08 err = 0;
        QDX_MemFree(p, &err);
      }
    });
    return answers;
  }
  bool WaitAnswers(std::size_t n, double seconds = 3) {
    for (double t = 0; t < seconds; t += 0.001) {
      if (Answers().size() >= n) return true;
      Run(0.001);
    }
    return false;
  }
  int Diagnoses(std::uint32_t source, std::uint32_t code) const {
    int k = 0;
    for (const auto& d : board->Diagnoses())
      if (d.source == source && d.code == code) ++k;
    return k;
  }
  static SGN32 Xi() { return ctlfw::SysLiwBildung[0].Out.Xi; }
  std::unique_ptr<SysfwClient> client;
  std::vector<std::pair<UNS16, SGN16>> answers;
  bool sampling = true, recording = false;
  std::vector<SGN32> xs;
};

TEST_F(CmdBoard, AJerkLimitedMoveReachesCtlfwThroughTheModeChangeAndEndsOnTheTarget) {
  ASSERT_NO_FATAL_FAILURE(Up());
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  Run(0.05);
  const SGN32 x0 = ctlfw::SysLiwBildung[0].Out.Xi;
  const SGN32 target = x0 + 5 * 65536;
  // 1000 rpm, 200 rev/s^2, 20 ms jerk time.
  const SGN32 speed = 1000 * 10000;
  const UNS32 acc = 200000;
  recording = true;
  const DbAnswer a = client->Request("CommandServer", Position(sysfw::CMD_POSITION_ABSOLUT, target, speed, acc, 20));
  recording = false;
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  // The mode change: the copy feeds the ring, ctlfw took row 8 and completed it.
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 8);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwSwqSchalter, sysfw::SWQ_IPO_RING);
  EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, 8);
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_SWG, 0u);
  // The setpoints ctlfw got: on the target at the end, within the speed and
  // acceleration of the request (per 1 ms ring cycle, plus rounding).
  ASSERT_GT(xs.size(), 100u);
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, target);
  std::vector<double> v;  // increments per ms
  for (std::size_t i = 4; i < xs.size(); i += 4) v.push_back(static_cast<double>(xs[i]) - xs[i - 4]);
  const double vMax = speed * 1e-4 / 60.0 * kCountsPerTurn * 1e-3;
  const double aMax = acc * 1e-3 * kCountsPerTurn * 1e-6;
  double vPeak = 0, aPeak = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    vPeak = std::max(vPeak, std::abs(v[i]));
    if (i > 0) aPeak = std::max(aPeak, std::abs(v[i] - v[i - 1]));
  }
  EXPECT_LE(vPeak, vMax + 2);
  EXPECT_GT(vPeak, 0.95 * vMax);
  EXPECT_LE(aPeak, aMax + 2);
  // The plant stands on the target; the target bit came back.
  Run(0.2);
  EXPECT_LE(std::abs(ctlfw::SysLiwBildung[0].Out.Xi - target), 5);
  EXPECT_NE(sysfw::stApi.uwRealTimeBits & 0x40, 0u);
}

// A relative move, a new target while moving, the abort (quick stop and mode
// 11), the enable lost while moving (one report however long it stays off)
// and the enable off at intake, each as the requester sees it and as the
// plant does.
TEST_F(CmdBoard, NewTargetAbortAndTheEnableWhileThePlantMoves) {
  ASSERT_NO_FATAL_FAILURE(Up());
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.05);
  auto* w = static_cast<UNS16*>(sysfw::stCmdServer.stRfMessage.pvAdresse);
  *w = static_cast<UNS16>(*w | 0x100);

  const SGN32 x0 = Xi();
  // Relative: two turns back.
  DbAnswer a = client->Request("CommandServer", Position(sysfw::CMD_POSITION_RELATIV, -2 * 65536));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, x0 - 2 * 65536);
  Run(0.2);
  EXPECT_LE(std::abs(Xi() - (x0 - 2 * 65536)), 5);

  // A new, nearer target from the same requester mid-move: one answer, at the new target.
  const SGN32 x1 = ctlfw::RT_Ctrl.slXset;
  Send(Position(sysfw::CMD_POSITION_ABSOLUT, x1 + 20 * 65536, 1000 * 10000, 200000, 20, 1));
  Run(0.15);
  Send(Position(sysfw::CMD_POSITION_ABSOLUT, x1 + 4 * 65536, 1000 * 10000, 200000, 20, 2));
  ASSERT_TRUE(WaitAnswers(1));
  Run(0.2);
  ASSERT_EQ(Answers().size(), 1u);
  EXPECT_EQ(answers[0].second, 0);
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, x1 + 4 * 65536);
  EXPECT_LE(std::abs(Xi() - (x1 + 4 * 65536)), 5);

  // The abort of a running move: one answer, to the abort; quick stop, mode 11, the plant stands.
  const SGN32 x2 = ctlfw::RT_Ctrl.slXset;
  answers.clear();
  Send(Position(sysfw::CMD_POSITION_ABSOLUT, x2 + 40 * 65536, 1000 * 10000, 200000, 20, 3));
  Run(0.2);
  auto abort = Position(sysfw::CMD_ABORT, 0, 0, 0, 0, 4);
  Put32(abort, 20, 8);
  Send(abort);
  ASSERT_TRUE(WaitAnswers(1));
  Run(0.3);
  ASSERT_EQ(Answers().size(), 1u);
  EXPECT_EQ(answers[0].first, 4);
  EXPECT_EQ(answers[0].second, 0);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 11);
  EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, 11);
  EXPECT_LT(Xi(), x2 + 40 * 65536 - 65536);
  const SGN32 stopped = Xi();
  Run(0.1);
  EXPECT_LE(std::abs(Xi() - stopped), 50);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.ulAborted, 1u);

  // The enable lost mid-move: one report, the move aborted, answer 0.
  answers.clear();
  Send(Position(sysfw::CMD_POSITION_ABSOLUT, Xi() + 40 * 65536, 1000 * 10000, 200000, 20, 5));
  Run(0.2);
  *w = static_cast<UNS16>(*w & ~0x100);
  ASSERT_TRUE(WaitAnswers(1));
  Run(0.2);
  ASSERT_EQ(Answers().size(), 1u);
  EXPECT_EQ(answers[0].second, 0);
  EXPECT_EQ(Diagnoses(31, 23), 1);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.ulAborted, 2u);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 11);
  // With the enable word off, a move is refused at intake.
  EXPECT_EQ(client->Request("CommandServer", Position(sysfw::CMD_POSITION_ABSOLUT, Xi() + 65536)).code,
            sysfw::CMD_ERR_NO_RF);
}

// The ramp variant (P-0-0402 = 2, taken with the system update) with a
// protection zone: inside it the drive runs at the zone's speed and ctlfw's
// torque limits are the zone's; outside, the common limits S-0-0082/83.
TEST_F(CmdBoard, TheRampVariantSlowsInTheProtectionZoneWithItsTorqueLimits) {
  ASSERT_NO_FATAL_FAILURE(Up());
  ASSERT_EQ(client->Write(sysfw::IdP(402), 2, 2).code, 0);
  ASSERT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
  EXPECT_EQ(sysfw::stCmdServer.stCmdJob.uwIpoVariant, sysfw::EN_IPO_VARIANT_1MS_A);
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  Run(0.05);
  const SGN32 x0 = Xi();
  // The zone as a master sets it in the interpolator's published values: two
  // to four turns ahead, 200 rpm, 30 % and 25 %.
  sysfw::ST_PROT_ZONE_PARAMS& z = sysfw::stIpo.stProtZone;
  z.slProtZoneLeftBorder = x0 + 2 * 65536;
  z.slProtZoneRightBorder = x0 + 4 * 65536;
  z.ulProtZoneProfileVelocityPos = z.ulProtZoneProfileVelocityNeg = 200 * 10000;
  z.uwProtZoneTorqueLimitPos = 300;
  z.uwProtZoneTorqueLimitNeg = 250;
  const SGN32 target = x0 + 6 * 65536;
  int inZone = 0, outside = 0;
  double vZone = 0;
  SGN32 last = ctlfw::RT_Ctrl.slXset;
  sim::Time lastAt = board->Now();
  std::function<void()> watch = [&] {
    board->sched.After(Ms(1), [&] {
      if (!sampling) return;
      const SGN32 x = Xi();
      const double v = static_cast<double>(ctlfw::RT_Ctrl.slXset - last) /
                       (static_cast<double>(board->Now() - lastAt) / static_cast<double>(kTicksPerMs));
      last = ctlfw::RT_Ctrl.slXset;
      lastAt = board->Now();
      if (x > z.slProtZoneLeftBorder + 2000 && x < z.slProtZoneRightBorder - 2000) {
        ++inZone;
        vZone = std::max(vZone, v);
        EXPECT_EQ(ctlfw::SC2_Ctrl.swTorqLimPos, 300);
        EXPECT_EQ(ctlfw::SC2_Ctrl.swTorqLimNeg, -250);
      } else if (x < z.slProtZoneLeftBorder - 20000 || x > z.slProtZoneRightBorder + 20000) {
        ++outside;
        EXPECT_EQ(ctlfw::SC2_Ctrl.swTorqLimPos, sim::BoardDefault(82));
        EXPECT_EQ(ctlfw::SC2_Ctrl.swTorqLimNeg, sim::BoardDefault(83));
      }
      if (recording) watch();
    });
  };
  recording = true;
  watch();
  const DbAnswer a =
      client->Request("CommandServer", Position(sysfw::CMD_POSITION_ABSOLUT, target, 1000 * 10000, 200000, 0));
  recording = false;
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(sysfw::stIpo.uwVariant, sysfw::EN_IPO_VARIANT_1MS_A);
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, target);
  EXPECT_GT(inZone, 100);
  EXPECT_GT(outside, 10);
  // 200 rpm are 218.5 increments per ms.
  const double vZoneMax = 200.0 / 60.0 * 65536.0 * 1e-3;
  EXPECT_LE(vZone, vZoneMax + 2);
  EXPECT_GT(vZone, 0.95 * vZoneMax);
  Run(0.2);
  EXPECT_LE(std::abs(Xi() - target), 5);
}

// Job 8 of the command front end: target, speed, acceleration, deceleration
// and jerk time written through the database (S-0-0153, S-0-0222, S-0-0136,
// S-0-0137, P-0-0188) reach the front end with the system update; it sends
// the server its positioning job, and the plant ends on the target.
TEST_F(CmdBoard, ThePositioningJobOfTheFrontEndFromItsParameters) {
  ASSERT_NO_FATAL_FAILURE(Up());
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  Run(0.05);
  const SGN32 target = Xi() - 3 * 65536;
  const std::pair<std::uint32_t, std::int32_t> values[] = {
      {153, target}, {222, 1000 * 10000}, {136, 200000}, {137, 200000}, {sysfw::IdP(188), 20}};
  for (const auto& [id, v] : values) {
    const ParamAttribute attr{static_cast<std::uint32_t>(client->Read(id, 3).value)};
    ASSERT_EQ(client->Write(id, v, static_cast<std::uint16_t>(attr.Bytes())).code, 0) << ParamIdText(id);
  }
  ASSERT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
  std::vector<std::uint8_t> m(36, 0);
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  Put32(m, 20, 8);
  Put16(m, 24, static_cast<std::uint16_t>(sysfw::CMD_POSITION_ABSOLUT));
  recording = true;
  const DbAnswer a = client->Request("Command", m);
  recording = false;
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(ctlfw::RT_Ctrl.slXset, target);
  // Within the speed of S-0-0222 (1092 increments per ms).
  double vPeak = 0;
  for (std::size_t i = 4; i < xs.size(); i += 4)
    vPeak = std::max(vPeak, std::abs(static_cast<double>(xs[i]) - xs[i - 4]));
  EXPECT_LE(vPeak, 1000.0 / 60.0 * 65536.0 * 1e-3 + 2);
  EXPECT_GT(vPeak, 1000.0);
  Run(0.2);
  EXPECT_LE(std::abs(Xi() - target), 5);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.swLastJob, sysfw::CMD_POSITION_ABSOLUT);
}

// Homing on the home switch and the encoder's index, starting off the cam:
// the switch is a cam over a window of the shaft's position that the master
// writes every cycle into S-0-0400 at the address the database hands out;
// ctlfw takes the reference at the first index after the cam's edge, and the
// drive goes to the home position (S-0-0052, from the request).
TEST_F(CmdBoard, HomingOnTheSwitchAndTheIndex) {
  ASSERT_NO_FATAL_FAILURE(Up());
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  Run(0.05);
  // S-0-0400's address, as a bus's copy list gets it.
  std::vector<std::uint8_t> m(sizeof(sysfw::ST_MESSAGE_DEFAULT) + 80, 0);
  auto* h = reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(m.data());
  h->stKopf.ulVersion = 256;
  h->stJob.ulLen = 16;
  h->stJob.swJob = sysfw::DTH_GET_ADDRESS;
  const sysfw::ST_GET_ADDRESS rq{0, 0, {400}};
  std::memcpy(m.data() + sizeof(sysfw::ST_MESSAGE_DEFAULT), &rq, sizeof rq);
  const DbAnswer g = client->Request("DataBase", m);
  ASSERT_EQ(g.code, 0);
  sysfw::ST_GET_ADDRESS_RET ret{};
  std::memcpy(&ret, g.message.data() + sizeof(sysfw::ST_MESSAGE_DEFAULT), sizeof ret);
  auto* puwSwitch = static_cast<UNS16*>(ret.pvAddress);
  ASSERT_NE(puwSwitch, nullptr);
  const SGN32 x0 = Xi();
  // The cam: from 1.3 to 1.8 turns ahead.
  const SGN32 camLo = x0 + 85000, camHi = x0 + 118000;
  bool seenCal = false;
  std::function<void()> master = [&] {
    board->sched.After(Ms(1), [&] {
      if (!sampling) return;
      const SGN32 x = Xi();
      *puwSwitch = (x >= camLo && x <= camHi) ? 1 : 0;
      if (ctlfw::RT_Stat.ulState & Q_IWQ_CAL) seenCal = true;
      master();
    });
  };
  master();
  sysfw::stApi.ulStatusInt |= sysfw::STATUS_INT_REFERENCE;
  std::vector<std::uint8_t> r(68, 0);
  Put32(r, 0, 256);
  Put16(r, 12, 1);
  Put32(r, 20, 48);
  Put16(r, 24, static_cast<std::uint16_t>(sysfw::CMD_HOME));
  Put16(r, 28, 0x0080);       // S-0-0147 form: to the home position after the mark
  Put32(r, 40, 100 * 10000);  // homing speed 100 rpm
  Put32(r, 44, 50 * 10000);   // cam speed
  Put32(r, 52, 1000);         // home position
  Put32(r, 56, 100000);
  Put32(r, 60, static_cast<UNS32>(-100000));
  Put32(r, 64, 20);
  const DbAnswer a = client->Request("CommandServer", r, 20000);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_TRUE(seenCal);
  // Reference point valid (status codes 403 and 33036).
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
  Run(0.3);
  // The reference is the first index behind the cam's edge (the setpoints
  // keep counting as before the reference, the actual position counts from
  // it): the drive stands at the home position, which is where the index is.
  EXPECT_GT(ctlfw::RT_Ctrl.slXset, camLo);
  EXPECT_LT(ctlfw::RT_Ctrl.slXset, camLo + 65536);
  // Within a few increments, well inside the in-position window (S-0-0057).
  EXPECT_LE(std::abs(Xi() - 1000), 20);
  EXPECT_LE(std::abs(sysfw::stApi.stSollIst.slXact - 1000), 20);
  const double shaft = board->plant.ThetaMech() / (2 * M_PI) * kCountsPerTurn;
  EXPECT_NEAR(std::remainder(shaft, kCountsPerTurn), 0.0, 8.0);
}

}  // namespace
}  // namespace board_drive
