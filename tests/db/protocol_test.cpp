// The DataBase protocol on a running board: binding of clients, the
// elements of scalar parameters, the write checks with their codes, write
// protection and the write-through to the EEPROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "platform/rcx/rX.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

UNS08& err_dummy() {
  static UNS08 e;
  return e;
}

using sysfw::IdP;
using sysfw::IdS;

// One started board for the whole suite (tests leave the values they need).
class Protocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    b = new DbBoard();
    ASSERT_TRUE(b->Start());
  }
  static void TearDownTestSuite() {
    delete b;
    b = nullptr;
  }
  static DbBoard* b;
};
DbBoard* Protocol::b = nullptr;

TEST_F(Protocol, StartsFromDefaults) {
  EXPECT_EQ(sysfw::stDth.stModul.boModulInit, 1u);
  EXPECT_EQ(sysfw::stDth.boDatabaseErr, 0u);
  EXPECT_GT(sysfw::stDthPar.uwEntryCnt, 270u);
  EXPECT_EQ(sysfw::stApi.ulProductCode, 0x903u);
}

TEST_F(Protocol, ElementsOfScalarParameters) {
  struct Row {
    std::uint32_t id;
    std::uint16_t element;
    int code;
    std::int32_t value;
    std::uint32_t len;
  } rows[] = {
      {IdS(15), 7, 0, 6, 26},     // value: the default telegram type
      {IdS(15), 5, 0, 0, 26},     // minimum
      {IdS(15), 6, 0, 7, 26},     // maximum
      {IdS(15), 9, 0, -1, 26},    // management word (checked below)
      {IdS(15), 0, -15, 0, 28},   // element 0
      {IdS(15), 11, -15, 0, 28},  // element 11
      {IdS(99999 % 4096), 7, -17, 0, 28},
      {IdS(15), 4, -24, 0, 28},  // no unit
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.id << " element " << r.element);
    auto a = b->client->Read(r.id, r.element);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, r.code);
    if (r.value >= 0) { EXPECT_EQ(a.value, r.value); }
    EXPECT_EQ(a.len, r.len);
  }
}

TEST_F(Protocol, WriteChecksRefuseWithTheirCodes) {
  struct Row {
    const char* what;
    std::uint32_t id;
    std::int32_t value;
    std::uint16_t set;
    std::uint16_t element;
    int code;
  } rows[] = {
      {"above maximum", IdS(15), 9, 0, 7, -21},         {"element 3", IdS(15), 1, 0, 3, -15},
      {"unknown identifier", IdS(4095), 1, 0, 7, -17},  {"set 4", IdS(36), 1, 4, 7, -18},
      {"drive-global with set 2", IdS(15), 5, 2, 7, 0}, {"read-only list", IdS(30), 1, 0, 7, -23},
      {"write-protected", IdS(11), 1, 0, 7, -23},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto cells = b->Cells();
    auto a = b->client->Write(r.id, r.value, r.id == IdS(36) ? 4 : 2, r.set, 3, r.element);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, r.code);
    EXPECT_TRUE(cells == b->Cells());
  }
  EXPECT_EQ(b->client->Read(IdS(15)).value, 6);
}

TEST_F(Protocol, LimitsOfAFourByteSignedParameter) {
  struct Row {
    std::int32_t value;
    int code;
  } rows[] = {{300000001, -21}, {-300000001, -22}, {300000000, 0}, {-300000000, 0}, {10000000, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(b->client->Write(IdS(36), r.value, 4, 0, 16).code, r.code);
  }
  EXPECT_EQ(b->client->Read(IdS(36), 7, 0, 15).value, 10000000);
  EXPECT_STREQ(sysfw::DthResultText(-21), "Parameter zu gross       ");
}

TEST_F(Protocol, WriteProtectionLetsOneWritePassAfterTheServiceCode) {
  // A write-protected status bit of the Diagnostic module (written 0: no effect there).
  EXPECT_EQ(b->client->Write(IdS(310), 0, 2).code, -23);
  EXPECT_EQ(b->client->Write(IdP(75), 47213, 2).code, 0);
  EXPECT_EQ(b->client->Write(IdS(310), 0, 2).code, 0);
  EXPECT_EQ(b->client->Write(IdS(310), 0, 2).code, -23);
}

TEST_F(Protocol, TheEleventhClientIsBusy) {
  // Ten clients whose jobs wait on the EEPROM write hold all slots.
  std::vector<int> codes;
  b->client->Call([&] {
    using namespace sysfw;
    ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
    for (UNS16 n = 0; n < 11; ++n) {
      UNS08 err = 0;
      auto* m = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &err));
      std::memset(m, 0, sizeof(*m));
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(m), 6, b->client->Box(), UNS16(100 + n), 24, 3, 0);
      m->unDth.stWriteElement.stReq.unParameterNr.ulIdNr = IdS(36);
      m->unDth.stWriteElement.stReq.uwElementNr = 7;
      m->unDth.stWriteElement.unData.slData = 2000 + n;
      QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), m);
      rX_SysSleepTask(1);  // the DataBase takes it and starts its EEPROM write
    }
    for (int i = 0; i < 11; ++i) {
      auto* a = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(QDX_ClientToBox(b->client->Box()), 20000, &err_dummy()));
      if (a == nullptr) break;
      codes.push_back(a->stKopf.uwMessageNr == 110 ? 1000 + a->stJob.swAttribut : a->stJob.swAttribut);
      UNS08 e2 = 0;
      QDX_MemFree(a, &e2);
    }
  });
  ASSERT_EQ(codes.size(), 11u);
  // The eleventh is refused at once, before any of the others is done.
  EXPECT_EQ(codes[0], 1000 - 1);
  for (std::size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0);
}

// A DataBase request as bytes: head, job words and an element body.
std::vector<std::uint8_t> DbRequest(std::int16_t job, std::uint16_t messageNr, std::int16_t attribute = 0,
                                    std::uint32_t timeoutUs = 0, std::uint32_t id = 0, std::int32_t value = 0) {
  std::vector<std::uint8_t> m(108, 0);
  auto put16 = [&](std::size_t o, std::uint16_t v) { m[o] = std::uint8_t(v), m[o + 1] = std::uint8_t(v >> 8); };
  auto put32 = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m[o + i] = std::uint8_t(v >> (8 * i));
  };
  put32(0, 256);
  put16(12, messageNr);
  put32(16, timeoutUs);
  put32(20, 24);
  put16(24, std::uint16_t(job));
  put16(26, std::uint16_t(attribute));
  put32(32, id);
  put16(38, 7);
  put32(40, std::uint32_t(value));
  return m;
}

TEST_F(Protocol, JobsWithoutEffectAndUnknownJobs) {
  struct Row {
    std::int16_t job;
    int code;
    std::uint32_t len;
  } rows[] = {{0, -4, 8},
              {5, -4, 8},
              {19, -4, 8},
              {25, -4, 8},
              {-3, -4, 8},
              {-2, 0, 8},
              {1, 0, 8},
              {4, 0, 8},
              {6, 0, 12},
              {7, 0, 8},
              {12, 0, 8},
              {13, 0, 8},
              {14, 0, 8},
              {17, 0, 8},
              {18, 0, 8},
              // Number 0: the address of a dummy word; unknown to the
              // control processor: -17; callbacks only from inside: -4.
              {8, 0, 40},
              {9, -17, 8},
              {10, -4, 8}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.job);
    auto a = b->client->Request("DataBase", DbRequest(r.job, 1));
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, r.code);
    EXPECT_EQ(a.len, r.len);
  }
  // A request for another module number is refused as well.
  auto m = DbRequest(2, 1);
  m[4] = 7;
  EXPECT_EQ(b->client->Request("DataBase", m).code, -4);
}

TEST_F(Protocol, ARequestThatWantsNoAnswerGetsNone) {
  const std::int32_t old = b->client->Read(IdS(36)).value;
  auto a = b->client->Request("DataBase", DbRequest(3, 7, 32767, 0, IdS(36), old + 1));
  EXPECT_FALSE(a.answered);
  // The write is done all the same, and the next answer in the box is the read's own.
  b->board->RunFor(sim::Ms(100));
  a = b->client->Read(IdS(36));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.message[12], 1);
  EXPECT_EQ(a.value, old + 1);
  // Refused ones neither.
  EXPECT_FALSE(b->client->Request("DataBase", DbRequest(0, 7, 32767)).answered);
  EXPECT_EQ(b->client->Read(IdS(36)).message[12], 1);
}

TEST_F(Protocol, AJobSlowerThanItsTimeoutCompletesWithMinusTwo) {
  const std::int32_t old = b->client->Read(IdS(36)).value;
  auto a = b->client->Request("DataBase", DbRequest(3, 1, 0, 1, IdS(36), old + 2));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, -2);
  const std::uint32_t used = a.message[16] | (a.message[17] << 8) | (a.message[18] << 16) | (a.message[19] << 24);
  EXPECT_GT(used, 1000u);  // the EEPROM write took milliseconds
  EXPECT_EQ(b->client->Read(IdS(36)).value, old + 2);
}

TEST_F(Protocol, AttributeUnitAndManagementElements) {
  // Element 3 of a write-protected parameter shows bits 28-30 set.
  auto a = b->client->Read(IdS(11), 3);
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ((std::uint32_t(a.value) >> 28) & 7u, 7u);
  EXPECT_EQ(a.attribute, std::uint32_t(a.value));
  a = b->client->Read(IdS(15), 3);
  EXPECT_EQ((std::uint32_t(a.value) >> 28) & 7u, 0u);
  // Unit code and unit text of the cycle time, in the start language.
  a = b->client->Read(IdS(1), 4);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.value, 6);
  EXPECT_EQ(a.len, 26u);
  a = b->client->Read(IdS(1), 8);
  EXPECT_EQ(a.code, 0);
  EXPECT_FALSE(a.text.empty());
  EXPECT_EQ(a.len, 24 + a.text.size() + 1);
  // Element 1 of a parameter that is no procedure command.
  a = b->client->Read(IdS(15), 1);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.value, 0);
  EXPECT_EQ(a.len, 28u);
  // Management words as the table holds them.
  const sysfw::NORMBLK& nb = sysfw::pstDthActive->pstNormBlk[sysfw::DthGetParameterIndex(IdS(15))];
  EXPECT_EQ(b->client->Read(IdS(15), 9).value, nb.st_manag.uw);
  EXPECT_EQ(b->client->Read(IdS(15), 10).value, nb.st_manag_erw.uw);
  // Minimum and maximum of an element without them.
  EXPECT_EQ(b->client->Read(IdS(11), 5).code, -24);
  EXPECT_EQ(b->client->Read(IdS(11), 8).code, -24);
}

TEST_F(Protocol, AnUnchangedValueIsNotWrittenAgain) {
  ASSERT_EQ(b->client->Write(IdS(36), 4242, 4).code, 0);
  const auto commits = b->board->paramEeprom->commits;
  const auto cmds = b->board->i2c->commands;
  EXPECT_EQ(b->client->Write(IdS(36), 4242, 4).code, 0);
  EXPECT_EQ(b->board->paramEeprom->commits, commits);
  EXPECT_EQ(b->board->i2c->commands, cmds);
}

// The EEPROM driver busy for the first writes: "I2c" answers -1 and the
// database sends the same write again.
int g_busyWrites = 0;
int g_writeCalls = 0;
sysfw::PF_HW_RDWR g_pfRealWrite = nullptr;
SGN32 BusyWrite(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData,
                sysfw::PF_HW_CALLBACK pfCallBack) {
  ++g_writeCalls;
  if (g_busyWrites > 0) {
    --g_busyWrites;
    return 1;
  }
  return g_pfRealWrite(uwDevice, ulOffset, ulCount, pvData, pvUserData, pfCallBack);
}

TEST_F(Protocol, AWriteTheEepromModuleFindsBusyIsSentAgain) {
  sysfw::ST_HW_IF* pHw = sysfw::stParameter.pstHwIf;
  ASSERT_NE(pHw, nullptr);
  // A write before notes the value's page in the EEPROM's write journal: the
  // write below goes to the value at once.
  ASSERT_EQ(b->client->Write(IdS(36), 777776, 4).code, 0);
  g_pfRealWrite = pHw->pfWrFunc;
  g_busyWrites = 2;
  g_writeCalls = 0;
  pHw->pfWrFunc = BusyWrite;
  const auto commits = b->board->paramEeprom->commits;
  auto a = b->client->Write(IdS(36), 777777, 4);
  pHw->pfWrFunc = g_pfRealWrite;
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(g_writeCalls, 3);
  EXPECT_EQ(b->board->paramEeprom->commits, commits + 2);  // once: the value and its page sum
  EXPECT_EQ(b->client->Read(IdS(36), 7, 0, 15).value, 777777);
  const std::uint32_t off = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(36))].stDbVerw.ulOffset;
  auto& c = b->Cells();
  EXPECT_EQ(c[off] | (c[off + 1] << 8) | (c[off + 2] << 16), 777777);
}

TEST_F(Protocol, TheImageBuilderTakesNoBufferAddressFromOtherModules) {
  // DataBaseServer job 12 builds an image at the address in the request.
  static std::uint8_t buf[sysfw::DTH_IMAGE_BYTES];
  std::memset(buf, 0xA5, sizeof buf);
  auto m = DbRequest(12, 1);
  m[32] = std::uint8_t(sizeof buf), m[33] = std::uint8_t(sizeof buf >> 8);
  const auto addr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buf));
  for (int i = 0; i < 4; ++i) m[36 + i] = std::uint8_t(addr >> (8 * i));
  auto a = b->client->Request("DataBaseServer", m);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, -4);
  EXPECT_TRUE(std::all_of(std::begin(buf), std::end(buf), [](std::uint8_t c) { return c == 0xA5; }));
}

SGN32 RefusingWrite(UNS16, UNS32, UNS32, void*, void*, sysfw::PF_HW_CALLBACK) { return -1; }

TEST_F(Protocol, AWriteTheEepromRefusesLeavesTheValue) {
  const std::int32_t old = b->client->Read(IdS(36), 7, 0, 15).value;
  sysfw::ST_HW_IF* pHw = sysfw::stParameter.pstHwIf;
  const sysfw::PF_HW_RDWR pfReal = pHw->pfWrFunc;
  pHw->pfWrFunc = RefusingWrite;
  auto a = b->client->Write(IdS(36), old + 5, 4, 0, 16);
  pHw->pfWrFunc = pfReal;
  EXPECT_EQ(a.code, -12);
  EXPECT_EQ(b->client->Read(IdS(36), 7, 0, 15).value, old);
  const std::uint32_t off = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(36))].stDbVerw.ulOffset;
  EXPECT_EQ(std::int32_t(sysfw::ubDbMirror[off] | (sysfw::ubDbMirror[off + 1] << 8) |
                         (sysfw::ubDbMirror[off + 2] << 16) | (sysfw::ubDbMirror[off + 3] << 24)),
            old);
}

TEST_F(Protocol, AWriteGoesThroughToTheEeprom) {
  auto a = b->client->Write(IdS(15), 3, 2);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(b->client->Read(IdS(15)).value, 3);
  const UNS16 k = sysfw::DthRamIndex(IdS(15));
  ASSERT_NE(k, sysfw::DTH_NOT_FOUND);
  const std::uint32_t off = sysfw::stDthPar.stParBlk[k].stDbVerw.ulOffset;
  auto& c = b->Cells();
  EXPECT_EQ(c[off], 3);
  EXPECT_EQ(c[off + 1], 0);
  EXPECT_EQ(sysfw::ubDbMirror[off], 3);
  b->client->Write(IdS(15), 6, 2);
}

}  // namespace
}  // namespace db_test
