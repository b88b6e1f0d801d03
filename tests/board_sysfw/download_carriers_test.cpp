// The two carriers of a download, the serial gateway and the fieldbus
// mailbox (blocks in ETC_MbxM's name): the first accepted block makes its
// carrier the owner; the other carrier's blocks are refused, its reset does
// nothing, and the owner's download goes on as it was; the owner keeps the
// update after its success until its own reset.
#include <memory>
#include <vector>

#include "Global/System/Modules/BlockTransfer.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/db/test_modules.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"

namespace {

using update_test::Bytes;

class DownloadCarriers : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::BoardConfig cfg;
    cfg.busOption = true;
    board = std::make_unique<sim::Board>(cfg);
    client = std::make_unique<sim::SysfwClient>(*board);
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil(
        [] { return update_test::LinkRunning() && (sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0; },
        sim::Seconds(10)));
    tool = std::make_unique<update_test::GatewayTool>(*board);
  }
  void TearDown() override {
    tool.reset();
    client.reset();
    board.reset();
  }
  static Bytes File(std::uint32_t version) {
    fwcontainer::SingleSpec spec;
    spec.name = "Firmware_P2.bin";
    std::string why;
    Bytes f = fwcontainer::BuildSingle(spec, update_test::CtlImage(1200, version), &why);
    EXPECT_EQ(why, "");
    return f;
  }
  // One block in the mailbox carrier's name (its answer goes to that
  // module's box): whether BlockTransfer refused it.
  bool MailboxRefused(std::int16_t job, const Bytes& payload) {
    const std::uint32_t refused = sysfw::stBtStats.ulRefused;
    auto m = drv_test::Msg(28 + payload.size(), 8 + std::uint32_t(payload.size()), job, sysfw::MODUL_NO_ANSWER);
    std::copy(payload.begin(), payload.end(), m.begin() + 28);
    client->replyBox = db_test::BoxOf("ETC_MbxM");
    client->Request("BlockTransfer", m);
    client->replyBox = 0;
    board->RunFor(sim::Ms(20));
    return sysfw::stBtStats.ulRefused == refused + 1;
  }
  static Bytes Part(const Bytes& f, std::size_t from, std::size_t n) {
    return Bytes(f.begin() + std::ptrdiff_t(from), f.begin() + std::ptrdiff_t(std::min(f.size(), from + n)));
  }

  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
  std::unique_ptr<update_test::GatewayTool> tool;
};

TEST_F(DownloadCarriers, TheOwnerKeepsTheUpdateAndTheOtherCarrierIsRefused) {
  const Bytes usb = File(0x03E1'0000);
  ASSERT_EQ(tool->Job(sysfw::BlockWriteData, Part(usb, 0, 500)), 0);
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_USB);
  EXPECT_TRUE(MailboxRefused(sysfw::BlockWriteData, Part(File(0x03E2'0000), 0, 500)));
  EXPECT_FALSE(MailboxRefused(sysfw::BlockWriteReset, {})) << "its reset is taken and changes nothing";
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_USB);
  EXPECT_EQ(tool->Job(sysfw::BlockWriteData, Part(usb, 500, 500)), 0);
  EXPECT_EQ(tool->Job(sysfw::BlockWriteData, Part(usb, 1000, 500)), 0) << "the owner's download goes on";
  EXPECT_TRUE(board->RunUntil(update_test::LinkRunning, sim::Seconds(2)));
  EXPECT_EQ(ctlfw::ulKennungSw, 0x03E1'0000u);
  EXPECT_EQ(sysfw::stBtStats.swResult, 0);
  // After its success the gateway still owns the update, until its reset.
  EXPECT_TRUE(MailboxRefused(sysfw::BlockWriteData, Part(File(0x03E2'0000), 0, 500)));
  ASSERT_EQ(tool->Job(sysfw::BlockWriteReset, {}), 0);
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_NONE);
  // Now a mailbox block is taken and makes the mailbox the owner.
  EXPECT_FALSE(MailboxRefused(sysfw::BlockWriteData, Part(File(0x03E3'0000), 0, 400)));
  EXPECT_EQ(sysfw::enFwUpdBusId, sysfw::FW_UPD_EC_VN);
  EXPECT_EQ(tool->Job(sysfw::BlockWriteData, Part(usb, 0, 500)), -4) << "now the gateway is the other carrier";
}

}  // namespace
