// The touch probes on the whole board: marks on the plant's shaft drive the
// probe lines at the instants the shaft passes them, the netX's capture unit
// latches the edges, and the Measure module interpolates ctlfw's actual
// position. The latched values are checked against the shaft's position at
// the mark, through the database as the fieldbus reads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Measure.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "tests/configured_state.h"
#include "tests/db/test_modules.h"

namespace {

using sim::Ms;
using sim::Seconds;
using sim::Us;
namespace fs = std::filesystem;

constexpr std::uint32_t kP = 32768;
constexpr double kTurn = 2 * M_PI;
constexpr double kUnitsPerRad = 65536.0 / kTurn;
constexpr double kRpmPerRadS = 60.0 / kTurn;

sysfw::ST_MEASURE_STATE Probes() {
  sysfw::ST_MEASURE_STATE s{};
  sysfw::MeasureState(&s);
  return s;
}
SGN32 LinkPosition() { return sysfw::stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.slXact; }

class MeasureBoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_state.Write("measure", sim::BoardConfig{}); }
  static void TearDownTestSuite() { s_state.Remove(); }

  void SetUp() override {
    ASSERT_TRUE(s_state.written()) << "the default set was not written";
    dir = s_state.CopyForTest();
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil([] { return Probes().boInit && sysfw::uwStart == 3; }, Seconds(8), Ms(5)));
    client->Call([] {});
    board->plant.HoldSpeed(true, 0.0);
    board->RunFor(Ms(50));
    // The position's offset from the shaft's angle at standstill.
    offset = LinkPosition() - board->ShaftAngleUnwrappedNow() * kUnitsPerRad;
  }
  void TearDown() override {
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
    db_test::ClearTestModules();
    fs::remove_all(dir);
  }

  void Set(std::uint32_t id, std::int32_t value, std::uint16_t bytes = 2) {
    ASSERT_EQ(client->Write(id, value, bytes).code, 0) << id;
    ASSERT_EQ(client->Job(7).code, 0);
  }
  int Job(std::int16_t job) {
    std::vector<std::uint8_t> m(28, 0);
    db_test::Put32(m, 20, 8);
    db_test::Put16(m, 24, static_cast<std::uint16_t>(job));
    const sim::DbAnswer a = client->Request("Measure", m, 5000);
    return a.answered ? a.code : -9999;
  }
  std::int32_t Read(std::uint32_t id) { return client->Read(id).value; }
  // A published 16-bit value through the address the database hands out,
  // as a fieldbus's copy list binds it.
  const UNS16* Address(std::uint32_t id) {
    std::vector<std::uint8_t> m(sizeof(sysfw::ST_MESSAGE_DEFAULT) + 80, 0);
    auto* h = reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(m.data());
    h->stKopf.ulVersion = 256;
    h->stJob.ulLen = 16;
    h->stJob.swJob = sysfw::DTH_GET_ADDRESS;
    const sysfw::ST_GET_ADDRESS rq{0, 0, {id}};
    std::memcpy(m.data() + sizeof(sysfw::ST_MESSAGE_DEFAULT), &rq, sizeof rq);
    const sim::DbAnswer a = client->Request("DataBase", m);
    if (a.code != 0) return nullptr;
    sysfw::ST_GET_ADDRESS_RET ret{};
    std::memcpy(&ret, a.message.data() + sizeof(sysfw::ST_MESSAGE_DEFAULT), sizeof ret);
    return ret.uwLen == 1 ? static_cast<const UNS16*>(ret.pvAddress) : nullptr;
  }
  // The error reset as a tool runs it: P-0-0145 = 1 until it reads 3, then 0.
  bool ErrorReset() {
    if (client->Write(kP + 145, 1, 2).code != 0) return false;
    bool done = false;
    for (int n = 0; n < 200 && !done; ++n) {
      done = (client->Read(kP + 145).value & 0xFFFF) == 3;
      if (!done) board->RunFor(Ms(10));
    }
    client->Write(kP + 145, 0, 2);
    return done;
  }
  void Spin(double rpm) {
    board->plant.HoldSpeed(true, rpm / kRpmPerRadS);
    board->RunFor(Ms(20));
  }
  // The shaft's position (increments) where it passed an edge's mark.
  double AtEdge(const sim::Board::ProbeEdge& e) const { return e.theta * kUnitsPerRad + offset; }
  // The last edge of a probe at a level before now.
  const sim::Board::ProbeEdge* LastEdge(int probe, bool level) const {
    for (auto it = board->probeEdges.rbegin(); it != board->probeEdges.rend(); ++it)
      if (it->probe == probe && it->level == level) return &*it;
    return nullptr;
  }

  // Runs continuous measurement on a probe's rising edges and returns, for
  // each latch, the latched value less the shaft's position at the mark.
  std::vector<double> ContinuousErrors(int probe, int latches) {
    std::vector<double> errors;
    UNS16 count = Probes().auwMessCounter[probe - 1];
    for (int step = 0; step < 8000 && int(errors.size()) < latches; ++step) {
      board->RunFor(Us(250));
      const sysfw::ST_MEASURE_STATE s = Probes();
      if (s.auwMessCounter[probe - 1] == count) continue;
      count = s.auwMessCounter[probe - 1];
      const sim::Board::ProbeEdge* e = LastEdge(probe, true);
      if (e == nullptr) continue;
      errors.push_back(double(s.aslMess[2 * (probe - 1)]) - AtEdge(*e));
      captures.push_back(s.aulLatch[probe - 1]);
    }
    return errors;
  }

  static inline board_test::ConfiguredState s_state;
  fs::path dir;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  double offset = 0;
  std::vector<UNS32> captures;  // the captured counter values
};

// Marks at uneven angles, so that the edges fall at every phase of the
// 250 µs cycle and in both halves of the measuring counter.
void AddMarks(sim::Board& b, int probe, sim::Time delay = 0) {
  for (const double a : {0.3, 1.37, 2.71, 4.05, 5.5}) b.AddProbeMark({probe, a, 0.15, delay});
}

TEST_F(MeasureBoard, ContinuousLatchesAreTheShaftPositionAtTheMarkLessOneFixedSampleAge) {
  Set(kP + 212, 401);
  Set(kP + 211, 402);
  Set(kP + 180, 36 | (36 << 8), 4);
  AddMarks(*board, 1);
  AddMarks(*board, 2);
  struct Row {
    int probe;
    double rpm;
  } rows[] = {{1, 300}, {1, -300}, {2, 3000}, {2, -3000}, {1, 6000}, {1, -6000}};
  // The age of the position samples (s): the latched value is the position
  // at the mark less speed x age, one age for every row (least squares).
  struct Seen {
    Row r;
    std::vector<double> errors;
  };
  std::vector<Seen> seen;
  double sxv = 0, svv = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rpm);
    Spin(r.rpm);
    std::vector<double> e = ContinuousErrors(r.probe, 12);
    ASSERT_EQ(e.size(), 12u);
    const double v = r.rpm / kRpmPerRadS * kUnitsPerRad;  // increments per second
    for (double x : e) {
      sxv += x * v;
      svv += v * v;
    }
    seen.push_back({r, e});
  }
  const double age = -sxv / svv;
  // The edges fell in both halves of the measuring counter, also close to its middle.
  int low = 0, high = 0, middle = 0;
  for (UNS32 l : captures) {
    EXPECT_LT(l, 50000u);
    (l > 25000 ? high : low)++;
    if (l > 24000 && l < 26000) ++middle;
  }
  EXPECT_GT(low, 10);
  EXPECT_GT(high, 10);
  EXPECT_GT(middle, 0);
  // On this board the samples that enclose the edge are younger than the
  // edge's cycle: the link brings ctlfw's position within the cycle.
  EXPECT_LT(std::abs(age), 250e-6);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.r.rpm);
    const double v = s.r.rpm / kRpmPerRadS * kUnitsPerRad;
    // Three increments: the encoder count either side of the calibration
    // and of the latch, and the few microseconds the age varies with speed.
    for (double x : s.errors) EXPECT_NEAR(x, -v * age, 3.0 + std::abs(v) * 10e-9) << "age " << age;
  }
  // The fieldbus reads the same: S-0-0130 .. S-0-0133, the status and the
  // 16-bit copies (P-0-1306 .. P-0-1309).
  board->plant.HoldSpeed(true, 0.0);
  board->RunFor(Ms(5));
  const sysfw::ST_MEASURE_STATE p = Probes();
  EXPECT_GE(p.auwMessCounter[0], 36);
  EXPECT_GE(p.auwMessCounter[1], 24);
  EXPECT_EQ(Read(130), p.aslMess[0]);
  EXPECT_EQ(Read(132), p.aslMess[2]);
  EXPECT_EQ(Read(kP + 1306) & 0xFFFF, UNS16(p.aslMess[0]));
  EXPECT_EQ(Read(kP + 1308) & 0xFFFF, UNS16(p.aslMess[2]));
  // The standing shaft's position may toggle by one count between the two reads.
  EXPECT_LE(std::abs(SGN16(UNS16(Read(kP + 1307)) - UNS16(LinkPosition()))), 1);
  EXPECT_EQ(Read(179) & 0xF, 0x5);
  // A start is refused in continuous mode.
  Set(169, 1);
  EXPECT_EQ(Job(sysfw::MEASURE_START), sysfw::MEASURE_FAULT_TYP);
}

TEST_F(MeasureBoard, TheDeadTimeTakesOutTheProbeSignalsDelay) {
  Set(kP + 212, 401);
  Set(kP + 180, 36, 4);
  Spin(3000);
  AddMarks(*board, 1);
  const std::vector<double> plain = ContinuousErrors(1, 8);
  board->ClearProbeMarks();
  AddMarks(*board, 1, Us(200));
  board->RunFor(Ms(5));
  const std::vector<double> late = ContinuousErrors(1, 8);
  Set(kP + 1279, 200);
  board->RunFor(Ms(5));
  const std::vector<double> corrected = ContinuousErrors(1, 8);
  ASSERT_EQ(plain.size(), 8u);
  ASSERT_EQ(late.size(), 8u);
  ASSERT_EQ(corrected.size(), 8u);
  const double v = 3000 / kRpmPerRadS * kUnitsPerRad;
  double p = 0, l = 0, c = 0;
  for (int i = 0; i < 8; ++i) {
    p += plain[i] / 8;
    l += late[i] / 8;
    c += corrected[i] / 8;
  }
  EXPECT_NEAR(l - p, v * 200e-6, 3.0);
  EXPECT_NEAR(c, p, 3.0);
}

TEST_F(MeasureBoard, ASingleMeasurementLatchesOnceAtTheEnableAndTheNegativeEdgeOnRequest) {
  Set(kP + 212, 401);
  Set(169, 3);  // probe 1: both edge bits, the negative edge wins
  Spin(-1200);
  AddMarks(*board, 1);
  board->RunFor(Ms(200));
  EXPECT_EQ(Probes().auwMessCounter[0], 0);  // not started
  ASSERT_EQ(Job(sysfw::MEASURE_START), 0);
  board->RunFor(Ms(100));
  EXPECT_EQ(Probes().auwMessCounter[0], 0);  // not enabled
  board->probeEdges.clear();
  Set(405, 1);
  ASSERT_TRUE(board->RunUntil([] { return Probes().auwMessCounter[0] == 1; }, Ms(300), Us(250)));
  const sim::Board::ProbeEdge* e = LastEdge(1, false);
  ASSERT_NE(e, nullptr);
  const double v = -1200 / kRpmPerRadS * kUnitsPerRad;
  EXPECT_NEAR(Read(131) - AtEdge(*e), 0, 2.0 + std::abs(v) * 1e-3);
  EXPECT_EQ(Read(179) & 0xF, 0x2);
  // Once: further edges leave it.
  board->RunFor(Ms(300));
  EXPECT_EQ(Probes().auwMessCounter[0], 1);
  // The enable's falling edge clears the status, its next rising edge arms again.
  Set(405, 0);
  board->RunFor(Ms(2));
  EXPECT_EQ(Read(179) & 0x3, 0);
  Set(405, 1);
  ASSERT_TRUE(board->RunUntil([] { return Probes().auwMessCounter[0] == 2; }, Ms(300), Us(250)));
  EXPECT_EQ(Read(179) & 0x3, 0x2);
}

TEST_F(MeasureBoard, StartsThatCannotMeasureAreRefused) {
  // Probe 1 not assigned to its input.
  Set(169, 1);
  EXPECT_EQ(Job(sysfw::MEASURE_START), sysfw::MEASURE_CONFIG);
  // A pulse width on probe 2 has no function that measures it.
  Set(kP + 211, 402);
  Set(169, 0x2000 | 0x4);
  EXPECT_EQ(Job(sysfw::MEASURE_START), sysfw::MEASURE_CONFIG);
  // A pulse width on probe 1 with an edge pair that is not allowed.
  Set(169, 0x1000 | 0x2);
  EXPECT_EQ(Job(sysfw::MEASURE_START), sysfw::MEASURE_CONFIG);
  bool found2 = false, found1 = false;
  for (const auto& d : board->Diagnoses()) {
    found1 = found1 || (d.source == 13 && d.code == 86);
    found2 = found2 || (d.source == 13 && d.code == 144);
  }
  EXPECT_TRUE(found1);
  EXPECT_TRUE(found2);
  // The configuration errors took the system-ready bit: nothing is measured
  // until the error reset.
  Set(kP + 212, 401);
  Set(kP + 180, 36, 4);
  Spin(600);
  AddMarks(*board, 1);
  board->RunFor(Ms(300));
  EXPECT_EQ(Probes().auwMessCounter[0], 0);
  ASSERT_TRUE(ErrorReset());
  ASSERT_TRUE(board->RunUntil([] { return Probes().auwMessCounter[0] >= 2; }, Ms(500), Us(250)));
  // The stop bit: acknowledged in the status.
  EXPECT_EQ(Job(sysfw::MEASURE_STOP), 0);
  board->RunFor(Ms(1));
  EXPECT_NE(Read(179) & 0x8000, 0);
  // A configuration byte other than 0 and 36 is refused (reported once) until it changes.
  const std::size_t before = board->Diagnoses().size();
  Set(kP + 180, 7, 4);
  board->RunFor(Ms(100));
  EXPECT_EQ(board->Diagnoses().size(), before + 1);
}

TEST_F(MeasureBoard, APulseWidthIsLatchedOnlyInsideThePositionWindow) {
  Set(kP + 212, 401);
  // The window runs from 0 (P-0-1386) over P-0-1387: the shaft turns away from 0.
  const double x = LinkPosition();
  const double dir = x >= 0 ? 1.0 : -1.0;
  Spin(dir * 600);
  // One mark of 0.6 rad: its rising and falling ends.
  board->AddProbeMark({1, 1.0, 0.6, 0});
  Set(kP + 1386, 0);
  Set(kP + 1387, 1, 4);
  Set(169, 0x1000 | 0x3);  // positive then negative edge
  ASSERT_EQ(Job(sysfw::MEASURE_START), 0);
  // The window far behind the shaft: nothing latched.
  Set(405, 1);
  board->RunFor(Ms(300));
  EXPECT_EQ(Read(179) & 0x3, 0);
  EXPECT_EQ(Probes().aslMess[0], 0);
  // A window over the coming turns: both ends of the mark latched.
  Set(405, 0);
  Set(kP + 1387, static_cast<std::int32_t>(LinkPosition() + dir * 20 * 65536), 4);
  Set(405, 1);
  ASSERT_TRUE(board->RunUntil([] { return (Probes().uwMessStatus & 0x3) == 0x3; }, Ms(400), Ms(1)));
  EXPECT_EQ(Read(179) & 0x3, 0x3);
  const double v = 600 / kRpmPerRadS * kUnitsPerRad;
  const double width = std::abs(double(Read(131)) - double(Read(130)));
  EXPECT_NEAR(width, 0.6 * kUnitsPerRad, 3.0 + v * 1e-6);
}

TEST_F(MeasureBoard, BothProbesMeasureOnceAtTheirEnablesAndTheirCountersReadThroughTheDatabase) {
  Set(kP + 212, 401);
  Set(kP + 211, 402);
  Set(169, 0x1 | 0x4);  // positive edges of both probes
  Spin(900);
  board->AddProbeMark({1, 0.8, 0.2, 0});
  board->AddProbeMark({2, 3.9, 0.2, 0});
  ASSERT_EQ(Job(sysfw::MEASURE_START), 0);
  board->probeEdges.clear();
  // Both enabled in one go: each latches its own mark once.
  Set(405, 1);
  Set(406, 1);
  ASSERT_TRUE(board->RunUntil(
      [] {
        const sysfw::ST_MEASURE_STATE s = Probes();
        return s.auwMessCounter[0] == 1 && s.auwMessCounter[1] == 1;
      },
      Ms(300), Us(250)));
  board->RunFor(Ms(200));  // further turns latch nothing
  // The counters, bound through the database (they are published values, not parameters).
  const UNS16* count1 = Address(40013);
  const UNS16* count2 = Address(40014);
  ASSERT_NE(count1, nullptr);
  ASSERT_NE(count2, nullptr);
  EXPECT_EQ(*count1, 1);
  EXPECT_EQ(*count2, 1);
  EXPECT_EQ(Read(179) & 0xF, 0x5);
  const double v = 900 / kRpmPerRadS * kUnitsPerRad;
  const sim::Board::ProbeEdge* e1 = nullptr;
  const sim::Board::ProbeEdge* e2 = nullptr;
  for (const sim::Board::ProbeEdge& e : board->probeEdges) {
    if (e.level && e.probe == 1 && e1 == nullptr) e1 = &e;
    if (e.level && e.probe == 2 && e2 == nullptr) e2 = &e;
  }
  ASSERT_NE(e1, nullptr);
  ASSERT_NE(e2, nullptr);
  EXPECT_NEAR(Read(130) - AtEdge(*e1), 0, 2.0 + v * 250e-6);
  EXPECT_NEAR(Read(132) - AtEdge(*e2), 0, 2.0 + v * 250e-6);
  // Probe 2 enabled again on its own: only its counter moves.
  Set(406, 0);
  Set(406, 1);
  ASSERT_TRUE(board->RunUntil([] { return Probes().auwMessCounter[1] == 2; }, Ms(300), Us(250)));
  EXPECT_EQ(*count1, 1);
  EXPECT_EQ(*count2, 2);
}

}  // namespace
