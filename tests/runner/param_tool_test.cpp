// drive-sim's parameter tool: identifiers and values as a user types and
// reads them, and the table and writes through the DataBase protocol on a
// running board whose EEPROM is kept in a state folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Global/System/Modules/Diagnostic.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "sim/tools/param_client.h"

namespace {

using sim::ParamAttribute;

// Attribute words: length (1: 2 bytes, 2: 4 bytes), type, decimals.
constexpr std::uint32_t Attr(unsigned len, unsigned type, unsigned dec) {
  return (len << 16) | (type << 20) | (dec << 24);
}
constexpr unsigned kU = 1, kS = 2, kHex = 3, kBin = 0;

TEST(ParamText, Identifiers) {
  struct Row {
    const char* text;
    bool ok;
    std::uint32_t id;
    std::uint16_t set;
  } rows[] = {
      {"S-0-0015", true, 15, 0},    {"P-0-0100", true, 32868, 0}, {"S-2-0036", true, 36, 2},
      {"p-0-2816", true, 35584, 0}, {"S-4-0036", false, 0, 0},    {"X-0-0015", false, 0, 0},
      {"S-0-00a5", false, 0, 0},    {"S-0-", false, 0, 0},        {"S-0-123456", false, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const auto p = sim::ParseParamId(r.text);
    ASSERT_EQ(p.has_value(), r.ok);
    if (r.ok) {
      EXPECT_EQ(p->id, r.id);
      EXPECT_EQ(p->set, r.set);
    }
  }
  EXPECT_EQ(sim::ParamIdError("S-4-0036"), "parameter set 4 does not exist (the sets are 0 to 3)");
  EXPECT_EQ(sim::ParamIdError("S-0-+015").rfind("not an identifier", 0), 0u);
  EXPECT_EQ(sim::ParamIdText(15), "S-0-0015");
  EXPECT_EQ(sim::ParamIdText(32768 + 1438), "P-0-1438");
}

TEST(ParamText, TypedValuesAreScaledByTheDecimals) {
  struct Row {
    const char* text;
    std::uint32_t attr;
    bool ok;
    std::int32_t raw;
  } rows[] = {
      {"1.5", Attr(1, kS, 1), true, 15},  // S-0-0080-like: one decimal
      {"-1.5", Attr(1, kS, 1), true, -15},
      {"0.5", Attr(1, kU, 3), true, 500},  // S-0-0001: three decimals
      {"2", Attr(1, kU, 3), true, 2000},
      {"1.50", Attr(1, kS, 1), true, 15},  // trailing zeros are no extra decimals
      {"1.55", Attr(1, kS, 1), false, 0},  // would have to be rounded
      {"65535", Attr(1, kU, 0), true, 65535},
      {"65536", Attr(1, kU, 0), false, 0},
      {"-1", Attr(1, kU, 0), false, 0},
      {"-32768", Attr(1, kS, 0), true, -32768},
      {"32768", Attr(1, kS, 0), false, 0},
      {"4294967295", Attr(2, kU, 0), true, -1},
      {"-300000000", Attr(2, kS, 4), false, 0},  // -30000.0000 x 10^4 leaves 4 bytes
      {"0x00FF", Attr(1, kHex, 0), true, 255},
      {"0xFFFF", Attr(1, kS, 0), true, -1},  // a bit pattern fills the two bytes
      {"0x10000", Attr(1, kHex, 0), false, 0},
      {"0b101", Attr(1, kBin, 0), true, 5},
      {"0b102", Attr(1, kBin, 0), false, 0},
      {"", Attr(1, kU, 0), false, 0},
      {"1.2.3", Attr(1, kU, 2), false, 0},
      {"abc", Attr(1, kU, 0), false, 0},
      {"1", Attr(5, kHex, 0), false, 0},  // a list
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const sim::ParsedValue v = sim::ParseParamValue(r.text, ParamAttribute{r.attr});
    EXPECT_EQ(v.error.empty(), r.ok) << v.error;
    if (r.ok) { EXPECT_EQ(v.raw, r.raw); }
  }
}

// The syntax drive-sim checks before the board runs: a number or a bit
// pattern, whatever the parameter (its decimals and width come later).
TEST(ParamText, AssignmentsAreCheckedBeforeTheBoardRuns) {
  struct Row {
    const char* text;
    const char* error;  // "" when it can be sent
  } rows[] = {
      {"S-0-0015=3", ""},
      {"S-0-0001=-.5", ""},
      {"P-0-0100=0x00Ff", ""},
      {"S-2-0036=0b101", ""},
      {"S-0-0001=1.", ""},
      {"S-0-0015=", "no value"},
      {"S-0-0015", "expected ID=VALUE"},
      {"S-0-0015=.", "not a number: . (a decimal number, 0x... or 0b...)"},
      {"S-0-0015=1e3", "not a number: 1e3 (a decimal number, 0x... or 0b...)"},
      {"S-0-0015=0x", "not a number: 0x (a decimal number, 0x... or 0b...)"},
      {"S-0-0015=0b12", "not a number: 0b12 (a decimal number, 0x... or 0b...)"},
      {"S-0-0015=1 ", "not a number: 1  (a decimal number, 0x... or 0b...)"},
      {"S-7-0015=1", "parameter set 7 does not exist (the sets are 0 to 3)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(sim::CheckAssignment(r.text), r.error);
  }
}

TEST(ParamText, ValuesAreShownWithDecimalsAndType) {
  struct Row {
    std::int32_t raw;
    std::uint32_t attr;
    const char* shown;
  } rows[] = {
      {1000, Attr(1, kU, 3), "1.000"},
      {0xFFFF, Attr(1, kS, 1), "-0.1"},
      {-5, Attr(2, kS, 2), "-0.05"},
      {6, Attr(1, kU, 0), "6"},
      {576, Attr(2, kBin, 0), "0b00000000000000000000001001000000"},
      {0x903, Attr(2, kHex, 0), "0x00000903"},
      {-1, Attr(1, kHex, 0), "0xFFFF"},
      {-1, Attr(2, kU, 0), "4294967295"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shown);
    EXPECT_EQ(sim::FormatParamValue(r.raw, ParamAttribute{r.attr}), r.shown);
  }
  // Lists: a text, and 2-byte elements with the head of current and maximum length.
  const std::uint8_t text[] = {7, 0, 20, 0, 'A', 'B', 'C'};
  EXPECT_EQ(sim::FormatParamList(text, sizeof text, ParamAttribute{Attr(4, 4, 0)}), "\"ABC\"");
  const std::uint8_t words[] = {8, 0, 20, 0, 0x0F, 0x00, 0x01, 0x80};
  EXPECT_EQ(sim::FormatParamList(words, sizeof words, ParamAttribute{Attr(5, kHex, 0)}), "[2] 0x000F 0x8001");
}

// A board with sysfw alone, its EEPROM kept in a fresh state folder.
class ParamBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("param_tool_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    Boot();
  }
  void TearDown() override {
    Off();
    std::filesystem::remove_all(dir);
  }
  void Boot() {
    sim::BoardConfig cfg;
    cfg.stateDir = dir.string();
    cfg.withStm = false;
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    tool = std::make_unique<sim::ParamClient>(*board, *client);
    board->PowerOn();
    ASSERT_TRUE(tool->WaitForStartUp());
    // And the start-up record of the event history, written once the EEPROM is free.
    ASSERT_TRUE(board->RunUntil([] { return sysfw::DiagHistoryIdle(); }, sim::Seconds(20), sim::Ms(10)));
  }
  // Power off (the EEPROM goes to the state folder) and a new board on it.
  void Off() {
    if (board) board->SaveState();
    tool.reset();
    client.reset();
    board.reset();
    sim::RestoreImage("sysfw");
  }
  const sim::ParamRow* Find(const std::vector<sim::ParamRow>& rows, std::uint32_t id) {
    for (const auto& r : rows) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  std::filesystem::path dir;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  std::unique_ptr<sim::ParamClient> tool;
};

TEST_F(ParamBoard, TheTableHoldsEveryParameterOfTheVariant) {
  const auto rows = tool->ReadAll();
  EXPECT_EQ(rows.size(), 497u);  // hardware code 1: N75
  const sim::ParamRow* tel = Find(rows, 15);
  ASSERT_NE(tel, nullptr);
  EXPECT_EQ(tel->name, "Telegrammart-Par.");
  EXPECT_EQ(tel->value, "6");
  EXPECT_TRUE(tel->Writable());
  const sim::ParamRow* cyc = Find(rows, 1);
  ASSERT_NE(cyc, nullptr);
  EXPECT_EQ(cyc->value, "1.000");
  EXPECT_EQ(cyc->unit, "ms");
  for (const auto& r : rows) {
    SCOPED_TRACE(sim::ParamIdText(r.id));
    EXPECT_FALSE(r.name.empty());
  }
}

TEST_F(ParamBoard, AWrittenValueSurvivesAPowerCycle) {
  const sim::ParamWriteResult a = tool->Set("S-0-0015=3");
  EXPECT_EQ(a.code, 0) << a.text;
  EXPECT_EQ(a.readBack, "3");
  const sim::ParamWriteResult b = tool->Set("S-0-0001=0.5");
  EXPECT_EQ(b.code, 0) << b.text;
  EXPECT_EQ(b.readBack, "0.500");
  // Set 2 of a parameter with one value per set (one decimal, 10.0 ms by default).
  const sim::ParamWriteResult c = tool->Set("S-2-0101=2.5");
  EXPECT_EQ(c.code, 0) << c.text;
  EXPECT_EQ(c.readBack, "2.5");
  Off();
  Boot();
  const auto rows = tool->ReadAll();
  ASSERT_NE(Find(rows, 15), nullptr);
  EXPECT_EQ(Find(rows, 15)->value, "3");
  EXPECT_EQ(Find(rows, 1)->value, "0.500");
  EXPECT_EQ(Find(rows, 101)->value, "10.0");  // set 0
  EXPECT_EQ(client->Read(101, 7, 2).value, 25);
}

TEST_F(ParamBoard, RefusalsStoreNothing) {
  struct Row {
    const char* assignment;
    int code;
    const char* text;
  } rows[] = {
      {"S-0-0015=9", -21, "Parameter zu gross"},
      {"S-0-0001=0.2", -22, "Parameter zu klein"},
      {"P-0-0100=1", -17, "ID nicht vorhanden"},
      {"S-0-0011=1", -23, "read-only parameter (Liste nur lesbar)"},
      {"S-0-0001=0.0005", sim::ParamWriteResult::kNotSent, "more decimals than the parameter's 3"},
      {"S-0-0015", sim::ParamWriteResult::kNotSent, "expected ID=VALUE"},
      {"S-1-0015=3", sim::ParamWriteResult::kNotSent, "one value for all parameter sets: write S-0-0015"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.assignment);
    const auto cells = board->paramEeprom->Cells();
    const sim::ParamWriteResult w = tool->Set(r.assignment);
    EXPECT_EQ(w.code, r.code);
    EXPECT_EQ(w.text, r.text);
    EXPECT_TRUE(cells == board->paramEeprom->Cells());
  }
  const auto table = tool->ReadAll();
  EXPECT_EQ(Find(table, 15)->value, "6");
  EXPECT_EQ(Find(table, 1)->value, "1.000");
}

}  // namespace
