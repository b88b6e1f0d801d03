// A module whose Init job fails does not stop the start: the parameter
// EEPROM does not acknowledge, so the modules that read it answer their Init
// with an error, and every later module still gets its Init job.
#include <gtest/gtest.h>

#include <string>

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/i2c/eeprom.h"

namespace {

using namespace sysfw;

TEST(SysfwBoard, AFailedInitDoesNotStopTheStart) {
  sim::BoardConfig cfg;
  sim::Board board(cfg);
  board.paramEeprom->InjectNaks(1 << 30);
  board.PowerOn();
  ASSERT_TRUE(board.RunUntil([] { return uwStart == 3; }, sim::Seconds(10)));
  EXPECT_EQ(stApi.ulStatusInt & 1u, 1u);  // all modules have answered their Init job
  ASSERT_EQ(stModulDirectory.ulCount, 27u);
  for (UNS32 i = 0; i < stModulDirectory.ulCount; i++) {
    const ST_MODUL_DIRECTORY_ENTRY& e = stModulDirectory.stModulEntry[i];
    auto* p = static_cast<const ST_MODUL_DATA*>(e.pvModulData);
    ASSERT_NE(p, nullptr) << e.cName;
    // The Application module's Init reads P-0-0133, which the database cannot give without its EEPROM.
    const bool failed = std::string(e.cName) == "I2c" || std::string(e.cName) == "Application";
    EXPECT_EQ(p->boModulInit, failed ? 0u : 1u) << e.cName;
  }
}

}  // namespace
