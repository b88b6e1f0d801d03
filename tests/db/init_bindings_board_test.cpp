// The whole board's start: every module that binds parameter addresses at
// its Init gets them (none is refused), and every module is initialised.
#include <gtest/gtest.h>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/core/image.h"

namespace db_test {
namespace {

TEST(InitBindings, EveryModulesBindingsSucceedOnTheWholeBoard) {
  {
    sim::Board board;  // both programs
    board.PowerOn();
    ASSERT_TRUE(board.RunUntil([] { return sysfw::uwStart == 3; }, sim::Seconds(10), sim::Ms(1)));
    board.RunFor(sim::Seconds(2));
    EXPECT_EQ(sysfw::stDth.stCounters.ulBindFailed, 0u);
    for (UNS32 i = 0; i < sysfw::stModulDirectory.ulCount; ++i) {
      const auto& e = sysfw::stModulDirectory.stModulEntry[i];
      const auto* m = static_cast<const sysfw::ST_MODUL_DATA*>(e.pvModulData);
      EXPECT_TRUE(m != nullptr && m->boModulInit) << e.cName;
    }
  }
  sim::RestoreImage("sysfw");
}

}  // namespace
}  // namespace db_test
