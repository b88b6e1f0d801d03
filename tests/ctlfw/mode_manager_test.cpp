// The operation-mode table from the mode words, the mailbox and the two
// phases of a mode change with their transition words.
#include <gtest/gtest.h>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysSwq2.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {
namespace {

// Fixture that drives the real mode manager through its global data. Tests within one process
// share these globals, so SetUp puts them back to a known start before each test.
class ModeManagerTest : public ::testing::Test {
 protected:
  // State is zeroed first and the init calls come last, so that whatever they set up is not wiped
  // again. The ten mode words are not cleared here; a test that builds the table has to call
  // SetModes first.
  void SetUp() override {
    ErrorInit();
    RT_Stat = {};
    RT_Ctrl = {};
    stGlobDat.uwModeChCtrl = stGlobDat.uwHlFlag = stGlobDat.uwBaSteuer = 0;
    stAwmDat = {};
    for (KOMST& k : stAwmkomst) k = {};
    for (AZAWM& z : st_azawm) z = {};
    uwi_teiln = 0;
    for (ModBaBlockItem& b : ModBaBlock) b = {};
    for (ST_BA_BLOCK& b : stBaBlock) b = {};
    stParameter.ulId32773 = 0;
    InitControlModules();
    InitBa();
  }
  // Writes the ten mode words as one array starting at ulId32800, which relies on the ten
  // parameters lying directly behind one another. Words not given become 0. More than ten words
  // would overwrite the parameters behind them, as nothing checks the count.
  void SetModes(std::initializer_list<UNS32> words) {
    UNS32* m = &stParameter.ulId32800;
    for (int i = 0; i < 10; ++i) m[i] = 0;
    int i = 0;
    for (UNS32 w : words) m[i++] = w;
  }
  // The entries of the error FIFO as {code, info}.
  std::vector<std::pair<int, int>> Errors() const {
    std::vector<std::pair<int, int>> e;
    // Module and class are checked here for every entry, so callers compare only code and info.
    // The list counts from the last ErrorInit.
    for (int i = 0; i < ErrorFifo.uwWrCnt; ++i) {
      EXPECT_EQ(ErrorFifo.List[i].uwModul, BAV);
      EXPECT_EQ(ErrorFifo.List[i].uwClass, KONFIG_FEHLER);
      e.emplace_back(ErrorFifo.List[i].slCode, ErrorFifo.List[i].slInfo1);
    }
    return e;
  }
};

TEST_F(ModeManagerTest, ModeWordsGiveTheContainerSelectionsOfTheirRow) {
  struct Row {
    const char* what;
    UNS32 word;
    UNS16 cls;
    // A member pointer lets one table check a different container selection in each row.
    SGN16 ModBaBlockItem::*field;
    SGN16 value;
  };
  // The lowest digit of a word picks the class (2 gives class 0, 3 gives 1, 4 gives 2) and bits 16
  // to 23 the setpoint source: 0x00480002 is class 0 with source 0x48 = 72.
  const Row rows[] = {
      {"speed, source 0", 0x00000003, 1, &ModBaBlockItem::MstSwq, SysDzr_CMstSwq_ModMstSwqDzr},
      {"speed, source 0", 0x00000003, 1, &ModBaBlockItem::Swq, SysLageregler_CDzrSwq_ModDzrSwqKomm},
      {"speed, no fine interpolation", 0x00000003, 1, &ModBaBlockItem::DzFipo, SysDzr_CDzFipo_LeerDzFipo},
      {"speed, no ramp", 0x00000003, 1, &ModBaBlockItem::Rampe, SysDzr_CDzRampe_LeerDzRampe},
      {"speed, fine interpolation", 0x00000083, 1, &ModBaBlockItem::DzFipo, SysDzr_CDzFipo_ModDzFipo},
      {"speed, ramp", 0x00000043, 1, &ModBaBlockItem::Rampe, SysDzr_CDzRampe_ModDzRampe},
      {"speed, analog", 0x00010003, 1, &ModBaBlockItem::Swq, SysLageregler_CDzrSwq_ModDzrSwqAna},
      {"speed, pulses", 0x00030003, 1, &ModBaBlockItem::Swq, SysLageregler_CDzrSwq_ModDzrSwqImpuls},
      {"speed, zero", 0x00FF0003, 1, &ModBaBlockItem::Swq, SysLageregler_CDzrSwq_ModDzrSwq032},
      {"torque, bus 72", 0x00480002, 0, &ModBaBlockItem::MstSwq, SysDzr_CMstSwq_ModMstSwqKomm},
      {"torque, analog", 0x00010002, 0, &ModBaBlockItem::MstSwq, SysDzr_CMstSwq_ModMstSwqAna},
      {"torque, zero", 0x00FF0002, 0, &ModBaBlockItem::MstSwq, SysDzr_CMstSwq_ModMstSwq0},
      {"torque limit fixed", 0x00000002, 0, &ModBaBlockItem::MBegSwq, SysMBeg_CSwqMBeg_ModSwqMBegFix},
      {"torque limit analog", 0x00000012, 0, &ModBaBlockItem::MBegSwq, SysMBeg_CSwqMBeg_ModSwqMBegAna},
      {"position, bus 60", 0x003C0004, 2, &ModBaBlockItem::Sollwert, SysSwq2_CLrSwq_ModSwqLeer1},
      {"position, bus 60", 0x003C0004, 2, &ModBaBlockItem::Sollwert2, SysSwq2_CLrSwq2_ModSwqMain},
      {"position, interpolator 68", 0x00440004, 2, &ModBaBlockItem::Sollwert2, SysSwq2_CLrSwq2_ModSwqIpo},
      {"position, pulses", 0x00030004, 2, &ModBaBlockItem::Sollwert, SysSwq2_CLrSwq_ModSwqImp},
      {"position, pulses", 0x00030004, 2, &ModBaBlockItem::Sollwert2, SysSwq2_CLrSwq2_EMPTY},
      {"position speed source", 0x003C0004, 2, &ModBaBlockItem::Swq, SysLageregler_CDzrSwq_ModDzrSwqLr},
      {"position, first feed-forward", 0x003C0804, 2, &ModBaBlockItem::Sak, SysSwq2_CLrSak_ModLrSak},
      {"position, no first feed-forward", 0x003C0004, 2, &ModBaBlockItem::Sak, SysSwq2_CLrSak_ModLrNoSak},
      {"position, second feed-forward", 0x003C0204, 2, &ModBaBlockItem::Sak2, SysSwq2_CLrSak2_ModLrSak2},
      {"position, second fine interpolation", 0x003C0404, 2, &ModBaBlockItem::Fipo2, SysSwq2_CLrFipo2_ModLrFipo2},
      {"position, no second fine interpolation", 0x003C0004, 2, &ModBaBlockItem::Fipo2, SysSwq2_CLrFipo2_ModLrNoFipo2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Cleared per row, so that an error is reported under the word that caused it.
    ErrorInit();
    SetModes({r.word});
    // Only row 0 has a word here. The nine empty rows behind it must not raise an error, whereas
    // an empty row 0 does (code 115 in the next test).
    InitBaBlock();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(stBaBlock[0].uwBaIndex, r.cls);
    EXPECT_EQ(ModBaBlock[0].*r.field, r.value);
  }
  // The internal rows: torque with zero setpoint, speed zero with the enable ramp.
  EXPECT_EQ(stBaBlock[BA_ROW_TORQUE0].uwBaIndex, 0);
  // This row does not come from a mode word: the last word built above was a position mode.
  EXPECT_EQ(ModBaBlock[BA_ROW_TORQUE0].MstSwq, SysDzr_CMstSwq_ModMstSwq0);
  EXPECT_EQ(stBaBlock[BA_ROW_SPEED0].uwBaIndex, 1);
  EXPECT_EQ(ModBaBlock[BA_ROW_SPEED0].Rampe, SysDzr_CDzRampe_ModDzRampeRF);
  EXPECT_EQ(ModBaBlock[12].Rampe, SysDzr_CDzRampe_ModDzRampe);
}

TEST_F(ModeManagerTest, InvalidModeWordsAreConfigurationErrorsWithTheirRow) {
  struct Row {
    const char* what;
    std::initializer_list<UNS32> words;
    std::vector<std::pair<int, int>> errors;
  };
  // Each expected pair is the error code and the index of the offending row. In the last case row
  // 2 holds 0x4, a position mode with source 0 that would add {118, 2}; its absence shows that the
  // build ended at row 1.
  const Row rows[] = {
      {"row 0 empty", {0, 0x3}, {{115, 0}}},
      {"position with source 0", {0x3, 0x00000004}, {{118, 1}}},
      {"position with the analog source", {0x3, 0x3, 0x00010004}, {{119, 2}}},
      {"speed with an unknown source", {0x00020003}, {{118, 0}}},
      {"torque with an unknown source", {0x3, 0x00030002}, {{118, 1}}},
      {"unknown class", {0x3, 0x7}, {{116, 1}}},
      {"torque-limit source 0x20", {0x3, 0x23, 0x4}, {{123, 1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ErrorInit();
    SetModes(r.words);
    InitBaBlock();
    EXPECT_EQ(Errors(), r.errors);
  }
  // The analog source of a position mode is taken as pulses after its error.
  SetModes({0x3, 0x3, 0x00010004});
  InitBaBlock();
  EXPECT_EQ(ModBaBlock[2].Sollwert, SysSwq2_CLrSwq_ModSwqImp);
  EXPECT_EQ(ModBaBlock[2].Sollwert2, SysSwq2_CLrSwq2_EMPTY);
}

TEST_F(ModeManagerTest, AnInvalidTorqueLimitSourceStopsTheBuildAndLaterRowsKeepTheirContent) {
  // A first valid build gives row 2 class 0, so a later change to class 1 would be noticed.
  SetModes({0x3, 0x4 | 0x003C0000, 0x2});
  InitBaBlock();
  ASSERT_EQ(stBaBlock[2].uwBaIndex, 0);
  SetModes({0x3, 0x20, 0x00FF0003});
  // A marker that no build would leave: if row 2 were built from 0x00FF0003, Swq would become the
  // zero-speed selection and the class 1.
  ModBaBlock[2].Swq = -7;
  stBaBlock[2].uwBaIndex = 0;
  InitBaBlock();
  EXPECT_EQ(stBaBlock[2].uwBaIndex, 0);
  EXPECT_EQ(ModBaBlock[2].Swq, -7);
  EXPECT_EQ(Errors(), (std::vector<std::pair<int, int>>{{123, 1}}));
}

TEST_F(ModeManagerTest, ModuloBitAndParallelOperation) {
  SetModes({0x3, 0x2004 | 0x003C0000});
  InitBaBlock();
  EXPECT_EQ(stGlobDat.uwMod103, 1);
  // Building again without the bit must clear the flag, so it follows the current table and does
  // not stay set from an earlier one.
  SetModes({0x3});
  InitBaBlock();
  EXPECT_EQ(stGlobDat.uwMod103, 0);
  SetModes({0x5});
  InitBaBlock();
  EXPECT_EQ(stGlobDat.uwParallelAkt, 1);
  SetModes({0x3});
  InitBaBlock();
  EXPECT_EQ(stGlobDat.uwParallelAkt, 0);
}

TEST_F(ModeManagerTest, MailboxAnswersBusyUntilTheJobEndsThenOnceItsResult) {
  // Job 0 answers done at once; the slot is freed by the call that reads it.
  EXPECT_EQ(DrvAwm(2, 0, 0, 0), AWM_BUSY);
  EXPECT_EQ(stAwmkomst[2].ub_hscode, AWM_PENDING);
  // The same call both posts and polls: while the job is pending, repeating it neither restarts
  // the job nor changes the answer.
  EXPECT_EQ(DrvAwm(2, 0, 0, 0), AWM_BUSY);
  AwmMain();
  EXPECT_EQ(stAwmkomst[2].ub_hscode, AWM_DONE);
  EXPECT_EQ(DrvAwm(2, 0, 0, 0), AWM_OK);
  EXPECT_EQ(stAwmkomst[2].ub_hscode, AWM_FREE);
  EXPECT_EQ(DrvAwm(2, 0, 0, 0), AWM_BUSY);  // a new job

  // Jobs 1 and above 8 are never served; the other slots are.
  EXPECT_EQ(DrvAwm(1, 1, 0, 0), AWM_BUSY);
  EXPECT_EQ(DrvAwm(3, 9, 0, 0), AWM_BUSY);
  AwmMain();
  EXPECT_EQ(stAwmkomst[1].ub_hscode, AWM_PENDING);
  // Slot 2 is served although the unserved job in slot 1 stays pending, so a stuck slot does not
  // block the others.
  EXPECT_EQ(stAwmkomst[2].ub_hscode, AWM_DONE);
  EXPECT_EQ(stAwmkomst[3].ub_hscode, AWM_PENDING);
  EXPECT_EQ(stAwmDat.boAuftAktiv, 0u);

  // The end states are written by hand, because job 9 would never reach them through AwmMain.
  stAwmkomst[3].ub_hscode = AWM_FAILED;
  EXPECT_EQ(DrvAwm(3, 9, 0, 0), AWM_FAIL);
  stAwmkomst[3].ub_hscode = AWM_ERROR;
  EXPECT_EQ(DrvAwm(3, 9, 0, 0), 42);
  EXPECT_EQ(stAwmkomst[3].ub_hscode, AWM_FREE);
}

TEST_F(ModeManagerTest, ModeChangeAppliesTheTransitionWordsOfBothClassesInTwoPhases) {
  struct Row {
    UNS16 from, to;  // classes
    UNS16 first, second;
  };
  // Phase 2 ORs its word onto that of phase 1. For 2 to 2 that is 0xE00C | 0xF003 = 0xF00F; the
  // words share bits, so adding them would give a different result.
  constexpr Row rows[] = {
      {0, 0, 0x0000, 0x000D}, {0, 1, 0x000A, 0x0005}, {0, 2, 0x200E, 0xFA01},
      {1, 0, 0x0008, 0x0007}, {1, 1, 0x0008, 0x0006}, {1, 2, 0x000C, 0xFA02},
      {2, 0, 0x000E, 0x0001}, {2, 1, 0x0008, 0x0007}, {2, 2, 0xE00C, 0xF003},
  };
  // Row index and class coincide here, which is why r.to serves as the requested row and also as
  // the expected class and active mode.
  SetModes({0x00480002, 0x00000003, 0x003C0004});  // rows of the classes 0, 1, 2
  InitBaBlock();
  ASSERT_TRUE(Errors().empty());
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
    // The starting class is set directly instead of by a previous change. The change word is
    // cleared because no slice runs here to consume its bits.
    stAwmDat.uwBaZustand = r.from;
    stGlobDat.uwModeChCtrl = 0;
    // Bit 0 starts set so that phase 1 can be seen to drop it; phase 2 sets it again at its end.
    stGlobDat.uwBaSteuer = 1;
    // A value other than 0 holds phase 2 back for the classes 1 and 2 until the test sets it to 0.
    RT_Ctrl.uwPgt = 1;
    EXPECT_EQ(DrvAwm(2, AWM_JOB_BA1, r.to, 0), AWM_BUSY);
    AwmMain();  // phase 1, first step: target row loaded
    EXPECT_EQ(stGlobDat.uwModeChCtrl, 0);
    EXPECT_EQ(stGlobDat.uwBaSteuer & 1, 0);
    EXPECT_EQ(DrvAwm(2, AWM_JOB_BA1, r.to, 0), AWM_BUSY);
    AwmMain();
    EXPECT_EQ(stGlobDat.uwModeChCtrl, r.first);
    EXPECT_EQ(stAwmDat.uwBaZustand, r.to);
    EXPECT_EQ(stGlobDat.uwAktBa, r.to);
    EXPECT_EQ(DrvAwm(2, AWM_JOB_BA1, r.to, 0), AWM_OK);

    // Phase 2 waits for the interpolation cycle's first step in speed and position.
    EXPECT_EQ(DrvAwm(2, AWM_JOB_BA2, 0, 0), AWM_BUSY);
    AwmMain();
    EXPECT_EQ(DrvAwm(2, AWM_JOB_BA2, 0, 0), r.to == 0 ? AWM_OK : AWM_BUSY);
    RT_Ctrl.uwPgt = 0;
    AwmMain();
    // For class 0 the result was already fetched above, which freed the slot. Another call would
    // post a new job and answer busy.
    if (r.to != 0) { EXPECT_EQ(DrvAwm(2, AWM_JOB_BA2, 0, 0), AWM_OK); }
    EXPECT_EQ(stGlobDat.uwModeChCtrl, r.first | r.second);
    EXPECT_EQ(stGlobDat.uwBaSteuer & 1, 1);
    EXPECT_EQ(stLageDat.uwLrSwg, r.to == 2 ? 1 : 0);
  }
}

TEST_F(ModeManagerTest, TheSlicesApplyTheirOwnSwitchBitsOnly) {
  SetModes({0x00000003, 0x003C0004});
  InitBaBlock();
  stAwmDat.uwBaZustand = 1;
  DrvAwm(2, AWM_JOB_BA1, 1, 0);
  // Two passes complete phase 1: the first loads the target row, the second writes the transition
  // word, 0x000C for class 1 to 2.
  AwmMain();
  AwmMain();
  ASSERT_EQ(stGlobDat.uwModeChCtrl, 0x000C);
  // Neither slice owns a bit of 0x000C, so the word must stay as it is. The position slice then
  // takes 0x0004 and the torque limit slice the remaining 0x0008.
  BaChTorqCtrl();
  BaChSpeedCtrl();
  EXPECT_EQ(stGlobDat.uwModeChCtrl, 0x000C);
  BaChPosCtrl();
  EXPECT_EQ(stGlobDat.uwModeChCtrl, 0x0008);
  BaChTorqLim();
  EXPECT_EQ(stGlobDat.uwModeChCtrl, 0);
}

TEST_F(ModeManagerTest, AnAbortFromTheReadyGraphFailsTheRunningChange) {
  SetModes({0x00000003, 0x003C0004});
  InitBaBlock();
  stAwmDat.uwBaZustand = 1;
  DrvAwm(1, AWM_JOB_BA1, 1, 0);
  // Only the first step has run, so the abort arrives before the transition word is written and
  // before the class changes.
  AwmMain();
  EXPECT_EQ(DrvAwm(1, AWM_JOB_BA1, 1, 1), AWM_BUSY);  // the abort argument
  AwmMain();
  EXPECT_EQ(DrvAwm(1, AWM_JOB_BA1, 1, 1), AWM_FAIL);
  EXPECT_EQ(stAwmDat.uwBaZustand, 1);  // back in the class it came from
  EXPECT_EQ(stGlobDat.uwModeChCtrl, 0);
}

TEST(ModeManager, ControlParameterScaledByThePowerUnitsVoltageWord) {
  struct Row {
    UNS16 w21, x, y;
  };
  // The values fit x * 5660 / w21 above 9900 and x unchanged up to there. For 10000, 32767 * 5660
  // / 10000 gives 18546; for 9901, 60000 would give about 34299 and is limited to 32767.
  constexpr Row rows[] = {
      {0, 1000, 1000}, {9900, 1000, 1000}, {11320, 1000, 500}, {10000, 32767, 18546}, {9901, 60000, 32767}};
  for (const Row& r : rows) {
    // This test runs without the fixture, so it sets the global word itself and puts it back to 0
    // after the loop.
    DevicePar.uwId34060[21] = r.w21;
    EXPECT_EQ(RdSeepCtrlPar(r.x), r.y) << r.w21 << " " << r.x;
  }
  DevicePar.uwId34060[21] = 0;
}

}  // namespace
}  // namespace ctlfw
