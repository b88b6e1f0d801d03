// The safety card's handshakes on the board: the processors' error records
// are read out and reported until the processor has none, and a processor's
// request to switch the controller enable off is acknowledged.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "common/ErrorSources.h"
#include "sim/board/board.h"
#include "tests/update/update_board.h"

namespace sim {
namespace {

constexpr std::uint32_t kCardCode = 77;

class SafetyCard : public ::testing::Test {
 protected:
  void SetUp() override {
    BoardConfig cfg;
    cfg.safetyCard = true;
    cfg.busOption = true;  // the card's module comes with the bus option
    board = std::make_unique<Board>(cfg);
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil([] { return update_test::LinkRunning() && sysfw::stSafeStats.boSafeOK; }, Seconds(5)));
  }
  // The infos of the card's reports among the current errors.
  std::vector<std::uint32_t> CardReports() {
    std::vector<sysfw::ST_ERROR_FIFO> d(40);
    d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
    std::vector<std::uint32_t> r;
    for (const auto& e : d)
      if (e.ulModulNr == ERR_SRC_SFKT && e.ulErrorCode == kCardCode) r.push_back(e.ulInfo1);
    return r;
  }
  static SafetyErrorRecord Record(std::uint32_t info) {
    SafetyErrorRecord r;
    r.group = ERR_SRC_SFKT;
    r.errorClass = WARNING_AW_MODUL;
    r.code = kCardCode;
    r.info1 = info;
    return r;
  }
  std::unique_ptr<Board> board;
};

TEST_F(SafetyCard, ErrorRecordsAreReadOutUntilTheProcessorHasNone) {
  SafetyProcessor& p4 = *board->link->p4;
  p4.errors = {Record(1), Record(2)};
  ASSERT_TRUE(board->RunUntil([&] { return CardReports().size() == 2; }, Ms(200), Ms(1)));
  EXPECT_EQ(CardReports(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(p4.errors.empty());
  // The read-out stopped at the empty record: nothing more is asked or reported.
  board->RunFor(Ms(20));
  const std::uint64_t commands = p4.commands;
  board->RunFor(Ms(100));
  EXPECT_EQ(sysfw::stSafeStats.ulErrorsRead, 2u);
  EXPECT_EQ(p4.commands, commands);
}

// P-0-0435 bit 0 clear (the default): the request is acknowledged without
// switching the controller enable off; the acknowledge goes with the request.
TEST_F(SafetyCard, ASwitchOffRequestIsAcknowledged) {
  SafetyProcessor& p3 = *board->link->p3;
  p3.requestOff = true;
  ASSERT_TRUE(board->RunUntil([&] { return (p3.lastControl & CMD_SAFE_SS1_RF) != 0; }, Ms(100), Ms(1)));
  p3.requestOff = false;
  ASSERT_TRUE(board->RunUntil([&] { return (p3.lastControl & CMD_SAFE_SS1_RF) == 0; }, Ms(100), Ms(1)));
  EXPECT_EQ(board->link->p4->lastControl & CMD_SAFE_SS1_RF, 0u);
}

}  // namespace
}  // namespace sim
