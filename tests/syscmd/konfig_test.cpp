// Configured values, scope channels and the fast scope ring of the
// SystemCommand module, against a scripted control processor; the scaling
// of one slot.
#include "Global/System/Modules/Oszilloskop.h"
#include "Global/System/Modules/SysCopy.h"
#include "tests/syscmd/syscmd_rig.h"

namespace syscmdtest {
namespace {

// ---- scaling of one slot ----

struct ScaleCase {
  const char* name;
  BOOLEAN boMulShift;
  UNS64 udMul;
  UNS32 ulDiv;
  SGN32 slOffset;
  BOOLEAN boStrom;
  UNS16 uwLen;
  UNS32 ulRaw;
  std::vector<SGN32> expect;  // successive values of slIn[0]
};

TEST(SlotScaling, FormsAndRemainders) {
  const ScaleCase cases[] = {
      {"divide carries the remainder", 0, 1, 3, 0, 0, 2, 1, {0, 0, 1, 0, 0, 1}},
      {"divide negative", 0, 2, 3, 0, 0, 2, static_cast<UNS32>(-1), {0, -1, -1, 0, -1}},
      {"shift with offset", 1, 3, 1, 1, 0, 2, 5, {8, 8}},
      {"shift of a negative value adds no offset", 1, 3, 1, 1, 0, 2, static_cast<UNS32>(-5), {-8}},
      {"16-bit input", 0, 1, 1, 0, 0, 1, 0xFFFF8000u, {-32768}},
      {"16-bit current", 0, 1, 1, 0, 1, 2, 0x0001FFFFu, {-1}},
      {"no scaling copies", 0, 0, 0, 0, 0, 2, 123456789u, {123456789}},
  };
  for (const ScaleCase& c : cases) {
    ST_SCALING s{};
    s.boScaling = c.udMul != 0;
    s.boMulShift = c.boMulShift;
    s.udMul = c.udMul;
    s.ulDiv = c.ulDiv;
    s.slOffset = c.slOffset;
    UNS32 ulRaw = c.ulRaw;
    ST_MESSAGE slot{};
    slot.uwCode = 1;
    slot.uwLen = c.uwLen;
    slot.boStrom = c.boStrom;
    slot.pstScaling = &s;
    slot.pvIn = &ulRaw;
    for (std::size_t i = 0; i < c.expect.size(); i++) {
      sysfw::iScalingConfigMessage(&slot);
      EXPECT_EQ(slot.slIn[0], c.expect[i]) << c.name << " #" << i;
    }
  }
}

TEST(SlotScaling, AnOverflowWarnsOnceUntilTheFlagIsCleared) {
  stApi.boDivWarn = 0;
  stApi.boDivWarnSollIst = 0;
  stSyst.boDivWarn = 0;
  ST_SCALING s{};
  s.boScaling = 1;
  s.udMul = 0x100000000ull;
  s.ulDiv = 1;
  UNS32 ulRaw = 0x7FFFFFFF;
  ST_MESSAGE slot{};
  slot.uwCode = 1;
  slot.uwLen = 2;
  slot.pstScaling = &s;
  slot.pvIn = &ulRaw;
  slot.slIn[0] = 77;
  sysfw::iScalingConfigMessage(&slot);
  EXPECT_EQ(slot.slIn[0], 77);  // the last good value stays
  EXPECT_TRUE(stSyst.boDivWarn);
  // Reported by the 500 µs function (which sets the flags in stApi).
  stApi.boDivWarn = 1;
  stSyst.boDivWarn = 0;
  sysfw::iScalingConfigMessage(&slot);
  EXPECT_FALSE(stSyst.boDivWarn);
  stApi.boDivWarn = 0;
}

// ---- configured values ----

TEST_F(SysCmd, ConfiguredValueFollowsTheControlProcessorScaled) {
  ST_SCALING& s = stApi.stScaling[EN_SCAL_CURRENT];
  s = {};
  s.boScaling = 1;
  s.udMul = 5;
  s.ulDiv = 1;
  SysAnswer a = Konfig(SYS_SET_KONFIG_MESSAGE, IdP(417));
  ASSERT_EQ(a.code, 0);
  // P-0-0417 is asked for as P-0-0059, a 16-bit current read from a 32-bit word.
  const ST_MESSAGE& slot = stSyst.stMessage[1];
  EXPECT_EQ(slot.uwCode, IdP(59));
  EXPECT_TRUE(slot.boStrom);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.pvAddress, &slot.slIn[0]);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.uwLen, 2);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.ulDiv, 1u);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.udMul, 5u);
  const auto k = Cases(P2_SET_KONFIG);
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].blk.unPara.uwData[1], IdP(59));
  // The value follows the status word every cycle.
  Slave().stat[SPI_BLOCK_SC1].unStat.stSc1.ulKonfig0 = 0x00050000u | static_cast<UNS16>(-7);
  Run(sim::Ms(3));
  EXPECT_EQ(slot.slIn[0], -35);
  Slave().stat[SPI_BLOCK_SC1].unStat.stSc1.ulKonfig0 = 8;
  Run(sim::Ms(3));
  EXPECT_EQ(slot.slIn[0], 40);
  // The same request again: the slot is reused, nothing sent.
  a = Konfig(SYS_SET_KONFIG_MESSAGE, IdP(417));
  EXPECT_EQ(a.data.stSetKonfigMessageRet.pvAddress, &slot.slIn[0]);
  EXPECT_EQ(Cases(P2_SET_KONFIG).size(), 1u);
}

TEST_F(SysCmd, ConfigurationSlotsAndWhatTakesNone) {
  // A value sysfw holds: its own address, nothing sent.
  SysAnswer a = Konfig(SYS_SET_KONFIG_MESSAGE, IdS(38));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.pvAddress, &stApi.stSollIst.slNlimPos);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.uwLen, 2);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.ulDiv, 0u);
  EXPECT_EQ(a.data.stSetKonfigMessageRet.udMul, 1u);
  EXPECT_EQ(JobWith(SYS_CLR_KONFIG_MESSAGE, ST_CLR_KONFIG_MESSAGE{0, 0, IdP(1505), nullptr}).code, 0);
  EXPECT_TRUE(Cases(P2_SET_KONFIG).empty());
  // Not configurable.
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_MESSAGE, IdP(100)).code, SysErrCode(SYS_ERR_NO_MESSAGE));
  // A 16-bit value takes slot 0; 32-bit values take 1..4 and then find none
  // although slot 0 would be free for a 16-bit one.
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_MESSAGE, IdP(42)).code, 0);
  EXPECT_EQ(stSyst.stMessage[0].uwCode, IdP(42));
  for (UNS32 id : {IdP(403), IdP(404), IdP(408), IdP(409)}) EXPECT_EQ(Konfig(SYS_SET_KONFIG_MESSAGE, id).code, 0);
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_MESSAGE, IdP(410)).code, SysErrCode(SYS_ERR_MAX_CONFIG));
  // Slot 0 is not released by a clear; slots 1..4 are, by identifier or address.
  EXPECT_EQ(JobWith(SYS_CLR_KONFIG_MESSAGE, ST_CLR_KONFIG_MESSAGE{0, 0, IdP(42), nullptr}).code,
            SysErrCode(SYS_ERR_NO_MESSAGE));
  EXPECT_EQ(JobWith(SYS_CLR_KONFIG_MESSAGE, ST_CLR_KONFIG_MESSAGE{0, 0, IdP(404), nullptr}).code, 0);
  EXPECT_EQ(stSyst.stMessage[2].uwCode, 0);
  EXPECT_EQ(JobWith(SYS_CLR_KONFIG_MESSAGE, ST_CLR_KONFIG_MESSAGE{0, 0, 0, &stSyst.stMessage[3].slIn[0]}).code, 0);
  EXPECT_EQ(stSyst.stMessage[3].uwCode, 0);
  EXPECT_EQ(Cases(P2_SET_KONFIG).back().blk.unPara.uwData[3], 0);
  EXPECT_EQ(Cases(P2_SET_KONFIG).back().blk.unPara.uwData[4], IdP(409));
  // The list of configurable identifiers.
  a = Job(SYS_GET_KONFIG_MESSAGE);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.len, 8u + 4u * 60u);
  EXPECT_EQ(a.data.stGetKonfigMessage.uwCnt, 59);
  ASSERT_GE(a.message.size(), 32u + 4u * 59u);
  UNS32 ulFirst = 0, ulLast = 0;
  std::memcpy(&ulFirst, &a.message[32], 4);
  std::memcpy(&ulLast, &a.message[32 + 4 * 58], 4);
  EXPECT_EQ(ulFirst, IdS(53));
  EXPECT_EQ(ulLast, IdP(1534));
  // Every identifier of the table, four bytes each from byte 32 on.
  for (UNS32 i = 0; i < SYS_CONFIG_IDS; i++) {
    UNS32 ul = 0;
    std::memcpy(&ul, &a.message[32 + 4 * i], 4);
    EXPECT_EQ(ul, stConfigMessage[i].uwCode) << i;
  }
}

TEST_F(SysCmd, AFailedConfigurationFreesItsSlot) {
  bool boRefuse = true;
  Slave().onCase = [&](UNS16 uwCase, UNS16, const ST_SPI_CMD_BLK&, ST_SPI_CMD_BLK& ans) {
    if ((uwCase == P2_SET_KONFIG || uwCase == P2_SET_OSZI || uwCase == P2_SET_OSZI_FAST) && boRefuse) {
      ans.uwCmd |= CMD_ERR;
      return true;
    }
    return false;
  };
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_MESSAGE, IdP(403)).code, MODUL_ERROR);
  EXPECT_EQ(stSyst.stMessage[1].uwCode, 0);
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_OSZI, IdP(403)).code, MODUL_ERROR);
  EXPECT_EQ(stSyst.stOscMess[0].uwCode, 0);
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_OSZI_FAST, IdP(403), 2).code, MODUL_ERROR);
  EXPECT_EQ(stSyst.stOscMess[0].uwCode, 0);
  EXPECT_FALSE(stSyst.boOscFast);
  // Once the control processor takes it, the repeat sends the code again.
  boRefuse = false;
  const std::size_t n = Cases(P2_SET_KONFIG).size();
  EXPECT_EQ(Konfig(SYS_SET_KONFIG_MESSAGE, IdP(403)).code, 0);
  EXPECT_EQ(Cases(P2_SET_KONFIG).size(), n + 1);
  EXPECT_EQ(Cases(P2_SET_KONFIG).back().blk.unPara.uwData[1], IdP(403));
}

// ---- scope channels ----

TEST_F(SysCmd, ScopeChannelsAndTheirClear) {
  for (UNS32 id : {IdP(403), IdP(42), IdS(53)}) EXPECT_EQ(Konfig(SYS_SET_KONFIG_OSZI, id).code, 0);
  EXPECT_EQ(stSyst.stOscMess[2].uwCode, IdS(53));
  const auto o = Cases(P2_SET_OSZI);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.back().blk.unPara.uwData[0], IdP(403));
  EXPECT_EQ(o.back().blk.unPara.uwData[2], IdS(53));
  Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi3 = 0xCAFE;
  Run(sim::Ms(3));
  EXPECT_EQ(stSyst.stOscMess[2].slIn[0], 0xCAFE);
  EXPECT_EQ(Job(SYS_CLR_KONFIG_OSZI).code, 0);
  EXPECT_EQ(stSyst.stOscMess[0].uwCode, 0);
  const auto c = Cases(P2_SET_OSZI);
  EXPECT_EQ(c.back().blk.unPara.uwData[0], 0);
}

// Fast mode 2: each 250 µs cycle the control processor sends four
// consecutive 64-bit samples; the fast ring takes them in order.
TEST_F(SysCmd, FastScopeRingHoldsTheSamplesInOrder) {
  SysAnswer a = Konfig(SYS_SET_KONFIG_OSZI_FAST, IdP(403), 2);
  ASSERT_EQ(a.code, 0);
  EXPECT_TRUE(stSyst.boOscFast);
  const ST_SPI_SC1_STAT& sc1 = sysfw::stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC1].unStat.stSc1;
  const ST_SPI_SC2_STAT& sc2 = sysfw::stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_SC2].unStat.stSc2;
  EXPECT_EQ(a.data.stSetKonfigMessageRet.pvAddress, &sc1.ulOszi1);
  EXPECT_EQ(stSyst.stOscMess[1].pvIn, &sc2.ulOszi3);
  EXPECT_EQ(stSyst.stOscMess[3].pvIn, &sc2.ulOszi7);
  ASSERT_FALSE(Cases(P2_SET_OSZI_FAST).empty());
  EXPECT_EQ(Cases(P2_SET_OSZI_FAST).back().uwPara, 2);
  // The scripted control processor counts its samples: sample k carries k
  // in its first word and -k in its second.
  UNS32 k = 0;
  Slave().onSlice = nullptr;
  auto fill = [&] {
    UNS32* apul[8] = {
        &Slave().stat[SPI_BLOCK_SC1].unStat.stSc1.ulOszi1, &Slave().stat[SPI_BLOCK_SC1].unStat.stSc1.ulOszi2,
        &Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi3, &Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi4,
        &Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi5, &Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi6,
        &Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi7, &Slave().stat[SPI_BLOCK_SC2].unStat.stSc2.ulOszi8};
    for (UNS32 t = 0; t < 4; t++) {
      *apul[2 * t] = k + t;
      *apul[2 * t + 1] = static_cast<UNS32>(-static_cast<SGN32>(k + t));
    }
    k += 4;
  };
  // Both status blocks change once per cycle, right after the SC1 status went.
  fill();
  const UNS16* const apuwSrc[4] = {reinterpret_cast<const UNS16*>(stSyst.stOscMess[0].pvIn),
                                   reinterpret_cast<const UNS16*>(stSyst.stOscMess[1].pvIn),
                                   reinterpret_cast<const UNS16*>(stSyst.stOscMess[2].pvIn),
                                   reinterpret_cast<const UNS16*>(stSyst.stOscMess[3].pvIn)};
  ASSERT_TRUE(rig->Call([&] { OscFastStart(apuwSrc, 50); }));
  for (int c = 0; c < 20; c++) {
    Run(sim::Us(250));
    fill();
  }
  // Every cycle's 16 words are four 64-bit samples of both sources. The SC2
  // words (samples 1-3) follow each other; the SC1 words (sample 0) arrive
  // in another transfer of the cycle, so they may already be the next fill's.
  const UNS32 ulWords = static_cast<UNS32>(stOsc.pFastbuffer - uwFastbuffer);
  ASSERT_GE(ulWords, 16u * 10u);
  UNS32 ulPrevCycle = 0;
  for (UNS32 w = 16; w + 16 <= ulWords; w += 16) {
    UNS32 aul[4];
    for (UNS32 g = 0; g < 4; g++) {
      aul[g] = uwFastbuffer[w + 4 * g] | (UNS32(uwFastbuffer[w + 4 * g + 1]) << 16);
      const UNS32 ulNeg = uwFastbuffer[w + 4 * g + 2] | (UNS32(uwFastbuffer[w + 4 * g + 3]) << 16);
      EXPECT_EQ(static_cast<SGN32>(ulNeg), -static_cast<SGN32>(aul[g])) << w;
    }
    EXPECT_EQ(aul[2], aul[1] + 1) << w;
    EXPECT_EQ(aul[3], aul[2] + 1) << w;
    EXPECT_EQ(aul[0] % 4, 0u) << w;
    EXPECT_GT(aul[1], ulPrevCycle) << w;
    ulPrevCycle = aul[1];
  }
  EXPECT_TRUE(stOsc.ubState & OSC_STATE_RUNNING);
  // Clear: the fast layout is left with case 15 and eight zero words.
  EXPECT_EQ(Job(SYS_CLR_KONFIG_OSZI).code, 0);
  EXPECT_FALSE(stSyst.boOscFast);
  EXPECT_EQ(Cases(P2_SET_OSZI_FAST).back().blk.unPara.uwData[0], 0);
  OscStop();
}

// The fast recorder's trigger and stop, driven directly.
TEST(FastRing, TriggerPositionsAndTheStop) {
  EXPECT_EQ(FastTrigPos(0), 0u);
  EXPECT_EQ(FastTrigPos(50), 65536u);
  EXPECT_EQ(FastTrigPos(100), 131072u);
  static UNS16 auw[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  const UNS16* const apuw[4] = {auw[0], auw[1], auw[2], auw[3]};
  struct Case {
    UNS08 ubPercent;
    UNS32 ulCyclesBeforeTrigger;
    UNS32 ulCyclesAfterTrigger;  // cycles appended after the trigger
  };
  for (const Case& c : {Case{0, 5, 8192}, Case{50, 4097, 4096}, Case{100, 8192, 0}}) {
    OscFastStart(apuw, c.ubPercent);
    for (UNS32 i = 0; i < c.ulCyclesBeforeTrigger; i++) FastSyncOszci();
    if (c.ubPercent < 100) { EXPECT_TRUE(stOsc.ubState & OSC_STATE_PRETRIGGER) << int(c.ubPercent); }
    OscTriggerNow();
    UNS32 n = 0;
    while ((stOsc.ubState & OSC_STATE_RUNNING) && n < 20000) {
      UNS16* p = stOsc.pFastbuffer;
      FastSyncOszci();
      if (stOsc.pFastbuffer != p) n++;
    }
    EXPECT_EQ(n, c.ulCyclesAfterTrigger) << int(c.ubPercent);
    EXPECT_TRUE(stOsc.ubState & OSC_STATE_COMPLETE) << int(c.ubPercent);
    EXPECT_EQ(uwFastbuffer[4], 5);
    EXPECT_EQ(uwFastbuffer[15], 16);
  }
}

}  // namespace
}  // namespace syscmdtest
