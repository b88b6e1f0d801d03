// List parameters on a running board: the checks of a list write, the
// EEPROM first, the computed and fetched lists, the reserved EEPROM areas,
// the temporary mode of a bus other than CoE, and the memory monitor's
// windows by client kind.
#include <gtest/gtest.h>

#include <algorithm>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/DataBase/Modules/DthWichtung.h"
#include "Global/System/Data/globdat.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

// A list write: head, element body, then the list {cur, max, words}; the
// request's data length may be given apart from the list's own length.
std::vector<std::uint8_t> ListWrite(std::uint32_t id, std::uint16_t cur, std::uint16_t max,
                                    const std::vector<std::uint16_t>& words, int dataLen = -1, std::uint16_t set = 0) {
  std::vector<std::uint8_t> m(108 + 2 * words.size() + 8, 0);
  const std::uint32_t len = dataLen >= 0 ? std::uint32_t(dataLen) : 4u + 2u * std::uint32_t(words.size());
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  Put32(m, 20, 20 + len);
  Put16(m, 24, 3);
  Put32(m, 32, id);
  Put16(m, 36, set);
  Put16(m, 38, 7);
  Put16(m, 40, cur);
  Put16(m, 42, max);
  for (std::size_t i = 0; i < words.size(); ++i) Put16(m, 44 + 2 * i, words[i]);
  return m;
}

std::vector<std::uint16_t> Words(const sim::DbAnswer& a) {
  std::vector<std::uint16_t> w;
  const std::uint16_t cur = Get16(a.message, 44);
  for (std::uint32_t o = 48; o + 1 < 44u + cur && o + 1 < a.message.size(); o += 2) w.push_back(Get16(a.message, o));
  return w;
}

SGN32 RefusingWrite(UNS16, UNS32, UNS32, void*, void*, sysfw::PF_HW_CALLBACK) { return -1; }

class Lists : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    b = new DbBoard();
    b->onPowerOn = [] {
      sys = &ReplaceModule("SystemCommand");
      inside = &ReplaceModule("TestGen");
    };
    ASSERT_TRUE(b->Start());
    b->client->Call([] {});
    inside->forwardTo = b->client->Box();
  }
  static void TearDownTestSuite() {
    delete b;
    b = nullptr;
  }
  void SetUp() override {
    sys->handler = nullptr;
    sys->requests.clear();
    b->client->replyBox = 0;
  }
  static DbBoard* b;
  static TestModule *sys, *inside;
};
DbBoard* Lists::b = nullptr;
TestModule* Lists::sys = nullptr;
TestModule* Lists::inside = nullptr;

TEST_F(Lists, WritesAreCheckedAndGoToTheEepromFirst) {
  const std::uint32_t off = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(16))].stDbVerw.ulOffset;
  struct Row {
    const char* what;
    std::uint16_t cur;
    int dataLen;
    int code;
  } rows[] = {
      {"longer than the maximum", 86, 86, -21},
      {"shorter than its head", 2, -1, -22},
      {"a current length past the request's data", 12, 8, -20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto cells = b->Cells();
    auto a =
        b->client->Request("DataBase", ListWrite(IdS(16), r.cur, 84, std::vector<std::uint16_t>(41, 36), r.dataLen));
    EXPECT_EQ(a.code, r.code);
    EXPECT_TRUE(cells == b->Cells());
  }
  // A maximum of 0 is stored as the table's.
  ASSERT_EQ(b->client->Request("DataBase", ListWrite(IdS(16), 8, 0, {36, 37})).code, 0);
  EXPECT_EQ(Get16(b->Cells(), off + 2), 84);
  EXPECT_EQ(Words(b->client->Read(IdS(16))), (std::vector<std::uint16_t>{36, 37}));
  // Refused by the EEPROM: the RAM copy stays as it was.
  sysfw::ST_HW_IF* pHw = sysfw::stParameter.pstHwIf;
  const sysfw::PF_HW_RDWR pfReal = pHw->pfWrFunc;
  pHw->pfWrFunc = RefusingWrite;
  auto a = b->client->Request("DataBase", ListWrite(IdS(16), 6, 84, {99}));
  pHw->pfWrFunc = pfReal;
  EXPECT_EQ(a.code, -12);
  EXPECT_EQ(Words(b->client->Read(IdS(16))), (std::vector<std::uint16_t>{36, 37}));
}

TEST_F(Lists, ComputedAndFetchedLists) {
  // S-0-0017: the variant's identifiers, ascending.
  auto w17 = Words(b->client->Read(IdS(17)));
  EXPECT_TRUE(std::is_sorted(w17.begin(), w17.end()));
  EXPECT_EQ(w17.size(), sysfw::DthParameterCount(*sysfw::pstDthActive->pstParameterListe));
  // S-0-0192 lists drive-global parameters, S-0-0219 does not.
  auto w192 = Words(b->client->Read(IdS(192)));
  auto w219 = Words(b->client->Read(IdS(219)));
  EXPECT_NE(std::find(w192.begin(), w192.end(), IdS(15)), w192.end());
  EXPECT_EQ(std::find(w219.begin(), w219.end(), IdS(15)), w219.end());
  EXPECT_NE(std::find(w219.begin(), w219.end(), IdS(36)), w219.end());
  // S-0-0030 set 1: empty with maximum 24; set 0 the version text.
  auto a30 = b->client->Read(IdS(30), 7, 1);
  EXPECT_EQ(Get16(a30.message, 44), 4);
  EXPECT_EQ(Get16(a30.message, 46), 24);
  a30 = b->client->Read(IdS(30));
  EXPECT_EQ(Get16(a30.message, 44), 24);
  EXPECT_EQ(std::string(a30.message.begin() + 48 + 13, a30.message.begin() + 48 + 19), "275100");
  // P-0-0072 with an empty error stack: 4, 1124.
  auto a72 = b->client->Read(IdP(72));
  EXPECT_EQ(Get16(a72.message, 44), 4);
  EXPECT_EQ(Get16(a72.message, 46), 1124);
  // P-0-1292: the device EEPROM block, 82 bytes.
  auto a1292 = b->client->Read(IdP(1292));
  EXPECT_EQ(a1292.code, 0);
  EXPECT_EQ(Get16(a1292.message, 44), 82);
  // S-0-0270 (write-protected) written too long: refused, the written list stays.
  ASSERT_EQ(b->client->Write(IdP(75), 47213, 2).code, 0);
  ASSERT_EQ(b->client->Request("DataBase", ListWrite(IdS(270), 8, 404, {IdS(16), IdS(1)})).code, 0);
  ASSERT_EQ(b->client->Write(IdP(75), 47213, 2).code, 0);
  EXPECT_EQ(b->client->Request("DataBase", ListWrite(IdS(270), 410, 404, std::vector<std::uint16_t>(203, 1))).code,
            -21);
  EXPECT_EQ(Words(b->client->Read(IdS(270))), (std::vector<std::uint16_t>{IdS(1), IdS(16)}));
  // P-0-1268 is in no variant's tables.
  EXPECT_EQ(b->client->Read(IdP(1268)).code, -17);
}

// A list of the control processor: its head may claim more than the answer
// carries; the list read back holds what came, no bytes behind it.
TEST_F(Lists, AControlProcessorListIsTakenAsFarAsTheAnswerCarriesIt) {
  struct Row {
    std::uint16_t claimed;  // the head's current length
    std::uint16_t words;    // 16-bit words the answer carries behind the head
    std::uint16_t cur;      // the current length read back
  } const rows[] = {{40, 2, 8}, {8, 2, 8}, {84, 0, 4}, {200, 40, 84}, {6, 2, 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.claimed << " " << r.words);
    sys->handler = [&r](const std::vector<std::uint8_t>& rq) {
      if (Get16(rq, 24) != 24) return TestReply{0};
      TestReply a{0};
      a.bytes = 2048;
      a.payload.assign(4 + 4 + 2 * r.words, 0);
      Put16(a.payload, 0, Get16(rq, 28));
      Put16(a.payload, 4, r.claimed);
      Put16(a.payload, 6, 84);
      for (std::uint16_t i = 0; i < r.words; ++i) Put16(a.payload, 8 + 2 * i, std::uint16_t(0x1100 + i));
      return a;
    };
    const auto a = b->client->Read(IdP(151));
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(Get16(a.message, 44), r.cur);
    EXPECT_EQ(Get16(a.message, 46), 84);
    const auto w = Words(a);
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], 0x1100 + i) << i;
  }
}

TEST_F(Lists, TheTemporaryModeOfABusOtherThanCoe) {
  ASSERT_EQ(b->client->Write(IdS(269), 1, 2).code, 0);
  // A list kept in RAM has no temporary copy: refused.
  EXPECT_EQ(b->client->Request("DataBase", ListWrite(IdP(30), 6, 512, {1})).code, -17);
  // P-0-0148 has one, in the control processor.
  sys->handler = [](const std::vector<std::uint8_t>&) { return TestReply{}; };
  EXPECT_EQ(b->client->Request("DataBase", ListWrite(IdP(148), 6, 36, {7})).code, 0);
  ASSERT_EQ(sys->requests.size(), 1u);
  EXPECT_EQ(sys->Job(0), 27);
  EXPECT_EQ(Get16(sys->requests[0], 28), IdP(148));
  EXPECT_EQ(Get16(sys->requests[0], 32), 6);
  ASSERT_EQ(b->client->Write(IdS(269), 0, 2).code, 0);
}

TEST_F(Lists, TheMemoryMonitorServesItsWindowsOnly) {
  // Parameter EEPROM bytes 0x10 and 0x11 of the image header.
  auto& c = b->Cells();
  const std::uint16_t hdr = Get16(c, 0x10);
  sys->handler = [](const std::vector<std::uint8_t>& rq) {
    TestReply r;
    r.payload.assign(8, 0);
    Put32(r.payload, 0, Get32(rq, 28));
    Put16(r.payload, 4, 0xC7F0);
    return r;
  };
  auto monitor = [&](bool inside, std::uint32_t address, bool write, std::uint16_t value = 0) {
    b->client->replyBox = inside ? BoxOf("TestGen") : 0;
    const int set = b->client->Write(IdP(1378), std::int32_t(address), 4).code;
    auto a = write ? b->client->Write(IdP(1379), value, 2) : b->client->Read(IdP(1379));
    b->client->replyBox = 0;
    EXPECT_EQ(set, 0);
    return a;
  };
  const std::uint32_t stApiAddr =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&sysfw::stApi.uwHardwareCode));
  struct Row {
    const char* what;
    bool inside;
    std::uint32_t address;
    bool write;
    int code;
    std::int32_t value;  // read: -1 = not checked
  } rows[] = {
      {"parameter EEPROM read", true, 0x10010, false, 0, hdr},
      {"parameter EEPROM read from outside", false, 0x10010, false, -15, -1},
      {"parameter EEPROM written from outside", false, 0x10010, true, -23, -1},
      {"address 0 read", true, 0, false, -15, -1},
      {"address 0 written", true, 0, true, -23, -1},
      {"device EEPROM written", true, 0x20003, true, -23, -1},
      {"control processor RAM read", false, 0x30000100, false, 0, 0xC7F0},
      {"control processor RAM written", true, 0x30000100, true, -23, -1},
      {"control processor outside its RAM", true, 0x31000000, false, -15, -1},
      {"safety processor P3", true, 0x40000010, false, -15, -1},
      {"a named record of sysfw", false, stApiAddr, false, 0, 1},
      {"a named record written", true, stApiAddr, true, -23, -1},
      {"sysfw's memory elsewhere", true, 0x12345678, false, -15, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto a = monitor(r.inside, r.address, r.write, 0x5AA5);
    EXPECT_EQ(a.code, r.code);
    if (!r.write && r.value >= 0) { EXPECT_EQ(a.value, r.value); }
  }
  EXPECT_EQ(Get16(c, 0x10), hdr);
  ASSERT_EQ(sys->requests.size(), 1u);
  EXPECT_EQ(sys->Job(0), 20);
  EXPECT_EQ(Get32(sys->requests[0], 28), 0x100u);
  // From inside the parameter EEPROM may be written.
  const std::uint32_t spare = 0x6BF0;  // behind every image's value area
  auto a = monitor(true, 0x10000 + spare, true, 0x5AA5);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(Get16(c, spare), 0x5AA5);
  EXPECT_EQ(monitor(true, 0x10000 + spare, false).value, 0x5AA5);
}

}  // namespace
}  // namespace db_test
