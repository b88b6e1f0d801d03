// The event history on the real path: reports filed by the Diagnostic
// module, written through the I2C driver into the parameter EEPROM's ring,
// read back as job 5's lines.
#include <cstdio>
#include <string>
#include <vector>

#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SysError.h"
#include "tests/board_sysfw/sequences_board.h"

namespace {

using board_sysfw::SequencesBoard;
using sim::Ms;
using sim::Seconds;

using HistoryBoard = SequencesBoard;

// Job 5's lines from the EEPROM's cells, newest first (English texts).
std::vector<std::string> Lines(sim::Board& board) {
  const std::vector<std::uint8_t>& cells = board.paramEeprom->Cells();
  sysfw::ST_ERROR_EVENT_STRING a[sysfw::DIAG_HISTORY_RECORDS];
  const UNS32 n = sysfw::DiagFormatHistory(cells.data() + sysfw::DIAG_HISTORY_INDEX, 1, a);
  std::vector<std::string> v;
  for (UNS32 i = 0; i < n; ++i) v.emplace_back(reinterpret_cast<const char*>(a[i].ubData), sizeof a[i].ubData);
  return v;
}

// 25 reports a millisecond apart: most meet a running write and wait; the
// queue keeps the newest 20, which reach the ring in their order. The ring's 20 records are
// listed newest first and survive a power cycle behind its start-up record.
TEST_F(HistoryBoard, ABurstOfTwentyFiveReportsLeavesTheLastTwentyNewestFirst) {
  board->RunFor(Ms(100));
  ASSERT_TRUE(board->RunUntil([] { return sysfw::DiagHistoryIdle(); }, Seconds(2), Ms(5)));
  const sysfw::ST_DIAG_COUNTERS before = sysfw::DiagCounters();
  // A report every millisecond, while the ring's record writes (several
  // milliseconds each) go on.
  const UNS32 sources[] = {41, 141, 40};
  UNS32 n = 0;
  for (UNS32 s : sources) {
    for (UNS32 i = 0; i < 8; ++i, ++n) {
      ASSERT_TRUE(client->Call([s, n] { sysfw::QDX_SetError(s, 1, ERROR_AZ_MODUL, n, 0, 0, 0); }, Ms(100)));
      board->RunFor(Ms(1));
    }
  }
  ASSERT_TRUE(client->Call([n] { sysfw::QDX_SetError(5, 1, ERROR_AZ_MODUL, n, 0, 0, 0); }, Ms(100)));
  ASSERT_TRUE(board->RunUntil([] { return sysfw::DiagHistoryIdle(); }, Seconds(10), Ms(5)));
  const sysfw::ST_DIAG_COUNTERS& c = sysfw::DiagCounters();
  // Every report was written or, the queue full, given up for a newer one.
  const UNS32 written = c.ulHistoryWritten - before.ulHistoryWritten;
  const UNS32 dropped = c.ulHistoryDropped - before.ulHistoryDropped;
  EXPECT_EQ(written + dropped, 25u);
  EXPECT_GE(dropped, 1u);
  EXPECT_GE(c.ulHistoryQueued - before.ulHistoryQueued, 20u);
  EXPECT_EQ(c.ulHistoryFailed, before.ulHistoryFailed);
  const std::vector<std::string> lines = Lines(*board);
  ASSERT_EQ(lines.size(), 20u);
  for (UNS32 k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    char info[16];
    std::snprintf(info, sizeof info, " I:%10u", 24 - k);
    EXPECT_NE(lines[k].find(info), std::string::npos) << lines[k];
    EXPECT_EQ(lines[k].substr(0, 6), "BSTD: ") << lines[k];
  }

  PowerCycle();
  board->RunFor(Ms(100));
  ASSERT_TRUE(board->RunUntil([] { return sysfw::DiagHistoryIdle(); }, Seconds(2), Ms(5)));
  const std::vector<std::string> after = Lines(*board);
  ASSERT_EQ(after.size(), 20u);
  EXPECT_NE(after[0].find("System booting"), std::string::npos) << after[0];
  for (UNS32 k = 0; k + 1 < 20; ++k) EXPECT_EQ(after[k + 1], lines[k]) << k;
}

}  // namespace
