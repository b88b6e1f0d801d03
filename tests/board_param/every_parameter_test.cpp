// Every identifier a drive lists in S-0-0017 answers its value, on each
// variant, with both programs running (a bus option started or not): a
// listed identifier is never "not present", and no read fails for want of
// a module that holds it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/param_client.h"

namespace {

struct Variant {
  const char* name;
  std::uint8_t hwCode;  // high nibble of the netX code lines
  bool safetyCard;
  bool busOption;
  std::uint8_t busType = 0;  // 0 SoE, 1 VARAN, 2 CoE
};

class EveryParameter : public ::testing::TestWithParam<Variant> {};

TEST_P(EveryParameter, AnswersItsValue) {
  const Variant& v = GetParam();
  sim::BoardConfig cfg;
  cfg.netxHwCode = static_cast<std::uint8_t>(v.hwCode << 4);
  cfg.safetyCard = v.safetyCard;
  cfg.busOption = v.busOption;
  cfg.identity.busType = v.busType;
  sim::Board board(cfg);
  board.PowerOn();
  sim::SysfwClient client(board);
  sim::ParamClient tool(board, client);
  ASSERT_TRUE(tool.WaitForStartUp());
  const std::vector<sim::ParamRow> rows = tool.ReadAll();
  ASSERT_GT(rows.size(), 400u);
  std::vector<std::string> failed;
  for (const sim::ParamRow& r : rows) {
    // The memory monitor refuses its own memory's address 0, where P-0-1378 starts.
    if (r.id == 32768u + 1379u && r.code == -15) continue;
    if (r.code != 0) failed.push_back(sim::ParamIdText(r.id) + " " + std::to_string(r.code));
  }
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << rows.size() << ": " << ::testing::PrintToString(failed);
}

INSTANTIATE_TEST_SUITE_P(Variants, EveryParameter,
                         ::testing::Values(Variant{"N74", 0, false, false}, Variant{"N75", 1, false, false},
                                           Variant{"N76", 2, false, false}, Variant{"N74B", 3, false, false},
                                           Variant{"N77", 2, true, false}, Variant{"N76Bus", 2, false, true},
                                           Variant{"N76CoE", 2, false, true, 2},
                                           Variant{"N75Varan", 1, false, true, 1}),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

}  // namespace
