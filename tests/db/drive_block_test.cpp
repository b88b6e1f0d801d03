// The DataBaseService module: the encoder memory's drive data block (the
// control processor's list P-0-0074) read into the database by the first
// check after a default image and by code 33, written from the parameters
// P-0-0074 names by code 1; codes forwarded to the control processor and
// the steps that follow them.
#include <gtest/gtest.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

constexpr int kWords = 66;

// A drive data block of 66 words from its entries (from word 5 on).
std::vector<std::uint16_t> Block(const std::vector<std::uint16_t>& entries) {
  std::vector<std::uint16_t> w(kWords, 0);
  w[0] = w[1] = 2 * kWords;
  w[2] = 0x5105;
  for (std::size_t i = 0; i < entries.size(); ++i) w[5 + i] = entries[i];
  std::uint16_t sum = 0;
  for (int i = 5; i < kWords; ++i) sum = std::uint16_t(sum + w[i]);
  w[4] = sum;
  return w;
}

// S-0-0100 set 2, S-0-0082 set 1 (a torque value: scaled outside), S-0-0036
// set 0 (4 bytes), P-0-1392 set 3 (a list of 12 bytes).
const std::vector<std::uint16_t> kEntries = {0x2064, 321, 0x1052, 1000,   0x0024, 0xD687, 0x0012,
                                             0xB570, 12,  14,     0x4241, 0x4443, 0x4645, 0x4847};

struct Peer {
  std::vector<std::uint16_t> userList = Block(kEntries);
  bool present = false;
  std::uint16_t memLen = 384, kind = 2;
  std::vector<std::vector<std::uint16_t>> written;  // blocks written as P-0-0074
  std::vector<std::uint16_t> services;              // forwarded codes
  std::int32_t serviceResult = 0;
  TestReply operator()(const std::vector<std::uint8_t>& rq) {
    const std::uint16_t job = Get16(rq, 24);
    if (job == 15) return TestReply{-4};
    if (job == 23) {
      TestReply r{0};
      r.payload = {std::uint8_t(present ? 0 : 1),
                   0,
                   std::uint8_t(kind),
                   0,
                   std::uint8_t(memLen),
                   std::uint8_t(memLen >> 8),
                   0,
                   0,
                   0,
                   0,
                   0x05,
                   0x51};
      r.payload.resize(24, 0);
      return r;
    }
    if (job == 24 && Get16(rq, 28) == IdP(74)) {
      TestReply r{0};
      r.payload = {0x4A, 0x80, 0, 0};
      for (std::uint16_t v : userList) {
        r.payload.push_back(std::uint8_t(v));
        r.payload.push_back(std::uint8_t(v >> 8));
      }
      return r;
    }
    if (job == 27 && Get16(rq, 28) == IdP(74)) {
      std::vector<std::uint16_t> w;
      for (std::size_t o = 32; o + 1 < rq.size(); o += 2) w.push_back(Get16(rq, o));
      written.push_back(w);
      return TestReply{0};
    }
    if (job == 31) {
      services.push_back(Get16(rq, 28));
      TestReply r{0};
      r.payload = {rq[28], rq[29], 0, 0};
      for (int i = 0; i < 4; ++i) r.payload.push_back(std::uint8_t(std::uint32_t(serviceResult) >> (8 * i)));
      return r;
    }
    return TestReply{0};
  }
};

struct DriveBlockBoard {
  DbBoard b;
  Peer peer;
  TestModule *sgraph = nullptr, *rgraph = nullptr;
  explicit DriveBlockBoard(bool graphs = false) {
    b.onPowerOn = [this, graphs] {
      ReplaceModule("SystemCommand").handler = [this](const std::vector<std::uint8_t>& rq) { return peer(rq); };
      if (!graphs) return;
      sgraph = &ReplaceModule("SystemGraph");
      rgraph = &ReplaceModule("InverterOnGraph");
      sgraph->handler = rgraph->handler = [](const std::vector<std::uint8_t>&) { return TestReply{0}; };
    };
  }
  void Start() {
    ASSERT_TRUE(b.Start());
    ASSERT_EQ(b.client->Write(IdP(185), 0x001A, 2).code, 0);
    peer.present = true;
  }
  int Check() {
    const auto a = b.client->Job(sysfw::DTH_CHECK_DATABASE);
    EXPECT_TRUE(a.answered);
    return a.code;
  }
  // A service command and its status once it has run.
  int Service(std::uint16_t code) {
    EXPECT_EQ(b.client->Write(IdP(75), code, 2).code, 0);
    b.board->RunUntil([] { return sysfw::stDth.stDthService.uwStatus != 7; }, sim::Seconds(2), sim::Ms(1));
    return b.client->Read(IdP(75)).value;
  }
  // A value as stored (internal units).
  std::int32_t Internal(std::uint32_t id, std::uint16_t set) {
    return b.client->Read(id, 7, set, sysfw::DTH_READ_DATA_INT).value;
  }
  std::string List1392(std::uint16_t set) {
    const auto a = b.client->Read(IdP(1392), 7, set);
    const std::size_t at = 44;
    if (a.message.size() < at + 12) return "";
    return std::string(a.message.begin() + at + 4, a.message.begin() + at + Get16(a.message, at));
  }
};

bool Filed(std::uint32_t info1, std::uint32_t info2 = 0) {
  sysfw::ST_ERROR_FIFO d[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(d, 40);
  for (UNS32 i = 0; i < n; ++i)
    if (d[i].ulModulNr == 5 && d[i].ulErrorCode == 6 && d[i].ulInfo1 == info1 && d[i].ulInfo2 == info2) return true;
  return false;
}

// The first check after a default image reads the block: each entry's
// value exactly as stored (a scaled one included) in its set; a block it
// cannot use fails the check and names why.
TEST(DriveBlock, TheFirstCheckReadsTheBlockAsStored) {
  auto withEntry = [](std::size_t at, const std::vector<std::uint16_t>& words) {
    std::vector<std::uint16_t> e = kEntries;
    e.insert(e.begin() + std::ptrdiff_t(at), words.begin(), words.end());
    return Block(e);
  };
  struct Case {
    const char* name;
    std::vector<std::uint16_t> block;
    bool badSum;
    int code;
    std::uint32_t info1, info2;  // the error filed (0: none)
  };
  const Case cases[] = {
      {"good", Block(kEntries), false, 0, 0, 0},
      {"wrong sum", Block(kEntries), true, -10, 11, 0},
      {"list running past the block", withEntry(14, {0x8570, 200}), false, -10, 0, 0},
      {"unknown parameter", withEntry(14, {0x0FA0, 1}), false, -10, 32, 1},
      {"set above 3", withEntry(14, {0x5064, 1}), false, -10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveBlockBoard d;
    d.peer.userList = c.block;
    if (c.badSum) d.peer.userList[4] ^= 1;
    ASSERT_NO_FATAL_FAILURE(d.Start());
    const std::int32_t before = d.Internal(IdS(100), 2);
    EXPECT_EQ(d.Check(), c.code);
    if (c.info1 != 0) { EXPECT_TRUE(Filed(c.info1, c.info2)); }
    EXPECT_EQ(d.Internal(IdS(100), 2), c.code == 0 || !c.badSum ? 321 : before);
    if (c.code != 0) continue;
    EXPECT_EQ(d.Internal(IdS(82), 1), 1000);
    EXPECT_EQ(d.Internal(IdS(36), 0), 1234567);
    EXPECT_EQ(d.List1392(3), "ABCDEFGH");
    // P-0-0074 lists the entries found.
    const auto l = d.b.client->Read(IdP(74), 7, 0).message;
    ASSERT_GE(l.size(), 44u + 20u);
    EXPECT_EQ(Get16(l, 44), 4 + 4 * 4);
    const std::uint16_t pairs[] = {0x0064, 2, 0x0052, 1, 0x0024, 0, 0x8570, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Get16(l, 48 + 2 * i), pairs[i]) << i;
  }
}

// Code 1 writes the block of the parameters P-0-0074 names from their
// stored values: after the first read it is the block read, word for word.
// Code 33 then brings changed values back exactly; a block too small for
// the listed parameters is refused before anything is sent.
TEST(DriveBlock, CodeOneWritesTheBlockAndCode33ReadsItBack) {
  DriveBlockBoard d;
  ASSERT_NO_FATAL_FAILURE(d.Start());
  ASSERT_EQ(d.Check(), 0);
  ASSERT_EQ(d.Service(1), 3);
  ASSERT_EQ(d.peer.written.size(), 1u);
  EXPECT_EQ(d.peer.written[0], Block(kEntries));
  ASSERT_EQ(d.b.client->Write(IdS(100), 5, 2, 2).code, 0);
  ASSERT_EQ(d.b.client->Write(IdS(82), 7, 2, 1, sysfw::DTH_WRITE_DATA_INT).code, 0);
  d.peer.userList = d.peer.written[0];
  EXPECT_EQ(d.Service(33), 3);
  EXPECT_EQ(d.Internal(IdS(100), 2), 321);
  EXPECT_EQ(d.Internal(IdS(82), 1), 1000);
  // A small memory holds 18 words: the four entries need 19.
  sysfw::stDthGdb.uwEncoder = 1;
  sysfw::stDthGdb.uwMaxMemLen = 128;
  EXPECT_EQ(d.Service(1), 15);
  EXPECT_EQ(d.peer.written.size(), 1u);
}

// An entry whose number word would lie where the reading side no longer
// looks (the block's last three words) is refused with the block too
// small: 29 two-word entries fit a 66-word block, 30 do not.
TEST(DriveBlock, CodeOneRefusesAnEntryTheReadWouldNotReach) {
  for (int pairs : {29, 30}) {
    SCOPED_TRACE(pairs);
    DriveBlockBoard d;
    ASSERT_NO_FATAL_FAILURE(d.Start());
    ASSERT_EQ(d.Check(), 0);
    d.peer.written.clear();
    std::vector<std::uint8_t> m(40 + 4 + 4 * pairs, 0);
    Put32(m, 20, std::uint32_t(20 + 4 + 4 * pairs));
    Put16(m, 24, std::uint16_t(sysfw::DTH_WRITE_ELEMENT));
    Put32(m, 32, IdP(74));
    Put16(m, 38, 7);
    Put16(m, 40, std::uint16_t(4 + 4 * pairs));
    Put16(m, 42, 132);
    for (int i = 0; i < pairs; ++i) {
      Put16(m, std::size_t(44 + 4 * i), 0x0064);
      Put16(m, std::size_t(46 + 4 * i), std::uint16_t(i % 4));
    }
    ASSERT_EQ(d.b.client->Request("DataBase", m).code, 0);
    EXPECT_EQ(d.Service(1), pairs == 29 ? 3 : 15);
    EXPECT_EQ(d.peer.written.size(), pairs == 29 ? 1u : 0u);
  }
}

// Codes for the control processor: the answer's value in the service value
// (19), the resolver offset of the active set with the drive disabled and
// the system initialised (60838), finished without re-initialisation (48);
// a move outside setup mode is refused without a command.
TEST(DataBaseService, ForwardedCodesAndTheirFollowingSteps) {
  DriveBlockBoard d(true);
  ASSERT_NO_FATAL_FAILURE(d.Start());
  struct Case {
    std::uint16_t code;
    int status;
    bool forwarded, driveOff, systemInit;
  };
  const Case cases[] = {
      {19, 3, true, false, false},
      {60838, 3, true, true, true},
      {48, 3, true, false, false},
      {57599, 15, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    d.peer.services.clear();
    const std::size_t s0 = d.sgraph->requests.size(), r0 = d.rgraph->requests.size();
    d.peer.serviceResult = 4321 + c.code;
    EXPECT_EQ(d.Service(c.code), c.status);
    EXPECT_EQ(d.peer.services.size(), c.forwarded ? 1u : 0u);
    EXPECT_EQ(d.rgraph->requests.size() - r0, c.driveOff ? 1u : 0u);
    EXPECT_EQ(d.sgraph->requests.size() - s0, c.systemInit ? 1u : 0u);
    if (c.driveOff) { EXPECT_EQ(d.rgraph->Job(d.rgraph->requests.size() - 1), 2); }
    if (c.systemInit) { EXPECT_EQ(d.sgraph->Job(d.sgraph->requests.size() - 1), 1); }
  }
  EXPECT_EQ(d.b.client->Read(IdP(174)).value, 4321 + 19);
  EXPECT_EQ(d.Internal(IdP(191), 0), 4321 + 60838);
}

}  // namespace
}  // namespace db_test
