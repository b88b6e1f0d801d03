// The first start of a factory-new board on the real path, both programs on
// the board: the start's parameter check brings the winding sensor's
// voltages and the inverter's ratings in line with the motor and the power
// unit once; the next power-up finds them stored and writes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Global/Graphen/SystemGraph.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "sim/tools/default_set.h"
#include "tests/board_sysfw/seep_words.h"

namespace {

using sim::Ms;
using sim::Seconds;

constexpr std::uint32_t kP = 32768;

struct Write {
  std::uint32_t id;
  std::uint32_t value;
  bool operator==(const Write&) const = default;
};
void PrintTo(const Write& w, std::ostream* os) { *os << w.id << "=" << w.value; }

struct Case {
  const char* name;
  std::uint16_t ratedWord;  // device EEPROM word 17: the 8 kHz rated current in the unit of word 16
  bool defaultSet;          // the default set written by the commissioning tool, the system started again
  std::vector<Write> writes;
  std::vector<Write> stored;  // read back after the power cycle
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The default board's set names a motor without a winding sensor
// (P-0-1398 = 2), whose voltages are zeros; its power unit has the
// catalogue's ratings. A power unit rated 100 A (word 17 = 10196 / 4) gets
// its rated current behind the service code, its equal peak current is
// left alone.
const Case kCases[] = {
    {"DefaultSet",
     5098,
     true,
     {{kP + 1435, 0}, {kP + 1436, 0}, {kP + 1437, 0}},
     {{kP + 1435, 0}, {kP + 1436, 0}, {kP + 1437, 0}, {110, 40000}, {112, 20000}}},
    {"RatedHundredAmps", 2549, false, {{kP + 75, 47213}, {112, 10000}}, {{kP + 1435, 754}, {110, 40000}, {112, 10000}}},
};

class FactoryStart : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string name = GetParam().name;
    dir = std::filesystem::temp_directory_path() / ("factory_start_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
  }
  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir);
  }
  void Start() {
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
  }
  void Stop() {
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
  }
  // The start task done and SystemInit idle after at least `runs` runs.
  bool Settled(std::uint32_t runs, sim::Time timeout) {
    return board->RunUntil(
        [runs] { return sysfw::uwStart == 3 && sysfw::SGraphTrace().ulRuns >= runs && sysfw::SGraphStep() == 0; },
        timeout, Ms(10));
  }
  std::vector<Write> Writes() const {
    std::vector<Write> v;
    const sysfw::ST_SGRAPH_TRACE& t = sysfw::SGraphTrace();
    for (UNS32 i = 0; i < t.uwWrites && i < sysfw::SGRAPH_TRACE_WRITES; ++i) {
      EXPECT_EQ(t.astWrite[i].uwSet, 0u);
      v.push_back({t.astWrite[i].ulId, t.astWrite[i].ulValue});
    }
    return v;
  }

  std::filesystem::path dir;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
};

TEST_P(FactoryStart, TheCheckWritesOnceAndTheNextPowerUpNothing) {
  const Case& c = GetParam();
  Start();
  board_sysfw::SetSeepWords(*board, {{17, c.ratedWord}});
  sim::DefaultSetWriter writer(*board, *client);
  board->PowerOn();
  if (c.defaultSet) {
    writer.Start();
    ASSERT_TRUE(writer.Finish());
    ASSERT_TRUE(writer.restarted());
    EXPECT_TRUE(writer.refused().empty());
  }
  ASSERT_TRUE(Settled(1, Seconds(20)));
  EXPECT_EQ(Writes(), c.writes);
  // Each write came with one run only.
  const sysfw::ST_SGRAPH_TRACE& t = sysfw::SGraphTrace();
  for (UNS32 i = 1; i < t.uwWrites; ++i) EXPECT_EQ(t.astWrite[i].ulRun, t.astWrite[0].ulRun) << i;
  board->SaveState();
  Stop();

  Start();
  board->PowerOn();
  ASSERT_TRUE(Settled(1, Seconds(10)));
  EXPECT_TRUE(Writes().empty()) << nlohmann::json::parse(board->ReportJson())["netx"]["sysfw"]["system_init"];
  if (c.defaultSet) { EXPECT_EQ(sysfw::SGraphTrace().swResult, 0); }
  for (const Write& s : c.stored) EXPECT_EQ(static_cast<std::uint32_t>(client->Read(s.id).value), s.value) << s.id;
}

INSTANTIATE_TEST_SUITE_P(Board, FactoryStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
