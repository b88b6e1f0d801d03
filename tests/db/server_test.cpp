// The DataBaseServer on a running board: requests that come during a job
// wait for it, the system reset, the expansion of a stored image, and the
// two transfer lists read and written back, with a crafted list per refusal.
#include <gtest/gtest.h>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Utility.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

std::vector<std::uint8_t> ServerJob(std::int16_t job, const std::vector<std::uint8_t>& list = {},
                                    std::int16_t attribute = 0) {
  std::vector<std::uint8_t> m(28 + (list.empty() ? 80 : list.size()), 0);
  Put32(m, 0, 256);
  Put16(m, 12, 9);
  Put32(m, 20, 8 + std::uint32_t(list.size()));
  Put16(m, 24, std::uint16_t(job));
  Put16(m, 26, std::uint16_t(attribute));
  std::copy(list.begin(), list.end(), m.begin() + 28);
  return m;
}

std::vector<std::uint8_t> ListOf(const sim::DbAnswer& a, std::size_t at = 28) {
  const std::uint16_t len = Get16(a.message, at);
  if (a.message.size() < at + len) return {};
  return std::vector<std::uint8_t>(a.message.begin() + at, a.message.begin() + at + len);
}

class Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    b = new DbBoard();
    b->onPowerOn = [] { sgraph = &ReplaceModule("SystemGraph"); };
    ASSERT_TRUE(b->Start());
  }
  static void TearDownTestSuite() {
    delete b;
    b = nullptr;
  }
  static DbBoard* b;
  static TestModule* sgraph;
};
DbBoard* Server::b = nullptr;
TestModule* Server::sgraph = nullptr;

TEST_F(Server, UnknownJobsAreRefused) {
  for (std::int16_t job : {0, 13, 40}) {
    SCOPED_TRACE(job);
    EXPECT_EQ(b->client->Request("DataBaseServer", ServerJob(job)).code, -4);
  }
}

TEST_F(Server, ARelayDuringARunningJobRunsAfterIt) {
  sgraph->handler = [](const std::vector<std::uint8_t>&) { return TestReply{}; };
  sgraph->requests.clear();  // the start sequence's
  // The default image takes about a second to write; the system start comes meanwhile.
  ASSERT_EQ(b->client->Write(IdS(262), 1, 2).code, 0);
  ASSERT_EQ(b->client->Write(IdP(962), 1, 2).code, 0);
  b->board->RunFor(sim::Ms(50));
  EXPECT_EQ(b->client->Read(IdS(262)).value, 7);
  EXPECT_EQ(b->client->Read(IdP(962)).value, 7);
  EXPECT_TRUE(sgraph->requests.empty());
  ASSERT_TRUE(b->Settle());
  b->board->RunFor(sim::Ms(20));
  EXPECT_EQ(b->client->Read(IdS(262)).value, 3);
  EXPECT_EQ(b->client->Read(IdP(962)).value, 3);
  EXPECT_EQ(sgraph->requests.size(), 1u);
  b->client->Write(IdS(262), 0, 2);
  b->client->Write(IdP(962), 0, 2);
}

// P-0-1285 through the DataBase, as a tool reads and writes it.
sim::DbAnswer ReadList(DbBoard& d, std::uint32_t id) { return d.client->Read(id); }
int WriteList(DbBoard& d, std::uint32_t id, const std::vector<std::uint8_t>& list) {
  std::vector<std::uint8_t> m(40 + list.size(), 0);
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  Put32(m, 20, 20 + std::uint32_t(list.size()));
  Put16(m, 24, 3);
  Put32(m, 32, id);
  Put16(m, 38, 7);
  std::copy(list.begin(), list.end(), m.begin() + 40);
  return d.client->Request("DataBase", m, 60000).code;
}

TEST_F(Server, TheIdTransferListHoldsWhatDiffersFromTheDefaults) {
  auto list = ListOf(ReadList(*b, IdP(1285)), 44);
  ASSERT_GE(list.size(), 8u);
  EXPECT_EQ(Get16(list, 2), 0x4000);
  auto entries = [](const std::vector<std::uint8_t>& l) {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> e;
    for (std::size_t i = 8; i + 3 <= l.size();) {
      const std::uint16_t id = Get16(l, i);
      const std::uint8_t code = l[i + 2];
      e.emplace_back(id, code);
      i += 3 + (code == 0 ? 0 : code == 1 ? 2 : code == 2 ? 4 : Get16(l, i + 3));
    }
    return e;
  };
  auto has = [&](const std::vector<std::uint8_t>& l, std::uint16_t id) {
    for (auto& e : entries(l))
      if (e.first == id) return e.second;
    return std::uint8_t(0xEE);
  };
  // Never-transferred numbers are placeholders: also the commands that act.
  EXPECT_EQ(has(list, IdS(17)), 0);
  EXPECT_EQ(has(list, IdS(262)), 0);
  EXPECT_EQ(has(list, IdP(75)), 0);
  EXPECT_EQ(has(list, IdP(1379)), 0);
  EXPECT_EQ(has(list, 0x2000 | IdS(36)), 0xEE);
  // A value of set 2 changed: its entry; back to the default: gone.
  ASSERT_EQ(b->client->Write(IdS(36), 1234, 4, 2, 16).code, 0);
  EXPECT_EQ(has(ListOf(ReadList(*b, IdP(1285)), 44), 0x2000 | IdS(36)), 2);
  const auto& nb = sysfw::pstDthActive->pstNormBlk[sysfw::DthGetParameterIndex(IdS(36))];
  ASSERT_EQ(b->client->Write(IdS(36), nb.u_dat.sl_datum, 4, 2, 16).code, 0);
  EXPECT_EQ(has(ListOf(ReadList(*b, IdP(1285)), 44), 0x2000 | IdS(36)), 0xEE);
}

TEST_F(Server, CraftedTransferListsAreRefused) {
  auto entry = [](std::vector<std::uint8_t>& l, std::uint16_t id, std::uint8_t code, std::uint32_t value, int bytes) {
    l.push_back(std::uint8_t(id)), l.push_back(std::uint8_t(id >> 8)), l.push_back(code);
    for (int i = 0; i < bytes; ++i) l.push_back(std::uint8_t(value >> (8 * i)));
  };
  auto head = [](std::vector<std::uint8_t>& l) { Put16(l, 0, std::uint16_t(l.size())); };
  std::vector<std::uint8_t> base = {0, 0, 0x00, 0x40, 0x00, 0x01, 0, 0};
  const std::int32_t before = *sysfw::DthRamValue(IdS(36), 1);
  struct Row {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> make;
    int code;  // the DataBaseServer's answer
  } rows[] = {
      {"a placeholder",
       [&](auto& l) {
         entry(l, IdS(17), 0, 0, 0);
         head(l);
       },
       -20},
      {"a never-transferred identifier",
       [&](auto& l) {
         entry(l, IdP(75), 1, 16, 2);
         head(l);
       },
       -20},
      {"a value past the length word",
       [&](auto& l) {
         entry(l, 0x1000 | IdS(36), 2, 777, 4);
         Put16(l, 0, std::uint16_t(l.size() - 2));
       },
       -10},
      {"a length word above 16384", [&](auto& l) { Put16(l, 0, 16385); }, -21},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto l = base;
    r.make(l);
    auto a = b->client->Request("DataBaseServer", ServerJob(6, l));
    EXPECT_EQ(a.code, r.code);
    // Through P-0-1285 the client sees -15.
    if (Get16(l, 0) <= l.size()) { EXPECT_EQ(WriteList(*b, IdP(1285), l), -15); }
    EXPECT_EQ(*sysfw::DthRamValue(IdS(36), 1), before);
  }
  // A list whose length word runs past the request's data: -20 at the DataBase.
  auto l = base;
  entry(l, 0x1000 | IdS(36), 2, 777, 4);
  head(l);
  auto m = l;
  Put16(m, 0, std::uint16_t(l.size() + 10));
  EXPECT_EQ(WriteList(*b, IdP(1285), m), -20);
  // And a good one is written.
  EXPECT_EQ(WriteList(*b, IdP(1285), l), 0);
  EXPECT_EQ(*sysfw::DthRamValue(IdS(36), 1), 777);
}

TEST_F(Server, TheParameterSetListIsCheckedAndWrittenWhole) {
  ASSERT_EQ(b->client->Write(IdS(15), 3, 2).code, 0);
  auto list = ListOf(ReadList(*b, IdP(177)), 44);
  ASSERT_GE(list.size(), 12u);
  EXPECT_EQ(Get32(list, 8), sysfw::stApi.ulProductCode | 0xFF00u);
  // Written back unchanged: accepted.
  ASSERT_EQ(b->client->Write(IdS(15), 4, 2).code, 0);
  EXPECT_EQ(WriteList(*b, IdP(177), list), 0);
  EXPECT_EQ(b->client->Read(IdS(15)).value, 3);
  // A changed byte without its checksum; a product code of another drive; code 0 fits.
  auto bad = list;
  bad[20] ^= 1;
  EXPECT_EQ(WriteList(*b, IdP(177), bad), -26);
  bad = list;
  Put32(bad, 8, 0x12345678);
  EXPECT_EQ(WriteList(*b, IdP(177), bad), -27);
  // A list of one refused entry and one good one: the good one is written,
  // and the answer is the refusal's code.
  std::vector<std::uint8_t> l = {0, 0, 0x00, 0x40, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  auto entry = [&](std::uint32_t id, std::uint8_t code, std::uint32_t value, int bytes) {
    for (int i = 0; i < 4; ++i) l.push_back(std::uint8_t(id >> (8 * i)));
    l.push_back(code);
    for (int i = 0; i < bytes; ++i) l.push_back(std::uint8_t(value >> (8 * i)));
  };
  entry(IdS(15), 1, 9, 2);    // above the maximum: -21
  entry(IdS(11), 1, 1, 2);    // no writable stored parameter: refused unsent
  entry(IdS(1), 1, 2000, 2);  // good
  Put16(l, 0, std::uint16_t(l.size()));
  UNS16 crc = 0;
  sysfw::QDX_Checksum(l.data(), l.size(), &crc);
  Put16(l, 6, crc);
  EXPECT_EQ(WriteList(*b, IdP(177), l), -21);
  EXPECT_EQ(b->client->Read(IdS(15)).value, 3);
  EXPECT_EQ(b->client->Read(IdS(1)).value, 2000);
  b->client->Write(IdS(1), 1000, 2);
  b->client->Write(IdS(15), 6, 2);
}

TEST_F(Server, ASystemResetWritesTheEventAndRestartsTheChip) {
  ASSERT_EQ(b->client->Write(IdP(220), 0, 2).code, 0);
  const auto resets = b->board->netx->chipResets;
  ASSERT_EQ(b->client->Write(IdP(964), 1, 2).code, 0);
  ASSERT_TRUE(b->board->RunUntil([&] { return b->board->netx->chipResets > resets; }, sim::Ms(200), sim::Us(100)));
  // The DataBase is back with the stored values after the restart.
  ASSERT_TRUE(b->board->RunUntil([] { return sysfw::stDth.stModul.boModulInit != 0; }, sim::Seconds(5), sim::Ms(1)));
  b->board->RunFor(sim::Ms(100));
  EXPECT_EQ(b->client->Read(IdP(220)).value, 0);
  b->client->Write(IdP(220), 1000, 2);
}

}  // namespace
}  // namespace db_test
