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
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/rigs/default_params.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/default_set.h"
#include "sim/tools/param_client.h"
#include "src/Bav.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"
#include "tests/ipo/profile_ref.h"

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
  // more: further values for ctlfw's record before the drive starts again;
  // stored: the state folder holds the set already (a power cycle), which
  // the set writer then leaves as it is.
  void Up(const std::function<void()>& more = {}, bool stored = false) {
    Boot([this, &more, stored] {
      if (more) more();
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
      // The moves' feed-forward takes the load model's inertia: as a
      // commissioned drive has it, the plant's (the default set starts it
      // away from it, for the identification to find).
      writer.over = {{32768 + 1456, 383000, "inertia of the load model as identified"}};
      writer.Start();
      ASSERT_TRUE(writer.Finish());
      ASSERT_EQ(writer.state(), stored ? DefaultSetWriter::State::kNotNew : DefaultSetWriter::State::kDone);
      ASSERT_TRUE(writer.refused().empty()) << writer.refused().front();
      ASSERT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(sysfw::stSyst.stSysCopy.ulOperationMode[8], sim::kModeInterpolated);
    ASSERT_EQ(sysfw::stCmdServer.ModulData.boModulInit, 1u);
    ASSERT_EQ(sysfw::stIpo.ulEncRes, 65536u);
    Sample();
  }
  // The board with a multiturn EnDat encoder (sin/cos tracks, 2048
  // periods) on the shaft, turned by `turns` from its zero: the kind's
  // parameters in ctlfw's record and, by the set writer, in the database.
  void UpOnEndat(double turns, const std::string& stateDir = "", bool stored = false) {
    config.encoder.kind = EncoderKind::Endat;
    config.encoder.periods = 2048;
    config.encoder.mountRad = turns * 2 * M_PI;
    config.stateDir = stateDir;
    startTimeout = Seconds(12);
    Up(
        [] {
          ctlfw::stParameter.uwId32953 = 0x001A;
          ctlfw::stParameter.uwId32776 = 2048;
          ctlfw::stParameter.uwId32960 = 1;
          ctlfw::stParameter.uwId32961 = 1;
        },
        stored);
  }
  void TearDown() override {
    sampling = false;
    cam = nullptr;
    client.reset();
  }
  // The drive enabled (the rig's CMD_RF) and the enable word the server watches.
  void EnableForTheServer() {
    ASSERT_NO_FATAL_FAILURE(Enable());
    auto* w = static_cast<UNS16*>(sysfw::stCmdServer.stRfMessage.pvAdresse);
    ASSERT_NE(w, nullptr);
    *w = static_cast<UNS16>(*w | 0x100);
  }
  // Calls f every 250 us of the run while the test samples.
  void Every250us(const std::function<void()>& f) {
    board->sched.After(Us(250), [this, f] {
      if (!sampling) return;
      f();
      Every250us(f);
    });
  }
  // A table's next row starts on a new board: the last one's watches end.
  void NextRow() {
    sampling = false;
    cam = nullptr;
    client.reset();
    seenCal = false;
    sampling = true;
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
  bool WaitAnswers(std::size_t n, int ms = 3000) {
    for (int t = 0; t < ms; ++t) {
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
  // The shaft's angle in increments (65536 per turn), counting as Xi did before a reference.
  double Shaft() const { return board->ShaftAngleUnwrappedNow() / (2 * M_PI) * kCountsPerTurn; }
  // S-0-0400's address, as a bus's copy list gets it from the database.
  UNS16* HomeSwitchWord() {
    std::vector<std::uint8_t> m(sizeof(sysfw::ST_MESSAGE_DEFAULT) + 80, 0);
    auto* h = reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(m.data());
    h->stKopf.ulVersion = 256;
    h->stJob.ulLen = 16;
    h->stJob.swJob = sysfw::DTH_GET_ADDRESS;
    const sysfw::ST_GET_ADDRESS rq{0, 0, {400}};
    std::memcpy(m.data() + sizeof(sysfw::ST_MESSAGE_DEFAULT), &rq, sizeof rq);
    const DbAnswer g = client->Request("DataBase", m);
    if (g.code != 0) return nullptr;
    sysfw::ST_GET_ADDRESS_RET ret{};
    std::memcpy(&ret, g.message.data() + sizeof(sysfw::ST_MESSAGE_DEFAULT), sizeof ret);
    return static_cast<UNS16*>(ret.pvAddress);
  }
  // The master writes the home switch every cycle: a cam over [lo, hi] of
  // the shaft's position (increments from where it stood at the call).
  void CamMaster(UNS16* puwSwitch, double lo, double hi) {
    CamOn([puwSwitch](bool on) { *puwSwitch = on ? 1 : 0; }, lo, hi);
  }
  // The same cam on a switch of its own (set: the switch's level each ms).
  void CamOn(std::function<void(bool)> set, double lo, double hi) {
    const double s0 = Shaft();
    camLog.clear();
    cam = [this, set, s0, lo, hi] {
      board->sched.After(Ms(1), [this, set, s0, lo, hi] {
        if (!sampling || !cam) return;
        const double x = Shaft() - s0;
        set(x >= lo && x <= hi);
        camLog.push_back(x);
        if (ctlfw::RT_Stat.ulState & Q_IWQ_CAL) seenCal = true;
        cam();
      });
    };
    cam();
  }
  // A homing request (job 7): P1, P2, end position (extended form), set
  // position (S-0-0147 form), speeds in 0.0001 rpm.
  static std::vector<std::uint8_t> HomeRequest(UNS16 p1, UNS16 p2, SGN32 end, SGN32 setPosition, SGN32 speed,
                                               SGN32 camSpeed, UNS16 clampingTorque = 0) {
    std::vector<std::uint8_t> r(68, 0);
    Put32(r, 0, 256);
    Put16(r, 12, 1);
    Put32(r, 20, 48);
    Put16(r, 24, static_cast<std::uint16_t>(sysfw::CMD_HOME));
    Put16(r, 28, p1);
    Put16(r, 30, p2);
    Put16(r, 32, clampingTorque);
    Put32(r, 36, static_cast<UNS32>(end));
    Put32(r, 40, static_cast<UNS32>(speed));
    Put32(r, 44, static_cast<UNS32>(camSpeed));
    Put32(r, 52, static_cast<UNS32>(setPosition));
    Put32(r, 56, 100000);
    Put32(r, 60, static_cast<UNS32>(-100000));
    Put32(r, 64, 20);
    return r;
  }
  // A request with one 32-bit value (jobs 3, 5 and 14).
  static std::vector<std::uint8_t> ValueRequest(std::int16_t job, SGN32 value) {
    std::vector<std::uint8_t> m(32, 0);
    Put32(m, 0, 256);
    Put16(m, 12, 1);
    Put32(m, 20, 12);
    Put16(m, 24, static_cast<std::uint16_t>(job));
    Put32(m, 28, static_cast<UNS32>(value));
    return m;
  }
  std::unique_ptr<SysfwClient> client;
  std::vector<std::pair<UNS16, SGN16>> answers;
  bool sampling = true, recording = false, seenCal = false;
  std::vector<SGN32> xs;
  std::function<void()> cam;
  std::vector<double> camLog;  // the shaft relative to the start, every ms of the cam master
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
  // Against the double-precision seven-phase profile of the same limits
  // (tests/ipo/profile_ref.h), one ring cycle per ms, its first cycle the
  // first setpoint that left the start: the same duration within 3 cycles
  // and 2 %, and within what the profile covers at its peak speed in 2
  // cycles (the generator rounds its acceleration and its duration).
  std::size_t k1 = 0;  // the first sample of the move
  while (k1 < xs.size() && xs[k1] == x0) ++k1;
  std::size_t kEnd = xs.size() - 1;  // the first sample on the target
  while (kEnd > k1 && xs[kEnd - 1] == target) --kEnd;
  ASSERT_LT(k1, kEnd);
  const ipo_test::Profile ref(target - x0, vMax, aMax, aMax, 20);
  const double cycles = static_cast<double>(kEnd - k1) / 4.0 + 1.0;
  EXPECT_NEAR(cycles, ref.Duration(), 3 + 0.02 * ref.Duration());
  double worst = 0;
  for (std::size_t k = k1; k < xs.size(); ++k) {
    const double t = static_cast<double>(k - k1) / 4.0 + 1.0;
    worst = std::max(worst, std::abs((xs[k] - x0) - ref.At(t).x));
  }
  EXPECT_LE(worst, 2 * ref.VPeak());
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
  auto* puwSwitch = HomeSwitchWord();
  ASSERT_NE(puwSwitch, nullptr);
  const SGN32 x0 = Xi();
  // The cam: from 1.3 to 1.8 turns ahead.
  const SGN32 camLo = x0 + 85000;
  CamMaster(puwSwitch, 85000, 118000);
  sysfw::stApi.ulStatusInt |= sysfw::STATUS_INT_REFERENCE;
  // S-0-0147 form: to the home position after the mark; 100 rpm, cam speed 50 rpm, home position 1000.
  const auto r = HomeRequest(0x0080, 0, 0, 1000, 100 * 10000, 50 * 10000);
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
  EXPECT_NEAR(std::remainder(Shaft(), kCountsPerTurn), 0.0, 8.0);
}

// Homing that starts on the cam, in both forms of the request: the
// S-0-0147 form leaves the cam in the homing direction and takes the first
// index behind it; the extended form runs away from the cam, halts once it
// is left, comes back and takes the first index behind the cam's edge.
TEST_F(CmdBoard, HomingStartingOnTheCam) {
  struct Row {
    const char* what;
    UNS16 p1, p2;
    double camLo, camHi;  // increments of the shaft from the start
    SGN32 home;           // where the drive stands after the job: the home position of the form
    SGN32 fromIndex;      // ... and how far that is from the index
    bool reversed;        // the first move runs against the homing direction
    bool input;           // the switch on binary input 1 (home-switch function), not S-0-0400
  };
  const Row rows[] = {
      {"S-0-0147 form: leaves the cam in the homing direction", 0x0080, 0, -10000, 20000, 7000, 0, false, false},
      {"extended form, switch on input 1: away from the cam, halt, back", 0x8000, 0x0080, -30000, 20000, 5000, 5000,
       true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NextRow();
    ASSERT_NO_FATAL_FAILURE(Up());
    ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
    Run(0.05);
    const double s0 = Shaft();
    if (r.input) {
      ASSERT_EQ(client->Write(sysfw::IdP(210), 400, 2).code, 0);
      ASSERT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
      CamOn([this](bool on) { board->SetBinaryInput(1, on); }, r.camLo, r.camHi);
    } else {
      auto* puwSwitch = HomeSwitchWord();
      ASSERT_NE(puwSwitch, nullptr);
      CamMaster(puwSwitch, r.camLo, r.camHi);
    }
    Run(0.02);
    ASSERT_EQ(sysfw::stApi.stCam.uwCam, 1);
    const DbAnswer a =
        client->Request("CommandServer", HomeRequest(r.p1, r.p2, 5000, 7000, 100 * 10000, 50 * 10000), 20000);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(seenCal);
    EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
    Run(0.3);
    EXPECT_LE(std::abs(Xi() - r.home), 20);
    // The index the reference was taken at: behind the cam's far edge when
    // leaving it forward, behind its near edge when coming back.
    const double mark = Shaft() - r.fromIndex - s0;
    EXPECT_NEAR(std::remainder(Shaft() - r.fromIndex, kCountsPerTurn), 0.0, 8.0);
    const double edge = r.reversed ? r.camLo : r.camHi;
    EXPECT_GT(mark, edge);
    EXPECT_LT(mark, edge + kCountsPerTurn);
    ASSERT_FALSE(camLog.empty());
    const double lowest = *std::min_element(camLog.begin(), camLog.end());
    if (r.reversed)
      EXPECT_LT(lowest, r.camLo);
    else
      EXPECT_GT(lowest, -50.0);
  }
}

// Homing against a fixed stop: the shaft meets a stop half a turn ahead
// (the plant holds it there while the motor pushes towards it). The
// approach in speed control ends in the fifth cycle above the clamping
// torque (S-0-0126 while it lasts), the threshold gets its value back, and
// the drive leaves the stop to the first index behind it and the home
// position. The stop lets the shaft go once the motor pulls away from it
// (3 Nm).
TEST_F(CmdBoard, HomingAgainstAFixedStop) {
  ASSERT_NO_FATAL_FAILURE(Up());
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  Run(0.05);
  const SGN16 threshold = ctlfw::stParameter.swId126;
  const double stop = Shaft() + 30000;
  bool held = false, released = false;
  SGN16 thresholdAtTheStop = 0;
  sim::Time above = 0, cleared = 0;
  SGN32 push = 0;
  std::function<void()> watch = [&] {
    board->sched.After(Us(250), [&] {
      if (!sampling) return;
      if (!held && !released && Shaft() >= stop) {
        board->plant.HoldSpeed(true, 0.0);
        held = true;
      } else if (held && board->plant.Torque() < -3.0) {
        board->plant.HoldSpeed(false);
        held = false;
        released = true;
      }
      const SGN32 n = sysfw::stApi.stSollIst.slNsetInt;
      if (n != 0) push = n;
      // Against the stop, while the drive pushes: since when the threshold bit has stood.
      if (held && n != 0) {
        thresholdAtTheStop = ctlfw::stParameter.swId126;
        if ((sysfw::stApi.uwRealTimeBits & 0x8) == 0)
          above = 0;
        else if (above == 0)
          above = board->Now();
      }
      if (held && n == 0 && push != 0 && cleared == 0) cleared = board->Now();
      watch();
    });
  };
  watch();
  sysfw::stApi.ulStatusInt |= sysfw::STATUS_INT_REFERENCE;
  // S-0-0147 form: against a fixed stop, then to the home position 3000; 20 rpm, clamping torque 25 %.
  const DbAnswer a = client->Request("CommandServer", HomeRequest(0x0480, 0, 0, 3000, 20 * 10000, 0, 250), 20000);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(push, 20 * 10000);
  EXPECT_EQ(thresholdAtTheStop, 250);
  ASSERT_NE(above, 0);
  ASSERT_NE(cleared, 0);
  EXPECT_GE(cleared - above, Ms(4));
  EXPECT_LT(cleared - above, Ms(6));
  EXPECT_EQ(ctlfw::stParameter.swId126, threshold);
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
  Run(0.3);
  // Away from the stop to the first index below it, which counts as the
  // home position (3000): the drive stands there.
  EXPECT_LE(std::abs(Xi() - 3000), 20);
  EXPECT_NEAR(std::remainder(Shaft(), kCountsPerTurn), 0.0, 8.0);
  EXPECT_LT(Shaft(), stop);
  EXPECT_GT(Shaft(), stop - kCountsPerTurn);
}

// Torque (job 3) and speed (job 5) control: the setpoint reaches ctlfw only
// once both sides are in the job's mode (rows 7 and 9 of the default set),
// and the plant follows it.
TEST_F(CmdBoard, TorqueAndSpeedJobsSetTheSetpointOnlyAfterTheModeChange) {
  struct Row {
    const char* what;
    std::int16_t job;
    UNS16 mode;
    SGN32 value;  // 0.0001 rpm or 0.1 %
  };
  const Row rows[] = {
      {"speed control, 300 rpm", sysfw::CMD_SPEED_CONTROL, 9, 300 * 10000},
      {"torque control, 5 %", sysfw::CMD_TORQUE_CONTROL, 7, 50},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NextRow();
    ASSERT_NO_FATAL_FAILURE(Up());
    ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
    Run(0.05);
    ASSERT_NE(ctlfw::stGlobDat.uwAktBa, r.mode);
    const bool torque = r.job == sysfw::CMD_TORQUE_CONTROL;
    int sysfwFirst = -1, ctlfwFirst = -1;  // the mode each side was in when the setpoint first came
    std::function<void()> watch = [&] {
      board->sched.After(Us(250), [&] {
        if (!sampling) return;
        const SGN32 own = torque ? sysfw::stApi.stSollIst.swTorqueInt : sysfw::stApi.stSollIst.slNsetInt;
        const SGN32 got = torque ? ctlfw::RT_Ctrl.swTorqSet : ctlfw::RT_Ctrl.slNset;
        if (own != 0 && sysfwFirst < 0) sysfwFirst = sysfw::stSyst.stSysCopy.uwAktBa;
        if (got != 0 && ctlfwFirst < 0) ctlfwFirst = ctlfw::stGlobDat.uwAktBa;
        watch();
      });
    };
    watch();
    const DbAnswer a = client->Request("CommandServer", ValueRequest(r.job, r.value));
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, r.mode);
    Run(0.4);
    EXPECT_EQ(sysfwFirst, r.mode);
    EXPECT_EQ(ctlfwFirst, r.mode);
    EXPECT_EQ(sysfw::stCmdServer.stCmdJob.swActJob, r.job);
    if (torque)
      EXPECT_GT(PlantRpm(), 20.0);
    else
      EXPECT_NEAR(PlantRpm(), 300.0, 30.0);
  }
}

// Setting the absolute position needs a multiturn encoder; the board's
// resolver is none: the job is refused with -12 and the reference point is
// not valid.
TEST_F(CmdBoard, SetAbsolutePositionWithoutAMultiturnEncoderIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Up());
  Run(0.05);
  sysfw::stApi.ulStatusInt |= sysfw::STATUS_INT_REFERENCE;
  const DbAnswer a = client->Request("CommandServer", ValueRequest(sysfw::CMD_SETABSPOS, 1000));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, sysfw::CMD_ERR_SETABSPOS);
  EXPECT_EQ(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.swLastJob, sysfw::CMD_SETABSPOS);
}

// Setting the absolute position on the multiturn encoder: the encoder's
// position is set (service code 16), the displacement S-0-0175 cleared and
// the drive started again (P-0-0962), then the displacement that makes the
// position the requested one is written and the drive started again; the
// control processor's acknowledgement ends the job. The drive reports the
// new position with the reference point valid, and a power cycle keeps it
// (the encoder's offset in its memory, the displacement in the database)
// after the drive has run a turn from it.
TEST_F(CmdBoard, SetAbsolutePositionOnAMultiturnEncoder) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cmd_setabs_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_NO_FATAL_FAILURE(UpOnEndat(0.3, dir.string()));
  Run(0.05);
  ASSERT_EQ(sysfw::stCmdServer.stCmdJob.boMultiTurn, 1);
  const std::size_t diagnosesBefore = board->Diagnoses().size();
  bool cleared = false, starting = false, acknowledged = false;
  Every250us([&] {
    if ((sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE) == 0) cleared = true;
    if (sysfw::stDb2Verw.uwZustandSysStart == 7) starting = true;
    if (ctlfw::RT_Stat.ulState & Q_IWQ_CAL_MULTI) acknowledged = true;
  });
  constexpr SGN32 kSet = 1234567;
  const double shaft = Shaft();
  const DbAnswer a = client->Request("CommandServer", ValueRequest(sysfw::CMD_SETABSPOS, kSet), 60000);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(starting);
  EXPECT_TRUE(acknowledged);
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.swLastJob, sysfw::CMD_SETABSPOS);
  Run(0.05);
  EXPECT_NEAR(Xi(), kSet, 2);
  EXPECT_NEAR(sysfw::stApi.stSollIst.slXact, kSet, 2);
  EXPECT_NEAR(Shaft(), shaft, 2);
  EXPECT_EQ(board->Diagnoses().size(), diagnosesBefore);
  // The displacement that makes it so, stored and in ctlfw.
  const SGN32 displacement = client->Read(sysfw::IdS(175)).value;
  EXPECT_NE(displacement, 0);
  EXPECT_EQ(ctlfw::stParameter.slId175, displacement);
  // The drive runs from the new position: a turn ahead. (The system start
  // brought back the database's primary mode, speed control from S-0-0036,
  // which the test sets to 0.)
  ASSERT_EQ(client->Write(sysfw::IdS(36), 0, 4).code, 0);
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  Run(0.05);
  const DbAnswer move = client->Request("CommandServer", Position(sysfw::CMD_POSITION_ABSOLUT, kSet + 65536));
  ASSERT_TRUE(move.answered);
  EXPECT_EQ(move.code, 0);
  Run(0.2);
  EXPECT_NEAR(Xi(), kSet + 65536, 5);
  EXPECT_NEAR(Shaft(), shaft + 65536, 5);
  ASSERT_NO_FATAL_FAILURE(Disable());
  // The new board's shaft starts at 0: the encoder is mounted where the
  // shaft stood.
  const double turned = board->encoder.Params().direction * (Shaft() - shaft) / kCountsPerTurn;
  const SGN32 reached = Xi();
  sampling = false;
  client.reset();
  board->SaveState();
  board.reset();
  sampling = true;
  ASSERT_NO_FATAL_FAILURE(UpOnEndat(0.3 + turned, dir.string(), true));
  Run(0.05);
  EXPECT_NEAR(Xi(), reached, 2);
  EXPECT_NEAR(sysfw::stApi.stSollIst.slXact, reached, 2);
  EXPECT_EQ(ctlfw::stParameter.slId175, displacement);
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
  sampling = false;
  client.reset();
  board.reset();
  std::filesystem::remove_all(dir);
}

// The enable coming on while job 14 runs: one report (31, 51), the job
// ends at once with 0 and the reference point stays invalid.
TEST_F(CmdBoard, TheEnableComingOnEndsSetAbsolutePosition) {
  ASSERT_NO_FATAL_FAILURE(UpOnEndat(0.3));
  Run(0.05);
  ASSERT_EQ(sysfw::stCmdServer.stCmdJob.boMultiTurn, 1);
  ASSERT_EQ(client->Write(sysfw::IdS(36), 0, 4).code, 0);
  Send(ValueRequest(sysfw::CMD_SETABSPOS, 1234567));
  Run(0.02);
  ASSERT_EQ(sysfw::stCmdServer.stCounters.swRunJob, sysfw::CMD_SETABSPOS);
  ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
  ASSERT_TRUE(WaitAnswers(1));
  Run(0.5);
  ASSERT_EQ(Answers().size(), 1u);
  EXPECT_EQ(answers[0].second, 0);
  EXPECT_EQ(Diagnoses(31, 51), 1);
  EXPECT_EQ(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
  EXPECT_EQ(sysfw::stCmdServer.stCounters.swRunJob, 0);
}

// Homing with a multiturn encoder: whatever the request, the control
// processor takes the encoder's absolute position again (control bit 0x40,
// acknowledged by its state bit); no homing parameter is written, the drive
// does not move, and the controller enable is not needed.
TEST_F(CmdBoard, HomingWithAMultiturnEncoderTakesItsAbsolutePosition) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "without the enable");
    NextRow();
    ASSERT_NO_FATAL_FAILURE(UpOnEndat(2.3));
    if (enabled) { ASSERT_NO_FATAL_FAILURE(EnableForTheServer()); }
    Run(0.05);
    ASSERT_EQ(sysfw::stCmdServer.stCmdJob.boMultiTurn, 1);
    // The encoder's absolute position: 4096 turns of 65536, the encoder
    // 2.3 turns from its zero, counted in the motor's sense.
    const double turns = ctlfw::stSysMst.swMotorRicht < 0 ? 4096 - 2.3 : 2.3;
    const SGN32 x0 = Xi();
    EXPECT_NEAR(x0, turns * kCountsPerTurn, 16);
    const double s0 = Shaft();
    const UNS16 homing = ctlfw::stParameter.uwId147, cycle = ctlfw::stParameter.uwId32926;
    bool cleared = false, acknowledged = false;
    Every250us([&] {
      if ((sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE) == 0) cleared = true;
      if (ctlfw::RT_Stat.ulState & Q_IWQ_CAL_MULTI) acknowledged = true;
    });
    // A request of the S-0-0147 form that would search a cam.
    const DbAnswer a =
        client->Request("CommandServer", HomeRequest(0x0080, 0, 0, 1000, 100 * 10000, 50 * 10000), 20000);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(acknowledged);
    EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
    Run(0.05);
    EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_IWQ_CAL_MULTI, 0u);
    EXPECT_NEAR(Xi(), x0, 2);
    EXPECT_NEAR(Shaft(), s0, 2);
    EXPECT_EQ(ctlfw::stParameter.uwId147, homing);
    EXPECT_EQ(ctlfw::stParameter.uwId32926, cycle);
    EXPECT_EQ(Diagnoses(31, 23), 0);
  }
}

// Homing by the control processor alone (extended form, P2 bit 0x100): the
// server leaves the drive to the master's setpoints (here 60 rpm) and waits
// for ctlfw's acknowledgement. Without the cam ctlfw references at once on
// the resolver's next zero; with the home switch (binary input 1) on the
// first zero behind the cam's edge.
TEST_F(CmdBoard, HomingByTheControlProcessorAlone) {
  struct Row {
    const char* what;
    UNS16 p2;
    bool cam;
  };
  const Row rows[] = {
      {"without the cam: the next zero from where the drive is", 0x0900, false},
      {"on the home switch: the first zero behind the cam", 0x0100, true},
  };
  constexpr double kCamLo = 30000, kCamHi = 60000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NextRow();
    ASSERT_NO_FATAL_FAILURE(Up());
    ASSERT_EQ(client->Write(sysfw::IdP(210), 400, 2).code, 0);
    ASSERT_EQ(client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
    ASSERT_NO_FATAL_FAILURE(EnableForTheServer());
    Run(0.05);
    const double s0 = Shaft();
    CamOn([this](bool on) { board->SetBinaryInput(1, on); }, kCamLo, kCamHi);
    SetSpeed(60 * 10000);
    Run(0.2);
    bool acknowledged = false;
    Every250us([&] {
      if (ctlfw::RT_Stat.ulState & Q_IWQ_CAL) acknowledged = true;
    });
    const double start = Shaft() - s0;
    const DbAnswer a = client->Request("CommandServer", HomeRequest(0x8000, r.p2, 0, 0, 0, 0), 20000);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(acknowledged);
    EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE, 0u);
    // Where the job ended (the shaft from the start) and the zero the
    // position counts from.
    const double end = Shaft() - s0;
    const double mark = Shaft() - Xi() - s0;
    EXPECT_NEAR(std::remainder(mark + s0, kCountsPerTurn), 0.0, 8.0);
    const double from = r.cam ? kCamLo : start;
    EXPECT_GT(mark, from);
    EXPECT_LT(mark, from + kCountsPerTurn);
    if (r.cam)
      EXPECT_GT(end, kCamLo);
    else
      EXPECT_LT(end, kCamLo);
    // The master's speed went on through the job.
    EXPECT_NEAR(PlantRpm(), 60.0, 3.0);
    SetSpeed(0);
  }
}

}  // namespace
}  // namespace board_drive
