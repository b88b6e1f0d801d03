// The safety card on the real path: the start with a processor that is not
// ready.
#include <algorithm>
#include <vector>

#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "common/ErrorSources.h"
#include "tests/board_sysfw/sequences_board.h"

namespace {

using sim::Ms;

class SafetyCardSequences : public board_sysfw::SequencesBoard {
 protected:
  static sim::BoardConfig Card() {
    sim::BoardConfig c;
    c.safetyCard = true;
    c.busOption = true;  // the card's module comes with the bus option
    return c;
  }
  static void SetUpTestSuite() { s_state.Write("safety_sequences", Card()); }
  SafetyCardSequences() { config = Card(); }
};

// P4 not ready at the start: the card's module gives up after 10 s and
// stays unusable; the start's safety step reports the missing processor
// (4, 82, 1, 3, 4) and the system does not become ready.
class SafetyCardNotReady : public SafetyCardSequences {
 protected:
  SafetyCardNotReady() {
    prepare = [](sim::Board& b) { b.link->p4->ready = false; };
    started = [] { return true; };
  }
  static bool Reported(std::uint32_t who) {
    std::vector<sysfw::ST_ERROR_FIFO> d(40);
    d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
    return std::any_of(d.begin(), d.end(), [&](const sysfw::ST_ERROR_FIFO& e) {
      return e.ulModulNr == ERR_SRC_AZ && e.ulErrorCode == 82 && e.ulErrorClass == FATAL_ERROR && e.ulInfo1 == 3 &&
             e.ulInfo2 == who;
    });
  }
};

TEST_F(SafetyCardNotReady, TheStartReportsTheMissingProcessor) {
  ASSERT_TRUE(board->RunUntil([] { return Reported(4); }, sim::Seconds(20), Ms(5))) << Sysfw()["diagnoses"];
  EXPECT_GE(board->Now(), sim::Seconds(10));
  EXPECT_FALSE(sysfw::stSafeStats.boSafeOK);
  EXPECT_TRUE(sysfw::stSafeStats.boP3OK);
  board->RunFor(sim::Seconds(1));
  EXPECT_FALSE(board_sysfw::Ready());
  EXPECT_NE(Sysfw()["system_init"]["result"], 0) << Sysfw()["system_init"];
}

}  // namespace
