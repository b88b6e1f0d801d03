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

TEST(I2cBoard, ARequestThatWantsNoAnswerIsDoneAndGetsNone) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  auto m = I2cRequest(2, 0x7100, 2, {0xAB, 0xCD});
  m[26] = 0xFF;  // swAttribut 32767
  m[27] = 0x7F;
  EXPECT_FALSE(b.client->Request("I2c", m).answered);
  ASSERT_TRUE(b.board->RunUntil([&] { return b.Cells()[0x7101] == 0xCD; }, sim::Seconds(1), sim::Ms(1)));
  EXPECT_EQ(b.Cells()[0x7100], 0xAB);
  // The next answer in the box is the next request's own.
  auto a = b.client->Request("I2c", I2cRequest(1, 0x7100, 2));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.message[24], 1);
  EXPECT_EQ(a.message[40], 0xAB);
}

TEST(I2cBoard, AWriteLongerThanItsRequestIsRefused) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  const auto before = b.Cells();
  // Four data bytes in the request, a hundred asked for (as a tool on the
  // serial gateway might send it).
  auto a = b.client->Request("I2c", I2cRequest(2, 0x7200, 100, {1, 2, 3, 4}));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, -4);
  b.board->RunFor(sim::Ms(50));
  EXPECT_TRUE(before == b.Cells());
  // The same four bytes asked for as four are written.
  a = b.client->Request("I2c", I2cRequest(2, 0x7200, 4, {1, 2, 3, 4}));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(b.Cells()[0x7203], 4);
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

// A driver that takes one read and never completes it, so that its job
// times out; the completion is delivered later, when the test says so.
struct HeldRead {
  sysfw::PF_HW_CALLBACK pfCallBack = nullptr;
  void* pvUserData = nullptr;
  bool boTaken = false;  // the one read has been held
};
HeldRead g_held;
sysfw::PF_HW_RDWR g_pfRealRead = nullptr;

void DeliverHeld() {
  auto pf = g_held.pfCallBack;
  g_held.pfCallBack = nullptr;
  if (pf != nullptr) pf(0, 0x7000, 2, nullptr, g_held.pvUserData);
}

SGN32 HoldingRead(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData,
                  sysfw::PF_HW_CALLBACK pfCallBack) {
  if (g_held.pfCallBack == nullptr && !g_held.boTaken) {
    g_held.pfCallBack = pfCallBack;
    g_held.pvUserData = pvUserData;
    g_held.boTaken = true;
    return 0;  // accepted; the completion does not come in time
  }
  return g_pfRealRead(uwDevice, ulOffset, ulCount, pvData, pvUserData, pfCallBack);
}

SGN32 HoldingReadLateDuringNext(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData,
                                sysfw::PF_HW_CALLBACK pfCallBack) {
  if (g_held.pfCallBack != nullptr) {
    // The old job's completion arrives just as the next job has started.
    const SGN32 r = g_pfRealRead(uwDevice, ulOffset, ulCount, pvData, pvUserData, pfCallBack);
    DeliverHeld();
    return r;
  }
  return HoldingRead(uwDevice, ulOffset, ulCount, pvData, pvUserData, pfCallBack);
}

class LateCompletion : public ::testing::TestWithParam<bool> {};

TEST_P(LateCompletion, IsNotTakenByTheNextJob) {
  const bool boDuringNext = GetParam();
  DbBoard b;
  ASSERT_TRUE(b.Start());
  auto& c = b.Cells();
  c[0x7000] = 0x12;
  c[0x7001] = 0x34;
  g_held = HeldRead{};
  sysfw::ST_HW_IF* pHw = sysfw::stParameter.pstHwIf;
  ASSERT_NE(pHw, nullptr);
  g_pfRealRead = pHw->pfRdFunc;
  pHw->pfRdFunc = boDuringNext ? HoldingReadLateDuringNext : HoldingRead;
  // The first read gets no completion within the 5 s wait.
  const sim::Time t0 = b.board->Now();
  auto a = b.client->Request("I2c", I2cRequest(1, 0x7000, 2));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, -2);
  EXPECT_GE(b.board->Now() - t0, sim::Seconds(5));
  ASSERT_NE(g_held.pfCallBack, nullptr);
  // Its completion arrives late, between the jobs or while the next one runs.
  if (!boDuringNext) b.client->Call(DeliverHeld);
  a = b.client->Request("I2c", I2cRequest(1, 0x7000, 2));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(g_held.pfCallBack, nullptr);
  EXPECT_EQ(a.message[40], 0x12);
  EXPECT_EQ(a.message[41], 0x34);
  // And the one after still gets its own.
  c[0x7000] = 0x56;
  a = b.client->Request("I2c", I2cRequest(1, 0x7000, 1));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.message[40], 0x56);
  pHw->pfRdFunc = g_pfRealRead;
}

INSTANTIATE_TEST_SUITE_P(I2cBoard, LateCompletion, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "WhileTheNextRuns" : "BetweenJobs"; });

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
