// A firmware download while the drive is enabled: the Service module
// refuses the control processor's announcement, so the link is not stopped
// and the running drive keeps its program and its enable.
#include <cstring>
#include <memory>

#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "common/SpiLink.h"
#include "tests/board_drive/drive_board.h"
#include "tests/drivers/drv_board.h"
#include "tests/drivers/serial_tool.h"
#include "tools/fwcontainer/container.h"

namespace board_drive {
namespace {

class DownloadWhileEnabled : public DriveBoard {};

TEST_F(DownloadWhileEnabled, IsRefusedAndTheDriveRunsOn) {
  Boot();
  Enable();
  drv_test::SerialTool tool(board->netx->usbio);
  const std::vector<std::uint8_t> before(board->stm->mainFlash.Bytes().begin(), board->stm->mainFlash.Bytes().end());
  std::vector<std::uint8_t> image = sim::CtlFactoryImage();
  image.resize(800);
  const std::uint32_t version = 0x03D6'0000;
  std::memcpy(image.data() + sim::kCtlVersionWordOffset, &version, 4);
  fwcontainer::SingleSpec spec;
  spec.name = "Firmware_P2.bin";
  std::string why;
  const auto file = fwcontainer::BuildSingle(spec, image, &why);
  ASSERT_EQ(why, "");
  auto m = drv_test::Msg(28 + file.size(), 8 + std::uint32_t(file.size()), sysfw::BlockWriteData);
  drv_test::Put(m, 4, 29, 4);
  std::copy(file.begin(), file.end(), m.begin() + 28);
  const std::uint64_t pulses = board->ctlBoot->resetPulses;
  tool.Send(drv_test::Encode(m));
  ASSERT_TRUE(board->RunUntil([&] { return !tool.frames.empty(); }, sim::Seconds(5), sim::Ms(1)));
  // The announcement's refusal reaches the tool as the Service's unexpected answer.
  EXPECT_EQ(tool.frames.back().Attr(), -4);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.swLastResult, sysfw::SERVICE_ERR_DOWNLOAD_SPI);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.uwLastPlace, 120u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), board->stm->mainFlash.Bytes().begin()));
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_RF, 0u) << "the drive stays enabled";
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
  EXPECT_EQ(ctlfw::ulKennungSw, sim::CtlBuildVersionWord());
  EXPECT_EQ(board->ctlBoot->resetPulses, pulses) << "the control processor was not reset again";
}

}  // namespace
}  // namespace board_drive
