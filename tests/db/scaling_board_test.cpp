// Scaling through the protocol on a board: the scaling parameters are
// written as parameters, DTH_CHECK_DATABASE computes the rows, and the
// elements of the scaled parameters then show the chosen units.
#include <gtest/gtest.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdS;

constexpr std::int16_t kCheckDatabase = 11;

// A board without encoder memory part in the check (hardware code 0).
class ScalingBoard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(b.Start()); }
  DbBoard b{"", 0x00};
};

TEST_F(ScalingBoard, RotationalPositionFromTheEncoderResolution) {
  ASSERT_EQ(b.client->Job(kCheckDatabase).code, 0);
  EXPECT_EQ(b.client->Read(IdS(47), 4).value, 19);  // increments
  ASSERT_EQ(b.client->Write(IdS(116), 20480, 4).code, 0);
  ASSERT_EQ(b.client->Write(IdS(76), 2, 2).code, 0);
  // Not before the next check.
  EXPECT_EQ(b.client->Read(IdS(47), 4).value, 19);
  ASSERT_EQ(b.client->Job(kCheckDatabase).code, 0);
  const auto& soll = sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_SOLL];
  const auto& ist = sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_IST];
  EXPECT_TRUE(soll.boScaling);
  EXPECT_FALSE(soll.boMulShift);
  EXPECT_EQ(soll.ulMul, 32u);
  EXPECT_EQ(soll.ulDiv, 5625u);
  EXPECT_EQ(ist.ulMul, 5625u);
  EXPECT_EQ(ist.ulDiv, 32u);
  // Position command: 4 decimals of degrees.
  EXPECT_EQ((std::uint32_t(b.client->Read(IdS(47), 3).value) >> 24) & 15u, 4u);
  EXPECT_EQ(b.client->Read(IdS(47), 4).value, 18);
  EXPECT_EQ(b.client->Read(IdS(47), 8).text, "grad");
}

TEST_F(ScalingBoard, VelocityInRevolutionsPerSecond) {
  ASSERT_EQ(b.client->Write(IdS(44), 0x22, 2).code, 0);
  ASSERT_EQ(b.client->Job(kCheckDatabase).code, 0);
  const auto& soll = sysfw::stApi.stScaling[sysfw::EN_SCAL_SPEED_SOLL];
  const auto& ist = sysfw::stApi.stScaling[sysfw::EN_SCAL_SPEED_IST];
  EXPECT_TRUE(soll.boMulShift);
  EXPECT_EQ(soll.udMul, 1288490188u);
  EXPECT_EQ(soll.ulDiv, 31u);
  EXPECT_EQ(soll.slOffset, 2147483647);
  EXPECT_EQ(ist.udMul, 3579139413u);
  EXPECT_EQ(ist.ulDiv, 31u);
  EXPECT_EQ(b.client->Read(IdS(36), 4).value, 5);
  // 3 internal units written unscaled are 5 bus units; the unscaled read gives 3 back.
  ASSERT_EQ(b.client->Write(IdS(36), 3, 4, 0, 16).code, 0);
  EXPECT_EQ(b.client->Read(IdS(36)).value, 5);
  EXPECT_EQ(b.client->Read(IdS(36), 7, 0, 15).value, 3);
  // The limits +-300000000 in bus units: the factor lies just below 5/3, and
  // the offset added to the negative product makes both round toward zero.
  EXPECT_EQ(b.client->Read(IdS(36), 6).value, 499999999);
  EXPECT_EQ(b.client->Read(IdS(36), 5).value, -499999999);
}

TEST_F(ScalingBoard, TheRowsFollowTheActiveSetAtEachCheck) {
  ASSERT_EQ(b.client->Write(IdS(76), 2, 2).code, 0);
  ASSERT_EQ(b.client->Job(kCheckDatabase).code, 0);
  EXPECT_TRUE(sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_SOLL].boScaling);
  // Set 1 is not the active one.
  ASSERT_EQ(b.client->Write(IdS(76), 0, 2, 1).code, 0);
  ASSERT_EQ(b.client->Job(kCheckDatabase).code, 0);
  EXPECT_TRUE(sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_SOLL].boScaling);
  ASSERT_EQ(b.client->Write(IdS(76), 0, 2).code, 0);
  ASSERT_EQ(b.client->Job(kCheckDatabase).code, 0);
  EXPECT_FALSE(sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_SOLL].boScaling);
  EXPECT_EQ(b.client->Read(IdS(47), 4).value, 19);
}

}  // namespace
}  // namespace db_test
