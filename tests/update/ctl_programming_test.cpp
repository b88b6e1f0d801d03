// sysfw programs the control processor's flash through its ROM bootloader:
// the link stopped, the boot pins and reset driven, the bootloader's
// dialogue on UART0 over the board's wire, and ctlfw restarted from the new
// image with its new version word.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Source/ProgrammingStm32f4x.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/update/update_board.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

class CtlProgramming : public update_test::UpdateBoard {
 protected:
  static Bytes Image(std::size_t n, std::uint32_t version) { return update_test::CtlImage(n, version); }

  struct Outcome {
    bool done = false;
    std::uint8_t info = 0;
    int restart = 1;
  };
  // As the Service runs it: the exchange stopped, each block's steps until it
  // is done or failed, then the control processor restarted and the exchange
  // resumed.
  Outcome Program(const Bytes& image, std::size_t block, std::uint32_t target = sysfw::QDX_TARGET_ID) {
    Outcome o;
    const bool returned = client->Call(
        [&] {
          sysfw::SpiEnable250erBlockCom(0);
          sysfw::ProgrammingStm32f4xSetup();
          sysfw::QdxModuleHeaderItem h{};
          h.ulType = sysfw::EN_FILE_TYPE_EXE;
          h.ulTargetId = target;
          h.pulLoadLocation = Stm32FlashMemory::kBase;
          h.ulSize = static_cast<UNS32>(image.size());
          h.ulCRC = 0x1234;
          sysfw::ST_PROGRAMMING_STM32F4X& it = sysfw::ProgrammingStm32f4xItem;
          bool failed = false;
          for (std::size_t at = 0; at < image.size() && !failed; at += block) {
            const std::size_t n = std::min(block, image.size() - at);
            do {
              it.DoStep(&it, &h, image.data() + at, static_cast<UNS32>(n - 1));
            } while (it.stOut.uwResult == sysfw::PROG_STM_BUSY);
            failed = it.stOut.uwResult == sysfw::PROG_STM_FAILED;
          }
          o.done = !failed;
          o.info = it.stOut.uwInfo;
          o.restart = sysfw::ProgrammingStm32f4xRestartCtl();
          sysfw::SpiEnable250erBlockCom(1);
        },
        Seconds(60));
    EXPECT_TRUE(returned);
    return o;
  }
  bool LinkRuns() {
    return board->RunUntil(
        [] {
          return ctlfw::uwCommState == ctlfw::COMM_STATE_RUN &&
                 (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SPI_RUNNING) != 0;
        },
        Seconds(2));
  }
};

TEST_F(CtlProgramming, AnImageIsProgrammedReadBackAndCtlfwRunsItsVersion) {
  const Bytes image = Image(20000, 0x03D1'0000);
  const Outcome o = Program(image, 1460);
  EXPECT_TRUE(o.done) << "info " << int(o.info);
  EXPECT_EQ(o.restart, 0);
  const auto flash = board->stm->mainFlash.Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash holds the image";
  // Sectors 0 and 1 were erased (the image ends inside sector 1); sector 2 was left as it was.
  EXPECT_EQ(board->stm->mainFlash.erases, 2u);
  EXPECT_EQ(board->ctlBoot->bootloader.nacks, 0u);
  EXPECT_EQ(board->ctlBoot->mode(), CtlBootWiring::Mode::kFlash);
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03D1'0000u);
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
}

TEST_F(CtlProgramming, RefusalsLeaveTheFlashAndRestartTheOldProgram) {
  const Bytes before(board->stm->mainFlash.Bytes().begin(), board->stm->mainFlash.Bytes().end());
  // Another target family: refused before anything is erased.
  Outcome o = Program(Image(3000, 0x03D2'0000), 1460, 0x0202'0202);
  EXPECT_FALSE(o.done);
  EXPECT_EQ(o.info, sysfw::PROG_STM_INFO_UNKNOW_SYSTEM_ID);
  EXPECT_EQ(o.restart, 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), board->stm->mainFlash.Bytes().begin()));
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
  // A write-protected first sector: the bootloader refuses the erase.
  board->stm->mainFlash.SetWriteProtection(1u << 0, true);
  o = Program(Image(3000, 0x03D2'0000), 1460);
  EXPECT_FALSE(o.done);
  EXPECT_EQ(o.info, sysfw::PROG_STM_INFO_ERASE_ERROR);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), board->stm->mainFlash.Bytes().begin()));
  EXPECT_TRUE(LinkRuns());
  EXPECT_EQ(ctlfw::ulKennungSw, CtlBuildVersionWord());
}

// The pieces a block is cut into on the wire: an address off the word
// boundary goes through the alignment word, a short end is padded with 0xFF.
TEST_F(CtlProgramming, UnalignedBlocksKeepEveryByte) {
  const Bytes image = Image(1000, 0x03D3'0000);
  // Blocks of 6 bytes put most of them off the word boundary; 258 bytes make
  // a piece of 256 and a final one of 2.
  Outcome o = Program(Bytes(image.begin(), image.begin() + 600), 6);
  EXPECT_TRUE(o.done) << "info " << int(o.info);
  const auto flash = board->stm->mainFlash.Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 600, flash.begin()));
  EXPECT_EQ(flash[600], 0xFF) << "the padding leaves the flash erased";
  EXPECT_EQ(o.restart, 0);
  o = Program(Bytes(image.begin(), image.begin() + 258 * 3), 258);
  EXPECT_TRUE(o.done) << "info " << int(o.info);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 258 * 3, board->stm->mainFlash.Bytes().begin()));
  EXPECT_EQ(o.restart, 0);
  EXPECT_TRUE(LinkRuns());
}

}  // namespace
}  // namespace sim
