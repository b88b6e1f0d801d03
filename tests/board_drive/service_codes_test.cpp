// Service codes written to P-0-0075 through sysfw's database on the default
// resolver drive, carried out by ctlfw's command channel and its slices:
// the encoder search finds the resolver, the commutation search repeat
// forgets the commutation found.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "Encoder/src/Geber.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/rigs/sysfw_client.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Kommandierung.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

class ServiceCodes : public DriveBoard {
 protected:
  // Writes the code and waits for its end; the status P-0-0075 then reads.
  std::int32_t Service(std::uint16_t code) {
    sim::SysfwClient client(*board);
    EXPECT_EQ(client.Write(sysfw::IdP(75), code, 2).code, 0);
    EXPECT_TRUE(board->RunUntil([] { return sysfw::stDth.stDthService.uwStatus != sysfw::DTH_URLADEN_RUNNING; },
                                sim::Seconds(10), sim::Ms(1)));
    return client.Read(sysfw::IdP(75)).value;
  }
  static UNS32 ListWord(UNS16 k) {
    return ctlfw::ListHalfWord(ctlfw::FormalPar.ulId32919, static_cast<UNS16>(2 + 2 * k)) |
           static_cast<UNS32>(ctlfw::ListHalfWord(ctlfw::FormalPar.ulId32919, static_cast<UNS16>(3 + 2 * k))) << 16;
  }
};

// The search's probe runs in the 62.5 us slice for a cycle: on a resolver
// drive it sees the resolver's signal; no data-line encoder answers.
TEST_F(ServiceCodes, TheEncoderSearchFindsTheResolver) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(Service(ctlfw::ENC_SEARCH), sysfw::DTH_URLADEN_DONE);
  EXPECT_EQ(ListWord(0), UNS32{ctlfw::ENC_SEARCH});
  EXPECT_EQ(ListWord(1), ctlfw::RES_ENC_FOUND | ctlfw::SEARCH_RAN);
  EXPECT_EQ(ctlfw::stGlobDat.pfPosition3, &ctlfw::NoEncFct);  // the slot given back
}

// After a commutation finding the repeat clears the found state, so that
// the next enable searches again; it answers done.
TEST_F(ServiceCodes, TheCommutationSearchRepeatForgetsTheCommutationFound) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  // As a finding leaves them.
  ctlfw::RT_Stat.ulState |= Q_SWK;
  ctlfw::st_rotpos.uwSwkMerk = 1;
  ctlfw::st_rotpos.uwFlag = 1;
  EXPECT_EQ(Service(ctlfw::SWK_REPEAT), sysfw::DTH_URLADEN_DONE);
  EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_SWK, 0u);
  EXPECT_EQ(ctlfw::st_rotpos.uwSwkMerk, 0);
  EXPECT_EQ(ctlfw::st_rotpos.uwFlag, 0);
}

}  // namespace
}  // namespace board_drive
