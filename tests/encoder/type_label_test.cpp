// The encoder type label: the chart reads a Hiperface encoder's data fields
// through the driver's slot 3 (played here) and builds the motor and user
// data block images from a small (field 1) or a big (fields 1, 4-8) label;
// a field it cannot use ends the pass with its code and no images.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Encoder/src/AbsGeber.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "Target/Stm32xxxx/src/TimeAction.h"

namespace {

using namespace ctlfw;

TEST(TypeLabel, Crc16AndTheDecimalFloatingFormat) {
  const UNS08 one[] = {0x01, 0x00};
  EXPECT_EQ(CalcCRC16(one, 2), 0x1021);
  const UNS08 swapped[] = {0x00, 0x01};
  EXPECT_EQ(CalcCRC16(swapped, 2), 0x3331);
  EXPECT_EQ(CalcCRC16(one, 0), 0);
  struct Row {
    SGN32 v;
    bool boSigned;
    UNS16 packed;
  };
  const Row rows[] = {
      {123456, false, (123 << 4) | 3},
      {7, false, 7 * 16},
      {1234567, false, (123 << 4) | 4},
      {0, false, 0},
      {99, false, 99 << 4},
      {-5, true, 0x8000 | (5 << 4)},
  };
  for (const Row& r : rows) EXPECT_EQ(DWordToExp16Bit(r.v, r.boSigned), r.packed) << r.v;
}

// A Hiperface encoder's data fields as the driver's jobs 20-22 give them.
struct LabelEncoder {
  int fields = 2;
  std::map<int, std::vector<UNS08>> data;  // field number -> bytes
  std::map<int, UNS08> statusOverride;
  bool slotFails = false;
  void Field(int nr, std::vector<UNS08> bytes, bool crc) {
    if (crc) {
      const UNS16 c = CalcCRC16(bytes.data(), UNS16(bytes.size() - 2));
      bytes[bytes.size() - 2] = UNS08(c);
      bytes[bytes.size() - 1] = UNS08(c >> 8);
    } else {
      UNS08 x = 0;
      for (std::size_t i = 0; i + 1 < bytes.size(); ++i) x ^= bytes[i];
      bytes.back() = x;
    }
    data[nr] = std::move(bytes);
  }
  void Serve(ENC_KOMST& k) {
    if (k.ub_hscode != 1) return;
    if (slotFails) {
      k.ub_ercode = 1;
      k.ub_hscode = 3;
      return;
    }
    ENC_MEM& m = *static_cast<ENC_MEM*>(k.puw_blkadr);
    const int nr = m.ubDataIn[0];
    switch (k.ub_auft) {
      case ENC_MEM_JOB_FREE:
        m.ubDataOut[0] = 0x20;
        m.ubDataOut[1] = UNS08(fields);
        break;
      case ENC_MEM_JOB_STATUS: {
        const std::size_t n = data.count(nr) ? data[nr].size() : 16;
        m.ubDataOut[0] = UNS08(nr);
        m.ubDataOut[1] = statusOverride.count(nr) ? statusOverride[nr] : UNS08(n / 16 - 1);
        break;
      }
      case ENC_MEM_JOB_READ:
        std::memcpy(m.ubDataOut, m.ubDataIn, 3);
        std::memcpy(m.ubDataOut + 3, data[nr].data(), std::min<std::size_t>(m.ubDataIn[2], data[nr].size()));
        break;
      default: k.ub_hscode = 3; return;
    }
    k.ub_hscode = 2;
  }
};

void Text(std::vector<UNS08>& f, std::size_t at, const char* s) { std::memcpy(&f[at], s, std::strlen(s)); }
void Word(std::vector<UNS08>& f, std::size_t at, UNS16 v) {
  f[at] = UNS08(v);
  f[at + 1] = UNS08(v >> 8);
}

class TypeLabelChart : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = uwEncoderDrivers;
    Prepare();
  }
  // The encoder with its small label, the chart's records cleared.
  void Prepare() {
    uwEncoderDrivers = UNS16(saved | (1u << AWG_TYP_HIPERFACE));
    enc = LabelEncoder{};
    for (ENC_KOMST& k : st_s_komst) k = {};
    EncMem = {};
    stEncTypeLable = {};
    stGDB = {};
    ClearMotorList();
    ClearUserList();
    uwTktZlr100ms = 100;
    std::vector<UNS08> f1(112, 0);
    Text(f1, 0, "MOTOR-NAME");
    Text(f1, 20, "0012345678");
    Text(f1, 40, "S12345-007");
    Word(f1, 60, 120);  // peak current
    Word(f1, 62, 50);   // standstill current
    Word(f1, 64, 60);   // rated current
    Word(f1, 70, 2500);
    Word(f1, 72, 500);  // rated speed 3000
    Word(f1, 86, 5);    // pole pairs
    enc.Field(1, f1, false);
  }
  void TearDown() override { uwEncoderDrivers = saved; }
  // The big label's fields 4 to 8.
  void BigLabel() {
    enc.fields = 11;
    std::vector<UNS08> f4(112, 0), f5(64, 0), f6(80, 0), f7(96, 0), f8(32, 0);
    Word(f4, 10, 1);  // motor type: synchronous
    Text(f4, 52, "M98765-000");
    Text(f4, 32, "0000000042");
    f4[104] = 0x00;
    f4[105] = 0x17;  // 2023
    f4[106] = 0x0B;
    f4[107] = 0x04;  // 0x040B = 1035
    Word(f5, 6, 1);  // encoder type
    Word(f5, 24, 4096);
    Word(f5, 28, 1024);
    Word(f6, 6, 4000);   // rated speed
    Word(f6, 8, 400);    // rated voltage
    Word(f6, 10, 300);   // peak current
    Word(f6, 12, 100);   // rated current
    Word(f6, 14, 110);   // standstill current
    Word(f6, 18, 4);     // pole pairs
    Word(f6, 20, 1220);  // rated torque
    Word(f6, 32, 77);    // resistance
    Word(f7, 6, 2500);   // peak-current duration
    Word(f7, 8, 120);    // maximum temperature
    Word(f8, 6, 6000);   // maximum speed
    Word(f8, 16, 1);     // brake
    enc.Field(4, f4, true);
    enc.Field(5, f5, true);
    enc.Field(6, f6, true);
    enc.Field(7, f7, true);
    enc.Field(8, f8, true);
  }
  // Starts a pass and runs it to its end.
  void Run() {
    EncMem.uwStart = 1;
    for (int i = 0; i < 200 && EncMem.uwStart != 0 && EncMem.uwStart != 3; ++i) {
      EncTypeLableDoStep();
      enc.Serve(st_s_komst[ENC_MEM_SLOT]);
    }
  }
  UNS16 saved = 0;
  LabelEncoder enc;
};

UNS16 Sum(const UNS16* w, int from, int to) {
  UNS16 s = 0;
  for (int i = from; i <= to; ++i) s = UNS16(s + w[i]);
  return s;
}

TEST_F(TypeLabelChart, ASmallLabelGivesBothImages) {
  Run();
  ASSERT_EQ(EncMem.uwStart, 0);
  EXPECT_EQ(EncMem.uwError, 0);
  const std::map<int, UNS16> want = {
      {0, 98},
      {1, 98},
      {2, 0xA106},
      {5, 14},
      {6, 14},
      {7, '1' << 8 | 'S'},
      {11, '7' << 8 | '0'},
      {13, 0x614E},  // serial number 12345678, low word
      {14, 0x00BC},
      {15, 200},
      {16, 100},
      {17, 0},
      {18, 400},
      {19, (120 << 4) | 1},  // 1200
      {20, 600 << 4},
      {21, 4000},
      {25, (300 << 4) | 5},  // 30000000
      {26, 100},
      {27, 10},
      {28, 16},
      {29, 0x12},
      {34, 500 << 4},
      {43, 10},
      {44, (300 << 4) | 5},
      {48, 100},
  };
  for (const auto& [j, v] : want) EXPECT_EQ(uwMotorList[j], v) << "motor word " << j;
  EXPECT_EQ(uwMotorList[4], Sum(uwMotorList, 5, 48));
  EXPECT_EQ(stGDB.uwID_32844High, uwMotorList[4]);
  EXPECT_EQ(stGDB.uwSchlussel2, MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(uwUserList[0], 132);
  EXPECT_EQ(uwUserList[2], ADB_SCHLUESSEL_2_00);
  EXPECT_EQ(uwUserList[5], 34243);
  EXPECT_EQ(uwUserList[6], 0xF555);
  EXPECT_EQ(uwUserList[4], UNS16(34243 + 0xF555));
  EXPECT_EQ(stGDB.uwSchlussel1, ADB_SCHLUESSEL_2_00);
  EXPECT_EQ(stGDB.uwID_32845High, uwUserList[4]);
}

TEST_F(TypeLabelChart, ABigLabelTakesFieldsFourToEight) {
  BigLabel();
  Run();
  ASSERT_EQ(EncMem.uwStart, 0);
  EXPECT_EQ(EncMem.uwError, 0);
  const std::map<int, UNS16> want = {
      {7, '9' << 8 | 'M'},
      {12, 0x17 + 1035 % 100 * 100},  // date of manufacture
      {13, 42},
      {19, (300 << 4) | 1},  // 3000
      {20, (100 << 4) | 1},  // 1000
      {21, 400},
      {24, 122},
      {25, (400 << 4) | 5},  // 40000000
      {27, 8},
      {28, 1024},            // the periods of field 5
      {29, 2 + 16},          // multiturn by field 5, synchronous motor
      {34, (110 << 4) | 1},  // 1100
      {39, 77},
      {40, 1220},  // the brake holds the rated torque
      {41, (120 * 100) | 0x21},
      {43, 25},
      {44, (600 << 4) | 5},  // 60000000
  };
  for (const auto& [j, v] : want) EXPECT_EQ(uwMotorList[j], v) << "motor word " << j;
  EXPECT_EQ(uwMotorList[4], Sum(uwMotorList, 5, 48));
}

// Fields the chart cannot use: each ends the pass with its code and leaves
// the images empty; an encoder with one data field carries no label.
TEST_F(TypeLabelChart, AFieldItCannotUseEndsThePass) {
  struct Case {
    const char* name;
    void (*spoil)(LabelEncoder&);
    UNS16 start, error;
  };
  const Case cases[] = {
      {"one data field", [](LabelEncoder& e) { e.fields = 1; }, 0, 0},
      {"three data fields", [](LabelEncoder& e) { e.fields = 3; }, 3, ENC_MEM_ERROR_NUM_DF},
      {"field 1's XOR", [](LabelEncoder& e) { e.data[1][5] ^= 1; }, 3, ENC_MEM_ERROR_XOR_DF1},
      {"field 1's size", [](LabelEncoder& e) { e.statusOverride[1] = 5; }, 3, ENC_MEM_ERROR_SIZE_DF1},
      {"field 6's CRC", [](LabelEncoder& e) { e.data[6][20] ^= 1; }, 3, 11},
      {"field 5's size", [](LabelEncoder& e) { e.statusOverride[5] = 1; }, 3, 8},
      {"the slot fails", [](LabelEncoder& e) { e.slotFails = true; }, 3, ENC_MEM_ERROR_KOMST_2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    BigLabel();
    c.spoil(enc);
    Run();
    EXPECT_EQ(EncMem.uwStart, c.start);
    EXPECT_EQ(EncMem.uwError, c.error);
    EXPECT_EQ(uwMotorList[0], 4);
    EXPECT_EQ(uwUserList[0], 4);
    EXPECT_EQ(stGDB.uwSchlussel2, 0);
  }
  // Without the Hiperface driver there is no slot: error 2 at once.
  uwEncoderDrivers = saved & UNS16(~(1u << AWG_TYP_HIPERFACE));
  Run();
  EXPECT_EQ(EncMem.uwStart, 3);
  EXPECT_EQ(EncMem.uwError, ENC_MEM_ERROR_KOMST_1);
}

}  // namespace
