// The parameter EEPROM on the board through the "I2c" module: page writes
// with their page sums, reads from the mirror and from the device.
#include <gtest/gtest.h>

#include <cstring>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"
#include "tests/db/db_board.h"

namespace db_test {

std::vector<std::uint8_t> I2cRequest(std::int16_t job, std::uint32_t index, std::uint32_t len,
                                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> m(40 + (data.size() > 4 ? data.size() : 4), 0);
  auto put32 = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m[o + i] = std::uint8_t(v >> (8 * i));
  };
  put32(0, 256);
  m[12] = 3;
  put32(20, 20 + std::uint32_t(data.size()));
  m[24] = std::uint8_t(job);
  m[28] = 1;
  put32(32, index);
  put32(36, len);
  if (!data.empty()) std::memcpy(m.data() + 40, data.data(), data.size());
  return m;
}

namespace {

using sysfw::DthPageSum;

std::uint16_t StoredSum(std::vector<std::uint8_t>& c, std::uint32_t page) {
  return std::uint16_t(c[0x6C00 + 2 * page] | (c[0x6C00 + 2 * page + 1] << 8));
}

TEST(I2cBoard, AWriteAcrossPagesRewritesTheirSums) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  std::vector<std::uint8_t> data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 1);
  // Page sums of pages 0-2 before: whatever the start left there.
  auto& c = b.Cells();
  const std::uint16_t before3 = StoredSum(c, 3);
  auto a = b.client->Request("I2c", I2cRequest(2, 60, 100, data));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(0, std::memcmp(c.data() + 60, data.data(), 100));
  for (std::uint32_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(StoredSum(c, p), DthPageSum(c.data() + 64 * p));
  }
  EXPECT_EQ(StoredSum(c, 3), before3);
  EXPECT_EQ(0, std::memcmp(sysfw::ubDbMirror + 60, data.data(), 100));
}

TEST(I2cBoard, ImageReadsComeFromTheMirrorOthersFromTheDevice) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  auto& c = b.Cells();
  c[0x7000] = 0x12;
  c[0x7001] = 0x34;
  sysfw::ubDbMirror[0x1000] = 0x56;
  const auto cmds = b.board->i2c->commands;
  auto a = b.client->Request("I2c", I2cRequest(1, 0x1000, 1));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.message[40], 0x56);
  EXPECT_EQ(b.board->i2c->commands, cmds);
  a = b.client->Request("I2c", I2cRequest(1, 0x7000, 2));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.message[40], 0x12);
  EXPECT_EQ(a.message[41], 0x34);
  EXPECT_GT(b.board->i2c->commands, cmds);
}

TEST(I2cBoard, AWriteOutsideTheImageLeavesTheMirrorAndWritesNoSums) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  auto& c = b.Cells();
  std::vector<std::uint8_t> sums(c.begin() + 0x6C00, c.begin() + 0x6C00 + 864);
  auto a = b.client->Request("I2c", I2cRequest(2, 0x8000, 4, {4, 0, 0, 0x40}));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(c[0x8000], 4);
  EXPECT_EQ(c[0x8003], 0x40);
  EXPECT_TRUE(std::equal(sums.begin(), sums.end(), c.begin() + 0x6C00));
}

TEST(I2cBoard, ABlankDeviceIsCheckedOnlyOnItsFirstPage) {
  // The erased header's end of the value area lies far outside the mirror.
  DbBoard b;
  ASSERT_TRUE(b.Start());
  EXPECT_EQ(sysfw::stI2cCheck.uwMaxPaAdr, 0);
  EXPECT_EQ(sysfw::stI2cCheck.uwPageAdr, 0);
}

TEST(I2cBoard, AfterABusErrorJobsAreRefusedUntilCleared) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  b.board->paramEeprom->InjectNaks(1);
  auto a = b.client->Request("I2c", I2cRequest(1, 0x7000, 8));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, -4);
  a = b.client->Request("I2c", I2cRequest(1, 0x7000, 8));
  EXPECT_EQ(a.code, -4);  // the driver refuses: locked out
  b.client->Call([] { sysfw::Drv_I2cClrError(); });
  a = b.client->Request("I2c", I2cRequest(1, 0x7000, 8));
  EXPECT_EQ(a.code, 0);
}

TEST(I2cLastPage, StaysInsideTheMirror) {
  struct Row {
    std::uint32_t next;
    std::uint16_t last;
  } rows[] = {{0xFFFFFFFFu, 0}, {0, 0}, {17000, 17024}, {27648, 27584}, {27649, 0}, {0x2000, 0x2000}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.next);
    std::uint8_t h[16] = {};
    for (int i = 0; i < 4; ++i) h[4 + i] = std::uint8_t(r.next >> (8 * i));
    EXPECT_EQ(sysfw::I2cLastPage(h), r.last);
  }
}

}  // namespace
}  // namespace db_test
