// The CAN layer's configuration: the description in list ID 34091 (full or
// built-in with overrides), its errors and what each leaves started, the
// bit rates, and the parser's bounds.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/stm32f4/stm32f4.h"
#include "tests/vehicle/vehicle_chip.h"

namespace vehicle_test {
namespace {

using Sig = ConfBuilder::Sig;
// Byte offset of BTR in the register block; the bit rate test reads the simulated controller by
// offset, not through a struct pointer.
constexpr std::uint32_t kBtrOffset = offsetof(stm32f4::CAN_TypeDef, BTR);
using Msg = ConfBuilder::Msg;

// One TX and one RX message of application signals.
ConfBuilder Basic() {
  // The valid starting point that the error cases below edit in one place each. A Sig holds
  // source, ID, length in bits, bit offset and an option, where 1 adds an inverted copy. The first
  // RX signal therefore takes bits 0 to 15 and the second bits 32 to 47.
  ConfBuilder c;
  c.tx = {Msg{0x282, 5, 8, 0, {Sig{2, 3, 16, 0, 0}, Sig{2, 5, 16, 16, 2}}}};
  c.rx = {Msg{0x183, 50, 8, 0, {Sig{2, 4, 16, 0, 0}, Sig{2, 13, 16, 32, 0}}}};
  return c;
}

UNS16 Parse(const std::vector<std::uint8_t>& list) {
  // Going back to the saved image first keeps one parse from seeing the statics of the one before.
  // The access table pointer is set after that, since the restore would otherwise overwrite it.
  sim::RestoreImage("ctlfw");
  stModData.Const.pvAccessTbl = AccessTbl;
  PlaceList(list);
  stCanData.uwInitError = 0;
  InitMessageConf(stParameter.uwId34091);
  // The error word is returned whole, so callers comparing it with one bit also prove that no
  // other bit was set. The parsed messages stay in stCanData until the next call.
  return stCanData.uwInitError;
}

TEST(CanConf, BuiltInDescriptionWithOffsetRateAndCycle) {
  // The offset is added to every identifier checked here, for example 0x282 + 0x10 = 0x292. The
  // cycle override reaches both TX messages but not the RX timeout. A 0 for rate or cycle keeps
  // the built-in value, here 500 and 5.
  ASSERT_EQ(Parse(BuiltIn(0x10, 0, 10)), 0);
  const ST_MESSAGE_CONF& m = stCanData.stMessageConf;
  EXPECT_EQ(m.stTxMessage[0].h.uwID, 0x292);
  EXPECT_EQ(m.stTxMessage[1].h.uwID, 0x294);
  EXPECT_EQ(m.stRxMessage[0].h.uwID, 0x193);
  EXPECT_EQ(m.stTxMessage[0].uwCycle, 10);
  EXPECT_EQ(m.stTxMessage[1].uwCycle, 10);
  EXPECT_EQ(m.stRxMessage[0].uwTimeout, 50);
  EXPECT_EQ(stCanData.uwBaudrate, 500);
  EXPECT_EQ(m.uwConfLength, 113);
  EXPECT_EQ(m.stTxMessage[0].h.stSignal[1].pvAddress, &stCom.stOut.slVelocity);
  EXPECT_EQ(m.stTxMessage[0].h.stSignal[1].pfRead, ReadVelocity16);
  EXPECT_EQ(m.stRxMessage[0].h.stSignal[0].pfWrite, WriteKelmoControlWord);
  ASSERT_EQ(Parse(BuiltIn(0, 250, 0)), 0);
  EXPECT_EQ(stCanData.uwBaudrate, 250);
  EXPECT_EQ(stCanData.stMessageConf.stTxMessage[0].uwCycle, 5);
}

TEST(CanConf, EachErrorAndItsBit) {
  struct Case {
    const char* what;
    std::function<void(ConfBuilder&)> edit;
    UNS16 bit;
  };
  const Case cases[] = {
      {"full description", [](ConfBuilder&) {}, 0},
      {"one pad byte", [](ConfBuilder& c) { c.pad = 1; }, 0},
      {"end byte not 0", [](ConfBuilder& c) { c.end = 1; }, INIT_ERROR_CONF},
      {"length word short", [](ConfBuilder& c) { c.lengthFix = -1; }, INIT_ERROR_CONF},
      {"length word two long", [](ConfBuilder& c) { c.lengthFix = 2; }, INIT_ERROR_CONF},
      {"unknown application id", [](ConfBuilder& c) { c.tx[0].sigs[0].id = 99; }, INIT_ERROR_CONF_ID},
      {"application id 0", [](ConfBuilder& c) { c.rx[0].sigs[0].id = 0; }, INIT_ERROR_CONF_ID},
      {"unknown parameter",
       [](ConfBuilder& c) {
         // ID 3 is valid with source 2, as in Basic(); with source 0 it is looked up as a
         // parameter and not found.
         c.tx[0].sigs[0] = Sig{0, 3, 16, 0, 0};
       },
       INIT_ERROR_CONF_ID},
      {"source 1", [](ConfBuilder& c) { c.tx[0].sigs[0].src = 1; }, INIT_ERROR_CONF_ID_TYPE},
      // The parser's bounds: every record inside the description and the payload.
      {"identifier above 0x7FF", [](ConfBuilder& c) { c.rx[0].id = 0x800; }, INIT_ERROR_CONF},
      {"DLC 9", [](ConfBuilder& c) { c.tx[0].dlc = 9; }, INIT_ERROR_CONF},
      {"signal of 0 bits", [](ConfBuilder& c) { c.tx[0].sigs[1].len = 0; }, INIT_ERROR_CONF},
      {"signal of 33 bits", [](ConfBuilder& c) { c.tx[0].sigs[1].len = 33; }, INIT_ERROR_CONF},
      {"field past bit 63", [](ConfBuilder& c) { c.tx[0].sigs[1].off = 56; }, INIT_ERROR_CONF},
      {"inverted copy past bit 63",
       [](ConfBuilder& c) {
         // The field itself fits in bits 40 to 55, but its 16-bit inverted copy would need bits 56
         // to 71.
         c.rx[0].sigs[1] = Sig{2, 13, 16, 40, 1};
       },
       INIT_ERROR_CONF},
      {"11 TX messages", [](ConfBuilder& c) { c.tx.resize(11, c.tx[0]); }, INIT_ERROR_CONF},
      {"11 signals",
       [](ConfBuilder& c) {
         // One-bit signals at offset 0 all fit the payload, so only their number can be refused.
         c.tx[0].sigs.resize(11, Sig{2, 3, 1, 0, 0});
       },
       INIT_ERROR_CONF},
      {"10 of each",
       [](ConfBuilder& c) {
         // Messages are copied before the signals grow, so only the first one carries 10 signals
         // and the other nine keep two.
         c.tx.resize(10, c.tx[0]);
         c.tx[0].sigs.resize(10, Sig{2, 3, 1, 0, 0});
       },
       0},
  };
  for (const Case& k : cases) {
    ConfBuilder c = Basic();
    k.edit(c);
    EXPECT_EQ(Parse(c.Bytes()), k.bit) << k.what;
  }
  // A length word that cuts a record: the record is not read beyond it.
  std::vector<std::uint8_t> b = Basic().Bytes();
  b[0] = 20;
  EXPECT_EQ(Parse(b), INIT_ERROR_CONF);
  b[0] = 0xFF;
  b[1] = 0xFF;
  EXPECT_EQ(Parse(b), INIT_ERROR_CONF) << "beyond the list's memory";
  // The two leading words count their own four bytes too, hence 10 for a list of 10 bytes. The
  // byte behind them selects the kind of description, and 7 is not a known one.
  std::vector<std::uint8_t> f = {10, 0, 10, 0, 7, 0, 0, 0, 0, 0};
  EXPECT_EQ(Parse(f), INIT_ERROR_CONF_VER);
  EXPECT_EQ(Parse({7, 0, 7, 0, 4, 0, 0}), INIT_ERROR_CONF) << "overrides missing";
}

TEST(CanConf, ParameterSignalsResolveByTheAccessTable) {
  // S-0-0189 is published by a control system, S-0-0040 read-only, P-0-0030 a list.
  struct Case {
    Sig sig;
    bool rx;
    UNS16 bit;
  };
  // A TX signal only reads its parameter while an RX signal writes it, so the same ID can pass in
  // one direction and fail in the other. 32798 is 0x8000 + 30, the number of P-0-0030.
  const Case cases[] = {
      {Sig{0, 82, 16, 32, 0}, false, 0},
      {Sig{0, 82, 16, 32, 0}, true, 0},
      {Sig{0, 189, 32, 32, 0}, false, 0},
      {Sig{0, 189, 32, 32, 0}, true, INIT_ERROR_CONF_ID},
      {Sig{0, 40, 32, 32, 0}, false, 0},
      {Sig{0, 40, 32, 32, 0}, true, INIT_ERROR_CONF_ID},
      {Sig{0, 32798, 16, 32, 0}, false, INIT_ERROR_CONF_ID},
  };
  for (const Case& k : cases) {
    ConfBuilder c = Basic();
    (k.rx ? c.rx : c.tx)[0].sigs[1] = k.sig;
    EXPECT_EQ(Parse(c.Bytes()), k.bit) << k.sig.id << (k.rx ? " rx" : " tx");
    if (k.bit != 0) continue;
    const ST_SIGNAL& s = k.rx ? stCanData.stMessageConf.stRxMessage[0].h.stSignal[1]
                              : stCanData.stMessageConf.stTxMessage[0].h.stSignal[1];
    // A clear error word alone does not prove a usable target, so the address must be neither the
    // access table's dummy nor null.
    EXPECT_NE(s.pvAddress, &stAccessTbl.ulAutoGenDum);
    EXPECT_NE(s.pvAddress, nullptr);
    if (k.sig.id == 189) { EXPECT_EQ(s.pvAddress, GetConfPtr(189)); }
    if (k.sig.id == 82) { EXPECT_EQ(s.pvAddress, &stParameter.swId82); }
  }
}

TEST(CanConf, InitReportsEachInitErrorOnceAndStartsNothing) {
  struct Case {
    std::vector<std::uint8_t> list;
    int index;  // option error index, -1: none
  };
  ConfBuilder rate = Basic();
  rate.kbit = 300;
  ConfBuilder badId = Basic();
  badId.tx[0].sigs[0].id = 99;
  ConfBuilder badSrc = Basic();
  badSrc.tx[0].sigs[0].src = 5;
  ConfBuilder badEnd = Basic();
  badEnd.end = 3;
  // The first list is nothing but its length words: no description, which starts nothing and is
  // not an error either.
  const Case cases[] = {{{4, 0, 4, 0}, -1},
                        {{10, 0, 10, 0, 3, 0, 0, 0, 0, 0}, ERR_CAN_INIT_CONF_VER},
                        {badId.Bytes(), ERR_CAN_INIT_CONF_ID},
                        {badSrc.Bytes(), ERR_CAN_INIT_CONF_ID_TYPE},
                        {badEnd.Bytes(), ERR_CAN_INIT_CONF},
                        {rate.Bytes(), ERR_CAN_INIT_BAUDRATE}};
  for (const Case& k : cases) {
    VehicleChip v;
    v.Start(k.list);
    EXPECT_EQ(stCanData.boRun, 0u);
    EXPECT_EQ(stModData.Loc.uwCanActive, 0);
    EXPECT_EQ(stCan.pfCyclic, &Empty);
    // The controller stays off the bus: clock and pins untouched.
    EXPECT_EQ(v.chip.rcc.apb1enr & stm32f4::RCC_APB1ENR_CAN1EN, 0u) << k.index;
    // Several cycles give a repeated report the chance to show up; the counts below must still be
    // exactly one.
    v.Cycles(3);
    if (k.index < 0) {
      EXPECT_EQ(ErrFifo.ErrCnt, 0);
      EXPECT_TRUE(v.DriveErrors().empty());
      continue;
    }
    ASSERT_EQ(ErrFifo.ErrCnt, 1) << k.index;
    EXPECT_EQ(ErrFifo.ErrMsg[0].ErrIndex, k.index);
    ASSERT_EQ(v.DriveErrors().size(), 1u);
    EXPECT_EQ(v.DriveErrors()[0], std::make_pair(SGN32{2}, SGN32{k.index}));
  }
}

TEST(CanConf, EachRateGivesItsBitTimingAndBitTime) {
  // Each pair is the rate in kbit/s and the prescaler field, which holds the divider minus one. A
  // bit has 1 + 14 + 6 = 21 quanta, so at 500 kbit/s 21 * 4 * 500000 gives a 42 MHz peripheral
  // clock, and the other rows give the same.
  const std::pair<std::uint16_t, std::uint32_t> rates[] = {{100, 19}, {125, 15}, {250, 7}, {500, 3}, {1000, 1}};
  for (auto [kbit, pre] : rates) {
    VehicleChip v;
    v.Start(BuiltIn(0, kbit, 0));
    ASSERT_EQ(stCanData.boRun, 1u) << kbit;
    // The segment fields also hold their length minus one: 13 stands for 14 quanta, 5 for 6, and
    // the jump width 1 for 2.
    EXPECT_EQ(v.chip.can1.Read(kBtrOffset), 1u << 24 | 5u << 20 | 13u << 16 | pre);
    EXPECT_EQ(v.chip.can1.BitTime(), sim::kTicksPerSecond / (kbit * 1000u));
    // On the bus: a car at the same rate receives the drive's frames.
    v.AttachCar(BuiltIn(0, kbit, 0));
    v.Cycles(16);
    EXPECT_GE(v.car->fromDrive.size(), 4u) << kbit;
  }
}

}  // namespace
}  // namespace vehicle_test
