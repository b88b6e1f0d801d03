// The memory monitor (P-0-1378 the address, P-0-1379 the 16-bit word at it)
// from the drive's outside interfaces: the SoE service channel, the framed
// message service on TCP 50001 through EoE (without and with a login) and the
// serial gateway's DataBase requests. From outside the monitor reads only
// its read-only windows: the parameter EEPROM (and its mirror) is neither read
// nor written, nothing is written at all, and an address near the end of
// the 32-bit range is refused like any other. Each refusal leaves the
// parameter EEPROM, its mirror and the RAM table as they were. The CoE
// dictionary has no object for either parameter; an FoE parameter file that
// names them has them refused.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/drivers/serial_tool.h"
#include "tests/ecat/amsg_bench.h"
#include "tests/ecat/foe_client.h"
#include "tests/ecat/monitor_rows.h"
#include "tests/ecat/soe_client.h"

namespace {

using namespace amsg_test;
using namespace monitor_test;

// The drive in PreOp without ctlfw, reached over EoE, its serial port with
// a service tool on it.
struct MonitorBench : AMsgBench {
  MonitorBench() { tool = std::make_unique<drv_test::SerialTool>(board->netx->usbio); }
  ~MonitorBench() { tool.reset(); }
  std::unique_ptr<drv_test::SerialTool> tool;

  // A DataBase element job through the gateway (client 0x1234, number 5):
  // the answer's attribute, or 1 when none came.
  int Gateway(std::int16_t job, std::uint32_t id, std::uint32_t value, std::uint32_t bytes) {
    std::vector<std::uint8_t> m(28 + 12 + 4, 0);
    auto put = [&](std::size_t o, std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) m[o + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put(0, 256, 4);
    put(4, 6, 4);  // DataBase
    put(8, 0x1234, 4);
    put(12, 5, 2);
    put(20, 8 + 12 + (job == 3 ? bytes : 0), 4);
    put(24, std::uint16_t(job), 2);
    put(32, id, 4);
    put(38, 7, 2);
    put(40, value, 4);
    m.resize(40 + (job == 3 ? bytes : 0));
    const std::size_t n = tool->frames.size();
    tool->Send(drv_test::Encode(m));
    if (!WaitUntil([&] { return tool->frames.size() > n; }, sim::Seconds(5))) return 1;
    return tool->frames.back().Attr();
  }
};

TEST(MonitorOutside, EveryInterfaceIsRefusedAndNothingChanges) {
  MonitorBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.Connect(6000));
  SoeClient soe(*b.master);
  ASSERT_TRUE(Quiet(*b.board));
  const Kept before = Kept::Of(*b.board);

  for (const Row& r : kRows) {
    SCOPED_TRACE(r.what);
    {
      SCOPED_TRACE("SoE service channel");
      ASSERT_FALSE(soe.Write32(SoeClient::P(1378), r.address).error);
      const SoeClient::Answer a =
          r.write ? soe.Write16(SoeClient::P(1379), kValue) : soe.Read(SoeClient::P(1379), SoeClient::kValue);
      EXPECT_TRUE(a.error);
      EXPECT_EQ(a.code, SercosCode(r));
    }
    {
      SCOPED_TRACE("TCP 50001 without a login");
      Bytes v;
      Put32(v, r.address);
      EXPECT_EQ(b.Ask(kWrite, IdRecord(kAddress, 7, v)).sta, 23u);
      Bytes w;
      Put16(w, kValue);
      const Answer a = r.write ? b.Ask(kWrite, IdRecord(kData, 7, w)) : b.Ask(kRead, IdRecord(kData, 7));
      EXPECT_EQ(a.sta, 23u);
    }
    {
      SCOPED_TRACE("serial gateway");
      ASSERT_EQ(b.Gateway(3, kAddress, r.address, 4), 0);
      EXPECT_EQ(b.Gateway(r.write ? 3 : 2, kData, kValue, 2), DbCode(r));
    }
    EXPECT_TRUE(Kept::Of(*b.board) == before);
  }

  // Logged in, the parameter commands are served; the monitor refuses the same.
  ASSERT_EQ(b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "tool")).sta, 0u);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.what);
    SCOPED_TRACE("TCP 50001 logged in");
    Bytes v;
    Put32(v, r.address);
    ASSERT_EQ(b.Ask(kWrite, IdRecord(kAddress, 7, v)).sta, 0u);
    Bytes w;
    Put16(w, kValue);
    const Answer a = r.write ? b.Ask(kWrite, IdRecord(kData, 7, w)) : b.Ask(kRead, IdRecord(kData, 7));
    // 9 travels as 0x8009 on this service.
    EXPECT_EQ(a.sta, r.write ? 0x7004u : 0x8009u);
    EXPECT_TRUE(Kept::Of(*b.board) == before);
  }
}

// The words of a P-0-1379 write whose length is not the value's: refused by
// the channel (none at all: a mailbox error; too many: 0x7003) or, on TCP, by
// the database, and nothing is written.
TEST(MonitorOutside, WritesOfAnotherLengthChangeNothing) {
  MonitorBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.Connect(6000));
  SoeClient soe(*b.master);
  ASSERT_TRUE(Quiet(*b.board));
  const Kept before = Kept::Of(*b.board);
  ASSERT_FALSE(soe.Write32(SoeClient::P(1378), 0x10000).error);
  SoeClient::Answer a = soe.Write(SoeClient::P(1379), SoeClient::kValue, {});
  EXPECT_TRUE(a.mbxError);
  EXPECT_EQ(a.mbxDetail, 6);
  a = soe.Write(SoeClient::P(1379), SoeClient::kValue, {0x34, 0x12, 0x00, 0x00});
  EXPECT_TRUE(a.error);
  EXPECT_EQ(a.code, 0x7003);

  ASSERT_EQ(b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "tool")).sta, 0u);
  Bytes v;
  Put32(v, 0x10000);
  ASSERT_EQ(b.Ask(kWrite, IdRecord(kAddress, 7, v)).sta, 0u);
  for (const Bytes& w : {Bytes{}, Bytes{0x34, 0x12, 0x56, 0x78}}) {
    SCOPED_TRACE(w.size());
    EXPECT_NE(b.Ask(kWrite, IdRecord(kData, 7, w)).sta, 0u);
  }
  EXPECT_TRUE(Kept::Of(*b.board) == before);
}

// A parameter file (the parameter-set list) whose entries would set the
// monitor's address and then write through it: both entries are refused,
// the file's write fails and nothing is written.
TEST(MonitorOutside, AParameterFileThatNamesTheMonitorChangesNothing) {
  MonitorBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(Quiet(*b.board));
  const Kept before = Kept::Of(*b.board);
  // Length, 0x4000, 0x0100, checksum, product code 0 (fits every drive), entries.
  Bytes file{0, 0, 0x00, 0x40, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  Put32(file, kAddress);
  file.push_back(2);
  Put32(file, 0x10000);
  Put32(file, kData);
  file.push_back(1);
  Put16(file, kValue);
  file[0] = std::uint8_t(file.size());
  const std::uint16_t crc = drv_test::Kermit(file);
  file[6] = std::uint8_t(crc);
  file[7] = std::uint8_t(crc >> 8);
  FoeClient foe(*b.master);
  const FoeClient::Result r = foe.Write("Drive.par", file);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error, 0u);
  EXPECT_TRUE(Kept::Of(*b.board) == before);
}

}  // namespace
