// The absolute-encoder framework's dialogues against a scripted driver: the
// initialisation dialogue and its answer, the position settings, and the
// command channel's encoder cases that call them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/EncCmdInterface.h"
#include "StateCharts/src/EncMemGetEncoderData.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "common/ErrorSources.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"
#include "common/SpiLink.h"
#include "tests/encoder/slot_job.h"

namespace ctlfw {
namespace {

// A protocol driver with an encoder behind it: a position, an offset
// register and a memory of words; every job it is posted ends in one step.
struct Driver {
  UNS64 position = 0;
  SGN64 offsetRegister = 0;
  std::map<UNS32, UNS16> memory;
  std::vector<UNS08> jobs;
  std::vector<unsigned long long> reads;  // positions to deliver in turn, then `position`
  UNS08 failJob = 0xFF, failCode = 0;
  void (*onInit)() = nullptr;

  void Serve(ENC_KOMST& k) {
    if (k.ub_hscode != HS_POSTED) return;
    jobs.push_back(k.ub_auft);
    if (k.ub_auft == failJob) {
      k.ub_ercode = failCode;
      k.ub_hscode = HS_ERROR;
      return;
    }
    auto* blk = static_cast<ST_G_BLK*>(k.puw_blkadr);
    switch (k.ub_auft) {
      case AWG_POS: {
        UNS64 p = position;
        if (!reads.empty()) {
          p = reads.front();
          reads.erase(reads.begin());
        }
        *static_cast<UNS64*>(k.puw_blkadr) = p;
        break;
      }
      case AWG_INIT:
        if (onInit) onInit();
        break;
      case AWG_RD_NPV: *static_cast<SGN64*>(k.puw_blkadr) = offsetRegister; break;
      case AWG_WR_NPV: offsetRegister = *static_cast<SGN64*>(k.puw_blkadr); break;
      case AWG_RD_BLK:
      case AWG_RD_NPV_W:
        for (UNS16 i = 0; i < blk->uw_size; ++i) blk->puw_data[i] = memory[blk->ul_address + i];
        break;
      case AWG_WR_BLK:
      case AWG_WR_NPV_W:
        for (UNS16 i = 0; i < blk->uw_size; ++i) memory[blk->ul_address + i] = blk->puw_data[i];
        break;
      default: break;
    }
    k.ub_hscode = HS_DONE;
  }
};

class EncoderDialogues : public ::testing::Test {
 protected:
  void SetUp() override {
    ctlfw_test::ClearSlots();
    st_abspos = {};
    stEncoderSetPos = {};
    stEncoderMon = {};
    stGDB = {};
    stAntwIni = {};
    EncMem = {};
    SCmdData = {};
    stHwCheck.uwGbWechsel = 0;
    stSysMst.swMotorRicht = 1;
    stParameter.uwId55 = 0;
    stParameter.ulId116 = 1u << 20;
    stGlobDat.uwPargeber = 0;
    uwTktZlr100ms = 1000;
    ErrorInit();
    ResetCmdChannals();
    enc = {};
    enc.uwTyp = GEBERTYP_MULTI;
    enc.ulMpU = 8192;
    enc.ulPpU = 2048;
    enc.uwUU = 4096;
    enc.udMaxPos = 8192ull * 4096;
    enc.uwEpromSize = 0x400;
    use = {.uwHwPort = ENC_HW_SIN, .pEncBaseData = &enc, .ulAufloesung = 1u << 20, .fFaktor = 128.0};
    use.ulMaxPos = 1u << 20;  // the actual-value forming's range
    drv = Driver{};
  }
  ENC_KOMST* Slots(UNS16 dev) {
    return dev == AWG_TYP_ENDAT ? st_e_komst : dev == AWG_TYP_HIPERFACE ? st_s_komst : stSsiKomst;
  }
  // Calls f until it is no longer busy, serving the kind's slots after each call.
  template <typename F>
  UNS16 Poll(F f, int limit = 200) {
    for (int i = 0; i < limit; ++i) {
      const UNS16 r = f();
      if (r != 1) return r;
      for (UNS16 s = 0; s < KOMST_SLOTS; ++s) drv.Serve(Slots(stEncoderMon.uwDev)[s]);
      EncCmdInterfaceDoStep();
      EncTypeLableDoStep();
      Multiply();
      uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
    }
    return 1;
  }
  UNS16 SetPos(UNS16 dev, UNS16 job, SGN64 target = 0) {
    stEncoderMon.uwDev = dev;
    return Poll([&] { return EncoderSetPos(&use, job, static_cast<UNS64>(target), 0); });
  }
  // The newest error-FIFO entry.
  ErrFifoElemItem LastError() {
    if (ErrorFifo.uwWrCnt == 0) return {};
    return ErrorFifo.List[ErrorFifo.uwWrCnt - 1];
  }
  EncBaseData_t enc{};
  EncConfigData_t use{};
  Driver drv{};
};

TEST_F(EncoderDialogues, InitialisationDialogueAnswers) {
  struct Case {
    const char* name;
    UNS16 dev;
    UNS16 key1, key2;
    int initFails;  // attempts the driver fails (code 1)
    UNS16 error;    // uwFehlerMeld of the answer
    bool readsBlocks;
  };
  const Case cases[] = {
      {"EnDat, both blocks", AWG_TYP_ENDAT, 0x5105, 0xA106, 0, 0, true},
      {"EnDat, motor block only", AWG_TYP_ENDAT, 0x0000, 0xA1FF, 0, 0, true},
      {"EnDat, no block", AWG_TYP_ENDAT, 0x5200, 0xA000, 0, 0, false},
      {"EnDat, second attempt", AWG_TYP_ENDAT, 0x5105, 0xA106, 1, 0, true},
      {"EnDat, both attempts fail", AWG_TYP_ENDAT, 0x5105, 0xA106, 2, AWG_ERR_TOUT, false},
      {"SSI is no kind with a memory", AWG_TYP_SSI, 0, 0, 0, AWG_ERR_DEFAULT, false},
      {"no kind", AWG_TYP_NO, 0, 0, 0, AWG_ERR_DEFAULT, false},
  };
  static const Case* now;
  static int fails;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    now = &c;
    fails = c.initFails;
    stEncBaseData_X131 = enc;
    drv.onInit = [] {
      stGDB.uwSchlussel1 = now->key1;
      stGDB.uwSchlussel2 = now->key2;
      stGDB.uwID_32844Low = 0x1234;
      stGDB.uwID_32844High = 0x0001;
      stGDB.uwID_32845Low = 0x5678;
      stEncBaseData_X131.uwError = 0;
      if (fails > 0) {
        fails--;
        stEncBaseData_X131.uwError = AWG_ERR_TOUT;
      }
      AntwInit(&stEncBaseData_X131);
    };
    UN_PARA answer{};
    const UNS16 t0 = uwTktZlr100ms;
    ASSERT_EQ(Poll([&] { return AwgInit(&stEncBaseData_X131, &answer, c.dev); }), 0);
    ST_ANTW_INI a{};
    std::memcpy(&a, &answer, sizeof a);
    EXPECT_EQ(a.uwFehlerMeld, c.error);
    if (c.error == 0) {
      EXPECT_EQ(a.uwEndatTyp, GEBERTYP_MULTI);
      EXPECT_EQ(a.uwEndMemSiz, 0x400);
      EXPECT_EQ(a.Key1, c.key1);
      EXPECT_EQ(a.Key2, c.key2);
      EXPECT_EQ(a.MDBKey, 0x00011234u);
      EXPECT_EQ(a.ADBKey, 0x5678u);
      EXPECT_EQ(a.ulSigPeriode, 2048u);
    } else {
      EXPECT_EQ(a.uwEndatTyp, 0);
    }
    // A failed first attempt is repeated after about 2 s.
    const UNS16 ticks = static_cast<UNS16>(uwTktZlr100ms - t0);
    if (c.initFails > 0) { EXPECT_GT(ticks, 19); }
    // With a valid key the blocks were asked for through the mailbox, whose
    // channel is free again.
    if (c.readsBlocks) { EXPECT_EQ(uwCmdChannel[1], ENC_CH_FREE); }
    EXPECT_EQ(stEncoderMon.uwMerker, 0);
  }
}

TEST_F(EncoderDialogues, TheBlockReadIsAwaitedAndAHiperfaceLabelIsAsked) {
  stEncBaseData_X131 = enc;
  stGDB.uwSchlussel2 = 0xA106;
  UN_PARA answer{};
  // The encoder initialises; the posted block read waits in the channel.
  UNS16 r = 1;
  for (int i = 0; i < 3 && r == 1; ++i) {
    r = AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_ENDAT);
    drv.Serve(st_e_komst[KOMST_MONITOR]);
  }
  EXPECT_EQ(r, 1);
  EXPECT_EQ(GetCmdStatus(1), ENC_CMD_GET_DATA);
  // Still waiting while the chart has not taken it.
  EXPECT_EQ(AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_ENDAT), 1);
  EXPECT_EQ(AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_ENDAT), 1);
  EncCmdInterfaceDoStep();
  EXPECT_EQ(GetCmdStatus(1), ENC_CH_RUN);
  EXPECT_EQ(AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_ENDAT), 1);
  // The chart reads the keys through the memory slot (both blank here: no
  // block), then the answer comes.
  drv.jobs.clear();
  r = 1;
  for (int i = 0; i < 50 && r == 1; ++i) {
    EncCmdInterfaceDoStep();
    drv.Serve(st_e_komst[KOMST_MONITOR]);
    r = AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_ENDAT);
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(drv.jobs, (std::vector<UNS08>{AWG_RD_BLK, AWG_RD_BLK}));
  EXPECT_EQ(uwErrorM, 13);
  EXPECT_EQ(uwErrorU, AWG_ERR_KEY1);

  // A Hiperface encoder without valid keys: the type-label chart is started
  // and the answer waits for its end.
  stGDB = {};
  r = 1;
  for (int i = 0; i < 3 && r == 1; ++i) {
    r = AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_HIPERFACE);
    drv.Serve(st_s_komst[KOMST_MONITOR]);
  }
  EXPECT_EQ(r, 1);
  EXPECT_EQ(EncMem.uwStart, 1);
  EXPECT_EQ(AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_HIPERFACE), 1);
  EncMem.uwStart = 2;
  EXPECT_EQ(AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_HIPERFACE), 1);
  EncMem.uwStart = 3;
  EXPECT_EQ(AwgInit(&stEncBaseData_X131, &answer, AWG_TYP_HIPERFACE), 0);
}

TEST_F(EncoderDialogues, MailboxChannelsAndKeys) {
  EXPECT_EQ(GetCmdChannel(), 1);
  EXPECT_EQ(SetCmd(2, ENC_CMD_GET_DATA), 1);  // not allocated
  for (UNS16 ch = 2; ch <= 5; ++ch) EXPECT_EQ(GetCmdChannel(), ch);
  EXPECT_EQ(GetCmdChannel(), 0);
  EXPECT_EQ(SetCmd(5, ENC_CMD_RD_ADB), 0);
  EncCmdInterfaceDoStep();
  EXPECT_EQ(GetCmdStatus(5), ENC_CH_RUN);
  EncCmdInterfaceDoStep();  // the command's state
  EncCmdInterfaceDoStep();  // its end: the block commands fail in this build
  EXPECT_EQ(GetCmdStatus(5), ENC_CH_FAILED);
  ClrCmd(5);
  EXPECT_EQ(GetCmdStatus(5), ENC_CH_FREE);
  EXPECT_EQ(CheckKeyGDB(0xA1FF, 0), 0);
  EXPECT_EQ(CheckKeyGDB(0xA000, 0), AWG_ERR_KEY2);
  EXPECT_EQ(CheckKeyGDB(0x5100, 1), 0);
  EXPECT_EQ(CheckKeyGDB(0x5200, 1), AWG_ERR_KEY1);
}

TEST_F(EncoderDialogues, CommandsAreTakenLowestChannelFirstEachAfterTheOneBeforeHasEnded) {
  for (UNS16 ch = 1; ch <= 5; ++ch) EXPECT_EQ(GetCmdChannel(), ch);
  for (int i = 0; i < 3; ++i) EncCmdInterfaceDoStep();  // nothing waits
  // Written after the idle waits; each block command fails in its third step.
  EXPECT_EQ(SetCmd(4, ENC_CMD_RD_ADB), 0);
  EXPECT_EQ(SetCmd(2, ENC_CMD_RD_ADB), 0);
  const std::array<std::array<UNS16, 2>, 7> after{{
      {ENC_CH_RUN, ENC_CMD_RD_ADB},
      {ENC_CH_RUN, ENC_CMD_RD_ADB},
      {ENC_CH_FAILED, ENC_CMD_RD_ADB},
      {ENC_CH_FAILED, ENC_CH_RUN},  // the next wait takes the other
      {ENC_CH_FAILED, ENC_CH_RUN},
      {ENC_CH_FAILED, ENC_CH_FAILED},
      {ENC_CH_FAILED, ENC_CH_FAILED},
  }};
  for (std::size_t i = 0; i < after.size(); ++i) {
    EncCmdInterfaceDoStep();
    EXPECT_EQ(GetCmdStatus(2), after[i][0]) << "step " << i;
    EXPECT_EQ(GetCmdStatus(4), after[i][1]) << "step " << i;
  }
  // A command written into a channel cleared meanwhile is taken at the next wait.
  ClrCmd(2);
  EXPECT_EQ(GetCmdChannel(), 2);
  EXPECT_EQ(SetCmd(2, ENC_CMD_RD_ADB), 0);
  EncCmdInterfaceDoStep();
  EXPECT_EQ(GetCmdStatus(2), ENC_CH_RUN);
  for (UNS16 ch : {1, 3, 5}) EXPECT_EQ(GetCmdStatus(ch), ENC_CH_ALLOC);
}

TEST_F(EncoderDialogues, PositionSettingJobs) {
  constexpr SGN64 M = 8192;
  struct Case {
    const char* name;
    UNS16 dev, job;
    UNS64 pos;
    SGN64 target;
    SGN64 corr;  // expected change of the offset register
  };
  const Case cases[] = {
      {"middle of the range", AWG_TYP_ENDAT, SETPOS_MITTE, 5 * M + 100, 0, 2048 * M - 5 * M},
      {"middle, rest above half rounds up", AWG_TYP_ENDAT, SETPOS_MITTE, 5 * M + M / 2 + 1, 0, 2048 * M - 6 * M},
      {"zero within the turn, back", AWG_TYP_ENDAT, SETPOS_NULL, 7 * M + 100, 0, -100},
      {"zero within the turn, forward", AWG_TYP_ENDAT, SETPOS_NULL, 7 * M + M - 100, 0, 100},
      {"zero within the turn, exactly half forward", AWG_TYP_ENDAT, SETPOS_NULL, 7 * M + M / 2, 0, M / 2},
      {"within the turn to a value, the shorter way", AWG_TYP_ENDAT, SETPOS_SOLL, 3 * M + 100, M - 50, -150},
      {"within the turn to a value, forward", AWG_TYP_ENDAT, SETPOS_SOLL, 3 * M + 100, 400, 300},
      {"Hiperface sets its position", AWG_TYP_HIPERFACE, SETPOS_NULL, 7 * M + 100, 0, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    drv.position = c.pos;
    drv.offsetRegister = 1000;
    drv.memory[GDB_KEY_2] = 0xA106;
    ASSERT_EQ(SetPos(c.dev, c.job, c.target), 0);
    const SGN64 base = c.dev == AWG_TYP_ENDAT ? 1000 : static_cast<SGN64>(c.pos);
    EXPECT_EQ(drv.offsetRegister, base + c.corr);
    EXPECT_EQ(stHwCheck.uwGbWechsel & 1, 1);
    if (c.dev == AWG_TYP_ENDAT) {
      EXPECT_EQ(st_endat.slOffset, base + c.corr);
      EXPECT_EQ(drv.jobs, (std::vector<UNS08>{AWG_POS, AWG_POS, AWG_RD_NPV, AWG_WR_NPV, AWG_RESET, AWG_RD_BLK}));
    } else {
      // A Hiperface encoder without a data block ends with the offset.
      EXPECT_EQ(drv.jobs, (std::vector<UNS08>{AWG_POS, AWG_POS, AWG_WR_NPV}));
    }
    EXPECT_EQ(stEncoderSetPos.uwState, 0);
  }
}

TEST_F(EncoderDialogues, AbsolutePositionSettingKeepsTheRestInTheMemory) {
  constexpr UNS64 M = 8192;
  // Target 3.25 turns in S-0-0116 units (2^20 per turn), the encoder at 10.5 turns.
  drv.position = 10 * M + M / 2;
  drv.offsetRegister = 0;
  drv.memory[GDB_KEY_2] = 0x0000;
  ASSERT_EQ(SetPos(AWG_TYP_ENDAT, SETPOS_NEU, 3 * (1 << 20) + (1 << 18)), 0);
  EXPECT_EQ(drv.offsetRegister, -7 * static_cast<SGN64>(M));
  EXPECT_EQ(enc.slOffsetGDB, static_cast<SGN32>(M / 4) - static_cast<SGN32>(M / 2));
  const UNS32 g = static_cast<UNS32>(enc.slOffsetGDB);
  EXPECT_EQ(drv.memory[GDB_POSKORR], static_cast<UNS16>(g));
  EXPECT_EQ(drv.memory[GDB_POSKORR + 1], static_cast<UNS16>(g >> 16));
  // Key 2 neither valid nor the position-only mark: marked.
  EXPECT_EQ(drv.memory[GDB_KEY_2], GDB_SCHLUESSEL_3);
  // Set again to the same rest: the correction is not rewritten, the mark stays.
  drv.jobs.clear();
  drv.position = 3 * M + M / 2;
  drv.offsetRegister = 0;
  ASSERT_EQ(SetPos(AWG_TYP_ENDAT, SETPOS_NEU, 3 * (1 << 20) + (1 << 18)), 0);
  EXPECT_EQ(drv.jobs, (std::vector<UNS08>{AWG_POS, AWG_POS, AWG_RD_NPV, AWG_RD_BLK}));
  // A valid key 2 is not touched either.
  drv.jobs.clear();
  drv.memory[GDB_KEY_2] = 0xA105;
  drv.position = 5 * M;
  ASSERT_EQ(SetPos(AWG_TYP_ENDAT, SETPOS_NEU, 3 * (1 << 20) + (1 << 18)), 0);
  EXPECT_EQ(drv.memory[GDB_KEY_2], 0xA105);
  EXPECT_EQ(drv.jobs.back(), AWG_RD_BLK);
  // Mirrored when the position polarity disagrees with the motor direction.
  SetUp();
  stParameter.uwId55 = 0x000C;
  drv.position = 0;
  ASSERT_EQ(SetPos(AWG_TYP_ENDAT, SETPOS_NEU, 0), 0);
  // t = ulMaxPos - 0 - 1: one step short of the whole range, in encoder steps.
  const UNS64 steps = (static_cast<UNS64>(use.ulMaxPos) - 1) * M / (1u << 20);
  UNS32 rest = 0;
  EXPECT_EQ(drv.offsetRegister, CalPosOffset(M, steps, 0, 4096, &rest));
  EXPECT_EQ(enc.slOffsetGDB, static_cast<SGN32>(rest));
}

// Zero within the turn on the encoder that also gives the commutation: through
// the position use its offset moves by whole turns and the rest goes into the
// memory's position correction (the commutation reads no correction); through
// the commutation use (the rotor alignment's) the offset itself moves.
TEST_F(EncoderDialogues, ZeroWithinTheTurnKeepsTheCommutationOfTheCommutationEncoder) {
  constexpr SGN64 M = 8192;
  struct Case {
    const char* name;
    bool commutationUse;
    UNS64 pos;
    SGN64 corr;  // change of the offset register
    SGN32 gdb;   // position correction kept in the memory
  };
  const Case cases[] = {
      {"position use, back", false, 7 * M + 100, 0, -100},
      {"position use, forward", false, 7 * M + M - 100, M, -(M - 100)},
      {"position use, exactly half forward", false, 7 * M + M / 2, M, -(M / 2)},
      {"commutation use", true, 7 * M + 100, -100, 0},
  };
  const EncConfigData_t kom = stEncConfigData_Kom;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    stEncConfigData_Kom = use;
    drv.position = c.pos;
    drv.offsetRegister = 1000;
    drv.memory[GDB_KEY_2] = 0x0000;
    stEncoderMon.uwDev = AWG_TYP_ENDAT;
    EncConfigData_t* vp = c.commutationUse ? &stEncConfigData_Kom : &use;
    EXPECT_EQ(Poll([&] { return EncoderSetPos(vp, SETPOS_NULL, 0, 0); }), 0);
    EXPECT_EQ(drv.offsetRegister, 1000 + c.corr);
    EXPECT_EQ(enc.slOffsetGDB, c.gdb);
    // The position with its correction is on a turn.
    EXPECT_EQ((static_cast<SGN64>(c.pos) + c.corr + c.gdb) % M, 0);
    if (c.gdb != 0) {
      const UNS32 g = static_cast<UNS32>(c.gdb);
      EXPECT_EQ(drv.memory[GDB_POSKORR], static_cast<UNS16>(g));
      EXPECT_EQ(drv.memory[GDB_POSKORR + 1], static_cast<UNS16>(g >> 16));
      EXPECT_EQ(drv.memory[GDB_KEY_2], GDB_SCHLUESSEL_3);
    }
  }
  stEncConfigData_Kom = kom;
}

TEST_F(EncoderDialogues, CalPosOffsetSplitsIntoTurnsAndRest) {
  UNS32 rest = 0;
  EXPECT_EQ(CalPosOffset(1000, 5300, 2100, 100, &rest), 3000);
  EXPECT_EQ(rest, 200u);
  EXPECT_EQ(CalPosOffset(1000, 2100, 5300, 100, &rest), -3000);
  EXPECT_EQ(static_cast<SGN32>(rest), -200);
  // The target is limited to the range.
  EXPECT_EQ(CalPosOffset(1000, 999999, 0, 100, &rest), 99000);
  EXPECT_EQ(rest, 999u);
}

TEST_F(EncoderDialogues, PositionSettingFailures) {
  struct Case {
    const char* name;
    UNS16 job;
    SGN64 target;
    std::vector<unsigned long long> reads;
    UNS08 failJob;
    UNS16 source, code, info;
  };
  const Case cases[] = {
      {"reads disagree", SETPOS_NULL, 0, {1000, 1030}, 0xFF, AW1, 6, AWG_ERR_POS},
      {"negative target", SETPOS_NEU, -1, {}, 0xFF, AW1, 6, AWG_ERR_SET1},
      {"target beyond the range", SETPOS_NEU, 5000ll << 20, {}, 0xFF, AW1, 6, AWG_ERR_SET2},
      {"the offset write fails", SETPOS_NULL, 0, {}, AWG_WR_NPV, AW1, 6, AWG_ERR_CRC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    drv.position = 1000;
    drv.reads = c.reads;
    drv.failJob = c.failJob;
    drv.failCode = static_cast<UNS08>(AWG_ERR_CRC);
    EXPECT_EQ(SetPos(AWG_TYP_ENDAT, c.job, c.target), 2);
    const ErrFifoElemItem e = LastError();
    EXPECT_EQ(e.uwModul, c.source);
    EXPECT_EQ(e.slCode, c.code);
    EXPECT_EQ(e.slInfo1, c.info);
    EXPECT_EQ(stEncoderSetPos.uwState, 0);
  }
  // The shaft turned during the setting: the commutation moved too far.
  SetUp();
  drv.position = 1000;
  stEncoderMon.uwDev = AWG_TYP_ENDAT;
  UNS16 r = 1;
  for (int i = 0; i < 50 && r == 1; ++i) {
    r = EncoderSetPos(&use, SETPOS_NULL, 0, 0);
    drv.Serve(st_e_komst[KOMST_SETPOS]);
    enc.uwKomm = static_cast<UNS16>(enc.uwKomm + 10);
  }
  EXPECT_EQ(r, 2);
  EXPECT_EQ(LastError().slInfo1, AWG_ERR_POS);
  EXPECT_EQ(drv.jobs.size(), 3u);  // nothing written
  // Refused while the controller is enabled.
  SetUp();
  SCmdData.uwRfStatus = 1;
  EXPECT_EQ(SetPos(AWG_TYP_ENDAT, SETPOS_NULL), 2);
  const ErrFifoElemItem e = LastError();
  EXPECT_EQ(e.uwModul, ERR_SRC_SEEP);
  EXPECT_EQ(e.slCode, 16);
  EXPECT_EQ(e.slInfo1, 4);
  EXPECT_TRUE(drv.jobs.empty());
  // A kind without slots.
  SetUp();
  EXPECT_EQ(SetPos(AWG_TYP_NO, SETPOS_NULL), 2);
  EXPECT_EQ(LastError().slInfo1, AWG_ERR_TYP);
  // SSI has nothing to set: every job refused before the line is used.
  for (const UNS16 job : {SETPOS_MITTE, SETPOS_NEU, SETPOS_NULL, SETPOS_SOLL}) {
    SCOPED_TRACE(job);
    SetUp();
    EXPECT_EQ(SetPos(AWG_TYP_SSI, job, 1000), 2);
    EXPECT_EQ(LastError().uwModul, AW1);
    EXPECT_EQ(LastError().slInfo1, AWG_ERR_DEFAULT);
    EXPECT_TRUE(drv.jobs.empty());
  }
}

// sysfw's side of the command block: post, serve until answered, release.
class EncoderCommands : public EncoderDialogues {
 protected:
  void SetUp() override {
    EncoderDialogues::SetUp();
    stMonitor = {};
    CMD_Ctrl = {};
    CMD_Stat = {};
    stEncBaseData_X131 = enc;
    stEncConfigData_Liw1 = use;
    stEncConfigData_Liw1.pEncBaseData = &stEncBaseData_X131;
    stEncoderMon.uwDev = AWG_TYP_ENDAT;
    uwEncoderDrivers = 1u << AWG_TYP_ENDAT;  // the scripted driver
  }
  void TearDown() override { uwEncoderDrivers = 0; }
  ST_CMD_STAT Job(UNS16 uwCase, UNS16 uwPara, UNS32 ulData) {
    CMD_Ctrl.unPara = {};
    CMD_Ctrl.unPara.ulData[0] = ulData;
    CMD_Ctrl.uwPara = uwPara;
    CMD_Ctrl.uwCmd = static_cast<UNS16>(CMD_JOB | uwCase);
    EXPECT_EQ(Poll([] {
                Kommandierung();
                return (CMD_Stat.uwCmd & CMD_JOB) ? 0 : 1;
              }),
              0);
    const ST_CMD_STAT answer = CMD_Stat;
    CMD_Ctrl.uwCmd = 0;
    Kommandierung();
    Kommandierung();
    EXPECT_EQ(stMonitor.uwKmdCase, KMD_IDLE);
    return answer;
  }
};

TEST_F(EncoderCommands, MonitorCasesReachTheEncoder) {
  constexpr UNS32 ENC = 0x1000000;
  // The encoder's data words from the record.
  ST_CMD_STAT a = Job(MONITOR_READ, 0, ENC + ENC_DATA_ADR + 1);
  EXPECT_EQ(a.uwCmd & CMD_ERR, 0);
  EXPECT_EQ(a.uwPara, 4096);
  EXPECT_EQ(a.unPara.ulData[0], ENC + ENC_DATA_ADR + 1);
  // Its memory: a block word, and the words written by words.
  drv.memory[GDB_KEY_2] = 0xA106;
  a = Job(MONITOR_READ, 0, ENC + GDB_KEY_2);
  EXPECT_EQ(a.uwPara, 0xA106);
  EXPECT_EQ(drv.jobs.back(), AWG_RD_BLK);
  a = Job(MONITOR_WRITE, 0x4711, ENC + 0x41001);
  EXPECT_EQ(a.uwCmd & CMD_ERR, 0);
  EXPECT_EQ(drv.memory[0x41001], 0x4711);
  EXPECT_EQ(drv.jobs.back(), AWG_WR_NPV_W);
  a = Job(MONITOR_READ, 0, ENC + 0x41001);
  EXPECT_EQ(a.uwPara, 0x4711);
  EXPECT_EQ(drv.jobs.back(), AWG_RD_NPV_W);
  // A failed access answers with the error bit and reports the driver's code.
  drv.failJob = AWG_RD_BLK;
  drv.failCode = AWG_ERR_CRC;
  a = Job(MONITOR_READ, 0, ENC + GDB_KEY_2);
  EXPECT_NE(a.uwCmd & CMD_ERR, 0);
  EXPECT_EQ(LastError().slInfo1, AWG_ERR_CRC);
}

TEST_F(EncoderCommands, InitialisationAndPositionServices) {
  drv.onInit = [] {
    stGDB.uwSchlussel2 = 0xA106;
    AntwInit(&stEncBaseData_X131);
  };
  ST_CMD_STAT a = Job(INIT_AWG, AWG_TYP_ENDAT, 0);
  EXPECT_EQ(a.uwCmd & CMD_ERR, 0);
  ST_ANTW_INI ai{};
  std::memcpy(&ai, &a.unPara, sizeof ai);
  EXPECT_EQ(ai.Key2, 0xA106);
  EXPECT_EQ(ai.ulSigPeriode, 2048u);
  // A kind without a driver is answered at once: no slot, the code in the
  // answer (the command is done; sysfw reports the code).
  a = Job(INIT_AWG, AWG_TYP_HIPERFACE, 0);
  EXPECT_EQ(a.uwCmd & CMD_ERR, 0);
  EXPECT_EQ(a.unPara.uwData[0], AWG_ERR_TYP);

  a = Job(SERVICE_CMD, GET_GEBERAUFLOESUNG, 0);
  EXPECT_EQ(a.unPara.ulData[0], 8192u);
  // The position in S-0-0116 units (2^20 per turn), from a Hiperface encoder.
  stEncoderMon.uwDev = AWG_TYP_HIPERFACE;
  stParameter.slId57 = 100;
  drv.position = 3 * 8192 + 2048;
  a = Job(SERVICE_CMD, GET_GEBERPOSITION, 0);
  EXPECT_EQ(a.uwCmd & CMD_ERR, 0);
  EXPECT_EQ(a.uwPara, GET_GEBERPOSITION);
  EXPECT_EQ(a.unPara.ulData[0], 3u * (1 << 20) + (1 << 18));
  // Zero within the turn, through the position encoder; it also gives the
  // commutation, so the rest goes into the position correction.
  stEncoderMon.uwDev = AWG_TYP_ENDAT;
  stEncConfigData_Kom.pEncBaseData = &stEncBaseData_X131;
  drv.offsetRegister = 0;
  drv.memory[GDB_KEY_2] = 0xA106;
  a = Job(SERVICE_CMD, NULLPOS, 0);
  EXPECT_EQ(a.uwCmd & CMD_ERR, 0);
  EXPECT_EQ(drv.offsetRegister, 0);
  EXPECT_EQ(stEncBaseData_X131.slOffsetGDB, -2048);
  EXPECT_EQ(a.unPara.ulData[0], 0u);
  // Through a position encoder of its own the offset moves.
  stEncConfigData_Kom.pEncBaseData = &stEncBaseData_NoEnc;
  stEncBaseData_X131.slOffsetGDB = 0;
  a = Job(SERVICE_CMD, NULLPOS, 0);
  EXPECT_EQ(a.uwCmd & CMD_ERR, 0);
  EXPECT_EQ(drv.offsetRegister, -2048);
  drv.reads = {1000, 2000};
  EXPECT_NE(Job(SERVICE_CMD, MITTPOS, 0).uwCmd & CMD_ERR, 0);
}

}  // namespace
}  // namespace ctlfw
