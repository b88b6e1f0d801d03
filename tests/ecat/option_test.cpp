// The bus option interface: registration rules and the data services.
#include <gtest/gtest.h>

#include <cstring>

#include "Data/ModulData.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Modul.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"

namespace {

using namespace sysfw;

void Task(void*) {}
void Task2(void*) {}

struct OptionFixture : ::testing::Test {
  void SetUp() override {
    saved = stModulDirectory;
    stModulDirectory.ulCount = 27;
    stOptVerw = {0, 36};
  }
  void TearDown() override { stModulDirectory = saved; }
  ST_MODUL_DIRECTORY saved;
};

TEST_F(OptionFixture, RegistrationRules) {
  // 31 characters with the terminating zero are refused, 30 pass.
  EXPECT_EQ(iRegisterTask("abcdefghijklmnopqrstuvwxyz12345", Task, EN_TS_EVENT), -2);
  EXPECT_EQ(iRegisterTask("abcdefghijklmnopqrstuvwxyz1234", Task, EN_TS_EVENT), 0);
  EXPECT_EQ(stModulDirectory.stModulEntry[27].ulModulNumber, 36u);
  EXPECT_EQ(stModulDirectory.stModulEntry[27].uwPriority, 28u);
  EXPECT_EQ(stModulDirectory.stModulEntry[27].pvModulStack, QDX_ModulStackSlot(36));
  EXPECT_EQ(iRegisterTask("other", Task, EN_TS_EVENT), -4);  // same entry function
  EXPECT_EQ(iRegisterTask("abcdefghijklmnopqrstuvwxyz1234", Task2, EN_TS_EVENT), -4);
  EXPECT_EQ(iRegisterTask("fast", Task2, EN_TS_62_5us), -3);
  EXPECT_EQ(iRegisterTask("fast", Task2, EN_TS_125us), -3);
  EXPECT_EQ(iRegisterTimeSlotFunc(Task2, nullptr, EN_TS_125us), -3);
  // A slot module has priority 0.
  EXPECT_EQ(iRegisterTask("slot", Task2, EN_TS_5ms), 0);
  EXPECT_EQ(stModulDirectory.stModulEntry[28].uwPriority, 0u);
  EXPECT_EQ(stModulDirectory.stModulEntry[28].slModulTyp, 5000);
}

TEST_F(OptionFixture, ThirteenthModuleAndNinthEventTaskAreRefused) {
  static void (*const fns[])(void*) = {[](void*) {}, [](void*) {}, [](void*) {}, [](void*) {}, [](void*) {},
                                       [](void*) {}, [](void*) {}, [](void*) {}, [](void*) {}, [](void*) {},
                                       [](void*) {}, [](void*) {}, [](void*) {}};
  const UNS16 prios[] = {28, 29, 30, 31, 42, 43, 44, 45};
  for (int i = 0; i < 8; i++) {
    char name[8] = {'m', char('a' + i), 0};
    ASSERT_EQ(iRegisterTask(name, fns[i], EN_TS_EVENT), 0);
    EXPECT_EQ(stModulDirectory.stModulEntry[27 + i].uwPriority, prios[i]);
  }
  EXPECT_EQ(iRegisterTask("ninth", fns[8], EN_TS_EVENT), -1);
  for (int i = 8; i < 12; i++) {
    char name[8] = {'s', char('a' + i), 0};
    ASSERT_EQ(iRegisterTask(name, fns[i], EN_TS_1ms), 0);
  }
  EXPECT_EQ(stOptVerw.uwNextModulNumber, 48u);
  EXPECT_EQ(iRegisterTask("thirteenth", fns[12], EN_TS_1ms), -1);
}

TEST(OptionData, KeysAndBufferLengths) {
  UNS08 ab[8] = {0xAA, 0xAA, 0xAA, 0xAA};
  UNS16 uwLen = 0;
  stApi.uwAddressSwitch = 0x0017;
  EXPECT_EQ(iGetData(EN_OPT_HWSWITCH, ab, 1, &uwLen), -1);
  EXPECT_EQ(ab[0], 0xAA);
  EXPECT_EQ(iGetData(EN_OPT_HWSWITCH, ab, 2, &uwLen), 0);
  EXPECT_EQ(uwLen, 2);
  EXPECT_EQ(ab[0], 0x17);
  void* pv = nullptr;
  EXPECT_EQ(iGetData(EN_OPT_PKOMMVAR, &pv, 4, &uwLen), 0);
  EXPECT_EQ(pv, static_cast<void*>(&stKommVar));
  EXPECT_EQ(iGetData(static_cast<EN_OPTION_FUNC>(5), ab, 8, &uwLen), -1);
  UNS32 ul = 1;
  EXPECT_EQ(iSetData(EN_OPT_DATA_EXCHANGE, &ul, 4), 0);
  EXPECT_EQ(stApi.boDataExchange, 1u);
  EXPECT_EQ(iSetData(static_cast<EN_OPTION_FUNC>(1005), &ul, 4), -1);
  stApi.boDataExchange = 0;
  stApi.uwAddressSwitch = 0;
}

}  // namespace
