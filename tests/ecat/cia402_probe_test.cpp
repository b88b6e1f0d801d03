// The CiA 402 touch probes on a configured CoE drive, beyond probe 1 on its
// input: probe 2 in the high byte of 0x60B8 with its own status bits,
// counters and latched values; the refusals by their info; the edge
// counters following the measurement's counter over its wrap; the encoder
// zero pulse emulated at negative positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sysfw::STM402_MASK;
using Info = std::array<std::uint32_t, 3>;

constexpr std::uint32_t P(std::uint32_t n) { return 32768 + n; }

class Cia402Probe : public Cia402Board {
 protected:
  // The measurement's counter of one probe (40013 / 40014) where the module reads it.
  static std::uint16_t& MeasureCounter(int probe) {
    const auto i = probe == 1 ? sysfw::EN_STM402_TP_COUNT_1 : sysfw::EN_STM402_TP_COUNT_2;
    return *static_cast<std::uint16_t*>(sysfw::stStm402Modul.astPara[i].pvAddress);
  }
  std::uint16_t Sdo16(std::uint16_t index) { return static_cast<std::uint16_t>(bench->sdo.UploadU32(index, 0)); }
  // The rising edge of bit 7 by SDO: the errors are reset.
  bool FaultReset() {
    bench->sdo.DownloadU32(0x6040, 0, 0x80, 2);
    bench->RunFor(sim::Ms(5));
    bench->sdo.DownloadU32(0x6040, 0, 0x00, 2);
    return bench->WaitUntil([] { return BusErrors(202).empty(); }, sim::Seconds(2));
  }
};

// Probe 2 on binary input 2 (P-0-0211 = 402): the first positive edge, the
// first negative edge and every positive edge, as probe 1 does them on its
// own bits (0x100 enabled, 0x200 / 0x400 stored), latched values (0x60BC /
// 0x60BD) and counters (0x60D7 / 0x60D8). Functions it cannot run are error
// 202 with the cause and the probe number (1) as infos.
TEST_F(Cia402Probe, ProbeTwoOnItsInputAndTheRefusalsByTheirInfo) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  sim::SysfwClient& c = bench->Client();
  ASSERT_EQ(c.Write(P(211), 402, 2).code, 0);
  ASSERT_EQ(c.Job(7).code, 0);
  sim::Board& b = *bench->board;
  constexpr double kUnitsPerRad = 65536.0 / (2 * M_PI);
  b.plant.HoldSpeed(true, 0.0);
  bench->RunFor(sim::Ms(50));
  const double offset = sysfw::stApi.stSollIst.slXact - b.ShaftAngleUnwrappedNow() * kUnitsPerRad;
  const double rpm = 600;
  b.plant.HoldSpeed(true, rpm / 60.0 * 2 * M_PI);
  for (const double a : {0.6, 2.2, 4.4}) b.AddProbeMark({2, a, 0.2, 0});
  const double v = rpm / 60.0 * 65536.0;
  struct Row {
    const char* what;
    std::uint16_t function;  // 0x60B8 (probe 2 in the high byte)
    bool positive, continuous;
  } const rows[] = {
      {"first positive edge", 0x1100, true, false},
      {"first negative edge", 0x2100, false, false},
      {"every positive edge", 0x1300, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::uint16_t counter = r.positive ? 0x60D7 : 0x60D8;
    const std::uint16_t before = Sdo16(counter);
    b.probeEdges.clear();
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, r.function, 2), 0u);
    const std::uint16_t stored = r.positive ? 0x200 : 0x400;
    ASSERT_TRUE(bench->WaitUntil([&] { return (sysfw::stStm402Modul.stTouchProbe.uwTouchStat & stored) != 0; },
                                 sim::Seconds(3)));
    EXPECT_EQ(Sdo16(0x60B9), 0x100 | stored);
    const sim::Board::ProbeEdge* e = nullptr;
    for (auto it = b.probeEdges.rbegin(); it != b.probeEdges.rend() && e == nullptr; ++it)
      if (it->probe == 2 && it->level == r.positive) e = &*it;
    ASSERT_NE(e, nullptr);
    const auto latched = static_cast<std::int32_t>(s.UploadU32(r.positive ? 0x60BC : 0x60BD, 0));
    EXPECT_NEAR(latched - (e->theta * kUnitsPerRad + offset), 0.0, 2.0 + v * 1e-3);
    bench->RunFor(sim::Ms(800));
    const auto counted = static_cast<std::uint16_t>(Sdo16(counter) - before);
    if (r.continuous) {
      EXPECT_GE(counted, 2u);
      EXPECT_EQ((c.Read(P(180)).value >> 8) & 0xFF, 36);
    } else {
      EXPECT_EQ(counted, 1u);
    }
    // Probe 1 stays off meanwhile.
    EXPECT_EQ(Sdo16(0x60B9) & 0xFF, 0);
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, 0, 2), 0u);
    bench->RunFor(sim::Ms(10));
    EXPECT_EQ(Sdo16(0x60B9), 0);
  }
  EXPECT_TRUE(BusErrors(202).empty());

  struct Refusal {
    const char* what;
    std::uint16_t function;
    Info info;  // cause, probe
  } const refusals[] = {
      {"probe 2: both edges at once", 0x3100, {3, 1, 0}},
      {"probe 2: the zero pulse every time", 0x0700, {1, 1, 0}},
      {"probe 2: trigger source 3", 0x1D00, {2, 1, 0}},
      {"probe 1: both edges at once", 0x0031, {3, 0, 0}},
      {"probe 1: the zero pulse on the resolver, which has none to emulate", 0x0015, {6, 0, 0}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, r.function, 2), 0u);
    bench->RunFor(sim::Ms(50));
    EXPECT_EQ(BusErrors(202), std::vector<Info>{r.info});
    EXPECT_EQ(Sdo16(0x60B9), 0);
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, 0, 2), 0u);
    bench->RunFor(sim::Ms(10));
    ASSERT_TRUE(FaultReset());
  }
}

// An edge counter adds the difference of the measurement's counter, modulo
// 65536: across the wrap of both, and a jump of several events between two
// 250 us steps counts them all.
TEST_F(Cia402Probe, TheEdgeCountersFollowTheMeasurementCounterOverItsWrap) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  ASSERT_EQ(bench->Client().Write(P(211), 402, 2).code, 0);
  ASSERT_EQ(bench->Client().Job(7).code, 0);
  sim::Board& b = *bench->board;
  b.plant.HoldSpeed(true, 0.0);
  ASSERT_EQ(s.DownloadU32(0x60B8, 0, 0x1300, 2), 0u);
  ASSERT_TRUE(
      bench->WaitUntil([] { return (sysfw::stStm402Modul.stTouchProbe.uwTouchStat & 0x100) != 0; }, sim::Seconds(3)));
  // As after 65,535 events: both counters just below their wrap.
  ASSERT_TRUE(bench->Client().Call([] {
    sysfw::ST_TOUCH_PROBE_CHANNEL& ch = sysfw::stStm402Modul.stTouchProbe.stTouchProbeChannel[1];
    MeasureCounter(2) = 65534;
    ch.uwTouchPosEdgeCntOld = 65534;
    ch.uwTouchPosEdgeCnt = 65535;
  }));
  bench->RunFor(sim::Ms(5));
  EXPECT_EQ(Sdo16(0x60D7), 65535);
  b.probeEdges.clear();
  for (const double a : {0.6, 2.2, 4.4}) b.AddProbeMark({2, a, 0.2, 0});
  b.plant.HoldSpeed(true, 2 * M_PI * 2);  // two turns a second
  bench->RunFor(sim::Ms(700));
  b.plant.HoldSpeed(true, 0.0);
  bench->RunFor(sim::Ms(20));
  const auto edges =
      std::count_if(b.probeEdges.begin(), b.probeEdges.end(), [](const auto& e) { return e.probe == 2 && e.level; });
  ASSERT_GE(edges, 3);
  EXPECT_EQ(MeasureCounter(2), static_cast<std::uint16_t>(65534 + edges));
  EXPECT_EQ(Sdo16(0x60D7), static_cast<std::uint16_t>(65535 + edges));
  // Five events between two steps: five counted.
  const std::uint16_t before = Sdo16(0x60D7);
  ASSERT_TRUE(bench->Client().Call([] { MeasureCounter(2) = static_cast<std::uint16_t>(MeasureCounter(2) + 5); }));
  bench->RunFor(sim::Ms(5));
  EXPECT_EQ(Sdo16(0x60D7), static_cast<std::uint16_t>(before + 5));
  EXPECT_EQ(Sdo16(0x60D8), 0);
}

// A single-turn EnDat encoder with sin/cos tracks, whose memory the
// database reads at the start: the zero pulse is emulated on it.
class Cia402ProbeEndat : public Cia402Probe {
 protected:
  static void SetUpTestSuite() { WriteState(sim::EncoderKind::Endat, 0); }
};

// The encoder zero pulse at negative positions: the window is the
// revolution the position lies in when the probe starts, between the two
// revolution boundaries that enclose it; leaving it latches the boundary
// crossed, once, as the positive or the negative edge's value.
TEST_F(Cia402ProbeEndat, TheZeroPulseWindowAtNegativePositions) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  SdoClient& s = bench->sdo;
  // The kind and the absolute type the probe takes, as the database read them.
  EXPECT_EQ(bench->Client().Read(P(185)).value, 0x001A);
  EXPECT_EQ(sysfw::stStm402Modul.stTouchProbe.uwId32953, 0x001A);
  EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, 1);
  const auto n = static_cast<std::int32_t>(bench->Client().Read(116).value);
  ASSERT_GT(n, 0);
  sim::Board& b = *bench->board;
  const auto x = [] { return sysfw::stApi.stSollIst.slXact; };
  // Below -2.5 revolutions, then at rest.
  b.plant.HoldSpeed(true, -2 * M_PI * 4);
  ASSERT_TRUE(bench->WaitUntil([&] { return x() < -5 * n / 2; }, sim::Seconds(5)));
  b.plant.HoldSpeed(true, 0.0);
  bench->RunFor(sim::Ms(20));
  struct Row {
    const char* what;
    std::uint16_t function;
    double omega;  // the way the shaft turns out of the window
    bool positive;
  } const rows[] = {
      {"positive edge, leaving upwards", 0x0015, 2 * M_PI * 0.5, true},
      {"negative edge, leaving downwards", 0x0025, -2 * M_PI * 0.5, false},
      {"positive edge, leaving downwards", 0x0015, -2 * M_PI * 0.5, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::int32_t x0 = x();
    ASSERT_LT(x0, 0);
    // The enclosing boundaries, from below.
    const auto lower = static_cast<std::int32_t>(std::floor(static_cast<double>(x0) / n) * n);
    const std::int32_t upper = lower + n;
    const std::uint16_t counter = r.positive ? 0x60D5 : 0x60D6;
    const std::uint16_t before = Sdo16(counter);
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, r.function, 2), 0u);
    bench->RunFor(sim::Ms(10));
    EXPECT_EQ(Sdo16(0x60B9), 0x001);
    const std::uint16_t stored = r.positive ? 0x002 : 0x004;
    b.plant.HoldSpeed(true, r.omega);
    ASSERT_TRUE(bench->WaitUntil([&] { return (sysfw::stStm402Modul.stTouchProbe.uwTouchStat & stored) != 0; },
                                 sim::Seconds(4)));
    b.plant.HoldSpeed(true, 0.0);
    EXPECT_EQ(static_cast<std::int32_t>(s.UploadU32(r.positive ? 0x60BA : 0x60BB, 0)), r.omega > 0 ? upper : lower);
    EXPECT_EQ(Sdo16(0x60B9), 0x001 | stored);
    // Once: further revolutions add nothing.
    b.plant.HoldSpeed(true, r.omega * 2);
    bench->RunFor(sim::Ms(600));
    b.plant.HoldSpeed(true, 0.0);
    EXPECT_EQ(static_cast<std::uint16_t>(Sdo16(counter) - before), 1);
    ASSERT_EQ(s.DownloadU32(0x60B8, 0, 0, 2), 0u);
    bench->RunFor(sim::Ms(10));
    EXPECT_EQ(Sdo16(0x60B9), 0);
  }
  EXPECT_TRUE(BusErrors(202).empty());
}

// The board's SSI encoder is absolute and single-turn, but it has no
// memory the database reads at the start: its type (P-0-0185 0x0014) is not
// one the probe takes for the zero pulse and the database's absolute type
// stays 0, so the zero pulse is refused as on the resolver (202, 6).
class Cia402ProbeSsi : public Cia402Probe {
 protected:
  static void SetUpTestSuite() { WriteState(sim::EncoderKind::Ssi); }
};

TEST_F(Cia402ProbeSsi, TheZeroPulseNeedsAnEncoderTheDatabaseReads) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & STM402_MASK) == 0x40; }, sim::Seconds(5)));
  EXPECT_EQ(bench->Client().Read(P(185)).value, 0x0014);
  EXPECT_EQ(sysfw::stStm402Modul.stTouchProbe.uwId32953, 0x0014);
  EXPECT_EQ(sysfw::DthGdbTestAwgTyp(4), 0);
  EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, 0);
  // The drive runs on it: increments per revolution 64 x 10240.
  EXPECT_EQ(bench->Client().Read(116).value, 655360);
  ASSERT_EQ(bench->sdo.DownloadU32(0x60B8, 0, 0x0015, 2), 0u);
  bench->RunFor(sim::Ms(50));
  EXPECT_EQ(BusErrors(202), (std::vector<Info>{{6, 0, 0}}));
  EXPECT_EQ(Sdo16(0x60B9), 0);
}

}  // namespace
