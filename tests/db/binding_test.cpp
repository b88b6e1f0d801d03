// Address binding on a running board: the addresses of what sysfw holds
// itself, of a value the control processor holds (through SystemCommand),
// callbacks registered by the firmware's own modules only, and the element
// access of a module's CoE objects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

std::vector<std::uint8_t> Bind(std::int16_t job, std::uint16_t type, std::uint16_t what, std::uint32_t nr) {
  std::vector<std::uint8_t> m(108, 0);
  Put32(m, 0, 256);
  Put16(m, 12, 1);
  Put32(m, 20, 16);
  Put16(m, 24, std::uint16_t(job));
  Put16(m, 28, type);
  Put16(m, 30, what);
  Put32(m, 32, nr);
  return m;
}

std::uint32_t Addr(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// A board whose TestGen entry is a module of the test: requests sent in its
// name come from inside the firmware.
struct InsideBoard : DbBoard {
  InsideBoard() {
    onPowerOn = [this] { inside = &ReplaceModule("TestGen"); };
  }
  bool StartInside() {
    if (!Start()) return false;
    client->Call([] {});
    inside->forwardTo = client->Box();
    return true;
  }
  TestModule* inside = nullptr;
};

TEST(Binding, AddressesOfWhatSysfwHolds) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  const std::uint32_t failed0 = sysfw::stDth.stCounters.ulBindFailed;
  struct Row {
    const char* what;
    std::uint16_t type, what2;
    std::uint32_t nr;
    int code;
    const void* address;
    std::uint16_t len, answeredTyp;
    std::uint32_t bit;
  } rows[] = {
      {"number 0: a dummy word", 0, 0, 0, 0, &sysfw::stDth.uwDummy, 1, 0, 1},
      {"set 1 active, a status bit", 0, 1, 33059, 0, &sysfw::stDth.uwBitMaskParSet, 1, 1, 2},
      {"a value the database publishes", 0, 0, 40011, 0, &sysfw::stDth.stDthService.uwStatus, 1, 0, 1},
      {"a communication variable", 0, 0, IdP(1537), 0, &sysfw::stKommVar.InVar.uwData[1], 1, 0, 1},
      {"a status bit nobody publishes", 0, 1, 33999, -17, nullptr, 0, 0, 0},
      {"a CoE number without alias", 1, 0, 0x3000, -17, nullptr, 0, 0, 0},
      {"held by the control processor, refused there", 0, 0, IdP(1600), -17, nullptr, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto a = b.client->Request("DataBase", Bind(8, r.type, r.what2, r.nr));
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, r.code);
    if (r.code != 0) continue;
    EXPECT_EQ(Get32(a.message, 36), Addr(r.address));
    EXPECT_EQ(Get16(a.message, 40), r.len);
    EXPECT_EQ(Get16(a.message, 30), r.answeredTyp);
    EXPECT_EQ(Get32(a.message, 44), r.bit);
    EXPECT_EQ(Get32(a.message, 48), 0u);  // no scaling
    EXPECT_EQ(Get32(a.message, 52), 1u);
  }
  EXPECT_EQ(sysfw::stDth.stCounters.ulBindFailed, failed0 + 3);
  // Set 0 is active: the bit of set 1 is clear.
  EXPECT_EQ(sysfw::stDth.uwBitMaskParSet & 2, 0);
}

TEST(Binding, AValueOfTheControlProcessorGetsASlotOfSystemCommand) {
  DbBoard b;
  TestModule* sys = nullptr;
  b.onPowerOn = [&] { sys = &ReplaceModule("SystemCommand"); };
  ASSERT_TRUE(b.Start());
  // What the start sequence asked of SystemCommand, and the modules' own bindings at their Init, came
  // before; only the binding's requests count.
  const std::size_t n0 = sys->requests.size();
  int calls = 0;
  sys->handler = [&](const std::vector<std::uint8_t>& rq) {
    TestReply r;
    const std::int16_t job = std::int16_t(Get16(rq, 24));
    if (job == 15 && calls++ == 0) return TestReply{-1};  // busy once: asked again
    if (job == 15) {
      r.payload.assign(28, 0);
      Put32(r.payload, 4, Get32(rq, 32));
      Put32(r.payload, 8, 0x00C0FFEE);  // where the slot's value lies
      Put16(r.payload, 12, 2);
      Put32(r.payload, 16, 14);    // shift
      Put32(r.payload, 20, 9830);  // multiplier (low word)
    }
    return r;
  };
  auto a = b.client->Request("DataBase", Bind(8, 0, 0, IdP(1600)));
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(Get32(a.message, 36), 0x00C0FFEEu);
  EXPECT_EQ(Get16(a.message, 40), 2);
  EXPECT_EQ(Get32(a.message, 48), 14u);
  EXPECT_EQ(Get32(a.message, 52), 9830u);
  ASSERT_EQ(sys->requests.size(), n0 + 2);
  EXPECT_EQ(Get16(sys->requests[n0 + 1], 32), IdP(1600));
  // A scope channel asks for job 18; the release is job 16.
  b.client->Request("DataBase", Bind(8, 0, 2, IdP(1600)));
  EXPECT_EQ(sys->Job(n0 + 2), 18);
  EXPECT_EQ(b.client->Request("DataBase", Bind(9, 0, 0, IdP(1600))).code, 0);
  EXPECT_EQ(sys->Job(n0 + 3), 16);
  // What sysfw holds itself is released without asking anyone.
  EXPECT_EQ(b.client->Request("DataBase", Bind(9, 0, 1, 33059)).code, 0);
  EXPECT_EQ(sys->requests.size(), n0 + 4);
}

SGN16 g_written = -1;
SGN16 g_writeResult = 0;
SGN16 ReadCb(sysfw::UN_PARAMETER_NR*, UNS16, void* pv) {
  *static_cast<SGN32*>(pv) = 4321;
  return 0;
}
SGN16 WriteCb(sysfw::UN_PARAMETER_NR*, UNS16, void* pv) {
  g_written = *static_cast<SGN16*>(pv);
  return g_writeResult;
}

std::vector<std::uint8_t> FctPointer(std::uint32_t nr) {
  auto m = Bind(10, 0, 0, nr);
  Put32(m, 20, 24);
  Put32(m, 36, Addr(reinterpret_cast<const void*>(&WriteCb)));
  Put32(m, 40, Addr(reinterpret_cast<const void*>(&ReadCb)));
  return m;
}

TEST(Binding, CallbacksAreTakenFromTheFirmwaresOwnModulesOnly) {
  InsideBoard b;
  ASSERT_TRUE(b.StartInside());
  // From outside (the client's own box): refused, nothing registered.
  EXPECT_EQ(b.client->Request("DataBase", FctPointer(IdS(6))).code, -4);
  EXPECT_EQ(sysfw::DthRamIndex(IdS(6)), sysfw::DTH_NOT_FOUND);
  b.client->replyBox = BoxOf("TestGen");
  auto a = b.client->Request("DataBase", FctPointer(IdS(6)));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(Get32(a.message, 32), IdS(6));
  ASSERT_NE(sysfw::DthRamIndex(IdS(6)), sysfw::DTH_NOT_FOUND);
  // A formal parameter with callbacks is read and written through them;
  // a write the callback refuses answers -12.
  EXPECT_EQ(b.client->Read(IdS(6)).value, 4321);
  EXPECT_EQ(b.client->Write(IdS(6), 77, 2).code, 0);
  EXPECT_EQ(g_written, 77);
  g_writeResult = 2;
  EXPECT_EQ(b.client->Write(IdS(6), 78, 2).code, -12);
  g_writeResult = 0;
  // A full RAM table takes callbacks only for parameters that have an entry.
  const UNS16 cnt = sysfw::stDthPar.uwEntryCnt;
  sysfw::stDthPar.uwEntryCnt = sysfw::DTH_PAR_ENTRIES;
  EXPECT_EQ(b.client->Request("DataBase", FctPointer(IdS(7))).code, -17);
  EXPECT_EQ(b.client->Request("DataBase", FctPointer(IdS(6))).code, 0);
  sysfw::stDthPar.uwEntryCnt = cnt;
  // Unknown identifiers are refused.
  EXPECT_EQ(b.client->Request("DataBase", FctPointer(IdS(4095))).code, -17);
}

TEST(Binding, CoeObjectsAreAModulesPublishedValues) {
  static sysfw::ST_MODUL_PARA_OUT out;
  static UNS16 uwValue = 0x1234;
  DbBoard b;
  b.onPowerOn = [&] {
    ReplaceModule("Measure");
    out = {};
    out.uwCnt = 1;
    out.stModulPara[1][0] = {{0x2222 | (1u << 16)}, 1, 0, &uwValue};
    sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, "Measure")->pstParameterOut = &out;
  };
  ASSERT_TRUE(b.Start());
  auto read = [&](std::uint32_t nr, std::uint16_t element = 7) {
    auto m = Bind(2, 1, 0, nr);
    Put32(m, 20, 20);
    Put16(m, 38, element);
    return b.client->Request("DataBase", m);
  };
  auto a = read(0x2222 | (1u << 16));
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(Get16(a.message, 44), 0x1234);
  EXPECT_EQ((Get32(a.message, 40) >> 16) & 7u, 1u);  // b_laenge: 16 bits
  auto w = Bind(3, 1, 0, 0x2222 | (1u << 16));
  Put32(w, 20, 22);
  Put16(w, 38, 7);
  Put16(w, 40, 0xBEEF);
  EXPECT_EQ(b.client->Request("DataBase", w).code, 0);
  EXPECT_EQ(uwValue, 0xBEEF);
  EXPECT_EQ(read(0x2222 | (1u << 16), 3).code, -15);
  EXPECT_EQ(read(0x2222 | (2u << 16)).code, -15);
}

}  // namespace
}  // namespace db_test
