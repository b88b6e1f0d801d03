// The operating-hours counter on the board: hours from the device EEPROM,
// the milliseconds of the current hour from the newest event record, an hour
// counted when its time is reached or passed and stored in the device EEPROM
// over a power cycle; GeraeteSeep's counting words saturate.
#include <span>

#include "Global/System/Modules/BetriebsStdZaehler.h"
#include "Modules/GeraeteSeep.h"
#include "tests/drivers/drv_board.h"
#include "tests/soak.h"

namespace {

using namespace sysfw;
using drv_test::DrvBoard;
using drv_test::DrvConfig;

constexpr std::uint16_t kHoursWord = 59;

// Writes the event stack into the parameter EEPROM image: write index and one record.
void PutEvent(DrvBoard& b, std::int16_t writeIndex, unsigned record, std::uint32_t hours, std::uint32_t ms) {
  auto& c = b.board->paramEeprom->Cells();
  c[0x7000] = std::uint8_t(writeIndex);
  c[0x7001] = std::uint8_t(std::uint16_t(writeIndex) >> 8);
  const std::size_t r = 0x7002 + record * 40;
  for (int i = 0; i < 4; ++i) {
    c[r + 4 + i] = std::uint8_t(hours >> (8 * i));
    c[r + 8 + i] = std::uint8_t(ms >> (8 * i));
  }
}

std::uint32_t DeviceHours(DrvBoard& b) {
  std::uint32_t h = 0;
  for (int i = 0; i < 5; ++i) h += b.board->link->eeprom.words[kHoursWord + i];
  return h;
}

// Job 2 through the module's box, as the Diagnostic module asks.
std::pair<std::uint32_t, std::uint32_t> ReadTime(DrvBoard& b) {
  auto a = b.client->Request("BetrStdZaehler", drv_test::Msg(36, 8, BSTD_READ_TIME));
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  return {drv_test::Get(a.message, 28, 4), drv_test::Get(a.message, 32, 4)};
}

bool Counting() { return stBetriebsStdZaehler.boCounting != 0; }

TEST(OperatingHours, MillisecondsRestoredFromTheNewestEvent) {
  struct Row {
    std::int16_t writeIndex;
    unsigned record;
    std::uint32_t ms;
    std::uint32_t wantMs;      // right after the start (before counting)
    std::uint32_t wantTarget;  // ulTimeOutSetValue
  } rows[] = {
      {3, 2, 1900000, 1960000, BSTD_HOUR_MS},         // record w - 1
      {0, 19, 1000000, 1060000, BSTD_FIRST_HOUR_MS},  // write index 0: record 19
      {20, 19, 1900000, 0, BSTD_FIRST_HOUR_MS},       // above 19: nothing restored
  };
  // One board; each row is a start with the event stack as the row gives it
  // (every row in the soak build, the first two under the sanitizers).
  DrvBoard b;
  const std::uint32_t hours = DeviceHours(b);
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.RunUntil(Counting, sim::Seconds(30)));
  for (const Row& r : std::span(rows, soak::kFull ? std::size(rows) : 2)) {
    SCOPED_TRACE(r.writeIndex * 100 + int(r.record));
    for (unsigned i = 0; i < 20; ++i) PutEvent(b, r.writeIndex, i, hours + 1, 0);
    PutEvent(b, r.writeIndex, r.record, hours, r.ms);
    ASSERT_TRUE(b.PowerCycle());
    ASSERT_TRUE(b.RunUntil(Counting, sim::Seconds(10)));
    EXPECT_EQ(stBetriebsStdZaehler.ulBetriebsStunden, hours);
    EXPECT_EQ(stBetriebsStdZaehler.ulTimeOutSetValue, r.wantTarget);
    const auto [h, ms] = ReadTime(b);
    EXPECT_EQ(h, hours);
    EXPECT_GE(ms, r.wantMs);
    EXPECT_LT(ms, r.wantMs + 1000);
  }
}

TEST(OperatingHours, AnHourIsCountedWhenItsTimeIsReachedAndSurvivesAPowerCycle) {
  drv_test::TempDir dir;
  DrvConfig dc;
  dc.stateDir = dir.path;
  DrvBoard b(dc);
  const std::uint32_t hours = DeviceHours(b);
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.RunUntil(Counting, sim::Seconds(30)));
  // 200 ms before the first hour: counted within 300 ms, stored in the device.
  stBetriebsStdZaehler.ulMillisekunden = BSTD_FIRST_HOUR_MS - 200;
  b.RunFor(sim::Ms(300));
  EXPECT_EQ(stBetriebsStdZaehler.ulBetriebsStunden, hours + 1);
  EXPECT_LT(stBetriebsStdZaehler.ulMillisekunden, 200u);
  EXPECT_EQ(stBetriebsStdZaehler.ulTimeOutSetValue, BSTD_HOUR_MS);
  ASSERT_TRUE(b.RunUntil([&] { return DeviceHours(b) == hours + 1; }, sim::Seconds(5)));
  ASSERT_TRUE(b.RunUntil([] { return stBetriebsStdZaehler.ulHoursStored == 1; }, sim::Seconds(2)));
  // Power cycle: the hour is back from the device EEPROM.
  ASSERT_TRUE(b.PowerCycle());
  ASSERT_TRUE(b.RunUntil(Counting, sim::Seconds(30)));
  EXPECT_EQ(ReadTime(b).first, hours + 1);
}

TEST(OperatingHours, AnOvershootingRestoreCountsItsHour) {
  drv_test::TempDir dir;
  DrvConfig dc;
  dc.stateDir = dir.path;
  DrvBoard b(dc);
  const std::uint32_t hours = DeviceHours(b);
  // 3 590 000 + 60 000 lies beyond the hour: counted at the first 100 ms, the rest kept.
  PutEvent(b, 1, 0, hours, 3590000);
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.RunUntil(Counting, sim::Seconds(30)));
  b.RunFor(sim::Ms(150));
  EXPECT_EQ(stBetriebsStdZaehler.ulBetriebsStunden, hours + 1);
  EXPECT_GE(stBetriebsStdZaehler.ulMillisekunden, 50000u);
  EXPECT_LT(stBetriebsStdZaehler.ulMillisekunden, 51000u);
  ASSERT_TRUE(b.RunUntil([&] { return DeviceHours(b) == hours + 1; }, sim::Seconds(5)));
  ASSERT_TRUE(b.PowerCycle());
  ASSERT_TRUE(b.RunUntil(Counting, sim::Seconds(30)));
  EXPECT_EQ(ReadTime(b).first, hours + 1);
}

TEST(OperatingHours, FullCountingWordsSaturate) {
  DrvBoard b;
  auto& w = b.board->link->eeprom.words;
  // Words 59 .. 62 full, word 63 = 100: job 9 leaves all as they are.
  for (int i = 0; i < 4; ++i) w[kHoursWord + i] = 0xFFFF;
  w[kHoursWord + 4] = 100;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.RunUntil(Counting, sim::Seconds(30)));
  EXPECT_EQ(ReadTime(b).first, 4u * 0xFFFF + 100);
  auto a = b.client->Request("GeraeteSeep", drv_test::Msg(156, 8, SEEP_ERHOEHE_BETRIEBSSTUNDEN), 5000);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w[kHoursWord + i], 0xFFFF);
  EXPECT_EQ(w[kHoursWord + 4], 100);
  // With room left the increment goes to the first word that is not full.
  w[kHoursWord + 2] = 5;
  stGeraeteSeep.stSeepRamAbbild.s[kHoursWord + 2] = 5;
  a = b.client->Request("GeraeteSeep", drv_test::Msg(156, 8, SEEP_ERHOEHE_BETRIEBSSTUNDEN), 5000);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(w[kHoursWord + 2], 6);
}

}  // namespace
