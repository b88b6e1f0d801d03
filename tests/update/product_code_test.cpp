// A container names the product it is meant for in its first item: the
// drive takes it only when that code fits its own by the product-code rules;
// any other is taken as a single file whose name is unknown (-11), and
// nothing of it reaches a target.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "tests/update/update_board.h"
#include "tools/fwcontainer/container.h"

namespace update_test {
namespace {

class ProductCode : public UpdateBoard {};

TEST_F(ProductCode, EachRuleTakesOrRefusesTheContainer) {
  fwcontainer::SingleSpec spec;
  spec.name = "Command_File.bin";
  std::string why;
  const Bytes cmd = fwcontainer::BuildSingle(spec, Bytes(150, 0x33), &why);
  ASSERT_EQ(why, "");
  struct Case {
    std::uint32_t device, product;
    bool taken;
  } cases[] = {
      // Another device family's container on a drive outside it.
      {0x0000'0803, 0x0100'0803, false}, {0x0100'0803, 0x0100'0803, false},  // low byte 3, bits 8-15 0x08: only 0x803
      {0x0100'0803, 0x0012'0803, true},  {0x0000'0803, 0x0000'0903, false},
      {0x0000'0605, 0x0000'0503, true},  // 0x05-0x07: 0x503, 0x603, 0x703, 0x1000603, 0x1000703
      {0x0100'0705, 0x0100'0703, true},  {0x0100'0705, 0x0100'0503, false},
      {0x0000'0903, 0x0000'0903, true},  {0x0000'0A03, 0x0000'0A03, true},
      {0x0100'0C03, 0x0100'0C03, true},  {0x0000'0B03, 0x0000'0B03, false},  // another type in bits 8-15
      {0x0000'0009, 0x0000'000A, true},                                      // low byte 9-11, bits 16-23 0, 2, 3, 4
      {0x0103'0209, 0x0100'0B0B, true},  {0x0000'0309, 0x0000'0009, false},  // bits 8-15 must be 0, 1, 2 or 4
      {0x0005'000A, 0x0005'000B, true},                                      // bits 16-23 5: 9, 10, 11, 0x5000x
      {0x0005'000A, 0x0100'000B, false}, {0x0006'000A, 0x0000'000A, false},
      {0x0000'0020, 0x0033'0020, true},  // low byte 32: P without bits 16-23 is 0x20
      {0x0000'0020, 0x0000'0021, false}, {0x0000'0007, 0x0000'0007, false},  // any other low byte
  };
  for (const Case& c : cases) {
    char what[64];
    std::snprintf(what, sizeof what, "device 0x%08X, container 0x%08X", c.device, c.product);
    SCOPED_TRACE(what);
    EXPECT_EQ(sysfw::BlockProductCodeFits(c.device, c.product), c.taken);
    sysfw::ulDevProdCode = c.device;
    GatewayTool tool(*board);
    const auto answers = tool.Send(fwcontainer::BuildContainer({cmd}, c.product, &why), 96);
    ASSERT_FALSE(answers.empty());
    if (c.taken) {
      EXPECT_EQ(answers, std::vector<int>(answers.size(), 0));
      EXPECT_TRUE(sysfw::stBtStats.boContainer);
      EXPECT_EQ(sysfw::stBtStats.uwFiles, 1u);
    } else {
      EXPECT_EQ(answers, (std::vector<int>{sysfw::BT_ERR_NAME}));
    }
    EXPECT_EQ(sysfw::stServiceDownload.stStats.ulAnnounced, 0u);
  }
  EXPECT_TRUE(LinkRunning());
}

}  // namespace
}  // namespace update_test
