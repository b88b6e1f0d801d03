// Configuration values and scope data for the link: the set-up of the three
// command cases, the copies into the status service blocks read by each
// source's width, and the fast ring of 62.5 us samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/AccessTbl.h"
#include "src/Kommandierung.h"
#include "src/Oscilloscope.h"
#include "src/Parameter.h"

namespace ctlfw {
namespace {

constexpr UNS16 P(UNS16 n) { return static_cast<UNS16>(32768 + n); }

class ScopeCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    Id_TableInit();
    CMD_Ctrl = {};
    CMD_Stat = {};
    SC1_Stat = {};
    SC2_Stat = {};
    FoInit();
    unConfPtr.pfCopyOszi = CallRet;
    unConfPtr.pfCopyConf = CallRet;
    std::fill(std::begin(FOData), std::end(FOData), 0u);
    FOCnt = 0;
    for (ST_CONF_SRC& f : FODataPtr) f = {&ulIdNotConf, ACC_UNS32};  // as at power-on
  }
  // The command server's set-up of cases 12, 14 and 15; true when it failed.
  bool SetUp(UNS16 uwCase, UNS16 uwMode, std::initializer_list<UNS16> ids) {
    CMD_Stat = {};
    CMD_Ctrl.unPara = {};
    UNS16 k = 0;
    for (UNS16 id : ids) CMD_Ctrl.unPara.uwData[k++] = id;
    const UNS16 uwFo = FoSetConfMode(uwMode, &SC1_Stat.ulOszi1, &SC2_Stat.ulOszi3);
    const UNS16 uwConf = SetConf(uwCase);
    return uwFo == 2 || uwConf == 2 || (CMD_Stat.uwCmd & CMD_ERR);
  }
  void Tick62() { pfFastOsciData(); }
};

TEST_F(ScopeCopy, ConfigurationValuesAreReadByTheirSourcesWidth) {
  stParameter.swId83 = -2;      // SGN16
  stParameter.uwId1 = 0xFFFF;   // UNS16
  stParameter.slId49 = -70000;  // SGN32
  FormalPar.swId33116 = 250;    // SGN16
  EXPECT_FALSE(SetUp(SET_KONFIG, 0, {1, 83, 49, P(348), 0}));
  EXPECT_EQ(CMD_Stat.uwCmd, SET_KONFIG);
  EXPECT_EQ(unConfPtr.pfCopyConf, CopyConfData);
  SC1_Stat.ulKonfig3 = 0xDEAD;
  unConfPtr.pfCopyConf();
  EXPECT_EQ(SC1_Stat.uwKonfig0, 0xFFFF);
  EXPECT_EQ(SC1_Stat.ulKonfig0, 0xFFFFFFFEu);
  EXPECT_EQ(SC1_Stat.ulKonfig1, static_cast<UNS32>(-70000));
  EXPECT_EQ(SC1_Stat.ulKonfig2, 250u);
  EXPECT_EQ(SC1_Stat.ulKonfig3, 0u);  // identifier 0: the constant zero
}

// Edge cases of the set-up as a table: the identifiers, whether it fails,
// which copies run afterwards.
TEST_F(ScopeCopy, SetUpEdges) {
  struct Case {
    const char* what;
    UNS16 uwCase, uwMode;
    std::initializer_list<UNS16> ids;
    bool boFails;
    void (*pfOszi)();
    void (*pfFast)();
  };
  const Case cases[] = {
      {"scope, eight sources", SET_OSZI, 0, {1, 2, 83, 49, 50, 38, 39, P(1)}, false, CopyOsziData, FoBuf16Bit_4},
      {"scope, unknown fifth", SET_OSZI, 0, {1, 2, 83, 49, 4711, 38, 39, P(1)}, true, CallRet, CallRet},
      {"configuration, unknown third", SET_KONFIG, 0, {1, 2, 4711, 49, 50}, true, CallRet, CallRet},
      {"fast, mode 2", SET_OSZI_FAST, 2, {49, 50, 0, 0}, false, FoCopyData, FoBuf32Bit_2},
      {"fast, mode 8", SET_OSZI_FAST, 8, {49, 50, 0, 0}, true, FoCopyData, CallRet},
      {"fast, unknown source", SET_OSZI_FAST, 2, {49, 4711, 0, 0}, true, FoCopyData, FoBuf32Bit_2},
      {"another case", 13, 0, {}, true, CallRet, CallRet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unConfPtr.pfCopyOszi = CopyOsziData;
    EXPECT_EQ(SetUp(c.uwCase, c.uwMode, c.ids), c.boFails);
    EXPECT_EQ(unConfPtr.pfCopyOszi, c.pfOszi);
    EXPECT_EQ(pfFastOsciData, c.pfFast);
  }
}

TEST_F(ScopeCopy, AFailedSetUpReplacedTheSourcesBeforeTheMissingOneAndTheRestReadZero) {
  stParameter.uwId1 = 11;
  stParameter.uwId2 = 22;
  stParameter.slId49 = 49;
  EXPECT_TRUE(SetUp(SET_OSZI, 0, {1, 2, 49, 49, 4711, 49, 49, 49}));
  EXPECT_EQ(unConfPtr.stOszi[0].pvAdr, &stParameter.uwId1);
  EXPECT_EQ(unConfPtr.stOszi[3].pvAdr, &stParameter.slId49);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(unConfPtr.stOszi[i].pvAdr, &ulIdNotConf) << i;
  // The configuration copy stays selected after its failure and shows zero
  // for the sources it has none for.
  EXPECT_TRUE(SetUp(SET_KONFIG, 0, {1, 2, 4711, 49, 49}));
  EXPECT_EQ(unConfPtr.pfCopyConf, CopyConfData);
  SC1_Stat.ulKonfig1 = SC1_Stat.ulKonfig2 = 0xDEAD;
  unConfPtr.pfCopyConf();
  EXPECT_EQ(SC1_Stat.uwKonfig0, 11);
  EXPECT_EQ(SC1_Stat.ulKonfig0, 22u);
  EXPECT_EQ(SC1_Stat.ulKonfig1, 0u);
  EXPECT_EQ(SC1_Stat.ulKonfig2, 0u);
}

TEST_F(ScopeCopy, ScopeValuesGoToBothServiceBlocks) {
  stParameter.uwId1 = 1;
  stParameter.uwId2 = 2;
  stParameter.swId83 = -3;
  stParameter.slId49 = -4;
  ASSERT_FALSE(SetUp(SET_OSZI, 7, {1, 2, 83, 49, 0, 0, 0, 49}));
  unConfPtr.pfCopyOszi();
  EXPECT_EQ(SC1_Stat.ulOszi1, 1u);
  EXPECT_EQ(SC1_Stat.ulOszi2, 2u);
  EXPECT_EQ(SC2_Stat.ulOszi3, 0xFFFFFFFDu);
  EXPECT_EQ(SC2_Stat.ulOszi4, 0xFFFFFFFCu);
  EXPECT_EQ(SC2_Stat.ulOszi5, 0u);
  EXPECT_EQ(SC2_Stat.ulOszi8, 0xFFFFFFFCu);
}

TEST_F(ScopeCopy, FastModeTwoCarriesFourConsecutiveSamplesOfBothSourcesPerBlock) {
  ASSERT_FALSE(SetUp(SET_OSZI_FAST, 2, {49, 50, 0, 0}));
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int t = 0; t < 4; ++t) {
      stParameter.slId49 = 100 * cycle + t;
      stParameter.slId50 = -(100 * cycle + t);
      Tick62();
    }
    unConfPtr.pfCopyOszi();  // the 250 us copy takes the half just completed
    const UNS32 got[8] = {SC1_Stat.ulOszi1, SC1_Stat.ulOszi2, SC2_Stat.ulOszi3, SC2_Stat.ulOszi4,
                          SC2_Stat.ulOszi5, SC2_Stat.ulOszi6, SC2_Stat.ulOszi7, SC2_Stat.ulOszi8};
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(got[2 * t], static_cast<UNS32>(100 * cycle + t)) << cycle << " " << t;
      EXPECT_EQ(got[2 * t + 1], static_cast<UNS32>(-(100 * cycle + t))) << cycle << " " << t;
    }
  }
}

TEST_F(ScopeCopy, SixteenBitModesPackTheirSourcesReadByWidth) {
  stParameter.swId83 = -1;       // SGN16: 0xFFFF
  stParameter.slId49 = 0x12345;  // SGN32: its low half 0x2345
  stParameter.uwId1 = 0x0101;
  ASSERT_FALSE(SetUp(SET_OSZI_FAST, 0, {83, 49, 1, 0}));
  Tick62();
  EXPECT_EQ(FOData[0], 0x2345FFFFu);
  EXPECT_EQ(FOData[1], 0x00000101u);
  ASSERT_FALSE(SetUp(SET_OSZI_FAST, 1, {49, 83, 1, 0}));
  Tick62();
  EXPECT_EQ(FOData[2], 0x12345u);
  EXPECT_EQ(FOData[3], 0x0101FFFFu);
  EXPECT_EQ(FOCnt, 4);
}

TEST_F(ScopeCopy, TheFixedCurrentLoopSampleAndTheEmptyModes) {
  ASSERT_FALSE(SetUp(SET_OSZI_FAST, 3, {0, 0, 0, 0}));
  stGeber.uwKomm = 0x1234;
  auto& out = SysMst[0].Out;
  out.IqIst = 8 * 5;
  out.IdIst = -8;
  out.UqSoll = 2 * 7;
  out.UdSoll = -2;
  Tick62();
  const UNS64 s = FOData[0] | (static_cast<UNS64>(FOData[1]) << 32);
  EXPECT_EQ(s & 0xFF, 0x34u);
  EXPECT_EQ((s >> 8) & 0x1FFF, 5u);
  EXPECT_EQ((s >> 21) & 0x1FFF, 0x1FFFu);
  EXPECT_EQ((s >> 34) & 0x7FFF, 7u);
  EXPECT_EQ((s >> 49) & 0x7FFF, 0x7FFFu);
  // Modes 4 and 5 sample nothing: the blocks carry what the ring last held.
  for (UNS16 mode : {4, 5}) {
    ASSERT_FALSE(SetUp(SET_OSZI_FAST, mode, {0, 0, 0, 0}));
    for (int t = 0; t < 4; ++t) Tick62();
    EXPECT_EQ(FOCnt, 2);
    unConfPtr.pfCopyOszi();
    EXPECT_EQ(SC1_Stat.ulOszi1, FOData[8]);
  }
}

TEST_F(ScopeCopy, FastSamplingBeforeItsSourcesAreSetReadsZero) {
  // Cases 12 and 14 select a sampling function too; nothing has named its sources.
  ASSERT_FALSE(SetUp(SET_KONFIG, 2, {0, 0, 0, 0, 0}));
  FOData[0] = FOData[1] = 0xDEAD;
  Tick62();
  EXPECT_EQ(FOData[0], 0u);
  EXPECT_EQ(FOData[1], 0u);
}

}  // namespace
}  // namespace ctlfw
