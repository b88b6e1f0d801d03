// The Hiperface driver on the chip model's USART3 against the board's
// Hiperface encoder, character by character at 9600 baud 8E1 through the
// transceiver (PD14) and its supply (PD13): the initialisation from the
// type label, position read and setting, memory blocks in the data fields,
// the type-label chart's jobs, and the line faults.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/HiperfaceDrv.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"
#include "sim/parts/encoder_hiperface.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/encoder/hiperface_line.h"

namespace ctlfw {
namespace {

using sim::HiperfaceFault;

class HiperfaceLine : public ::testing::Test {
 protected:
  ctlfw_test::HiperfaceLineRig line;
  sim::Scheduler& s = line.s;
  sim::Stm32Chip& chip = line.chip;
  std::unique_ptr<sim::HiperfaceEncoder>& peer = line.peer;
  std::array<sim::CortexM4::Handler, 98> table{};
  double turns = 7.3;  // the shaft
  sim::HiperfaceConfig cfg;

  void MakePeer() {
    line.MakePeer(cfg, [this](sim::Time) { return turns * 2 * M_PI; });
  }
  void SetUp() override {
    MakePeer();
    for (ENC_KOMST& k : st_s_komst) k = {};
    stEncBaseData_X131 = {};
    stGDB = {};
    stAntwIni = {};
    EncMem = {};
  }
  // The start-up's clocks, pins and streams, the driver set up; the body runs there.
  void OnChip(const std::function<void()>& fn) {
    ctlfw_test::RunOnChip(
        s, chip, table,
        [&] {
          RCCInit();
          GPIOInit();
          DmaInit();
          PreInitHifaceDrv(stm32f4::USART3(), &stm32f4::DMA1()->S[1], &stm32f4::DMA1()->S[3]);
          fn();
        },
        sim::Seconds(120));
    ASSERT_TRUE(ctlfw_test::ChipContext::done);
  }
  void Run(int ms, bool serve = true) { line.Run(ms, serve); }
  UNS08 Slot(UNS08 job, void* blk) { return line.Slot(job, blk); }
  UNS08 Code(int k = KOMST_MONITOR) const { return st_s_komst[k].ub_ercode; }
};

// The type label decides the identity; the serial number and the free
// memory are read; without a data block the initialisation ends there.
TEST_F(HiperfaceLine, TheTypeLabelGivesTheIdentity) {
  struct Row {
    UNS08 type, memory;
    UNS16 error, typ, uu;
    UNS32 periods, steps;
    UNS16 bytes;
  };
  const Row rows[] = {
      {0x27, 0x18, 0, GEBERTYP_MULTI, 4096, 1024, 32768, 256},
      {0x22, 0x10, 0, GEBERTYP_SINGLE, 1, 1024, 32768, 128},
      {0x47, 0x18, 0, GEBERTYP_MULTI, 4096, 16, 512, 256},
      {0x07, 0x18, 0, GEBERTYP_MULTI, 4096, 512, 16384, 256},
      {0x12, 0x18, AWG_ERR_TYP, 0, 0, 0, 0, 256},
      // Memory codes below 8 name no size: refused (16 m - 128 would wrap).
      {0x27, 0x07, AWG_ERR_TYP, 0, 0, 0, 0, 0},
      {0x27, 0x00, AWG_ERR_TYP, 0, 0, 0, 0, 0},
      {0x27, 0x08, 0, GEBERTYP_MULTI, 4096, 1024, 32768, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << int(r.type) << " memory " << int(r.memory));
    cfg.typeCode = r.type;
    cfg.memoryCode = r.memory;
    MakePeer();
    stEncBaseData_X131 = {};
    OnChip([&] {
      const sim::Time t0 = s.Now();
      EXPECT_EQ(Slot(AWG_INIT, nullptr), r.error == 0 ? HS_DONE : HS_ERROR);
      const EncBaseData_t& e = stEncBaseData_X131;
      EXPECT_EQ(e.uwError, r.error);
      EXPECT_EQ(stAntwIni.uwFehlerMeld, r.error);
      EXPECT_EQ(e.uwEpromSize, r.bytes);
      if (r.error != 0) return;
      EXPECT_GE(s.Now() - t0, sim::Ms(1300));  // the encoder's power-up
      EXPECT_EQ(e.uwTyp, r.typ);
      EXPECT_EQ(e.uwUU, r.uu);
      EXPECT_EQ(e.ulPpU, r.periods);
      EXPECT_EQ(e.ulMpU, r.steps);
      EXPECT_EQ(e.udMaxPos, UNS64(r.steps) * r.uu);
      EXPECT_EQ(e.uwSNr[0], ('1' << 8) | '2');
      EXPECT_EQ(e.uwSNr[3], ('7' << 8) | '8');
      EXPECT_EQ(e.uwSNr[4], '9' * 256 + 0x20);
      EXPECT_EQ(HiperfaceDbExists(), 0);
      EXPECT_EQ(stAntwIni.ulSigPeriode, r.periods);
    });
  }
  // Frames never closer than 10 ms.
  EXPECT_GE(peer->minGap, sim::Ms(10));
}

// Position read, position setting with the access code, memory blocks: the
// first write creates the data fields; a second initialisation reads the block.
TEST_F(HiperfaceLine, PositionAndMemoryBlocks) {
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    UNS64 pos = ~0ull;
    ASSERT_EQ(Slot(AWG_POS, &pos), HS_DONE);
    EXPECT_EQ(UNS32(pos), peer->Position(s.Now()));
    EXPECT_EQ(UNS32(pos), UNS32(std::floor(7.3 * 32768)));
    SGN64 want = 1000;
    ASSERT_EQ(Slot(AWG_WR_NPV, &want), HS_DONE);
    EXPECT_EQ(peer->Position(s.Now()), 1000u);
    want = -1;  // masked to the range: its last step
    ASSERT_EQ(Slot(AWG_WR_NPV, &want), HS_DONE);
    EXPECT_EQ(peer->Position(s.Now()), 4096u * 32768u - 1u);

    // Without a data block a read fails with 6; the first write creates fields 0 and 1.
    UNS16 words[4] = {0x1111, 0x0000, 0x2222, GDB_SCHLUESSEL_3};
    ST_G_BLK b{.ul_address = GDB_POSKORR, .puw_data = words, .uw_size = 4, .uw_offset = 0, .uw_feld = 0};
    EXPECT_EQ(Slot(AWG_RD_BLK, &b), HS_ERROR);
    EXPECT_EQ(Code(), SINCOS_ERR_NO_DB);
    ASSERT_EQ(Slot(AWG_WR_BLK, &b), HS_DONE);
    EXPECT_EQ(HiperfaceDbExists(), 1);
    EXPECT_EQ(peer->FieldCount(), 2);
    EXPECT_EQ(peer->Fields()[0].data[6], UNS08(GDB_SCHLUESSEL_3));
    UNS16 user[3] = {0x5105, 0xABCD, 0x0042};
    ST_G_BLK u{.ul_address = GDB_KEY_1, .puw_data = user, .uw_size = 3, .uw_offset = 0, .uw_feld = 0};
    ASSERT_EQ(Slot(AWG_WR_BLK, &u), HS_DONE);
    EXPECT_EQ(peer->Fields()[1].data[0], 0x05);
    UNS16 back[4] = {};
    b.puw_data = back;
    ASSERT_EQ(Slot(AWG_RD_BLK, &b), HS_DONE);
    EXPECT_EQ(back[0], 0x1111);
    EXPECT_EQ(back[3], GDB_SCHLUESSEL_3);
    // Outside the data fields: 17.
    for (UNS32 a : {0x4007Fu, 0x40100u}) {
      b.ul_address = a;
      EXPECT_EQ(Slot(AWG_RD_BLK, &b), HS_ERROR) << a;
      EXPECT_EQ(Code(), SINCOS_ERR_ADR);
    }
    // The next initialisation finds the block: offset and keys.
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    EXPECT_EQ(HiperfaceDbExists(), 1);
    EXPECT_EQ(stEncBaseData_X131.slOffsetGDB, 0x1111);
    EXPECT_EQ(stGDB.uwSchlussel2, GDB_SCHLUESSEL_3);
    EXPECT_EQ(stGDB.uwSchlussel1, 0x5105);
    EXPECT_EQ(stGDB.uwID_32845Low, 0xABCD);
    EXPECT_EQ(Slot(AWG_RESET, nullptr), HS_DONE);
    EXPECT_EQ(Slot(AWG_RD_PAR, nullptr), HS_ERROR);
    EXPECT_EQ(Code(), AWG_ERR_DEFAULT);
  });
}

// The access code is a setting, the delivery value by default: an encoder
// delivered with another code refuses the default's data-field and position
// commands and takes the setting's.
TEST_F(HiperfaceLine, TheAccessCodeIsASetting) {
  EXPECT_EQ(ubSincosZugriffscode, SINCOS_ZUGRIFFSCODE);
  cfg.accessCode = 0x3C;
  MakePeer();
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    UNS16 words[4] = {0x1111, 0x0000, 0x2222, GDB_SCHLUESSEL_3};
    ST_G_BLK b{.ul_address = GDB_POSKORR, .puw_data = words, .uw_size = 4, .uw_offset = 0, .uw_feld = 0};
    SGN64 want = 1000;
    EXPECT_EQ(Slot(AWG_WR_BLK, &b), HS_ERROR);
    EXPECT_EQ(peer->FieldCount(), 0);
    EXPECT_EQ(Slot(AWG_WR_NPV, &want), HS_ERROR);
    ubSincosZugriffscode = 0x3C;
    EXPECT_EQ(Slot(AWG_WR_BLK, &b), HS_DONE);
    EXPECT_EQ(peer->FieldCount(), 2);
    EXPECT_EQ(Slot(AWG_WR_NPV, &want), HS_DONE);
    EXPECT_EQ(peer->Position(s.Now()), 1000u);
  });
  ubSincosZugriffscode = SINCOS_ZUGRIFFSCODE;
}

// 128 bytes of memory: field 0 only, the key-1 words from 0x400B0; 0x400C0 is outside.
TEST_F(HiperfaceLine, ASmallMemoryHasFieldZeroOnly) {
  cfg.memoryCode = 16;
  MakePeer();
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    EXPECT_EQ(stEncBaseData_X131.uwEpromSize, 128);
    UNS16 w[2] = {0x5105, 0x0001};
    ST_G_BLK b{.ul_address = GDB_KEY_1a, .puw_data = w, .uw_size = 2, .uw_offset = 0, .uw_feld = 0};
    ASSERT_EQ(Slot(AWG_WR_BLK, &b), HS_DONE);
    EXPECT_EQ(peer->FieldCount(), 1);
    b.ul_address = GDB_KEY_1;
    EXPECT_EQ(Slot(AWG_RD_BLK, &b), HS_ERROR);
    EXPECT_EQ(Code(), SINCOS_ERR_ADR);
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    EXPECT_EQ(HiperfaceDbExists(), 1);
    EXPECT_EQ(stGDB.uwSchlussel1, 0x5105);
  });
}

// Faults at the encoder: their codes, and the line recovers after each.
TEST_F(HiperfaceLine, LineFaultsGiveTheirCodes) {
  struct Row {
    const char* name;
    HiperfaceFault fault;
    UNS08 code;
  };
  const Row rows[] = {
      {"checksum", HiperfaceFault::Checksum, SINCOS_ERR_CHECK},
      {"a bit flipped on the line", HiperfaceFault::Parity, SINCOS_ERR_CHECK},
      {"error echo", HiperfaceFault::ErrorEcho, SINCOS_ERR_ECHO},
      {"silence", HiperfaceFault::Silence, SINCOS_ERR_TOUT},
  };
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      peer->SetFault(r.fault);
      UNS64 pos = 0;
      const sim::Time t0 = s.Now();
      EXPECT_EQ(Slot(AWG_POS, &pos), HS_ERROR);
      EXPECT_EQ(Code(), r.code);
      if (r.fault == HiperfaceFault::Silence) { EXPECT_GE(s.Now() - t0, sim::Ms(500)); }
      peer->SetFault(HiperfaceFault::None);
      EXPECT_EQ(Slot(AWG_POS, &pos), HS_DONE);
    }
    // A bad checksum on the status answer: 5.
    peer->SetFault(HiperfaceFault::Checksum);
    st_s_cmd = {};
    st_s_cmd.uw_cmd = SINCOS_BEFEHL_READ_ERR;
    UNS08 in[4] = {};
    st_s_cmd.pub_cmd_data_i = in;
    SincosSendBefehlsDaten(&st_s_cmd);
    UNS16 r = 1;
    while (r == 1) {
      r = SincosRdWrDriver();
      Run(1, false);
    }
    EXPECT_EQ(r, 2);
    EXPECT_EQ(stSincos.uwError, SINCOS_ERR_CHECK_STAT);
    // The supply switched off and on again by the initialisation: an encoder
    // slower than its 1.3 s misses the first command.
    stm32f4::GPIOD()->BSRR = 1u << (13 + 16);
    Run(20);
    EXPECT_FALSE(peer->Powered());
    peer->SetFault(HiperfaceFault::SlowStart);
    EXPECT_EQ(Slot(AWG_INIT, nullptr), HS_ERROR);
    EXPECT_EQ(Code(), AWG_ERR_TOUT);
    EXPECT_EQ(stAntwIni.uwFehlerMeld, AWG_ERR_TOUT);
  });
  EXPECT_GE(peer->minGap, sim::Ms(10));
}

// An answer longer than the command's: the driver takes the awaited bytes,
// and the characters beyond them, left in the receiver, are dropped before
// the next answer comes in (else that one overruns and times out).
TEST_F(HiperfaceLine, CharactersBeyondAnAnswerAreDroppedBeforeTheNext) {
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    const std::uint64_t longer = peer->answers;
    peer->rewrite = [longer](std::uint64_t n, std::vector<std::uint8_t>& a) {
      if (n == longer) a.insert(a.end(), {0x11, 0x22, 0x33});
    };
    UNS64 first = 0, next = 0;
    EXPECT_EQ(Slot(AWG_POS, &first), HS_DONE);
    Run(10);
    EXPECT_EQ(Slot(AWG_POS, &next), HS_DONE);
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(next, first);
  });
}

// An answer rewritten to nothing: nothing goes on the line, and the read
// times out.
TEST_F(HiperfaceLine, AnEmptyAnswerPutsNothingOnTheLine) {
  OnChip([&] {
    ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
    const std::uint64_t empty = peer->answers;
    peer->rewrite = [empty](std::uint64_t n, std::vector<std::uint8_t>& a) {
      if (n == empty) a.clear();
    };
    const std::uint64_t in = chip.usart3.charsIn;
    UNS64 pos = 0;
    EXPECT_EQ(Slot(AWG_POS, &pos), HS_ERROR);
    EXPECT_EQ(Code(), SINCOS_ERR_TOUT);
    EXPECT_EQ(chip.usart3.charsIn, in);
  });
}

// The type-label chart through slot 3: free memory, status and data of the
// label fields; the images of the motor and user data blocks; a bad CRC in
// field 6 gives 11 and no images.
TEST_F(HiperfaceLine, TheTypeLabelChartReadsTheLabelFields) {
  cfg.memoryCode = 0x30;
  for (int bad : {0, 6}) {
    SCOPED_TRACE(bad);
    MakePeer();
    sim::HiperfaceMotorLabel(*peer, bad);
    const UNS16 saved = uwEncoderDrivers;
    OnChip([&] {
      uwEncoderDrivers = UNS16(uwEncoderDrivers | (1u << AWG_TYP_HIPERFACE));
      ASSERT_EQ(Slot(AWG_INIT, nullptr), HS_DONE);
      EXPECT_EQ(HiperfaceDbExists(), 0);  // eleven fields: no drive data block
      ClearMotorList();
      ClearUserList();
      EncMem = {};
      EncMem.uwStart = 1;
      for (int i = 0; i < 20000 && EncMem.uwStart != 0 && EncMem.uwStart != 3; ++i) {
        EncTypeLableDoStep();
        Run(1);
      }
      if (bad == 0) {
        EXPECT_EQ(EncMem.uwStart, 0);
        EXPECT_EQ(EncMem.uwNum, 11);
        EXPECT_EQ(uwMotorList[27], 20);  // poles
        EXPECT_EQ(uwMotorList[29], 2 + 16);
        EXPECT_EQ(stGDB.uwSchlussel2, MDB_SCHLUESSEL_2_01);
      } else {
        EXPECT_EQ(EncMem.uwStart, 3);
        EXPECT_EQ(EncMem.uwError, EncMemCrcError(6));
        EXPECT_EQ(EncMem.uwError, 11);
        EXPECT_EQ(uwMotorList[1], 4);  // the lists stay empty
        EXPECT_EQ(uwUserList[1], 4);
      }
    });
    uwEncoderDrivers = saved;
  }
}

}  // namespace
}  // namespace ctlfw
