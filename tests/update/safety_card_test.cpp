// The safety card's handshakes on the board: what the processors are given
// at the start (address, device data, the stored safety list), the safety
// list written to both and stored in the EEPROM, the sine-period check, the
// processors' error records read out and reported until they have none, a
// request to switch the controller enable off acknowledged, their request
// for a drive parameter, and the safety frames' words as parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/ErrorSources.h"
#include "sim/board/board.h"
#include "tests/update/update_board.h"

namespace sim {
namespace {

constexpr std::uint32_t kP = 32768;
constexpr std::uint32_t kCardCode = 77;
constexpr std::uint16_t kAddress = 33201, kList = 33202, kDevice = 41027, kOperatingHours = 34063;

class SafetyCard : public update_test::SafetyCardBoard {
 protected:
  // The infos of the card's reports among the current errors.
  std::vector<std::uint32_t> CardReports() {
    std::vector<std::uint32_t> r;
    for (const auto& e : Errors())
      if (e.ulModulNr == ERR_SRC_SFKT && e.ulErrorCode == kCardCode) r.push_back(e.ulInfo1);
    return r;
  }
  static SafetyErrorRecord Record(std::uint32_t info) {
    SafetyErrorRecord r;
    r.group = ERR_SRC_SFKT;
    r.errorClass = WARNING_AW_MODUL;
    r.code = kCardCode;
    r.info1 = info;
    return r;
  }
  // A parameter written and brought into effect by the system update.
  int Set(std::uint32_t id, std::int32_t value) {
    const int code = Client().Write(id, value, 2).code;
    return code != 0 ? code : Client().Job(7).code;
  }
  // A list through the database, from its head on (16-bit words).
  int WriteList(std::uint32_t id, const std::vector<std::uint16_t>& list) {
    const std::size_t bytes = 2 * list.size();
    std::vector<std::uint8_t> m(108 + bytes, 0);
    drv_test::Put(m, 0, 256, 4);
    drv_test::Put(m, 12, 1, 2);
    drv_test::Put(m, 20, static_cast<std::uint32_t>(20 + bytes), 4);
    drv_test::Put(m, 24, 3, 2);
    drv_test::Put(m, 32, id, 4);
    drv_test::Put(m, 38, 7, 2);
    std::memcpy(&m[40], list.data(), bytes);
    return Client().Request("DataBase", m).code;
  }
  std::vector<std::uint16_t> ReadList(std::uint32_t id) {
    const DbAnswer a = Client().Read(id);
    if (a.code != 0 || a.message.size() < 48) return {};
    std::uint16_t len = 0;
    std::memcpy(&len, &a.message[44], 2);
    std::vector<std::uint16_t> l(std::min<std::size_t>(len, a.message.size() - 44) / 2);
    std::memcpy(l.data(), &a.message[44], 2 * l.size());
    return l;
  }
  // A safety list of n elements (elements counted from 1): element k is k
  // unless set.
  static std::vector<std::uint16_t> SafetyList(std::size_t n, std::vector<std::pair<int, std::uint16_t>> set = {}) {
    std::vector<std::uint16_t> l = {std::uint16_t(4 + 2 * n), 508};
    for (std::size_t k = 1; k <= n; ++k) l.push_back(std::uint16_t(k));
    for (const auto& [k, v] : set) l[1 + k] = v;
    return l;
  }
  bool Stored(std::uint64_t lists) {
    return board->RunUntil(
        [&] { return sysfw::stSafeStats.ulListsStored + sysfw::stSafeStats.ulListsRefused >= lists; }, Ms(500), Ms(1));
  }
};

// The drive variant that carries the card's parameters (its first start
// writes the whole parameter image, about 7 s, before the card's list can
// be read).
class SafetyCardVariant : public SafetyCard {
 protected:
  SafetyCardVariant() { cfg.netxHwCode = 0x20; }
};

// Both processors get the address switches (also into the database) and
// the device data words 11 and 12 at the start; a later 33201 goes on to
// them only while the switches are 0.
class SafetyCardAddress : public SafetyCardVariant {
 protected:
  SafetyCardAddress() { cfg.addressSwitch = 5; }
};

TEST_F(SafetyCardVariant, WithoutAddressSwitchesTheParameterGoesToBoth) {
  const std::vector<std::uint16_t> image = ReadList(kP + 1292);
  ASSERT_GE(image.size(), 15u);
  const std::uint32_t device = image[13] | (std::uint32_t(image[14]) << 16);
  for (int p : {3, 4}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(P(p).params[kAddress], 0u) << "the database's value";
    EXPECT_EQ(P(p).params[kDevice], device);
  }
  ASSERT_EQ(Set(kP + 433, 9), 0);
  board->RunFor(Ms(20));
  EXPECT_EQ(P(3).params[kAddress], 9u);
  EXPECT_EQ(P(4).params[kAddress], 9u);
}

TEST_F(SafetyCardAddress, TheSwitchesGoToTheDatabaseAndBothAndWin) {
  EXPECT_EQ(Client().Read(kP + 433).value & 0xFFFF, 5);
  for (int p : {3, 4}) EXPECT_EQ(P(p).params[kAddress], 5u) << p;
  ASSERT_EQ(Set(kP + 433, 9), 0);
  board->RunFor(Ms(20));
  for (int p : {3, 4}) EXPECT_EQ(P(p).params[kAddress], 5u) << p;
}

// A list written through the database goes to P3 and P4, both are told;
// P3's copy is stored behind the marker in the EEPROM, where the database
// reads it back, and the next start gives it to both again. A list P3
// claims longer than the EEPROM's area is not stored.
TEST_F(SafetyCardVariant, TheSafetyListIsWrittenToBothAndStoredOverAPowerCycle) {
  const std::vector<std::uint16_t> list = SafetyList(20);
  ASSERT_EQ(WriteList(kP + 434, list), 0);
  EXPECT_EQ(P(3).list, list);
  EXPECT_EQ(P(4).list, list);
  ASSERT_TRUE(Stored(1));
  EXPECT_EQ(sysfw::stSafeStats.ulListsStored, 1u);
  EXPECT_TRUE(
      board->RunUntil([&] { return ((P(3).lastControl | P(4).lastControl) & CMD_SAFE_SET_PARA) == 0; }, Ms(50), Ms(1)));
  EXPECT_EQ(ReadList(kP + 434), list);

  P(3).list.clear();
  P(4).list.clear();
  board->PowerCycle();
  ASSERT_TRUE(board->RunUntil(CardUsable, Seconds(15)));
  EXPECT_EQ(P(3).list, list);
  EXPECT_EQ(P(4).list, list);

  // 600 bytes from P3: the stored list stays, the exchange ends.
  P(3).readListOverride = SafetyList(298);
  ASSERT_EQ(WriteList(kP + 434, SafetyList(3)), 0);
  ASSERT_TRUE(Stored(1));
  EXPECT_EQ(sysfw::stSafeStats.ulListsRefused, 1u);
  EXPECT_EQ(sysfw::stSafeStats.ulListsStored, 0u);
  EXPECT_TRUE(board->RunUntil([&] { return (P(3).lastControl & CMD_SAFE_SET_PARA) == 0; }, Ms(50), Ms(1)));
  EXPECT_EQ(ReadList(kP + 434), list);
}

// The card's list says whether its encoder is a sine encoder (element 11
// or 12 at 1) and its periods (element 13); with the drive's encoder type
// (P-0-0185) a sine encoder too, P-0-0008 must equal them.
TEST_F(SafetyCardVariant, SinePeriodsOfDriveAndCardMustAgree) {
  struct Row {
    std::uint16_t element, type, periods;
    bool error;
  } rows[] = {
      {11, 0x0001, 2048, true},   // sine encoders both, periods differ
      {12, 0x0001, 1024, false},  // the same periods
      {11, 0x0003, 2048, false},  // code 3 alone: no sine encoder
      {11, 0x0803, 4096, false},  // codes 3 and 8
      {11, 0x0903, 4096, true},   // a second code 9
      {0, 0x0001, 2048, false},   // the card's encoder no sine encoder
  };
  auto reports = [&](std::uint32_t periods) {
    int n = 0;
    for (const auto& e : Errors())
      n += e.ulModulNr == ERR_SRC_SFKT && e.ulErrorCode == 21 && e.ulInfo1 == 200 && e.ulInfo2 == periods &&
           e.ulInfo3 == 1024;
    return n;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.element << " " << r.type << " " << r.periods);
    std::vector<std::pair<int, std::uint16_t>> set = {{11, 0}, {12, 0}, {13, 1024}};
    if (r.element != 0) set.push_back({r.element, 1});
    ASSERT_EQ(WriteList(kP + 434, SafetyList(14, set)), 0);
    const int before = reports(r.periods);
    // The encoder type in force first, then the periods.
    ASSERT_EQ(Client().Write(kP + 185, r.type, 2).code, 0);
    Client().Job(7);
    ASSERT_EQ(Client().Write(kP + 8, r.periods, 2).code, 0);
    Client().Job(7);
    board->RunFor(Ms(20));
    EXPECT_EQ(reports(r.periods) > before, r.error);
  }
}

TEST_F(SafetyCard, ErrorRecordsAreReadOutUntilTheProcessorHasNone) {
  SafetyProcessor& p4 = P(4);
  p4.errors = {Record(1), Record(2)};
  ASSERT_TRUE(board->RunUntil([&] { return CardReports().size() == 2; }, Ms(200), Ms(1)));
  EXPECT_EQ(CardReports(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(p4.errors.empty());
  // The read-out stopped at the empty record: nothing more is asked or reported.
  board->RunFor(Ms(20));
  const std::uint64_t commands = p4.commands;
  board->RunFor(Ms(100));
  EXPECT_EQ(sysfw::stSafeStats.ulErrorsRead, 2u);
  EXPECT_EQ(p4.commands, commands);
}

// A record that comes after the read-out is read only after the error
// reset, which clears the processors' read-out flags. (On a factory-new
// board the reset waits behind the database's first image write, about 7 s
// after power-on.)
TEST_F(SafetyCard, ANewErrorIsReadOutAfterTheErrorReset) {
  SafetyProcessor& p4 = P(4);
  p4.errors = {Record(1)};
  ASSERT_TRUE(board->RunUntil([&] { return sysfw::stSafeStats.ulErrorsRead == 1; }, Ms(200), Ms(1)));
  board->RunFor(Ms(50));
  p4.errors = {Record(2)};
  board->RunFor(Ms(200));
  EXPECT_EQ(sysfw::stSafeStats.ulErrorsRead, 1u) << "the error stands reported";
  ASSERT_EQ(Client().Write(kP + 145, 1, 2).code, 0);
  EXPECT_TRUE(board->RunUntil([&] { return (Client().Read(kP + 145).value & 0xFFFF) == 3; }, Seconds(8), Ms(10)));
  Client().Write(kP + 145, 0, 2);
  EXPECT_TRUE(board->RunUntil([&] { return sysfw::stSafeStats.ulErrorsRead == 2; }, Seconds(2), Ms(1)));
  EXPECT_EQ(CardReports(), (std::vector<std::uint32_t>{2}));
}

// P-0-0435 bit 0 clear (the default): the request is acknowledged without
// switching the controller enable off; the acknowledge goes with the request.
TEST_F(SafetyCard, ASwitchOffRequestIsAcknowledged) {
  SafetyProcessor& p3 = P(3);
  p3.requestOff = true;
  ASSERT_TRUE(board->RunUntil([&] { return (p3.lastControl & CMD_SAFE_SS1_RF) != 0; }, Ms(100), Ms(1)));
  p3.requestOff = false;
  ASSERT_TRUE(board->RunUntil([&] { return (p3.lastControl & CMD_SAFE_SS1_RF) == 0; }, Ms(100), Ms(1)));
  EXPECT_EQ(P(4).lastControl & CMD_SAFE_SS1_RF, 0u);
}

// A processor asks for a drive parameter: the operating hours are written
// to it from the database, any other number is dropped.
TEST_F(SafetyCard, OnlyTheOperatingHoursAreGivenWhenAsked) {
  struct Row {
    int controller;
    std::uint16_t number;
    bool served;
  } rows[] = {{3, kOperatingHours, true}, {4, kOperatingHours, true}, {4, 33000, false}};
  std::uint32_t served = 0, dropped = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.controller << " " << r.number);
    SafetyProcessor& p = P(r.controller);
    P(3).params.clear();
    P(4).params.clear();
    p.requestParameter = r.number;
    (r.served ? served : dropped)++;
    ASSERT_TRUE(board->RunUntil(
        [&] {
          return sysfw::stSafeStats.ulRequestsServed == served && sysfw::stSafeStats.ulRequestsDropped == dropped;
        },
        Ms(200), Ms(1)));
    EXPECT_EQ(p.requestParameter, 0u);
    if (r.served) {
      ASSERT_EQ(p.params.count(kOperatingHours), 1u);
      EXPECT_EQ(p.params[kOperatingHours], std::uint32_t(Client().Read(kP + 1295).value));
    } else {
      EXPECT_TRUE(p.params.empty());
    }
    EXPECT_EQ(P(7 - r.controller).params.count(kOperatingHours), 0u) << "only the asking processor";
  }
  board->RunFor(Ms(50));
  EXPECT_EQ(sysfw::stSafeStats.ulRequestsServed, served) << "each request served once";
}

// The cyclic safety frames' words: the control frame to the card and the
// status frame from P4 read and written as parameters.
TEST_F(SafetyCardVariant, TheSafetyFramesAreParameters) {
  ASSERT_EQ(Client().Write(kP + 442, 0x2A, 2).code, 0);
  EXPECT_EQ(sysfw::stSpiControl[SPI_CHANNEL_P4][SPI_BLOCK_FSOE].unCtrl.stFsoe.usFSoECommand, 0x2A);
  EXPECT_EQ(Client().Read(kP + 442).value & 0xFFFF, 0x2A);
  board->RunFor(Ms(10));
  EXPECT_EQ(Client().Read(kP + 462).value & 0xFFFF, 0x2A) << "P4 answers the command";
  EXPECT_EQ(Client().Read(kP + 481).value & 0xFFFF, 0x0404) << "P4's connection id";
}

}  // namespace
}  // namespace sim
