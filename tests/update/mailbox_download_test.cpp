// An update through the fieldbus mailbox as an EtherCAT master sends it: in
// Boot the master writes one container by FoE; the mailbox module's FoE
// server hands it to BlockTransfer in blocks of 32 256 bytes, and every
// target of a drive with the safety card is programmed from it: the
// communication processor's own flash, the FPGA's configuration flash and
// both safety processors (driver and image). The owner of the update is the
// mailbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "tests/ecat/foe_client.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"

namespace {

using update_test::Bytes;
using update_test::SingleFile;

Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 5 + seed + (i >> 8));
  return b;
}

TEST(MailboxDownload, AContainerForTheOwnFlashTheFpgaAndTheSafetyProcessorsInBoot) {
  sim::BoardConfig cfg = EcatBench::Sysfw();
  cfg.safetyCard = true;
  EcatBench b(cfg);
  // The erase times are not what this test looks at.
  b.board->link->sysFlash.eraseTime = sim::Ms(40);
  b.board->fpgaFlash->eraseTime = sim::Ms(450);
  ASSERT_TRUE(b.Boot());
  ASSERT_TRUE(b.WaitUntil([] { return sysfw::stSafeStats.boSafeOK != 0; }, sim::Seconds(5)));
  b.master->ConfigureMailboxes();
  ASSERT_EQ(b.master->RequestState(3), 3);

  const Bytes p1 = Pattern(40000, 1), fpga = Pattern(30000, 2);
  const Bytes p3Driver = Pattern(300, 3), p3 = Pattern(2000, 4), p4Driver = Pattern(260, 5), p4 = Pattern(1800, 6);
  const std::uint32_t load = sim::SafetyProcessor::kFlashBase;
  std::string why;
  const Bytes container = fwcontainer::BuildContainer(
      {SingleFile(p1, "Firmware_P1.bin"), SingleFile(fpga, "Firmware_FPGA.bin"),
       SingleFile(p3Driver, "FlashDriver_P3.bin", load), SingleFile(p3, "Firmware_P3.bin", load),
       SingleFile(p4Driver, "FlashDriver_P4.bin", load), SingleFile(p4, "Firmware_P4.bin", load)},
      0, &why);
  ASSERT_EQ(why, "");
  ASSERT_GT(container.size(), 2u * 32256u) << "three blocks at least";

  FoeClient foe(*b.master);
  const FoeClient::Result r = foe.Write("update.efw", container);
  ASSERT_TRUE(r.ok) << std::hex << r.error << " " << r.text;
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_EC_VN);
  EXPECT_EQ(sysfw::stBtStats.uwFiles, 6u);
  EXPECT_EQ(sysfw::stBtStats.swResult, 0);
  for (int c : {1, 3, 4, 5}) { EXPECT_GT(sysfw::stBtStats.aulTargetMs[c], 0u) << "controller " << c; }
  EXPECT_EQ(sysfw::stServiceDownload.stStats.ulCompleted, 4u);

  // Each target read back from its model.
  const sim::SerialNorFlash& sys = b.board->link->sysFlash;
  sysfw::FLASH_FILE_HEADER h;
  std::memcpy(&h, sys.Bytes().data() + 0x20000, sizeof h);
  EXPECT_EQ(h.ulSign, 0x12345610u);
  EXPECT_EQ(h.ulFileLength, p1.size());
  EXPECT_TRUE(std::equal(p1.begin(), p1.end(), sys.Bytes().begin() + 0x20040));
  EXPECT_EQ(sys.ProtectedSectors(), sim::SerialNorFlash::kSectors);
  EXPECT_TRUE(std::equal(fpga.begin(), fpga.end(), b.board->fpgaFlash->Bytes().begin()));
  EXPECT_FALSE(b.board->netx->mmio.PioOut(6)) << "the FPGA's flash line released";
  EXPECT_TRUE(std::equal(p3.begin(), p3.end(), b.board->link->p3->Flash().begin()));
  EXPECT_TRUE(std::equal(p4.begin(), p4.end(), b.board->link->p4->Flash().begin()));
  EXPECT_EQ(b.board->link->p3->imagesEnded, 1u);
  EXPECT_EQ(b.board->link->p4->imagesEnded, 1u);
}

}  // namespace
