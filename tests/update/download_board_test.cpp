// Firmware downloads as a service tool sends them: job-1 blocks to the
// BlockTransfer module through the serial gateway. The control processor's
// image goes through the Service module and the ROM bootloader into the
// STM32's flash; refused files leave the flash, the link and the running
// version as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "sim/board/board.h"
#include "sim/board/sysfw_client.h"
#include "tests/drivers/drv_board.h"
#include "tests/drivers/serial_tool.h"
#include "tools/fwcontainer/container.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kBlockTransfer = 29;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    board = std::make_unique<Board>(BoardConfig{});
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil(
        [] {
          return (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0 &&
                 ctlfw::uwCommState == ctlfw::COMM_STATE_RUN && sysfw::uwStart == 3 &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0;
        },
        Seconds(5)));
    tool = std::make_unique<drv_test::SerialTool>(board->netx->usbio);
    before.assign(board->stm->mainFlash.Bytes().begin(), board->stm->mainFlash.Bytes().end());
  }
  void TearDown() override { tool.reset(); }

  // The build's program with another version word and code of its own behind it.
  static Bytes Image(std::size_t n, std::uint32_t version) {
    Bytes b = CtlFactoryImage();
    b.resize(n);
    for (std::size_t i = 0x200; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    std::memcpy(b.data() + kCtlVersionWordOffset, &version, 4);
    return b;
  }
  static Bytes File(const Bytes& image, const char* name = "Firmware_P2.bin",
                    std::uint32_t target = fwcontainer::kTargetId) {
    fwcontainer::SingleSpec spec;
    spec.name = name;
    spec.target = target;
    std::string why;
    Bytes f = fwcontainer::BuildSingle(spec, image, &why);
    EXPECT_EQ(why, "");
    return f;
  }

  // One job to BlockTransfer through the gateway; the answer's attribute, or
  // 1000 when none came.
  int Job(std::int16_t job, const Bytes& payload, Time timeout = Seconds(40)) {
    auto m = drv_test::Msg(28 + payload.size(), 8 + std::uint32_t(payload.size()), job, 0, ++nr);
    drv_test::Put(m, 4, kBlockTransfer, 4);
    drv_test::Put(m, 8, 0x4711, 4);
    std::copy(payload.begin(), payload.end(), m.begin() + 28);
    const std::size_t n = tool->frames.size();
    tool->Send(drv_test::Encode(m));
    if (!board->RunUntil([&] { return tool->frames.size() > n; }, timeout, Ms(1))) return 1000;
    return tool->frames.back().Attr();
  }
  // The file in blocks of `block` bytes: the answers, one per block.
  std::vector<int> Send(const Bytes& file, std::size_t block, std::size_t upTo = SIZE_MAX) {
    std::vector<int> answers;
    for (std::size_t at = 0; at < file.size() && at < upTo; at += block) {
      const std::size_t n = std::min(block, file.size() - at);
      answers.push_back(Job(sysfw::BlockWriteData, Bytes(file.begin() + at, file.begin() + at + n)));
      if (answers.back() != 0) break;
    }
    return answers;
  }
  bool LinkRuns() {
    return board->RunUntil(
        [] {
          return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0;
        },
        Seconds(2));
  }
  bool FlashUnchanged() { return std::equal(before.begin(), before.end(), board->stm->mainFlash.Bytes().begin()); }

  std::unique_ptr<Board> board;
  std::unique_ptr<drv_test::SerialTool> tool;
  Bytes before;
  std::uint16_t nr = 0;
};

TEST_F(Download, ControlProcessorImageProgrammedAndRun) {
  const Bytes image = Image(3000, 0x03D1'0000);
  const auto answers = Send(File(image), 1460);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0}));
  const auto flash = board->stm->mainFlash.Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash holds the image";
  EXPECT_EQ(flash[image.size()], 0xFF);
  EXPECT_EQ(board->ctlBoot->mode(), CtlBootWiring::Mode::kFlash);
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D1'0000u);
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 1u);
  EXPECT_EQ(sysfw::stBtStats.swResult, 0);
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulCompleted, 1u);
  // The latch stays with the gateway after the download.
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_USB);
}

// Files refused before anything reaches the control processor: the code of
// the block that showed the fault, the flash, the link and the version as
// they were, and the next download taken afresh.
TEST_F(Download, RefusedFilesLeaveTheControlProcessorAlone) {
  const Bytes image = Image(1000, 0x03D2'0000);
  Bytes badSum = File(image);
  badSum[92] = static_cast<std::uint8_t>(badSum[92] + 1);
  Bytes lowSum = File(image);
  lowSum[92] = static_cast<std::uint8_t>(lowSum[92] - 1);
  Bytes unknown = File(image);
  unknown[16 + 10] = '9';  // Firmware_P9.bin
  struct Case {
    const char* what;
    Bytes file;
    std::vector<int> answers;
  } cases[] = {
      {"sum + 1", badSum, {0, 0, -14}},
      {"sum - 1", lowSum, {0, 0, -14}},
      {"another target family", File(image, "Firmware_P2.bin", 0x0202'0202), {-10}},
      {"unknown name", unknown, {-11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(c.file, 400), c.answers);
    EXPECT_TRUE(FlashUnchanged());
    EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u) << "nothing was announced";
    EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE) << "a failed download releases the latch";
  }
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
}

// A file cut off: the reset job drops it, so does the idle time; neither
// touches the flash and the next download starts afresh.
TEST_F(Download, CutOffFilesAreDropped) {
  const Bytes file = File(Image(1000, 0x03D3'0000));
  EXPECT_EQ(Send(file, 400, 800), (std::vector<int>{0, 0}));
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_USB);
  EXPECT_EQ(Job(sysfw::BlockWriteReset, {}), 0);
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE);
  sysfw::ulBtIdleTimeoutMs = 1000;
  EXPECT_EQ(Send(file, 400, 400), (std::vector<int>{0}));
  board->RunFor(Ms(1300));
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE) << "dropped after the idle time";
  EXPECT_EQ(sysfw::stBtStats.ulDropped, 1u);
  sysfw::ulBtIdleTimeoutMs = sysfw::BT_IDLE_TIMEOUT_MS;
  EXPECT_TRUE(FlashUnchanged());
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u);
  // The rest of the cut-off file is no download of its own: its first block
  // is taken as a container's table that does not fit.
  EXPECT_NE(Send(Bytes(file.begin() + 400, file.end()), 700).back(), 0);
  EXPECT_TRUE(FlashUnchanged());
  EXPECT_TRUE(LinkRuns());
}

}  // namespace
}  // namespace sim
