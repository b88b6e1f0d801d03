// The report's device section on the whole board: what a user reads of the
// enable path, the armed checks, the temperatures, the I2t sums, the brake
// and the error FIFO, enabled and turning, then switched off.
#include <cmath>
#include <nlohmann/json.hpp>

#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

class DeviceReport : public DriveBoard {
 protected:
  nlohmann::json Device() { return nlohmann::json::parse(board->ReportJson())["device"]; }
};

TEST_F(DeviceReport, EnabledAndTurningThenSwitchedOff) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(500 / kRpmUnit)));
  Run(0.5);
  ASSERT_NEAR(PlantRpm(), 500, 20);
  nlohmann::json d = Device();
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["enable"]["uwRfStatus"], 1);
  EXPECT_EQ(d["enable"]["Q_RF"], true);
  EXPECT_EQ(d["enable"]["Q_EF"], true);
  EXPECT_EQ(d["enable"]["PE2"], false);  // the power stage enabled
  EXPECT_EQ(d["checks"]["hwc1_armed"], true);
  EXPECT_EQ(d["checks"]["hwc5_armed"], true);
  EXPECT_NE(d["checks"]["uwHwc5"].get<int>() & 0x2000, 0);  // the enable inputs checked
  // The heat sink's filtered reading on its way up to the board's 25 degC;
  // the junction model not below it.
  EXPECT_EQ(d["temperatures"]["unit"], "0.1 degC");
  const double heatSink = d["temperatures"]["heat_sink"].get<double>();
  EXPECT_GT(heatSink, 50);
  EXPECT_LE(heatSink, 255);
  EXPECT_GE(d["temperatures"]["igbt"].get<double>(), heatSink - 10);
  for (const char* k : {"power_stage", "motor", "external"}) {
    SCOPED_TRACE(k);
    const nlohmann::json& i = d["i2t"][k];
    EXPECT_GE(i["sum"].get<double>(), 0);
    EXPECT_LE(i["sum"].get<double>(), i["warn"].get<double>());
  }
  EXPECT_EQ(d["brake"]["state"], "open");
  EXPECT_EQ(d["brake"]["Q_BRAKE"], true);
  EXPECT_EQ(d["brake"]["Q_BRAKE_ERR"], false);
  EXPECT_EQ(d["error_fifo_entries"], 0);
  EXPECT_EQ(d["mode_manager"]["slots"].size(), 4u);

  SetSpeed(0);
  Run(0.3);
  ASSERT_NO_FATAL_FAILURE(Disable());
  Run(0.05);
  d = Device();
  EXPECT_EQ(d["enable"]["uwRfStatus"], 0);
  EXPECT_GE(d["temperatures"]["heat_sink"].get<double>(), heatSink);
  EXPECT_LE(d["temperatures"]["heat_sink"].get<double>(), 255);
  EXPECT_EQ(d["enable"]["Q_RF"], false);
  EXPECT_EQ(d["brake"]["state"], "closed");
  EXPECT_EQ(d["brake"]["Q_BRAKE"], false);
  EXPECT_EQ(d["error_fifo_entries"], 0);
}

}  // namespace
}  // namespace board_drive
