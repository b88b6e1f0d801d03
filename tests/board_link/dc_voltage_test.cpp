// The DC-link voltage as sysfw sees it: ctlfw's 1 ms slice measures it and
// sends a tenth of it in the first status service block.
#include <gtest/gtest.h>

#include "ControlMod/src/SysMst.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "tests/board_link/board_link.h"

namespace board_link {
namespace {

using namespace sim;

TEST_F(BoardLink, DcLinkVoltageReachesSysfwInTheServiceBlock) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  // The drive initialisation's gain of the DC-link channel: 0.1 V per unit,
  // the left-aligned full-scale code 65520 being kUdcFullScale volts.
  ctlfw::stAdWandler.swAdGain[ctlfw::AD_UDC] =
      static_cast<SGN16>(Board::kUdcFullScale * 10.0 * 16384.0 / 65520.0 + 0.5);
  ASSERT_TRUE(board->RunUntil([&] { return board->plant.Udc() > 590.0; }, Seconds(2)));
  board->RunFor(Ms(10));
  const SGN16 u = ctlfw::stAdWandler.swAdResult[ctlfw::AD_UDC];
  EXPECT_NEAR(double(u), board->plant.Udc() * 10.0, 20.0);
  EXPECT_EQ(ctlfw::stSysMst.uwDcVolt, static_cast<UNS16>(u));
  // In sysfw's copy of the status block, in volts.
  EXPECT_NEAR(double(sysfw::pstSC1Stat->uwDcVoltage), board->plant.Udc(), 2.0);
  EXPECT_NEAR(double(sysfw::pstSC1Stat->uwDcVoltage), double(u / 10), 1.0);
}

}  // namespace
}  // namespace board_link
