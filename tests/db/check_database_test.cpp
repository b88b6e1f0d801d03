// The system start's database check on a factory-new board: every setting
// the scaling reads is a stored parameter, so the scaling is computed in
// full and no scaling error is filed.
#include <gtest/gtest.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdS;

TEST(CheckDatabase, FactoryNewBoardComputesTheScaling) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  // The velocity and acceleration scaling types are settings like the others.
  for (std::uint32_t id : {IdS(44), IdS(160)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(b.client->Read(id).code, 0);
    EXPECT_EQ(b.client->Write(id, 2, 2).code, 0);
  }
  ASSERT_TRUE(b.client->Job(sysfw::DTH_CHECK_DATABASE).answered);
  // Torque-control row from the default peak (400.00 A) and nominal (20.00 A) currents:
  // 40000 / 2000 x 10000 x 1024 >> 14.
  const sysfw::ST_SCALING& t = sysfw::stApi.stScaling[sysfw::EN_SCAL_TORQUE_CONTROL];
  EXPECT_EQ(t.boScaling, 1u);
  EXPECT_EQ(t.udMul, 12500u);
  EXPECT_EQ(t.ulDiv, 10u);
  sysfw::ST_ERROR_FIFO d[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(d, 40);
  for (UNS32 i = 0; i < n; ++i) {
    EXPECT_FALSE(d[i].ulModulNr == 13 && d[i].ulErrorCode >= 149 && d[i].ulErrorCode <= 153)
        << "scaling error " << d[i].ulErrorCode;
  }
}

// The voltage rows take word 19 of the device EEPROM's manufacturer data,
// which the check reads (as list P-0-1292) before the scaling.
TEST(CheckDatabase, TheVoltageRowsComeFromTheDeviceEepromList) {
  DbBoard b;
  auto& w = b.board->link->eeprom.words;
  w[19] = 600;
  std::uint16_t sum = 0;
  for (int i = 0; i < 38; ++i) sum = std::uint16_t(sum + w[i]);
  w[38] = sum;
  ASSERT_TRUE(b.Start());
  // (The start reads the list already: DC_BusGraph's Init and SystemInit.)
  // (Its encoder part fails on a board without the control processor.)
  ASSERT_TRUE(b.client->Job(sysfw::DTH_CHECK_DATABASE).answered);
  const auto* l =
      static_cast<const std::uint8_t*>(sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(sysfw::IdP(1292))].pvListe[0]);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l[0] | (l[1] << 8), 82);
  EXPECT_EQ(l[42] | (l[43] << 8), 600);
  const sysfw::ST_SCALING& ab = sysfw::stApi.stScaling[sysfw::EN_SCAL_VOLTAGE_AB];
  EXPECT_EQ(ab.udMul, 600u);
  EXPECT_EQ(ab.ulDiv, 16u);
  // Row 10 from the same word: 600 x sqrt(3) x 65536 / 92681.9.
  EXPECT_NEAR(double(sysfw::stApi.stScaling[sysfw::EN_SCAL_VOLTAGE].udMul), 600 * 1.7320508 * 65536 / 92681.93, 2.0);
}

}  // namespace
}  // namespace db_test
