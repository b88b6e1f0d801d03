// The EnDat driver on the chip model's SPI3 against the board's EnDat
// encoder, bit by bit on the line: the CRC, single and cyclic position
// frames, the initialisation with its parameter read-out and drive data
// block, the zero-point offset and memory blocks, and the line faults.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/EncCmdInterface.h"
#include "StateCharts/src/EncMemGetEncoderData.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/parts/encoder_endat.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/encoder/endat_chip.h"

namespace ctlfw {
namespace {

using sim::EndatFault;

class EndatLine : public ::testing::Test {
 protected:
  sim::Scheduler s;
  sim::Stm32Chip chip{s, "ctlfw"};
  std::array<sim::CortexM4::Handler, 98> table{};
  double turns = 3.25;  // the shaft
  sim::EndatConfig cfg = [] {
    sim::EndatConfig c;
    c.oem1 = 0x0040;  // one OEM section, words 0-127
    return c;
  }();
  std::unique_ptr<sim::EndatEncoder> peer;

  void SetUp() override {
    peer = std::make_unique<sim::EndatEncoder>(cfg, [this](sim::Time) { return turns * 2 * M_PI; });
    chip.spi3.Attach(peer.get());
    TI_Endat = {};
    st_endat = {};
    stEndatDrv = {};
    st_e_main = {};
    st_endatkomst = {};
    for (ENC_KOMST& k : st_e_komst) k = {};
    stEncBaseData_X131 = {};
    stGDB = {};
    stAntwIni = {};
    pstEndatRxData = nullptr;
    endat_chip::SetHandlers(table);
  }
  void TearDown() override { chip.spi3.Attach(nullptr); }
  // The chip's timers and streams as the start-up leaves them; the body runs there.
  void OnChip(const std::function<void()>& fn) {
    ctlfw_test::RunOnChip(
        s, chip, table,
        [&] {
          endat_chip::Start();
          fn();
        },
        sim::Seconds(60));
    ASSERT_TRUE(ctlfw_test::ChipContext::done);
  }
  // Background loop and 1 ms slice for ms milliseconds.
  void Run(int ms) { endat_chip::Run(s, ms, ms1); }
  // Posts job into slot 0 and runs until it is answered: the slot's end.
  UNS08 Slot(UNS08 job, void* blk, int limitMs = 5000) { return endat_chip::Slot(s, job, blk, limitMs, ms1); }
  std::vector<sim::Time> starts;
  UNS64 Expected() const { return peer->Position(s.Now()); }
  int ms1 = 0;
};

TEST(EndatCrc, TheTableAgreesWithTheEncodersRegister) {
  for (UNS64 v : {0x0ull, 0x1ull, 0xA5A5A5ull, 0xFFFFFFull, 0x123456ull, 0x1FFFFFFull, 0x2ABCDEFull}) {
    for (UNS16 n : {24, 26, 38}) {
      SCOPED_TRACE(testing::Message() << std::hex << v << " " << n);
      EXPECT_EQ(EndatCrc5(v, n), sim::EndatEncoder::Crc5(v, n));
    }
  }
  EXPECT_NE(EndatCrc5(0x000001, 24), EndatCrc5(0x000002, 24));
}

// Initialisation: power-on, the parameter read-out into the record, the
// drive data block, then cyclic position frames at one phase of TIM4.
TEST_F(EndatLine, InitialisationReadsTheEncoderAndStartsCyclicFrames) {
  auto& oem = peer->Area(0xA9);
  oem[0] = 0x1111;            // position correction, low
  oem[3] = GDB_SCHLUESSEL_3;  // key 2
  oem[0x40] = 0x4242;         // key 1 at 0x400C0
  OnChip([&] {
    EXPECT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    const EncBaseData_t& e = stEncBaseData_X131;
    EXPECT_EQ(e.uwError, 0);
    EXPECT_EQ(e.uwTyp, GEBERTYP_MULTI);
    EXPECT_EQ(e.ulMpU, 8192u);
    EXPECT_EQ(e.ulPpU, 2048u);
    EXPECT_EQ(e.uwUU, 4096);
    EXPECT_EQ(e.udMaxPos, 1ull << 25);
    EXPECT_EQ(e.udMask, (1ull << 25) - 1);
    EXPECT_EQ(e.uwEpromSize, 128);
    EXPECT_EQ(st_endat.ul_mpp, 4u);
    EXPECT_EQ(e.uwSNr[0], 0x1234);
    EXPECT_EQ(e.uwSNr[2], 0x9ABC);
    EXPECT_EQ(stGDB.uwPoskorrWertLOW, 0x1111);
    EXPECT_EQ(stGDB.uwSchlussel1, 0x4242);
    EXPECT_EQ(e.slOffsetGDB, 0x1111);
    EXPECT_EQ(stAntwIni.uwEndatTyp, GEBERTYP_MULTI);
    EXPECT_EQ(stAntwIni.uwEndMemSiz, 128);
    // Cyclic frames: every 125 us, each started at the same TIM4 phase.
    Run(10);
    for (int i = 0; i < 12; ++i) {
      const UNS64 f = peer->positionFrames;
      while (peer->positionFrames == f) Platform_LoopPass();
      starts.push_back(peer->lastFrameStart);
    }
    ASSERT_NE(pstEndatRxData, nullptr);
    EXPECT_TRUE(pstEndatRxData->uwData1 & EN1_Crc);
    const UNS64 p =
        (UNS64(pstEndatRxData->uwData4) << 32) | (UNS32(pstEndatRxData->uwData3) << 16) | pstEndatRxData->uwData2;
    EXPECT_EQ(p, Expected());
    // A single read beside the cyclic frames.
    UNS64 pos = 0;
    turns = 1000.5;  // more turns than the encoder tells apart
    Run(1);
    EXPECT_EQ(Slot(AWG_POS, &pos), HS_DONE);
    EXPECT_EQ(pos, Expected());
    EXPECT_EQ(pos, (1000ull % 4096) * 8192 + 4096);
  });
  // Every frame at the same phase: starts a whole number of 125 us apart.
  ASSERT_GE(starts.size(), 10u);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const sim::Time d = starts[i] - starts[i - 1];
    EXPECT_LT(d > sim::Us(125) ? d - sim::Us(125) : sim::Us(125) - d, sim::Ns(100)) << i;
  }
}

// The zero-point offset shifts the position; memory blocks by address.
TEST_F(EndatLine, OffsetAndMemoryBlocks) {
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    SGN64 off = 0;
    EXPECT_EQ(Slot(AWG_RD_NPV, &off), HS_DONE);
    EXPECT_EQ(off, 0);
    const UNS64 before = Expected();
    off = -100;
    EXPECT_EQ(Slot(AWG_WR_NPV, &off), HS_DONE);
    EXPECT_EQ(peer->Offset(), (UNS64(0xFFFFFFFF) & UNS64(-100)));
    UNS64 pos = 0;
    EXPECT_EQ(Slot(AWG_POS, &pos), HS_DONE);
    EXPECT_EQ(pos, (before - 100) & ((1ull << 25) - 1));
    off = 0;
    EXPECT_EQ(Slot(AWG_RD_NPV, &off), HS_DONE);
    EXPECT_EQ(off, -100);

    // Command 60841: the offset rounded to a whole period (four steps), half up.
    stEncoderMon = {};
    stEncoderMon.uwDev = AWG_TYP_ENDAT;
    for (const auto& [set, rounded] : {std::pair<long long, unsigned long long>{1001, 1000}, {1002, 1004}}) {
      off = set;
      ASSERT_EQ(Slot(AWG_WR_NPV, &off), HS_DONE);
      UNS16 r = 1;
      for (int i = 0; i < 3000 && r == 1; ++i) {
        r = SetOffsetEndatKonform();
        Run(1);
      }
      EXPECT_EQ(r, 0);
      EXPECT_EQ(peer->Offset(), rounded);
    }

    UNS16 words[3] = {0xAAAA, 0xBBBB, 0xCCCC};
    ST_G_BLK b{.ul_address = 0x40090, .puw_data = words, .uw_size = 3, .uw_offset = 0, .uw_feld = 0};
    EXPECT_EQ(Slot(AWG_WR_BLK, &b), HS_DONE);
    EXPECT_EQ(peer->Area(0xA9)[0x10], 0xAAAA);
    EXPECT_EQ(peer->Area(0xA9)[0x12], 0xCCCC);
    UNS16 back[3] = {};
    b.puw_data = back;
    EXPECT_EQ(Slot(AWG_RD_BLK, &b), HS_DONE);
    EXPECT_EQ(back[1], 0xBBBB);
    // Maker parameters: read, never written; addresses outside the map.
    UNS16 w = 0;
    ST_G_BLK sys{.ul_address = 0x4000D, .puw_data = &w, .uw_size = 1, .uw_offset = 0, .uw_feld = 0};
    EXPECT_EQ(Slot(AWG_RD_BLK, &sys), HS_DONE);
    EXPECT_EQ(w, 0x8000 | 25);
    sys.ul_address = 0x40005;
    EXPECT_EQ(Slot(AWG_WR_BLK, &sys), HS_ERROR);
    EXPECT_EQ(st_e_komst[KOMST_MONITOR].ub_ercode, ENDAT_ERR_WR_SYS);
    sys.ul_address = 0x40030;
    EXPECT_EQ(Slot(AWG_RD_BLK, &sys), HS_ERROR);
    EXPECT_EQ(st_e_komst[KOMST_MONITOR].ub_ercode, ENDAT_ERR_ADR);
    sys.ul_address = 0x40100;
    EXPECT_EQ(Slot(AWG_RD_BLK, &sys), HS_ERROR);
    EXPECT_EQ(st_e_komst[KOMST_MONITOR].ub_ercode, ENDAT_ERR_ADR);
  });
}

// Line faults injected at the encoder: their codes and infos.
TEST_F(EndatLine, LineFaultsGiveTheirCodes) {
  struct Row {
    const char* name;
    EndatFault fault;
    bool position;
    UNS08 code, info;
  };
  const Row rows[] = {
      {"position CRC", EndatFault::CrcOnce, true, AWG_ERR_CRC, 2},
      {"error bit", EndatFault::ErrorBit, true, AWG_ERR_ABIT, 2},
      {"late start bit", EndatFault::LateStart, true, AWG_ERR_CRC, 2},
      {"parameter CRC", EndatFault::CrcAlways, false, AWG_ERR_CRC, 44},
      {"wrong echo", EndatFault::WrongEcho, false, ENDAT_ERR_ECHO, 1},
      {"no answer", EndatFault::NoAnswer, false, AWG_ERR_TOUT, 1},
  };
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      peer->SetFault(r.fault);
      UNS64 pos = 0;
      SGN64 off = 0;
      EXPECT_EQ(r.position ? Slot(AWG_POS, &pos) : Slot(AWG_RD_NPV, &off), HS_ERROR);
      EXPECT_EQ(st_e_komst[KOMST_MONITOR].ub_ercode, r.code);
      EXPECT_EQ(st_e_komst[KOMST_MONITOR].ub_info, r.info);
      peer->SetFault(EndatFault::None);
      Run(2);
      EXPECT_EQ(Slot(AWG_POS, &pos), HS_DONE);  // the line recovers
    }
  });
}

// A bad CRC in a cyclic frame: EN1_Crc cleared, the last position
// extrapolated; the next frame is good again.
TEST_F(EndatLine, ACyclicFrameWithABadCrcDeliversTheExtrapolatedPosition) {
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    Run(5);
    const UNS64 p = TI_Endat.udEnPos;
    peer->SetFault(EndatFault::CrcOnce);
    const UNS64 frames = peer->positionFrames;
    while (peer->positionFrames < frames + 2) Platform_LoopPass();
    EXPECT_FALSE(pstEndatRxData->uwData1 & EN1_Crc);
    EXPECT_EQ(TI_Endat.udEnPos, p);  // at standstill the extrapolation keeps it
    Run(1);
    EXPECT_TRUE(pstEndatRxData->uwData1 & EN1_Crc);
  });
}

// The parameter read-out's checks: bit 15 of the position-bit word, the type.
TEST_F(EndatLine, TheReadOutRefusesWhatItCannotUse) {
  struct Row {
    UNS16 addr, value;
    UNS16 error;
  };
  // 0x09: OEM words 0-63 only, so the drive data block's third part at
  // index 64 lies beyond the sections: 19.
  for (const Row r : {Row{0x0D, 25, AWG_ERR_ABIT}, Row{0x0E, 0x8000, AWG_ERR_TYP}, Row{0x09, 0x0020, ENDAT_ERR_OEM_IDX},
                      Row{0x09, 0x0012, ENDAT_ERR_OEM}, Row{0x0E, 0x4000, 0}}) {
    SetUp();
    peer->Area(0xA1)[r.addr] = r.value;
    OnChip([&] {
      EXPECT_EQ(Slot(AWG_INIT, nullptr), r.error == 0 ? HS_DONE : HS_ERROR);
      EXPECT_EQ(stEncBaseData_X131.uwError, r.error);
      EXPECT_EQ(stAntwIni.uwFehlerMeld, r.error);
    });
  }
  EXPECT_EQ(stEncBaseData_X131.uwTyp, GEBERTYP_LINEAR);
}

// The analogue combination of an encoder with 2048 periods and 8192 steps a
// turn (four steps a period, one per quadrant), for a resolution of 2^20.
class EndatAnalog : public ::testing::Test {
 protected:
  void SetUp() override {
    st_endat = {};
    st_abspos = {};
    e = {};
    e.uwTyp = GEBERTYP_MULTI;
    e.ulPpU = 2048;
    e.ulMpU = 8192;
    e.uwUU = 4096;
    e.udMaxPos = 1ull << 25;
    e.udMask = (1ull << 25) - 1;
    use = {.uwHwPort = ENC_HW_SIN, .pEncBaseData = &e, .ulAufloesung = 1u << 20, .fFaktor = 128.0};
    st_endat.ul_mpp = 4;
  }
  EncBaseData_t e{};
  EncConfigData_t use{};
};

TEST_F(EndatAnalog, FactorsForPositionAndCommutation) {
  st_endat.slOffset = 10;
  st_endat.uwOffsetAnalog = 256;
  use.fFaktor = 200.0;
  InitEndatAnalogLiw(&use);
  EXPECT_EQ(st_endat.uw_faktor[0], 128);
  EXPECT_EQ(st_endat.uw_analog_dif[0], 16);
  EXPECT_EQ(st_endat.uw_offset_a[0], 2);
  EXPECT_EQ(st_endat.sl_offset_g[0], 1280);
  EXPECT_DOUBLE_EQ(st_endat.f_mul[0], 200.0 / 128);
  EXPECT_EQ(use.uwIndex, 0);
  InitEndatAnalogKom(&use);
  EXPECT_EQ(st_endat.uw_faktor[1], 8);  // 65536 a turn
  EXPECT_EQ(st_endat.uw_analog_dif[1], 256);
  EXPECT_EQ(st_endat.sl_offset_g[1], 80);
  EXPECT_DOUBLE_EQ(st_endat.f_mul[1], 1.0);
  EXPECT_EQ(use.uwIndex, 1);
  // A coarse encoder: four periods of four steps, the commutation finer than the steps.
  e.ulPpU = 4;
  e.ulMpU = 16;
  InitEndatAnalogKom(&use);
  EXPECT_EQ(st_endat.uw_faktor[1], 2048);
  EXPECT_EQ(st_endat.uw_analog_dif[1], 1);
  EXPECT_EQ(st_endat.uw_offset_a[1], 32);
  EXPECT_DOUBLE_EQ(st_endat.f_mul[1], 2.0);
  // A factor below 1: no interpolation.
  use.fFaktor = 0.5;
  InitEndatAnalogLiw(&use);
  EXPECT_EQ(st_endat.uw_faktor[0], 1);
}

// The digital quadrant against the analogue one: equal, one apart (moved
// toward the analogue), two apart (an error).
TEST_F(EndatAnalog, TheQuadrantsDecideTheCombination) {
  InitEndatAnalogLiw(&use);
  st_endat.uw_analogwinkel = 800;  // 50 of the 128 steps of a quadrant
  struct Row {
    SGN16 sin, cos;
    UNS16 result;
    UNS32 pos;
  };
  const UNS32 d = 128 * 41;  // the digital position 41: quadrant 1
  const Row rows[] = {
      {-100, 100, 0, d + 50},         // analogue quadrant 1
      {-100, -100, 0, d - 128 + 50},  // 0: one back
      {100, 100, 0, d + 128 + 50},    // 2: one on
      {100, -100, 2, 41},             // 3: two apart
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.sin << " " << r.cos);
    st_endat.swSinAkt = r.sin;
    st_endat.swCosAkt = r.cos;
    UNS32 p = 41;
    EXPECT_EQ(AbsPosMitAnalog(&p, 0), r.result);
    EXPECT_EQ(p, r.pos);
  }
  // 8192 steps a period: the digital value as it is; other fine encoders fail.
  st_endat.ul_mpp = 8192;
  UNS32 p = 41;
  EXPECT_EQ(AbsPosMitAnalog(&p, 0), 0);
  EXPECT_EQ(p, 41u);
  st_endat.ul_mpp = 16384;
  EXPECT_EQ(AbsPosMitAnalog(&p, 0), 2);
}

TEST_F(EndatAnalog, TheDeadTimeTakesTheShorterWay) {
  for (const auto& [alt, now] : {std::pair<UNS32, UNS32>{968, 1000}, {(1u << 25) - 27, 5}}) {
    e.ulGeberPosAlt = alt;
    e.ulGeberPos = now;
    UNS32 v = 1000;
    EndatTotzeitKomp(&e, EF_VORSTEUER_ANALOG, &v);
    EXPECT_EQ(v, 999u);  // 32 x 1048 / 32768 rounds to 1
  }
  e.ulGeberPosAlt = 1000;
  e.ulGeberPos = 968;
  UNS32 v = 1000;
  EndatTotzeitKomp(&e, EF_VORSTEUER_ANALOG, &v);
  EXPECT_EQ(v, 1001u);
}

// The checked read of an EnDat position: the latch handshake with the sin/cos
// evaluation, the analogue combination and the factor.
TEST_F(EndatAnalog, TheCheckedReadCombinesTheLatchedPosition) {
  InitEndatAnalogLiw(&use);
  st_endat.uw_analogwinkel = 800;
  st_endat.swSinAkt = -100;
  st_endat.swCosAkt = 100;
  SGN32 pos = 0;
  UNS16 r = 1;
  int latches = 0;
  for (int i = 0; i < 20 && r == 1; ++i) {
    r = Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 7, AWG_TYP_ENDAT, 10);
    if (e.uwCmdBits == 1) {  // the evaluation latches, a tick later the position is in
      e.ulGeberPosAlt = e.ulGeberPos = 41;
      e.uwCmdBits = 0;
      ++latches;
    }
    Multiply();
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(latches, 1);
  EXPECT_EQ(pos, 128 * 41 + 50);
  // Two quadrants apart: error 9.
  st_endat.swSinAkt = 100;
  st_endat.swCosAkt = -100;
  r = 1;
  for (int i = 0; i < 20 && r == 1; ++i) {
    r = Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 7, AWG_TYP_ENDAT, 10);
    if (e.uwCmdBits == 1) e.uwCmdBits = 0;
    Multiply();
  }
  EXPECT_EQ(r, 2);
  EXPECT_EQ(st_abspos.uwErrInfo, AWG_ERR_ANA);
}

}  // namespace
}  // namespace ctlfw

namespace ctlfw {
namespace {

// The initialisation dialogue with an encoder that carries the motor and
// user data blocks: command 22 reads both into their images; a block whose
// sum does not match (motor 14, user 11) or a motor block without a motor
// key (13) stays empty with its error, the other is still read.
TEST_F(EndatLine, TheInitialisationReadsTheDataBlocks) {
  auto& oem = peer->Area(0xA9);  // OEM section 0: encoder-memory addresses 0x40080 on
  struct Case {
    bool badMotor, badUser;
    UNS16 motorKey;  // not a motor block's key: the motor image stays empty (13)
  };
  constexpr UNS16 kNoMotorKey = 0x1234;
  for (const Case c : {Case{false, false, MDB_SCHLUESSEL_2_01}, Case{true, false, MDB_SCHLUESSEL_2_01},
                       Case{false, true, MDB_SCHLUESSEL_2_01}, Case{false, false, kNoMotorKey}}) {
    SCOPED_TRACE(testing::Message() << c.badMotor << c.badUser << " key " << std::hex << c.motorKey);
    const bool motor = c.motorKey == MDB_SCHLUESSEL_2_01;
    oem.fill(0);
    // Motor block: key 2 at 0x40083, 47 words; user block: key 1 at 0x400C0, 64 words.
    oem[3] = c.motorKey;
    UNS16 sum = 0;
    for (int k = 6; k < 3 + 47; ++k) sum = static_cast<UNS16>(sum + (oem[k] = static_cast<UNS16>(100 + k)));
    oem[5] = static_cast<UNS16>(sum + (c.badMotor ? 1 : 0));
    oem[0x40] = ADB_SCHLUESSEL_2_00;
    sum = 0;
    for (int k = 0x43; k < 0x40 + 64; ++k) sum = static_cast<UNS16>(sum + (oem[k] = static_cast<UNS16>(7 * k)));
    oem[0x42] = static_cast<UNS16>(sum + (c.badUser ? 1 : 0));
    ST_ANTW_INI ans{};
    OnChip([&] {
      stEncoderMon = {};
      UNS16 r = 1;
      for (int i = 0; i < 20000 && r == 1; ++i) {
        r = AwgInit(&stEncBaseData_X131, &ans, AWG_TYP_ENDAT);
        EncCmdInterfaceDoStep();
        Run(1);
      }
      EXPECT_EQ(r, 0);
    });
    EXPECT_EQ(ans.uwFehlerMeld, 0);
    EXPECT_EQ(ans.Key2, c.motorKey);
    EXPECT_EQ(ans.Key1, ADB_SCHLUESSEL_2_00);
    EXPECT_EQ(uwKeyM, motor ? MDB_SCHLUESSEL_2_01 : 0);
    EXPECT_EQ(uwKeyU, ADB_SCHLUESSEL_2_00);
    EXPECT_EQ(uwErrorM, c.badMotor ? 14 : motor ? 0 : 13);
    EXPECT_EQ(uwErrorU, c.badUser ? 11 : 0);
    EXPECT_EQ(uwMotorList[0], c.badMotor || !motor ? 4 : (47 + 2) * 2);
    EXPECT_EQ(uwUserList[0], c.badUser ? 4 : (64 + 2) * 2);
    if (!c.badMotor && motor) {
      EXPECT_EQ(uwMotorList[2], MDB_SCHLUESSEL_2_01);
      EXPECT_EQ(uwMotorList[2 + 46], 100 + 49);
      EXPECT_EQ(uwId32841[0], (37 + 2) * 2);
    }
    if (!c.badUser) { EXPECT_EQ(uwUserList[2 + 63], 7 * (0x40 + 63)); }
  }
}

}  // namespace
}  // namespace ctlfw
