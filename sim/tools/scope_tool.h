// The oscilloscope and test-generator tool of the board: sets up the drive's
// test generator and oscilloscope through the database as a commissioning
// tool does (P-0-1276/P-0-1275, P-0-1349/P-0-1271), waits for the record and
// reads it out (P-0-1274) into a CSV file for tools/plot. drive-sim's
// --testgen and --scope use it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Board;
class SysfwClient;

// --testgen sine:HZ:AMPLITUDE@SECONDS or rect:MS:HIGH:LOW@SECONDS on the
// internal speed setpoint (amplitude and levels in rpm): initialised as soon
// as the database serves (the drive off), started at SECONDS (the drive on).
struct TestGenPlan {
  bool sine = true;
  double hz = 0, ms = 0, high = 0, low = 0;
  double at = 0;
};
std::optional<TestGenPlan> ParseTestGen(std::string_view text, std::string* why);

// --scope FILE with its signals (parameter names, or status codes as
// numbers), the trigger (SIGNAL>LEVEL or SIGNAL<LEVEL, the first channel is
// the signal; empty: at once), the sample period and the pre-trigger share.
struct ScopePlan {
  std::string file;
  std::vector<std::uint32_t> signals;
  std::vector<std::string> names;
  bool triggered = false;
  bool rising = true;
  double level = 0;
  std::uint32_t periodUs = 500;
  std::uint16_t prePercent = 25;
  std::uint16_t bufferBytes = 16000;
  double at = 0;
};
// Fills the plan's signals and trigger from their texts; "" or why not.
std::string ParseScope(const std::string& signals, const std::string& trigger, ScopePlan* plan);

class ScopeRun {
 public:
  ScopeRun(Board& board, SysfwClient& client, std::optional<TestGenPlan> testgen, std::optional<ScopePlan> scope);
  // Called between slices of the run: acts when a step is due.
  void Poll();
  // At the end of the run: a record that did not complete is a failure.
  void Finish();
  // Lines for the run's summary (what was done, what failed).
  const std::vector<std::string>& Messages() const { return m_messages; }
  bool Failed() const { return m_failed; }

 private:
  bool StartScope();
  bool InitTestGen();
  bool ReadOut();
  void Fail(const std::string& why);
  Board& m_board;
  SysfwClient& m_client;
  std::optional<TestGenPlan> m_testgen;
  std::optional<ScopePlan> m_scope;
  bool m_scopeStarted = false, m_scopeDone = false, m_testgenReady = false, m_testgenDone = false, m_failed = false;
  Time m_nextPoll = 0;
  std::vector<std::string> m_messages;
};

}  // namespace sim
