// Formal parameters on a running board: the service command and its code
// lists by variant, the server commands and their status words, the load
// of defaults, the parameter checksum, routing addresses, and the generic
// path to the control processor, whose failures are reported (-12).
#include <gtest/gtest.h>

#include <algorithm>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Utility.h"
#include "sim/parts/drive_eeprom.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

// The service command's codes per variant: those of its list reach the
// DataBaseService module (which marks them done here), the others fail at once.
class ServiceCodes : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ServiceCodes, OnlyTheVariantsCodesStart) {
  const std::uint8_t hw = GetParam();
  DbBoard b("", std::uint8_t(hw << 4));
  TestModule* svc = nullptr;
  b.onPowerOn = [&] { svc = &ReplaceModule("DataBaseService"); };
  ASSERT_TRUE(b.Start());
  svc->handler = [](const std::vector<std::uint8_t>&) {
    sysfw::stDth.stDthService.uwStatus = 3;
    return TestReply{};
  };
  struct Row {
    std::uint16_t code;
    bool listed[4];  // by hardware code 0 (N74), 1 (N75), 2 (N76), 3 (N74B)
  } rows[] = {
      {32, {false, true, true, false}},      {16, {false, true, true, false}},   {4096, {false, true, true, true}},
      {8192, {false, false, true, false}},   {60837, {false, true, true, true}}, {3431, {true, true, true, true}},
      {12345, {false, false, false, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    const std::size_t n = svc->requests.size();
    ASSERT_EQ(b.client->Write(IdP(75), r.code, 2).code, 0);
    b.board->RunFor(sim::Ms(5));
    const bool listed = r.listed[hw];
    // Code 32 reads the motor data block: no encoder memory was found, so it fails.
    const bool toService = listed && r.code != 32;
    EXPECT_EQ(svc->requests.size(), n + (toService ? 1 : 0));
    EXPECT_EQ(b.client->Read(IdP(75)).value, toService ? 3 : 15);
    if (toService) {
      EXPECT_EQ(Get16(svc->requests.back(), 28), r.code);
      EXPECT_EQ(Get16(svc->requests.back(), 26), 32767);
    }
  }
  // The write-protection code is in every list.
  EXPECT_EQ(b.client->Write(IdP(75), 47213, 2).code, 0);
  EXPECT_EQ(b.client->Read(IdP(75)).value, 3);
}

INSTANTIATE_TEST_SUITE_P(Formal, ServiceCodes, ::testing::Values(0, 1, 2, 3),
                         [](const auto& i) { return std::string("HwCode") + char('0' + i.param); });

// One board for the rest (tests leave the values they need).
class Formal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    b = new DbBoard();
    b->onPowerOn = [] {
      sys = &ReplaceModule("SystemCommand");
      svc = &ReplaceModule("DataBaseService");
      sgraph = &ReplaceModule("SystemGraph");
      rgraph = &ReplaceModule("InverterOnGraph");
    };
    ASSERT_TRUE(b->Start());
    b->client->Call([] {});
  }
  static void TearDownTestSuite() {
    delete b;
    b = nullptr;
  }
  void SetUp() override {
    for (TestModule* t : {sys, svc, sgraph, rgraph}) {
      t->handler = nullptr;
      t->requests.clear();
    }
  }
  static DbBoard* b;
  static TestModule *sys, *svc, *sgraph, *rgraph;
};
DbBoard* Formal::b = nullptr;
TestModule* Formal::sys = nullptr;
TestModule* Formal::svc = nullptr;
TestModule* Formal::sgraph = nullptr;
TestModule* Formal::rgraph = nullptr;

TEST_F(Formal, AServiceCommandWrittenWhileOneRunsIsRefused) {
  svc->handler = [](const std::vector<std::uint8_t>&) { return TestReply{}; };  // leaves it running
  ASSERT_EQ(b->client->Write(IdP(174), 99, 4).code, 0);
  ASSERT_EQ(b->client->Write(IdP(75), 16, 2).code, 0);
  b->board->RunFor(sim::Ms(5));
  ASSERT_EQ(b->client->Read(IdP(75)).value, 7);
  EXPECT_EQ(Get32(svc->requests.at(0), 32), 99u);  // the argument P-0-0174
  // A second command, listed or not, is refused; the running one stays.
  EXPECT_EQ(b->client->Write(IdP(75), 18, 2).code, -12);
  EXPECT_EQ(b->client->Write(IdP(75), 12345, 2).code, -12);
  EXPECT_EQ(b->client->Read(IdP(75)).value, 7);
  EXPECT_EQ(svc->requests.size(), 1u);
  sysfw::stDth.stDthService.uwStatus = 3;
}

TEST_F(Formal, TheMotorDataBlockGoesToTheEncoderMemoryWhole) {
  sysfw::stDthGdb.uwEncoder = 2;  // a memory of kind 2: key 0xA106, 49 words
  std::vector<std::uint8_t> list;
  int calls = 0;
  sys->handler = [&](const std::vector<std::uint8_t>& rq) {
    if (Get16(rq, 24) != 27) return TestReply{-4};
    if (calls++ == 0) return TestReply{-1};  // busy: built and sent again
    list.assign(rq.begin() + 32, rq.end());
    return TestReply{};
  };
  ASSERT_EQ(b->client->Write(IdP(75), 7095, 2).code, 0);
  EXPECT_EQ(b->client->Read(IdP(75)).value, 3);
  sysfw::stDthGdb.uwEncoder = 0;
  ASSERT_EQ(calls, 2);
  ASSERT_GE(list.size(), 98u);
  EXPECT_EQ(Get16(sys->requests[1], 28), IdP(73));
  EXPECT_EQ(Get16(list, 0), 98);
  EXPECT_EQ(Get16(list, 4), 0xA106);
  std::uint16_t sum = 0;
  for (std::size_t w = 5; w < 49; ++w) sum = std::uint16_t(sum + Get16(list, 2 * w));
  EXPECT_EQ(Get16(list, 8), sum);
  // The part number padded with blanks, with its list head.
  EXPECT_EQ(Get16(list, 10), 14);
  EXPECT_EQ(list[10 + 13], ' ');
  // A memory kind without a block key fails.
  sysfw::stDthGdb.uwEncoder = 5;
  ASSERT_EQ(b->client->Write(IdP(75), 7095, 2).code, 0);
  EXPECT_EQ(b->client->Read(IdP(75)).value, 15);
  sysfw::stDthGdb.uwEncoder = 0;
}

TEST_F(Formal, ServerCommandsAndTheirStatusWords) {
  // The system start: one request while it runs, 3 when SystemGraph took it.
  sgraph->handler = [](const std::vector<std::uint8_t>&) { return TestReply{kHold}; };
  ASSERT_EQ(b->client->Write(IdP(962), 1, 2).code, 0);
  b->board->RunFor(sim::Ms(5));
  EXPECT_EQ(b->client->Read(IdP(962)).value, 7);
  ASSERT_EQ(b->client->Write(IdP(962), 1, 2).code, 0);
  b->board->RunFor(sim::Ms(5));
  EXPECT_EQ(sgraph->requests.size(), 1u);
  b->client->Call([&] { sgraph->Release(-1); });  // busy: sent again
  b->board->RunFor(sim::Ms(5));
  EXPECT_EQ(sgraph->requests.size(), 2u);
  b->client->Call([&] { sgraph->Release(0); });
  b->board->RunFor(sim::Ms(5));
  EXPECT_EQ(b->client->Read(IdP(962)).value, 3);
  // Refused: 15; writing 0 resets the word.
  sgraph->handler = [](const std::vector<std::uint8_t>&) { return TestReply{-4}; };
  ASSERT_EQ(b->client->Write(IdP(962), 1, 2).code, 0);
  b->board->RunFor(sim::Ms(5));
  EXPECT_EQ(b->client->Read(IdP(962)).value, 15);
  ASSERT_EQ(b->client->Write(IdP(962), 0, 2).code, 0);
  EXPECT_EQ(b->client->Read(IdP(962)).value, 0);
  // Drive enable only in setup mode.
  rgraph->handler = [](const std::vector<std::uint8_t>&) { return TestReply{}; };
  ASSERT_EQ(b->client->Write(IdP(136), 1, 2).code, 0);
  b->board->RunFor(sim::Ms(10));
  EXPECT_EQ(b->client->Read(IdP(136)).value, 15);
  EXPECT_TRUE(rgraph->requests.empty());
  sysfw::stApi.ulStatusInt |= sysfw::STATUS_INT_SETUP;
  ASSERT_EQ(b->client->Write(IdP(136), 0, 2).code, 0);
  b->board->RunFor(sim::Ms(20));
  sysfw::stApi.ulStatusInt &= ~sysfw::STATUS_INT_SETUP;
  EXPECT_EQ(b->client->Read(IdP(136)).value, 3);
  ASSERT_EQ(rgraph->requests.size(), 1u);
  EXPECT_EQ(rgraph->Job(0), 2);  // off
  // The error reset keeps its own word. (The Diagnostic module's reset asks
  // SystemCommand to reset the control processor's errors.)
  sys->handler = [](const std::vector<std::uint8_t>&) { return TestReply{}; };
  ASSERT_EQ(b->client->Write(IdP(145), 1, 2).code, 0);
  b->board->RunFor(sim::Ms(20));
  EXPECT_EQ(b->client->Read(IdP(145)).value, 3);
  EXPECT_EQ(b->client->Read(IdP(962)).value, 0);
}

TEST_F(Formal, TheControlProcessorsParametersThroughSystemCommand) {
  const std::uint32_t id = IdP(58);  // a formal parameter the control processor holds
  ASSERT_NE(sysfw::DthGetParameterIndex(id), sysfw::DTH_NOT_FOUND);
  // Refused there: the read and the write fail (they used to give 0). The
  // write: a writable formal parameter nobody in sysfw holds.
  sys->handler = [](const std::vector<std::uint8_t>&) { return TestReply{-4}; };
  EXPECT_EQ(b->client->Read(id).code, -12);
  EXPECT_EQ(b->client->Write(IdS(89), 5, 2).code, -12);
  // Busy once, then the value.
  int calls = 0;
  sys->handler = [&](const std::vector<std::uint8_t>& rq) {
    TestReply r;
    if (calls++ == 0) return TestReply{-1};
    r.payload.assign(8, 0);
    Put16(r.payload, 0, Get16(rq, 28));
    Put32(r.payload, 4, 0x1234);
    return r;
  };
  auto a = b->client->Read(id);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.value, 0x1234);
  ASSERT_EQ(sys->requests.size(), 4u);
  EXPECT_EQ(Get16(sys->requests[3], 24), 4);
  EXPECT_EQ(Get16(sys->requests[3], 28), id);
}

TEST_F(Formal, LoadDefaultsStartsFor1And3Only) {
  // The factory-new board's default image left its acknowledgement at 3.
  EXPECT_EQ(b->client->Read(IdS(262)).value, 3);
  ASSERT_EQ(b->client->Write(IdS(262), 0, 2).code, 0);
  ASSERT_EQ(b->client->Write(IdS(262), 2, 2).code, 0);
  EXPECT_EQ(b->client->Read(IdS(262)).value, 0);
  ASSERT_EQ(b->client->Write(IdS(262), 3, 2).code, 0);
  EXPECT_EQ(b->client->Read(IdS(262)).value, 7);
  // A second start while it runs is refused.
  EXPECT_EQ(b->client->Write(IdS(262), 1, 2).code, -12);
  ASSERT_TRUE(b->Settle());
  EXPECT_EQ(b->client->Read(IdS(262)).value, 3);
  ASSERT_EQ(b->client->Write(IdS(262), 0, 2).code, 0);
  EXPECT_EQ(b->client->Read(IdS(262)).value, 0);
}

TEST_F(Formal, ParameterChecksumOverTheBackupList) {
  ASSERT_EQ(b->client->Write(IdS(36), 123456, 4, 2).code, 0);
  // The test's own sum: the backup list's identifiers ascending, each
  // value (2 or 4 bytes per set) or list (its current length per set).
  std::vector<std::uint16_t> ids;
  const auto& v = *sysfw::pstDthActive;
  for (unsigned i = 0; i < sysfw::DthParameterCount(*v.pstParameterListe); ++i) {
    const auto& nb = v.pstNormBlk[i];
    const auto t = nb.st_manag.b_idtyp();
    if (nb.st_manag.b_schreiben() && (t == sysfw::IDTYP_RAM || t == sysfw::IDTYP_RAM_LISTE))
      ids.push_back(v.pstParameterListe->uw_listele[i]);
  }
  std::sort(ids.begin(), ids.end());
  UNS16 crc = 0;
  for (std::uint16_t id : ids) {
    const auto& d = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(id)];
    const auto& nb = v.pstNormBlk[d.uwNormBlkIdx];
    for (unsigned s = 0; s < sysfw::DthSetCount(nb); ++s) {
      if (nb.st_manag.b_idtyp() == sysfw::IDTYP_RAM) {
        sysfw::QDX_Checksum(reinterpret_cast<const UNS08*>(&d.slData[s]), nb.sl_attribut.Bytes(), &crc);
      } else {
        const auto* p = static_cast<const UNS08*>(d.pvListe[s]);
        sysfw::QDX_Checksum(p, UNS32(p[0] | (p[1] << 8)), &crc);
      }
    }
  }
  EXPECT_EQ(std::uint32_t(b->client->Read(IdS(326)).value), crc);
  EXPECT_NE(crc, 0);
}

TEST_F(Formal, RoutingAddressesPerClient) {
  auto route = [&](std::uint16_t set, std::int32_t addr) { return b->client->Write(IdP(176), addr, 2, set).code; };
  EXPECT_EQ(b->client->Read(IdP(176)).value, 0);
  EXPECT_EQ(route(3, 6), 0);  // a client without entry: only sets 0 and 1 register (answered 0)
  EXPECT_EQ(b->client->Read(IdP(176)).value, 0);
  EXPECT_EQ(route(0, 5), 0);
  EXPECT_EQ(b->client->Read(IdP(176)).value, 5);
  EXPECT_EQ(route(3, 6), 0);  // another address is taken over
  EXPECT_EQ(b->client->Read(IdP(176)).value, 6);
  EXPECT_EQ(route(2, 6), 0);  // removed
  EXPECT_EQ(b->client->Read(IdP(176)).value, 0);
  EXPECT_EQ(sysfw::stDth.stDthRouting.uwCnt, 0);
}

TEST_F(Formal, ParameterSetPreselectionTakesEffectWithTheSystemUpdate) {
  ASSERT_EQ(b->client->Write(IdS(217), 2, 2).code, 0);
  EXPECT_EQ(b->client->Read(IdS(254)).value, 0);
  EXPECT_EQ(b->client->Job(sysfw::DTH_CHANGE_PARSET).code, 0);
  EXPECT_EQ(b->client->Read(IdS(254)).value, 0);
  EXPECT_EQ(Get32(b->client->Job(sysfw::DTH_CHECK_UPDATE).message, 28) & 1u, 1u);
  EXPECT_EQ(b->client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
  EXPECT_EQ(b->client->Read(IdS(254)).value, 2);
  EXPECT_EQ(sysfw::stDth.uwBitMaskParSet, 4);
  ASSERT_EQ(b->client->Write(IdS(217), 0, 2).code, 0);
  EXPECT_EQ(b->client->Job(sysfw::DTH_CHANGE_PARSET).code, 0);
  EXPECT_EQ(b->client->Job(sysfw::DTH_SYSTEM_UPDATE).code, 0);
  EXPECT_EQ(b->client->Read(IdS(254)).value, 0);
}

}  // namespace
}  // namespace db_test

namespace db_test {
namespace {

// P-0-1438 from the hardware code, the manufacturer text GeraeteSeep gives,
// the bus type of the security memory and the safety card; a read whose
// manufacturer information fails gives 0 and no error.
TEST(ProductCode, FromHardwareTextBusAndSafetyCard) {
  struct Row {
    std::uint8_t hw;   // hardware code (high nibble of the code lines)
    std::uint8_t bus;  // 0 SoE, 1 VARAN, 2 CoE, 3 Sercos III
    bool safety;
    const char* text;  // first three bytes of the manufacturer information (nullptr: none)
    int seepCode;      // GeraeteSeep's answer
    std::uint32_t code;
  } const rows[] = {
      {1, 0, false, "ABC", 0, 0x903},      {1, 1, false, "ABC", 0, 0x40903},    {1, 3, false, "ABC", 0, 0x903},
      {1, 2, false, "VJD", 0, 0x20905},    {0, 1, true, nullptr, 0, 0x1040803}, {2, 0, true, nullptr, 0, 0x1000C03},
      {3, 3, true, nullptr, 0, 0x1000A03}, {1, 2, true, nullptr, 0, 0x1020903}, {1, 1, false, "WYN", 0, 0x4000903},
      {1, 2, false, "WYN", 0, 0x4000903},  {1, 0, false, "ABC", -4, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "hw " << int(r.hw) << " bus " << int(r.bus) << " safety " << r.safety << " "
                                    << (r.text ? r.text : "-") << " answer " << r.seepCode);
    DbBoard b("", std::uint8_t(r.hw << 4), r.safety, r.bus);
    // Without a text the board's own GeraeteSeep answers (no control
    // processor: no manufacturer words, neither of the two texts).
    if (r.text != nullptr)
      b.onPowerOn = [&] {
        ReplaceModule("GeraeteSeep").handler = [&](const std::vector<std::uint8_t>& q) {
          TestReply a{0, {}, 156};
          if (std::int16_t(Get16(q, 24)) != 4) return a;
          // The board's manufacturer words with the text in front.
          a.code = r.seepCode;
          a.payload.resize(80, 0);
          const auto words = sim::DriveEeprom::FactoryImage();
          for (std::size_t i = 0; i < 39; ++i) Put16(a.payload, 2 * i, words[i]);
          std::copy(r.text, r.text + 3, a.payload.begin());
          return a;
        };
      };
    ASSERT_TRUE(b.Start());
    const auto v = b.client->Read(IdP(1438));
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(std::uint32_t(v.value), r.code);
  }
}

}  // namespace
}  // namespace db_test
