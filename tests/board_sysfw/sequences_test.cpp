// Whole-board runs of the drive sequences on the real path, both programs
// on the board with the default set stored: the system start to ready, the
// controller enable and disable through InverterOnGraph with the
// Application module (a test module in its place) as the fieldbus source,
// the enable sources P-0-0028 selects, the DC-bus supervision with the
// supply cut and with P-0-0069, and the error reset with what a user sees
// of it: diagnoses, LEDs, history.
#include <algorithm>

#include "tests/board_sysfw/sequences_board.h"
#include "tests/soak.h"

namespace {

using board_sysfw::CtlfwEnabled;
using board_sysfw::DcReady;
using board_sysfw::EnableOn;
using board_sysfw::kP;
using board_sysfw::Ready;
using board_sysfw::SequencesBoard;
using sim::Ms;
using sim::Seconds;

using SequencesSources = SequencesBoard;

TEST_F(SequencesBoard, TheStartEndsReadyWithTheGreenLedAndTheStartUpRecord) {
  board->RunFor(Ms(100));
  const nlohmann::json s = Sysfw();
  EXPECT_EQ(s["system_init"]["result"], 0);
  EXPECT_EQ(s["system_init"]["runs"], 1);
  EXPECT_TRUE(s["system_ready"]);
  EXPECT_TRUE(s["dc_bus_ready"]);
  // 33030 follows the system-ready bit.
  EXPECT_GE(s["dc_bus_ready_ms"].get<int>(), s["system_ready_ms"].get<int>());
  EXPECT_EQ(s["dc_bus_minimum"], 385);  // device EEPROM word 25 = 8160
  EXPECT_NEAR(s["dc_bus_voltage"].get<double>(), 600, 6);
  // P-0-0068 through the database: ctlfw's measurement of the link, in volts.
  const sim::DbAnswer u = client->Read(kP + 68);
  EXPECT_EQ(u.code, 0);
  EXPECT_NEAR(u.value & 0xFFFF, board->plant.Udc(), 6);
  EXPECT_TRUE(s["leds"]["green"]);
  EXPECT_FALSE(s["leds"]["red"]);
  EXPECT_TRUE(s["diagnoses"].empty()) << s["diagnoses"];
  ASSERT_FALSE(s["history"].empty());
  EXPECT_NE(s["history"][0].get<std::string>().find("System booting"), std::string::npos) << s["history"];
  EXPECT_FALSE(EnableOn());
  EXPECT_FALSE(CtlfwEnabled());
}

TEST_F(SequencesBoard, TheFieldbusSourceEnablesAndDisablesTheDrive) {
  Set(kP + 28, 5);
  EXPECT_EQ(sysfw::RGraphState().uwMaskOn, 0x02);
  // A task that is neither the Application module nor a bus option's module
  // does not become the fieldbus source: answered 0, nothing happens.
  EXPECT_EQ(Rf(1, false), 0);
  board->RunFor(Ms(50));
  EXPECT_FALSE(EnableOn());
  EXPECT_EQ(sysfw::RGraphState().pvFieldbusBox, nullptr);

  EXPECT_EQ(Rf(1), 0);
  EXPECT_TRUE(EnableOn());
  EXPECT_TRUE(CtlfwEnabled());
  board->RunFor(Ms(10));
  EXPECT_TRUE(sysfw::RGraphState().boFanOn);
  board->RunFor(Ms(500));
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_TRUE(board->Diagnoses().empty());

  EXPECT_EQ(Rf(2), 0);
  EXPECT_FALSE(EnableOn());
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_EQ(sysfw::RGraphState().uwControl & 0x100u, 0u);
  // The fan runs on after the enable.
  board->RunFor(Ms(500));
  EXPECT_TRUE(sysfw::RGraphState().boFanOn);
  // An off request with the enable not requested: answered 0 at once.
  EXPECT_EQ(Rf(2), 0);
  // Again: the learned source stays until P-0-0028 is written.
  EXPECT_EQ(Rf(1), 0);
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_EQ(Rf(2), 0);
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOnFailures, 0u);
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOffFailures, 0u);
  EXPECT_TRUE(board->Diagnoses().empty());
}

TEST_F(SequencesBoard, ASupplyLostWhileEnabledSwitchesOffAndTheResetClearsIt) {
  Set(kP + 28, 5);
  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(CtlfwEnabled());
  board->plant.SetSupply(false);
  // The link discharges below 385 V: DC bus not ready, the Diagnostic
  // module files (4, 25) and switches the drive off.
  ASSERT_TRUE(board->RunUntil([] { return !CtlfwEnabled() && !EnableOn(); }, Seconds(1), Ms(1)));
  EXPECT_FALSE(DcReady());
  EXPECT_TRUE(Has(4, 25));
  board->RunFor(Ms(50));
  nlohmann::json s = Sysfw();
  EXPECT_TRUE(s["leds"]["red"]);
  bool text = false;
  for (const auto& d : board->Diagnoses())
    if (d.source == 4 && d.code == 25) text = !d.text.empty();
  EXPECT_TRUE(text);
  // The error took the system-ready bit: enabling is refused, unreported.
  EXPECT_FALSE(Ready());
  EXPECT_EQ(Rf(1), -13);
  EXPECT_FALSE(CtlfwEnabled());

  // Supply back: the link charges, but the DC bus is ready only with the
  // system; the reset clears the store and runs the system start again.
  board->plant.SetSupply(true);
  ASSERT_TRUE(board->RunUntil([] { return (sysfw::stApi.ulStatusInt & 0x1000u) != 0; }, Ms(200), Ms(1)));
  EXPECT_FALSE(DcReady());
  const UNS32 ulRuns = sysfw::SGraphTrace().ulRuns;
  ASSERT_TRUE(ErrorReset());
  ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
  EXPECT_EQ(sysfw::SGraphTrace().ulRuns, ulRuns + 1);
  board->RunFor(Ms(50));
  EXPECT_TRUE(board->Diagnoses().empty());
  s = Sysfw();
  EXPECT_FALSE(s["leds"]["red"]);
  EXPECT_TRUE(s["leds"]["green"]);
  ASSERT_GE(s["history"].size(), 2u);
  EXPECT_NE(s["history"][0].get<std::string>().find("Error reset"), std::string::npos) << s["history"];
  // The DC-bus error was recorded before the reset.
  bool recorded = false;
  for (const auto& l : s["history"]) recorded |= l.get<std::string>().find("E:") != std::string::npos;
  EXPECT_TRUE(recorded) << s["history"];
  EXPECT_EQ(Rf(1), 0);
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_EQ(Rf(2), 0);
}

TEST_F(SequencesBoard, TheMinimumOfP0069DecidesTheDcBusReady) {
  Set(kP + 28, 5);
  struct Case {
    std::int32_t p69;
    std::uint16_t minimum;
    bool ready;
  };
  // 0: the device EEPROM's minimum; 50000 and above: none; the test is
  // strictly below the minimum.
  for (const Case& c : {Case{4500, 450, true}, Case{0, 385, true}, Case{50000, 0, true}, Case{6500, 650, false}}) {
    SCOPED_TRACE(c.p69);
    Set(kP + 69, c.p69);
    board->RunFor(Ms(20));
    EXPECT_EQ(sysfw::DcBusState().uwUzMin, c.minimum);
    EXPECT_EQ(DcReady(), c.ready);
    EXPECT_TRUE((sysfw::stApi.ulStatusInt & 0x1000u) != 0 || !c.ready);
    EXPECT_EQ(Rf(1), c.ready ? 0 : -14);
    EXPECT_EQ(CtlfwEnabled(), c.ready);
    EXPECT_EQ(Rf(2), 0);
  }
  // The refused enable with the system ready reports (4, 25).
  EXPECT_TRUE(Has(4, 25));
  EXPECT_FALSE(CtlfwEnabled());
}

// P-0-0028 decides whose on requests count (all selected must ask) and whose
// off requests switch off (any selected one); the others are answered 0 and
// change nothing.
TEST_F(SequencesSources, TheEnableSourceSettingDecidesWhoseRequestsCount) {
  struct Case {
    std::int32_t p28;
    std::uint16_t maskOn;
    bool binxAloneEnables, busAloneEnables, bothEnable;
  };
  for (const Case& c :
       {Case{0, 0x01, true, false, true}, Case{5, 0x02, false, true, true}, Case{25, 0x03, false, false, true},
        Case{9, 0x08, false, false, false}, Case{29, 0x09, false, false, false}}) {
    SCOPED_TRACE(c.p28);
    Set(kP + 28, c.p28);
    ASSERT_EQ(sysfw::RGraphState().uwMaskOn, c.maskOn);
    // Each source alone; an off of the same source ends what it began.
    EXPECT_EQ(RfFrom(1, "BinaryInput"), 0);
    EXPECT_EQ(CtlfwEnabled(), c.binxAloneEnables);
    EXPECT_EQ(RfFrom(2, "BinaryInput"), 0);
    EXPECT_FALSE(CtlfwEnabled());
    // Each write of P-0-0028 forgets who asked before.
    Set(kP + 28, c.p28);
    EXPECT_EQ(RfFrom(1, "Application"), 0);
    EXPECT_EQ(CtlfwEnabled(), c.busAloneEnables);
    EXPECT_EQ(RfFrom(2, "Application"), 0);
    EXPECT_FALSE(CtlfwEnabled());
    // Both: with two sources selected the second on request switches on,
    // and an off request of either one switches off.
    Set(kP + 28, c.p28);
    EXPECT_EQ(RfFrom(1, "BinaryInput"), 0);
    EXPECT_EQ(RfFrom(1, "Application"), 0);
    EXPECT_EQ(CtlfwEnabled(), c.bothEnable);
    for (const char* offFrom : {"Application", "BinaryInput"}) {
      EXPECT_EQ(RfFrom(2, offFrom), 0);
      if ((c.maskOn & 0x03) == 0x03) { EXPECT_FALSE(CtlfwEnabled()) << offFrom; }
    }
    EXPECT_FALSE(CtlfwEnabled());
  }
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOnFailures, 0u);
  EXPECT_TRUE(board->Diagnoses().empty());
}

// A value P-0-0028 does not know is refused: the system update reports it
// and the drive cannot be enabled, but the selection in force stays, and
// with the value put right and the error reset the fieldbus enables again.
TEST_F(SequencesSources, AnUnknownEnableSourceIsRefusedAndTheSelectionStays) {
  Set(kP + 28, 5);
  ASSERT_EQ(RfFrom(1, "Application"), 0);
  ASSERT_EQ(RfFrom(2, "Application"), 0);
  for (const std::int32_t bad : {7, 31}) {
    SCOPED_TRACE(bad);
    client->Write(kP + 28, bad, 2);
    EXPECT_NE(client->Job(7).code, 0);
    EXPECT_EQ(sysfw::RGraphState().uwMaskOn, 0x02);
    EXPECT_EQ(sysfw::RGraphState().stCounters.swLastUpdate, -10);
    board->RunFor(Ms(50));
    EXPECT_TRUE(Has(3, 15));  // the parameter alignment failed
    Set(kP + 28, 5);
    ASSERT_TRUE(ErrorReset());
    ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
    EXPECT_EQ(RfFrom(1, "Application"), 0);
    EXPECT_TRUE(CtlfwEnabled());
    EXPECT_EQ(RfFrom(2, "Application"), 0);
    EXPECT_FALSE(CtlfwEnabled());
  }
}

// Faults while enabled, each followed by the error reset, as a driver
// meets them on the track: every fault is filed and switches the drive off
// with the red LED, every reset brings it back ready; after a minute of it
// the message pools hold what they held before.
TEST_F(SequencesBoard, FaultBurstsAndResetsLeaveThePoolsAsTheyWere) {
  Set(kP + 28, 5);
  auto inUse = [this] {
    std::vector<int> v;
    const nlohmann::json s = Sysfw();
    for (const auto& p : s["pools"]) v.push_back(p["in_use"].get<int>());
    return v;
  };
  board->RunFor(Ms(100));
  const std::vector<int> before = inUse();
  const sim::Time end = board->Now() + soak::Span(Seconds(60), Seconds(6));
  int bursts = 0;
  using Line = sim::Injector::FaultLine;
  while (board->Now() < end) {
    SCOPED_TRACE(bursts);
    ASSERT_EQ(Rf(1), 0);
    ASSERT_TRUE(CtlfwEnabled());
    // Two comparator lines a millisecond apart, the second while the
    // first one's reports are still on their way.
    const sim::Time at = board->Now() + Ms(1);
    board->inject->AssertFaultLine(Line::PE15, at, Ms(5));
    board->inject->AssertFaultLine(bursts % 2 ? Line::PB6 : Line::PB7, at + Ms(1), Ms(5));
    ASSERT_TRUE(board->RunUntil([] { return !CtlfwEnabled() && !EnableOn() && !Ready(); }, Seconds(1), Ms(1)));
    board->RunFor(Ms(50));
    EXPECT_FALSE(board->Diagnoses().empty());
    EXPECT_TRUE(Sysfw()["leds"]["red"]);
    ASSERT_TRUE(ErrorReset());
    ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
    board->RunFor(Ms(50));
    EXPECT_TRUE(board->Diagnoses().empty());
    EXPECT_FALSE(Sysfw()["leds"]["red"]);
    ++bursts;
  }
  EXPECT_GE(bursts, 2);
  const nlohmann::json s = Sysfw();
  // The newest history line is the last error reset's.
  EXPECT_NE(s["history"][0].get<std::string>().find("Error reset"), std::string::npos) << s["history"];
  EXPECT_FALSE(s["heap_reentry"]);
  EXPECT_EQ(inUse(), before);
}

// The history lives in the device EEPROM: a power cycle keeps its lines
// and adds the start-up record. With P-0-1403 = 0x21 a fault's report of
// class 1 stays out of it while the error reset is recorded.
TEST_F(SequencesBoard, TheHistoryIsKeptOverAPowerCycleAndP1403FiltersIt) {
  Set(kP + 28, 5);
  auto faultAndReset = [this] {
    ASSERT_EQ(Rf(1), 0);
    board->inject->AssertFaultLine(sim::Injector::FaultLine::PE15, board->Now() + Ms(1), Ms(5));
    ASSERT_TRUE(board->RunUntil([] { return !CtlfwEnabled() && !Ready(); }, Seconds(1), Ms(1)));
    board->RunFor(Ms(50));  // the fault's reports filed
    const UNS32 ulRuns = sysfw::SGraphTrace().ulRuns;
    ASSERT_TRUE(ErrorReset());
    ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
    EXPECT_EQ(sysfw::SGraphTrace().ulRuns, ulRuns + 1);
    board->RunFor(Ms(100));
  };
  faultAndReset();
  const nlohmann::json before = Sysfw()["history"];
  ASSERT_GE(before.size(), 3u) << before;
  EXPECT_NE(before[0].get<std::string>().find("Error reset"), std::string::npos) << before;

  PowerCycle();
  board->RunFor(Ms(100));
  nlohmann::json h = Sysfw()["history"];
  // The report lists the newest five lines.
  ASSERT_EQ(h.size(), std::min<std::size_t>(before.size() + 1, 5)) << h;
  EXPECT_NE(h[0].get<std::string>().find("System booting"), std::string::npos) << h;
  for (std::size_t i = 0; i + 1 < h.size(); ++i) EXPECT_EQ(h[i + 1], before[i]) << i;

  Set(kP + 1403, 0x21);
  const nlohmann::json kept = Sysfw()["history"];
  faultAndReset();
  h = Sysfw()["history"];
  std::size_t fresh = 0;
  while (fresh < h.size() && h[fresh] != kept[0]) ++fresh;
  ASSERT_LT(fresh, h.size()) << h;
  EXPECT_NE(h[0].get<std::string>().find("Error reset"), std::string::npos) << h;
  // Only the reset is new: the fault's report, of a class bit 0 keeps out
  // (0xB5), is not.
  EXPECT_EQ(fresh, 1u) << h;
}

}  // namespace
