// The system start's database check on a factory-new board: every setting
// the scaling reads is a stored parameter, so the scaling is computed in
// full and no scaling error is filed.
#include <gtest/gtest.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SysError.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdS;

TEST(CheckDatabase, FactoryNewBoardComputesTheScaling) {
  DbBoard b;
  ASSERT_TRUE(b.Start());
  // The velocity and acceleration scaling types are settings like the others.
  for (std::uint32_t id : {IdS(44), IdS(160)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(b.client->Read(id).code, 0);
    EXPECT_EQ(b.client->Write(id, 2, 2).code, 0);
  }
  ASSERT_TRUE(b.client->Job(sysfw::DTH_CHECK_DATABASE).answered);
  // Torque-control row from the default peak (400.00 A) and nominal (20.00 A) currents:
  // 40000 / 2000 x 10000 x 1024 >> 14.
  const sysfw::ST_SCALING& t = sysfw::stApi.stScaling[sysfw::EN_SCAL_TORQUE_CONTROL];
  EXPECT_EQ(t.boScaling, 1u);
  EXPECT_EQ(t.udMul, 12500u);
  EXPECT_EQ(t.ulDiv, 10u);
  sysfw::ST_ERROR_FIFO d[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(d, 40);
  for (UNS32 i = 0; i < n; ++i) {
    EXPECT_FALSE(d[i].ulModulNr == 13 && d[i].ulErrorCode >= 149 && d[i].ulErrorCode <= 153)
        << "scaling error " << d[i].ulErrorCode;
  }
}

// The voltage rows take word 19 of the device EEPROM's manufacturer data,
// which the check reads (as list P-0-1292) before the scaling.
TEST(CheckDatabase, TheVoltageRowsComeFromTheDeviceEepromList) {
  DbBoard b;
  auto& w = b.board->link->eeprom.words;
  w[19] = 600;
  std::uint16_t sum = 0;
  for (int i = 0; i < 38; ++i) sum = std::uint16_t(sum + w[i]);
  w[38] = sum;
  ASSERT_TRUE(b.Start());
  // (The start reads the list already: DC_BusGraph's Init and SystemInit.)
  // (Its encoder probe finds no memory on a board without the control
  // processor, and the default encoder type names none.)
  ASSERT_TRUE(b.client->Job(sysfw::DTH_CHECK_DATABASE).answered);
  const auto* l =
      static_cast<const std::uint8_t*>(sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(sysfw::IdP(1292))].pvListe[0]);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l[0] | (l[1] << 8), 82);
  EXPECT_EQ(l[42] | (l[43] << 8), 600);
  const sysfw::ST_SCALING& ab = sysfw::stApi.stScaling[sysfw::EN_SCAL_VOLTAGE_AB];
  EXPECT_EQ(ab.udMul, 600u);
  EXPECT_EQ(ab.ulDiv, 16u);
  // Row 10 from the same word: 600 x sqrt(3) x 65536 / 92681.9.
  EXPECT_NEAR(double(sysfw::stApi.stScaling[sysfw::EN_SCAL_VOLTAGE].udMul), 600 * 1.7320508 * 65536 / 92681.93, 2.0);
}

// After a default image the check probes the encoder memory kinds 2, 1
// and 3. A drive whose encoder type names no memory kind (the resolver of
// the defaults) starts when none answers; one whose type names a memory
// kind fails with (5, 6, 32, 1, 10). Either way the image keeps its
// defaults bit, so that the probe runs again at the next start.
TEST(CheckDatabase, TheProbeAfterADefaultImageTriesEveryKind) {
  struct Case {
    const char* name;
    std::int32_t encoderType;  // P-0-0185
    bool refused;              // the encoder initialisation refused, else answered "no memory"
    int code;
  };
  const Case cases[] = {
      {"resolver, no memory", 0x0000, false, 0},
      {"resolver, refused", 0x0000, true, 0},
      {"EnDat, no memory", 0x000A, false, -10},
      {"EnDat in nibble 2, refused", 0x0A00, true, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbBoard b;
    TestModule* sys = nullptr;
    std::vector<std::uint16_t> kinds;
    b.onPowerOn = [&] {
      sys = &ReplaceModule("SystemCommand");
      sys->handler = [&](const std::vector<std::uint8_t>& rq) {
        const std::uint16_t job = Get16(rq, 24);
        if (job == 15) return TestReply{-4};
        if (job != 23) return TestReply{0};
        kinds.push_back(Get16(rq, 28));
        TestReply r{c.refused ? -10 : 0};
        r.payload.assign(24, 0);
        r.payload[0] = 1;  // uwError
        return r;
      };
    };
    ASSERT_TRUE(b.Start());
    ASSERT_EQ(b.client->Write(sysfw::IdP(185), c.encoderType, 2).code, 0);
    kinds.clear();
    const auto a = b.client->Job(sysfw::DTH_CHECK_DATABASE);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(kinds, (std::vector<std::uint16_t>{2, 1, 3}));
    EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, 0u);
    EXPECT_EQ(Get16(b.Cells(), 8), 1u);  // the header's defaults bit
    sysfw::ST_ERROR_FIFO d[40];
    const UNS32 n = sysfw::DiagReadCurrentErrors(d, 40);
    bool filed = false;
    for (UNS32 i = 0; i < n; ++i) {
      if (d[i].ulModulNr == 5 && d[i].ulErrorCode == 6) {
        filed = true;
        EXPECT_EQ(d[i].ulErrorClass, 32u);
        EXPECT_EQ(d[i].ulInfo1, 1u);
        EXPECT_EQ(d[i].ulInfo2, 10u);
      }
    }
    EXPECT_EQ(filed, c.code != 0);
  }
}

// An encoder memory that answers: its kind, size and keys are taken; with
// P-0-0133 bit 6 the block lengths follow the keys and, after a default
// image, the blocks' sums; the blocks are read, the defaults bit is then
// cleared.
TEST(CheckDatabase, AnAnsweringEncoderMemoryIsTaken) {
  DbBoard b;
  TestModule* sys = nullptr;
  b.onPowerOn = [&] {
    sys = &ReplaceModule("SystemCommand");
    sys->handler = [&](const std::vector<std::uint8_t>& rq) {
      const std::uint16_t job = Get16(rq, 24);
      if (job == 15) return TestReply{-4};
      if (job == 24) {
        // The blocks as lists of their lengths (6 head bytes and 92 or 126
        // bytes): every motor data word 0x0640 (1600, packed 100), the drive
        // data block empty.
        const bool motor = Get16(rq, 28) == sysfw::IdP(73);
        const std::uint16_t len = motor ? 98 : 132;
        TestReply r{0};
        r.payload.assign(4 + len, 0);
        Put16(r.payload, 0, Get16(rq, 28));
        Put16(r.payload, 4, len);
        Put16(r.payload, 6, len);
        Put16(r.payload, 8, motor ? 0xA106 : 0x5105);
        if (motor) {
          for (int o = 14; o < 4 + len; o += 2) Put16(r.payload, std::size_t(o), 0x0640);
          Put16(r.payload, 12, std::uint16_t(44 * 0x0640));
        }
        return r;
      }
      if (job != 23) return TestReply{0};
      TestReply r{0};
      // uwError, uwEncTyp, uwEncMemLen, reserve, keys, the two sums.
      r.payload = {0, 0, 2, 0, 0x80, 0x01, 0, 0, 0x06, 0xA1, 0x05, 0x51, 0x34, 0x12, 0x01, 0x00, 0x78, 0x56, 0, 0};
      r.payload.resize(24, 0);
      return r;
    };
  };
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.client->Write(sysfw::IdP(185), 0x001A, 2).code, 0);
  ASSERT_EQ(b.client->Write(sysfw::IdP(133), 0x40, 4).code, 0);
  const auto a = b.client->Job(sysfw::DTH_CHECK_DATABASE);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, 2u);
  EXPECT_EQ(sysfw::stDthGdb.uwMaxMemLen, 384u);
  EXPECT_EQ(sysfw::stDthGdb.uwLenMdb, 92u);
  EXPECT_EQ(sysfw::stDthGdb.uwLenAdb, 126u);
  EXPECT_EQ(sysfw::stDthGdb.ulMdbChecksum, 0x00011234u);
  EXPECT_EQ(sysfw::stDthGdb.ulAdbChecksum, 0x5678u);
  int lists = 0;
  for (const auto& rq : sys->requests) lists += Get16(rq, 24) == 24 ? 1 : 0;
  EXPECT_EQ(lists, 2);                                                       // P-0-0073 and P-0-0074
  EXPECT_EQ(sysfw::stDth.stDbDir.uwStatus & sysfw::DTH_STATUS_DEFAULTS, 0);  // the header's defaults bit
}

// The encoder initialisation of a configured encoder type: a busy
// SystemCommand is asked again (also while probing after a default image,
// where the kind that answered is kept); the same kind is not initialised
// again at the next check unless an encoder error asked for it (status bit
// 8) or the encoder type names another kind.
TEST(CheckDatabase, TheEncoderInitialisationOfTheConfiguredKind) {
  DbBoard b;
  TestModule* sys = nullptr;
  std::vector<std::uint16_t> kinds;
  int busy = 0;
  bool memory = false;
  b.onPowerOn = [&] {
    sys = &ReplaceModule("SystemCommand");
    sys->handler = [&](const std::vector<std::uint8_t>& rq) {
      const std::uint16_t job = Get16(rq, 24);
      if (job == 15) return TestReply{-4};
      if (job != 23) return TestReply{0};
      kinds.push_back(Get16(rq, 28));
      if (busy > 0) {
        --busy;
        return TestReply{-1};
      }
      TestReply r{0};
      r.payload.assign(24, 0);
      if (memory)
        r.payload[2] = 2;  // uwEncTyp 2, no error
      else
        r.payload[0] = 1;  // uwError: no memory of this kind
      return r;
    };
  };
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.client->Write(sysfw::IdP(185), 0x000A, 2).code, 0);  // EnDat: kind 2
  struct Step {
    const char* what;
    int busy;
    std::uint32_t statusBits;  // set by a report before the check
    std::int32_t encoderType;  // P-0-0185 written before the check (-1: unchanged)
    std::vector<std::uint16_t> kinds;
    std::uint16_t absType;
  } const steps[] = {
      {"probe after the default image, kind 2 busy once", 1, 0, -1, {2, 2}, 2},
      {"the same kind again: not initialised again", 0, 0, -1, {}, 2},
      {"an encoder error asks for the initialisation, busy once", 1, sysfw::STATUS_INT_DB_CHECK, -1, {2, 2}, 2},
      {"another kind (Hiperface, kind 3)", 0, 0, 0x000D, {3}, 2},
      {"that kind again: not initialised again", 0, 0, -1, {}, 2},
  };
  memory = true;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.statusBits != 0) {
      b.client->Call([] { sysfw::QDX_SetError(5, 6, 32, 0, 0, 0, 0); });
      b.board->RunFor(sim::Ms(20));
      ASSERT_NE(sysfw::stApi.ulStatusInt & st.statusBits, 0u);
    }
    if (st.encoderType >= 0) { ASSERT_EQ(b.client->Write(sysfw::IdP(185), st.encoderType, 2).code, 0); }
    busy = st.busy;
    kinds.clear();
    const auto a = b.client->Job(sysfw::DTH_CHECK_DATABASE);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(kinds, st.kinds);
    EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, st.absType);
    EXPECT_EQ(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_DB_CHECK, 0u);
  }
}

}  // namespace
}  // namespace db_test
