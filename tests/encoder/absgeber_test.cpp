// The absolute-encoder framework against a scripted slot servant (the part
// a protocol driver plays): the slot handshake and its ends, the checked
// absolute read, the initial position actual value.
#include <gtest/gtest.h>

#include <functional>

#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/AccessTbl.h"
#include "src/Parameter.h"
#include "tests/encoder/slot_job.h"

namespace ctlfw {
namespace {

class AbsFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    ctlfw_test::ClearSlots();
    st_abspos = {};
    uwTktZlr100ms = 100;
    enc = {};
    enc.uwTyp = GEBERTYP_MULTI;
    enc.ulMpU = 4096;
    enc.uwUU = 4096;
    enc.udMaxPos = 4096ull * 4096;
    use = {.uwHwPort = ENC_HW_SIN, .pEncBaseData = &enc, .ulAufloesung = 65536, .fFaktor = 16.0};
  }
  // The driver: answers a posted position read with the next value, or ends it as told.
  void Serve(ENC_KOMST& k, UNS64 value, UNS08 end = HS_DONE, UNS08 code = 0) {
    if (k.ub_hscode != HS_POSTED) return;
    if (end == HS_DONE) *static_cast<UNS64*>(k.puw_blkadr) = value;
    k.ub_ercode = code;
    k.ub_hscode = end;
  }
  // Polls Rd_AbsGeber, serving the Hiperface slot 2 with the reads in turn.
  UNS16 Read(std::initializer_list<unsigned long long> reads, SGN32* pos, UNS16 bits = 5, UNS32 window = 10) {
    auto it = reads.begin();
    for (int i = 0; i < 50; ++i) {
      const UNS16 r = Rd_AbsGeber(&use, ABS_TEILN_INIT, pos, bits, AWG_TYP_HIPERFACE, window);
      if (r != 1) return r;
      Multiply();
      if (st_s_komst[KOMST_ABSPOS].ub_hscode == HS_POSTED && it != reads.end()) Serve(st_s_komst[KOMST_ABSPOS], *it++);
    }
    return 1;
  }
  EncBaseData_t enc{};
  EncConfigData_t use{};
};

TEST_F(AbsFramework, SlotHandshakeEnds) {
  ENC_KOMST& k = st_e_komst[0];
  EXPECT_EQ(Drv_komst(&k, AWG_RD_BLK, 70), 1);
  EXPECT_EQ(k.ub_hscode, HS_POSTED);
  EXPECT_EQ(k.ub_auft, AWG_RD_BLK);
  EXPECT_EQ(k.uw_timeout, 100);
  EXPECT_EQ(Drv_komst(&k, AWG_RD_BLK, 70), 1);
  k.ub_hscode = HS_DONE;
  EXPECT_EQ(Drv_komst(&k, AWG_RD_BLK, 70), 0);
  EXPECT_EQ(k.ub_hscode, HS_IDLE);
  // Done with error (3), and the drivers' failed end (4): error, the code kept.
  for (const UNS08 end : {UNS08(3), UNS08(4)}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(Drv_komst(&k, AWG_POS, 60), 1);
    k.ub_ercode = 2;
    k.ub_hscode = end;
    EXPECT_EQ(Drv_komst(&k, AWG_POS, 60), 2);
    EXPECT_EQ(k.ub_hscode, HS_IDLE);
    EXPECT_EQ(k.ub_ercode, 2);
  }
  // No answer: after the time-out the slot is free again.
  EXPECT_EQ(Drv_komst(&k, AWG_POS, 60), 1);
  uwTktZlr100ms = 160;
  EXPECT_EQ(Drv_komst(&k, AWG_POS, 60), 1);
  uwTktZlr100ms = 161;
  EXPECT_EQ(Drv_komst(&k, AWG_POS, 60), 2);
  EXPECT_EQ(k.ub_hscode, HS_IDLE);
}

TEST_F(AbsFramework, CheckedReadAgreesScalesAndHoldsItsCaller) {
  SGN32 pos = 0;
  // Two reads 3 apart: the second, scaled by the use's factor.
  EXPECT_EQ(Read({1000, 1003}, &pos), 0);
  EXPECT_EQ(pos, 1003 * 16);
  EXPECT_EQ(st_abspos.uw_teiln, 0);
  // Across the wrap: 0 and the largest position differ by 1.
  EXPECT_EQ(Read({enc.udMaxPos - 1, 0}, &pos), 0);
  EXPECT_EQ(pos, 0);
  // Beyond the window: error 7, the second read delivered.
  EXPECT_EQ(Read({1000, 1010}, &pos), 2);
  EXPECT_EQ(st_abspos.uwErrInfo, AWG_ERR_POS);
  EXPECT_EQ(pos, 1010);
  // Commutation angle of the read (bit 3): the position within a turn.
  EXPECT_EQ(Read({5 * 4096 + 1024, 5 * 4096 + 1024}, &pos, 8), 0);
  EXPECT_EQ(pos, 16384);
  // While the first caller holds the reader, the second waits.
  SGN32 other = 0;
  EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10), 1);
  EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_KMD, &other, 5, AWG_TYP_HIPERFACE, 10), 1);
  EXPECT_EQ(st_abspos.uw_teiln, ABS_TEILN_INIT);
  EXPECT_EQ(Read({7, 7}, &pos), 0);
  EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_KMD, &other, 5, AWG_TYP_HIPERFACE, 10), 1);
  EXPECT_EQ(st_abspos.uw_teiln, ABS_TEILN_KMD);
}

TEST_F(AbsFramework, CheckedReadErrors) {
  SGN32 pos = 0;
  // A line error with its code, and the drivers' failed end 4 with its code.
  for (const UNS08 end : {UNS08(3), UNS08(4)}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10), 1);
    EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10), 1);
    Serve(st_s_komst[KOMST_ABSPOS], 0, end, AWG_ERR_CRC);
    EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10), 2);
    EXPECT_EQ(st_abspos.uwErrInfo, AWG_ERR_CRC);
    EXPECT_EQ(st_abspos.uwErrInfo3, 1);
    EXPECT_EQ(st_abspos.uw_teiln, 0);
  }
  // No answer at all: the slot's time-out, 41.
  EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10), 1);
  EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10), 1);
  uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 61);
  EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10), 2);
  EXPECT_EQ(st_abspos.uwErrInfo, AWG_ERR_TOUTKOMST);
  // A kind without slots.
  EXPECT_EQ(Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_NO, 10), 2);
  EXPECT_EQ(st_abspos.uwErrInfo, AWG_ERR_TYP);
}

TEST_F(AbsFramework, ScalingAndTolerance) {
  InitEncData(&use);
  EXPECT_DOUBLE_EQ(use.fFaktor, 16.0);
  EXPECT_EQ(enc.udMaxPos, 4096ull * 4096);
  EXPECT_EQ(use.ulMaxPos, 65536u * 4096);
  EncBaseData_t e{};
  e.ulMpU = 1000;
  EXPECT_EQ(InitRdPosError(&e), 4u);
  e.ulMpU = 360000;
  EXPECT_EQ(InitRdPosError(&e), 1000u);
}

TEST_F(AbsFramework, EncoderSearchFindsAnEndatEncoderAndWritesItsList) {
  stEncBaseData_X131.ulPpU = 2048;
  stEncBaseData_X131.ulMpU = 1u << 20;
  stEncBaseData_X131.uwUU = 4096;
  void (*const slot3)(EncBaseData_t*) = stGlobDat.pfPosition3;
  EXPECT_EQ(SCmdEncSearch(), 1);
  EXPECT_EQ(stGlobDat.pfPosition3, &Gebersuche);
  Gebersuche(&stEncBaseData_X132);  // the one 62.5 us probe
  EXPECT_EQ(SCmdEncSearch(), 1);
  EXPECT_EQ(SCmdEncSearch(), 1);
  EXPECT_EQ(stGlobDat.pfPosition3, slot3);
  EXPECT_EQ(stEncoderMon.uwDev, AWG_TYP_ENDAT);
  // The EnDat driver answers the initialisation.
  EXPECT_EQ(SCmdEncSearch(), 1);
  EXPECT_EQ(st_e_komst[KOMST_MONITOR].ub_hscode, HS_POSTED);
  EXPECT_EQ(st_e_komst[KOMST_MONITOR].ub_auft, AWG_INIT);
  st_e_komst[KOMST_MONITOR].ub_hscode = HS_DONE;
  EXPECT_EQ(SCmdEncSearch(), 1);
  EXPECT_EQ(SCmdEncSearch(), 0);
  const UNS16* l = reinterpret_cast<const UNS16*>(FormalPar.ulId32919);
  EXPECT_EQ(l[0], 24);
  EXPECT_EQ(l[1], 84);
  const auto word = [&](int i) { return static_cast<UNS32>(l[2 + 2 * i]) | (static_cast<UNS32>(l[3 + 2 * i]) << 16); };
  EXPECT_EQ(word(0), 0x1000u);
  EXPECT_EQ(word(1), ENDAT_ENC_FOUND | SEARCH_RAN);
  EXPECT_EQ(word(2), 2048u);
  EXPECT_EQ(word(3), 1u << 20);
  EXPECT_EQ(word(4), 4096u);
  EXPECT_EQ(stEncSearch.uwCase, 0);
}

TEST_F(AbsFramework, EncoderDataWindowEndsWithTheRecord) {
  enc.uwTyp = GEBERTYP_MULTI;
  enc.uwUU = 4096;
  enc.ulMpU = 0x00012345;
  EXPECT_EQ(GetEncoderData(&enc, ENC_DATA_ADR), GEBERTYP_MULTI);
  EXPECT_EQ(GetEncoderData(&enc, ENC_DATA_ADR + 1), 4096);
  EXPECT_EQ(GetEncoderData(&enc, ENC_DATA_ADR + 2), 0x2345);  // ulMpU, low word first
  EXPECT_EQ(GetEncoderData(&enc, ENC_DATA_ADR + 3), 0x0001);
  // The window's 128 words run far past the record: those read 0.
  EXPECT_EQ(GetEncoderData(&enc, ENC_DATA_END), 0);
  EXPECT_EQ(GetEncoderData(&enc, ENC_DATA_ADR - 1), 0);
  EXPECT_EQ(GetEncoderData(&enc, ENC_DATA_END + 1), 0);
}

TEST_F(AbsFramework, InitialPositionAfterPowerOnAndAfterAnEncoderError) {
  stSysMst.swMotorRicht = 1;
  stParameter.uwId55 = 0;
  enc.ulPpU = 1024;
  use.ulMaxPos = 65536u * 4096;
  use.slRefOffset = 0;
  st_endat.slCount = 8192 * 3;  // three periods counted
  stLageDat = {};
  stGlobDat.uwPoweron = 0;
  stHwCheck.uwGbFehler = 0;
  InitLageistwert(&use, 0, 100000);
  EXPECT_EQ(stLageDat.slCountAddMerk, 100000 - 8192 * 3);
  EXPECT_EQ(stLageDat.slCountAdd, 0);
  // k = count x resolution / (periods x 8192) = 3 x 65536 / 1024.
  EXPECT_EQ(stLageDat.slXiAdd, 100000 - 3 * 64);
  EXPECT_NE(stLageDat.uwLrSchalter & 0x0400, 0);
  // Later initialisations keep the offset from power-on and take the
  // latched position of the actual-value forming ...
  stGlobDat.uwPoweron = 1;
  st_endat.slXiAkt = 5000;
  InitLageistwert(&use, 0, 200000);
  EXPECT_EQ(stLageDat.slCountAddMerk, 100000 - 8192 * 3);
  EXPECT_EQ(stLageDat.slXiAdd, 200000 - 5000);
  // ... unless an encoder error came between.
  stHwCheck.uwGbFehler = 1;
  InitLageistwert(&use, 0, 200000);
  EXPECT_EQ(stLageDat.slCountAddMerk, 200000 - 8192 * 3);
  EXPECT_EQ(stHwCheck.uwGbFehler, 0);
  // A singleturn encoder: the offset goes into the counter.
  enc.uwTyp = GEBERTYP_SINGLE;
  InitLageistwert(&use, 0, 200000);
  EXPECT_EQ(stLageDat.slCountAdd, 200000 - 8192 * 3);
  EXPECT_EQ(stLageDat.slXiAdd, 0);
}

}  // namespace
}  // namespace ctlfw
