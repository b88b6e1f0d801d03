// One container with the firmware of every processor of a drive with the
// safety card, as the service tool sends it through the serial gateway: the
// communication processor's own image, the control processor's program, the
// FPGA's configuration and both safety processors' drivers and images. Each
// target's memory holds its image afterwards, the control processor runs
// its new program, and the system reset brings the whole drive up again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"

namespace sim {
namespace {

using update_test::Bytes;
using update_test::SingleFile;

constexpr std::uint32_t kSystemReset = 32768 + 964;

Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 3 + seed + (i >> 10));
  return b;
}

bool DriveUp() {
  return update_test::LinkRunning() && (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0 &&
         sysfw::stSafeStats.boSafeOK;
}

TEST(FullUpdate, EveryTargetOfOneContainerIsProgrammedAndTheDriveRestarts) {
  BoardConfig cfg;
  cfg.safetyCard = true;
  cfg.busOption = true;
  Board board(cfg);
  board.PowerOn();
  ASSERT_TRUE(board.RunUntil(DriveUp, Seconds(5)));
  // The flashes' erase times are not what this test looks at: shorter, the
  // whole update fits the test's time.
  board.link->sysFlash.eraseTime = Ms(40);
  board.fpgaFlash->eraseTime = Ms(450);
  const Bytes p1 = Pattern(6000, 1), p2 = update_test::CtlImage(4000, 0x03DB'0000), fpga = Pattern(8000, 2);
  const Bytes p3Driver = Pattern(260, 3), p3 = Pattern(1200, 4), p4Driver = Pattern(300, 5), p4 = Pattern(1400, 6);
  const std::uint32_t load = SafetyProcessor::kFlashBase;
  std::string why;
  const Bytes container = fwcontainer::BuildContainer(
      {SingleFile(p1, "Firmware_P1.bin"), SingleFile(p2, "Firmware_P2.bin"), SingleFile(fpga, "Firmware_FPGA.bin"),
       SingleFile(p3Driver, "FlashDriver_P3.bin", load), SingleFile(p3, "Firmware_P3.bin", load),
       SingleFile(p4Driver, "FlashDriver_P4.bin", load), SingleFile(p4, "Firmware_P4.bin", load)},
      0, &why);
  ASSERT_EQ(why, "");

  auto tool = std::make_unique<update_test::GatewayTool>(board);
  const auto answers = tool->Send(container, 32256);
  EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 7u);
  EXPECT_EQ(sysfw::stBtStats.swResult, 0);
  for (int c : {1, 2, 3, 4, 5}) { EXPECT_GT(sysfw::stBtStats.aulTargetMs[c], 0u) << "controller " << c; }

  // Each target read back from its model.
  const SerialNorFlash& sys = board.link->sysFlash;
  sysfw::FLASH_FILE_HEADER h;
  std::memcpy(&h, sys.Bytes().data() + 0x20000, sizeof h);
  EXPECT_EQ(h.ulSign, 0x12345610u);
  EXPECT_EQ(h.ulFileLength, p1.size());
  EXPECT_TRUE(std::equal(p1.begin(), p1.end(), sys.Bytes().begin() + 0x20040));
  EXPECT_EQ(sys.ProtectedSectors(), SerialNorFlash::kSectors);
  EXPECT_TRUE(std::equal(p2.begin(), p2.end(), board.stm->mainFlash.Bytes().begin()));
  EXPECT_TRUE(std::equal(fpga.begin(), fpga.end(), board.fpgaFlash->Bytes().begin()));
  EXPECT_FALSE(board.netx->mmio.PioOut(6));
  EXPECT_TRUE(std::equal(p3.begin(), p3.end(), board.link->p3->Flash().begin()));
  EXPECT_TRUE(std::equal(p4.begin(), p4.end(), board.link->p4->Flash().begin()));
  EXPECT_EQ(board.link->p3->imagesEnded, 1u);
  EXPECT_EQ(board.link->p4->imagesEnded, 1u);
  EXPECT_TRUE(board.RunUntil(update_test::LinkRunning, Seconds(2)));
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03DB'0000u);
  EXPECT_FALSE(sysfw::stSafeStats.boSafeOK);

  // The system reset: the drive starts as after a power-on, the card usable again.
  tool.reset();
  SysfwClient client(board);
  const auto resets = board.netx->chipResets;
  ASSERT_EQ(client.Write(kSystemReset, 1, 2).code, 0);
  ASSERT_TRUE(board.RunUntil([&] { return board.netx->chipResets > resets; }, Ms(500), Us(100)));
  ASSERT_TRUE(board.RunUntil(DriveUp, Seconds(8)));
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03DB'0000u);
  EXPECT_TRUE(std::equal(p3.begin(), p3.end(), board.link->p3->Flash().begin()));
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
}

}  // namespace
}  // namespace sim
