// The safety card's handshakes on the board: what the processors are given
// at the start (address, device data, the stored safety list), a card that
// is not ready, the start and reset handshakes' time per edge, the safety
// list written to both and stored in the EEPROM (again after a failed
// write), the sine-period check, the processors' error records read out and
// reported until they have none, a request to switch the controller enable
// off acknowledged, their request for a drive parameter, their memory and
// version, and the safety frames' words as parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/SysCmdIntern.h"
#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"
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
  // The card's reports that a processor is missing or does not answer.
  bool Reported(std::uint32_t who) {
    for (const auto& e : Errors())
      if (e.ulModulNr == ERR_SRC_AZ && e.ulErrorCode == 82 && e.ulErrorClass == FATAL_ERROR && e.ulInfo1 == 3 &&
          e.ulInfo2 == who)
        return true;
    return false;
  }
  static std::uint32_t Get(const std::vector<std::uint8_t>& m, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | m.at(at + i);
    return v;
  }
  std::uint64_t Commands() { return P(3).commands + P(4).commands; }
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

// The read-out keeps the module's command block until the processor has no
// record left: a job asked meanwhile waits for it (30 records take 30 ms
// and more) and is then answered; every record is read once.
TEST_F(SafetyCard, AJobAskedDuringAReadOutIsAnsweredAfterIt) {
  SafetyProcessor& p4 = P(4);
  p4.version = 7;
  constexpr std::uint32_t kRecords = 30;
  for (std::uint32_t i = 1; i <= kRecords; ++i) p4.errors.push_back(Record(i));
  ASSERT_TRUE(board->RunUntil([] { return sysfw::stSafeStats.ulErrorsRead >= 1; }, Ms(200), Ms(1)));
  const DbAnswer a = SafeJob(10, 4);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(Get(a.message, 32, 2), 7u);
  EXPECT_EQ(sysfw::stSafeStats.ulErrorsRead, kRecords) << "the job waited for the whole read-out";
  EXPECT_TRUE(p4.errors.empty());
  // (The current-error list keeps the first reports of the class, as many as it holds.)
  const std::vector<std::uint32_t> shown = CardReports();
  ASSERT_FALSE(shown.empty());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], i + 1);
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

// Processors that have not all reported ready 10 s after the start: Init
// ends with 0 and the card stays unusable; every job then does nothing:
// parameters read 0 and are not written, a list is refused, the error reset
// answers 0, the initialisation -4 with the missing processor reported (3,
// 4, or 7 for both).
class SafetyCardSilent : public SafetyCard {
 protected:
  SafetyCardSilent() {
    waitUsable = false;
    prepare = [this](Board& b) {
      for (int p : silent) (p == 3 ? *b.link->p3 : *b.link->p4).ready = false;
    };
  }
  std::vector<int> silent = {4};
};

TEST_F(SafetyCardSilent, AProcessorNotReadyLeavesTheCardUnusable) {
  struct Row {
    std::vector<int> silent;
    std::uint32_t missing;
  } rows[] = {{{4}, 4}, {{3, 4}, 7}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.missing);
    if (&r != rows) {
      silent = r.silent;
      Restart();
    }
    EXPECT_GE(board->Now(), Seconds(10)) << "Init waited for the processors";
    EXPECT_FALSE(sysfw::stSafeStats.boSafeOK);
    EXPECT_EQ(sysfw::stSafeStats.boP3OK != 0, r.missing == 4);
    EXPECT_FALSE(sysfw::stSafeStats.boP4OK);
    const std::uint64_t commands = Commands();
    const DbAnswer read = SafeJob(4, 3, {0xB1, 0x81, 0, 0});  // 33201
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(Get(read.message, 36, 4), 0u);
    EXPECT_EQ(SafeJob(5, 3, {0xB1, 0x81, 0, 0, 9, 0, 0, 0}).code, 0);
    EXPECT_EQ(P(3).params.count(kAddress), 0u);
    EXPECT_EQ(SafeJob(7, 3, {0, 0, 0, 0, 8, 0, 8, 0, 1, 0, 2, 0}).code, -4) << "a list";
    EXPECT_EQ(SafeJob(3, 3).code, 0) << "the error reset";
    EXPECT_EQ(SafeJob(2, 3).code, -4) << "the initialisation";
    EXPECT_TRUE(Reported(r.missing));
    EXPECT_EQ(Commands(), commands) << "nothing reached the processors";
  }
}

// Each edge of the start's and the error reset's handshake is given 5 s: a
// processor that does not echo the request, or does not drop its echo,
// ends the job with -4 and (4, 82, 1, 3, the processor); the request bit is
// taken back, and with the processor answering again the job succeeds.
struct EdgeRow {
  const char* what;
  std::int16_t job;
  int controller;
  void (*fault)(SafetyProcessor&, bool);
  std::uint32_t bit;
};
const EdgeRow kEdgeRows[] = {
    {"P4NoStartEcho", 2, 4, [](SafetyProcessor& p, bool on) { p.answersSysInit = !on; }, CMD_SAFE_SYS_START},
    {"P3KeepsItsStartEcho", 2, 3, [](SafetyProcessor& p, bool on) { p.holdsEcho = on; }, CMD_SAFE_SYS_START},
    {"P3NoResetEcho", 3, 3, [](SafetyProcessor& p, bool on) { p.answersErrorReset = !on; }, CMD_SAFE_CLR_ERR},
    {"P4KeepsItsResetEcho", 3, 4, [](SafetyProcessor& p, bool on) { p.holdsEcho = on; }, CMD_SAFE_CLR_ERR},
};

void PrintTo(const EdgeRow& r, std::ostream* os) { *os << r.what; }

class SafetyCardEdge : public SafetyCard, public testing::WithParamInterface<EdgeRow> {};

TEST_P(SafetyCardEdge, IsGivenFiveSeconds) {
  const EdgeRow& r = GetParam();
  ASSERT_FALSE(Reported(std::uint32_t(r.controller)));
  r.fault(P(r.controller), true);
  const Time t0 = board->Now();
  EXPECT_EQ(SafeJob(r.job, 4).code, -4);
  const Time took = board->Now() - t0;
  EXPECT_GE(took, Ms(5000));
  EXPECT_LT(took, Ms(5100));
  EXPECT_TRUE(Reported(std::uint32_t(r.controller)));
  EXPECT_TRUE(board->RunUntil([&] { return (P(r.controller).lastControl & r.bit) == 0; }, Ms(20), Ms(1)))
      << "the request taken back";
  r.fault(P(r.controller), false);
  EXPECT_EQ(SafeJob(r.job, 4).code, 0);
}

INSTANTIATE_TEST_SUITE_P(StartAndReset, SafetyCardEdge, testing::ValuesIn(kEdgeRows),
                         [](const testing::TestParamInfo<EdgeRow>& i) { return std::string(i.param.what); });

// A list that could not be stored is tried again a second later, the
// processors keeping their request meanwhile: a failed read from P3 once,
// then stored; a parameter EEPROM whose bus fails (its driver then refuses
// every job until the next start) once a second, never claimed stored.
TEST_F(SafetyCardVariant, AListNotStoredIsTriedAgainEverySecond) {
  const auto failures = [] { return sysfw::stSafeStats.ulListStoreFailures; };
  const std::vector<std::uint16_t> list = SafetyList(16);
  P(3).failListReads = 1;
  ASSERT_EQ(WriteList(kP + 434, list), 0);
  ASSERT_TRUE(board->RunUntil([&] { return failures() == 1; }, Seconds(1), Ms(1)));
  const Time failed = board->Now();
  ASSERT_TRUE(board->RunUntil([&] { return sysfw::stSafeStats.ulListsStored == 1; }, Seconds(2), Ms(1)));
  EXPECT_GE(board->Now() - failed, Ms(1000));
  EXPECT_LT(board->Now() - failed, Ms(1100));
  EXPECT_EQ(failures(), 1u);
  EXPECT_EQ(ReadList(kP + 434), list);
  EXPECT_TRUE(
      board->RunUntil([&] { return ((P(3).lastControl | P(4).lastControl) & CMD_SAFE_SET_PARA) == 0; }, Ms(50), Ms(1)));

  board->paramEeprom->InjectNaks(1 << 30);
  ASSERT_EQ(WriteList(kP + 434, SafetyList(17)), 0);
  ASSERT_TRUE(board->RunUntil([&] { return failures() == 2; }, Seconds(1), Ms(1)));
  const Time first = board->Now();
  ASSERT_TRUE(board->RunUntil([&] { return failures() == 4; }, Seconds(3), Ms(1)));
  EXPECT_GE(board->Now() - first, Ms(2000));
  EXPECT_LT(board->Now() - first, Ms(2200));
  EXPECT_EQ(sysfw::stSafeStats.ulListsStored, 1u);
  EXPECT_NE(P(3).lastControl & P(4).lastControl & CMD_SAFE_SET_PARA, 0u) << "the processors keep the request";
  // The bus back and the driver's error cleared (the database's service
  // command does it): the next try stores the list.
  board->paramEeprom->InjectNaks(0);
  ASSERT_TRUE(Client().Call([] { sysfw::Drv_I2cClrError(); }));
  ASSERT_TRUE(board->RunUntil([&] { return sysfw::stSafeStats.ulListsStored == 2; }, Ms(1200), Ms(1)));
  EXPECT_EQ(ReadList(kP + 434), SafetyList(17));
}

// The processors' memory through the memory monitor (P-0-1378 at
// 0x40000000 + address for P3, 0x50000000 + address for P4): read only; a
// memory job from any other client than the database is refused.
TEST_F(SafetyCard, TheProcessorsMemoryIsReadOnlyAndOnlyForTheDatabase) {
  P(3).memory[0x1200] = 0xBEEF;
  P(4).memory[0x1200] = 0x4242;
  auto monitor = [&](std::uint32_t address) {
    EXPECT_EQ(Client().Write(kP + 1378, std::int32_t(address), 4).code, 0);
    return Client().Read(kP + 1379);
  };
  struct Row {
    std::uint32_t address;
    std::uint16_t value;
  } rows[] = {{0x40001200, 0xBEEF}, {0x50001200, 0x4242}, {0x50001202, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.address);
    const DbAnswer a = monitor(r.address);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.value & 0xFFFF, r.value);
  }
  const std::uint64_t commands = Commands();
  EXPECT_EQ(Client().Write(kP + 1379, 0x1111, 2).code, -23) << "the window is not written";
  const std::vector<std::uint8_t> at = {0x00, 0x12, 0, 0, 0x11, 0x11, 0, 0};
  EXPECT_EQ(SafeJob(11, 3, at).code, -4);
  EXPECT_EQ(SafeJob(12, 3, at).code, -4);
  EXPECT_EQ(SafeJob(12, 4, at).code, -4);
  EXPECT_EQ(Commands(), commands) << "nothing reached the processors";
  EXPECT_EQ(P(3).memory[0x1200], 0xBEEF);
}

// The card's version is P4's, whatever processor a request names, also in
// its flash mode; the software version's set 2 shows it behind the boot
// monitor's.
TEST_F(SafetyCard, TheVersionIsP4sAndPartOfTheSoftwareVersion) {
  P(3).version = 9;
  P(4).version = 7;
  P(4).partNumber = 123456;
  auto version = [&](std::uint16_t controller) {
    const DbAnswer a = SafeJob(10, controller);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(Get(a.message, 34, 2), 0u) << "uwReserve";
    EXPECT_EQ(Get(a.message, 36, 4), 123456u);
    return Get(a.message, 32, 2);
  };
  EXPECT_EQ(version(3), 7u);
  EXPECT_EQ(version(4), 7u);
  auto text = [&] {
    const DbAnswer a = Client().Read(30, 7, 2);
    EXPECT_EQ(a.code, 0);
    return a.message.size() >= 68 ? std::string(a.message.begin() + 48, a.message.begin() + 68) : std::string();
  };
  const std::string t = text();
  ASSERT_EQ(t.size(), 20u);
  EXPECT_EQ(t.substr(8, 1), "S") << t;
  EXPECT_EQ(t.substr(10, 3), "  7") << t;
  EXPECT_EQ(t.substr(14, 6), "123456") << t;
  ASSERT_EQ(SafeJob(8, 4).code, 0) << "the flash mode";
  EXPECT_FALSE(sysfw::stSafeStats.boSafeOK);
  EXPECT_EQ(version(3), 7u);
  EXPECT_EQ(text(), t);
}

// A version request that P4 refuses: the job answers -10, the software
// version's set 2 holds only the boot monitor's part and reads as before;
// the card stays usable and the next request is answered.
TEST_F(SafetyCard, ARefusedVersionRequestLeavesOnlyTheMonitorsPart) {
  P(4).version = 7;
  P(4).refusesRead = 41024;
  auto text = [&] {
    const DbAnswer a = Client().Read(30, 7, 2);
    EXPECT_EQ(a.code, 0);
    return a.message.size() >= 68 ? std::string(a.message.begin() + 48, a.message.begin() + 68) : std::string();
  };
  for (std::uint16_t controller : {3, 4}) EXPECT_EQ(SafeJob(10, controller).code, -10) << controller;
  const std::string refused = text();
  ASSERT_EQ(refused.size(), 20u);
  EXPECT_EQ(refused.find('S', 8), std::string::npos) << refused;
  EXPECT_TRUE(sysfw::stSafeStats.boSafeOK);
  P(4).refusesRead = 0;
  const DbAnswer a = SafeJob(10, 4);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(Get(a.message, 32, 2), 7u);
  const std::string t = text();
  EXPECT_EQ(t.substr(0, 8), refused.substr(0, 8)) << "the monitor's part";
  EXPECT_EQ(t.substr(8, 1), "S") << t;
}

// P-0-0435 bit 0 (given to the module by its Update): set, a switch-off
// request is acknowledged only once the enable is off (33031's bit, set and
// cleared here where InverterOnGraph keeps it); clear, at once.
TEST_F(SafetyCard, WithBitZeroTheSwitchOffIsAcknowledgedOnlyOnceTheEnableIsOff) {
  const sysfw::ST_MODUL_MESSAGE& on = sysfw::stMonitorMessage.stModulMessage[0][0];
  ASSERT_EQ(on.ulCode, 33031u);
  auto* puw = static_cast<UNS16*>(on.pvAdresse);
  for (const std::uint16_t bits : {1, 0}) {
    SCOPED_TRACE(bits);
    auto m = drv_test::Msg(sizeof(sysfw::ST_MESSAGE_UPDATE), 8 + sizeof(sysfw::ST_MODUL_UPDATE), sysfw::MODUL_UPDATE);
    drv_test::Put(m, 32, 33203, 4);
    drv_test::Put(m, 44, bits, 2);
    ASSERT_EQ(Client().Request("Safe", m).code, 0);
    *puw = static_cast<UNS16>(*puw | on.ulBitNr);
    SafetyProcessor& p = P(4);
    p.requestOff = true;
    const bool acked = board->RunUntil([&] { return (p.lastControl & CMD_SAFE_SS1_RF) != 0; }, Ms(100), Ms(1));
    EXPECT_EQ(acked, bits == 0) << "acknowledged while the enable is on";
    *puw = static_cast<UNS16>(*puw & ~on.ulBitNr);
    EXPECT_TRUE(board->RunUntil([&] { return (p.lastControl & CMD_SAFE_SS1_RF) != 0; }, Ms(100), Ms(1)));
    p.requestOff = false;
    EXPECT_TRUE(board->RunUntil([&] { return (p.lastControl & CMD_SAFE_SS1_RF) == 0; }, Ms(100), Ms(1)));
  }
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
