// The motor data block of the encoder memory (the control processor's list
// P-0-0073) taken by the database check after a default image and by
// service code 32: every row in every parameter set, in RAM and in the
// parameter EEPROM; a block that cannot be used changes nothing.
#include <gtest/gtest.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "common/ErrorSources.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

// The list P-0-0073 as the control processor gives it for a block of
// uwLenMdb bytes behind the list's 6 head bytes: every plain row holds
// 10 + its word index, the packed rows 0x1232, the encoder type 0x001A.
std::vector<std::uint8_t> MotorList(std::uint16_t key, int blockBytes) {
  std::vector<std::uint8_t> l(6 + blockBytes, 0);
  const int len = int(l.size());
  Put16(l, 0, std::uint16_t(len));
  Put16(l, 2, std::uint16_t(len));
  Put16(l, 4, key);
  // P-0-1392 at 10: a list of 14 bytes, "MOT-42" padded.
  Put16(l, 10, 14);
  Put16(l, 12, 14);
  const char text[] = "MOT-42    ";
  for (int i = 0; i < 10; ++i) l[14 + i] = std::uint8_t(text[i]);
  Put16(l, 24, 0x1111);      // P-0-1393
  Put32(l, 26, 0x22223333);  // P-0-1394
  for (int o = 30; o < len; o += 2) Put16(l, o, std::uint16_t(10 + o / 2));
  for (int o : {38, 40, 44, 46, 50, 68, 88}) Put16(l, o, 0x1232);  // the packed rows
  Put16(l, 58, 0x001A);                                            // P-0-0185
  std::uint16_t sum = 0;
  for (int o = 10; o + 1 < len; o += 2) sum = std::uint16_t(sum + Get16(l, o));
  Put16(l, 8, sum);
  return l;
}

struct EncoderPeer {
  std::vector<std::uint8_t> motorList;  // empty: the list read is refused
  std::uint16_t mdbKey = 0xA106;
  bool present = false;  // the encoder answers its initialisation
  int listReads = 0;
  TestReply operator()(const std::vector<std::uint8_t>& rq) {
    const std::uint16_t job = Get16(rq, 24);
    if (job == 15) return TestReply{-4};
    if (job == 23) {
      TestReply r{0};
      // uwError, uwEncTyp 2, 384 bytes, reserve, keys (no drive data block), sums.
      r.payload = {0, 0, 2, 0, 0x80, 0x01, 0, 0, std::uint8_t(mdbKey), std::uint8_t(mdbKey >> 8), 0, 0};
      r.payload.resize(24, 0);
      r.payload[0] = present ? 0 : 1;
      return r;
    }
    if (job == 24 && Get16(rq, 28) == IdP(73)) {
      ++listReads;
      if (motorList.empty()) return TestReply{-4};
      TestReply r{0};
      r.payload = {0x49, 0x80, 0, 0};
      r.payload.insert(r.payload.end(), motorList.begin(), motorList.end());
      return r;
    }
    return TestReply{0};
  }
};

// A board after its first start with the encoder type of an EnDat encoder;
// the check then runs with the peer's answers.
struct MotorBlockBoard {
  DbBoard b;
  TestModule* sys = nullptr;
  EncoderPeer peer;
  MotorBlockBoard() {
    b.onPowerOn = [this] {
      sys = &ReplaceModule("SystemCommand");
      sys->handler = [this](const std::vector<std::uint8_t>& rq) { return peer(rq); };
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
  // The stored value of a scalar in a set: RAM and EEPROM.
  std::int32_t Ram(std::uint32_t id, std::uint16_t set) const { return *sysfw::DthRamValue(id, set); }
  std::int32_t Eeprom(std::uint32_t id, std::uint16_t set) {
    const auto& d = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(id)];
    const std::uint32_t sets = sysfw::DthSetCount(sysfw::DthNb(d.uwNormBlkIdx));
    return std::int32_t(Get32(b.Cells(), d.stDbVerw.ulOffset + 4 * (set < sets ? set : 0)));
  }
};

bool Filed(std::uint32_t cls, std::uint32_t info1, std::uint32_t info2 = 0) {
  sysfw::ST_ERROR_FIFO d[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(d, 40);
  for (UNS32 i = 0; i < n; ++i)
    if (d[i].ulModulNr == 5 && d[i].ulErrorCode == 6 && d[i].ulErrorClass == cls && d[i].ulInfo1 == info1 &&
        d[i].ulInfo2 == info2)
      return true;
  return false;
}

// Good blocks of both lengths, a wrong sum, a list too short for the key
// and a list the control processor cannot give: each row either in every
// set (RAM and EEPROM, each set marked changed) or nothing changed and the
// check failed.
TEST(MotorBlock, TheFirstCheckTakesTheBlockIntoEverySet) {
  struct Case {
    const char* name;
    std::uint16_t key;
    int blockBytes;  // 0: the list read is refused
    bool badSum;
    int code;
    bool taken, lastRows;
  };
  const Case cases[] = {
      {"92-byte block", 0xA106, 92, false, 0, true, true},
      {"84-byte block", 0xA105, 84, false, 0, true, false},
      {"wrong sum", 0xA106, 92, true, -10, false, false},
      {"too short for its key", 0xA106, 84, false, -10, false, false},
      {"list not read", 0xA106, 0, false, -10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotorBlockBoard m;
    m.peer.mdbKey = c.key;
    if (c.blockBytes > 0) m.peer.motorList = MotorList(c.key, c.blockBytes);
    if (c.badSum) m.peer.motorList[8] ^= 1;
    ASSERT_NO_FATAL_FAILURE(m.Start());
    const std::int32_t gain = m.Ram(IdS(100), 1), last = m.Ram(IdP(1412), 2);
    EXPECT_EQ(m.Check(), c.code);
    EXPECT_EQ(m.peer.listReads, 1);
    EXPECT_EQ(Filed(FATAL_ERROR, 14), c.badSum);
    for (std::uint16_t s = 0; s < 4; ++s) {
      SCOPED_TRACE(s);
      // S-0-0100 plain at word 15, S-0-0109 packed 0x1232, P-0-0007 at word 27.
      EXPECT_EQ(m.Ram(IdS(100), s), c.taken ? 25 : gain);
      EXPECT_EQ(m.Eeprom(IdS(100), s), c.taken ? 25 : gain);
      if (c.taken) {
        EXPECT_EQ(m.Ram(IdS(109), s), 29100);
        EXPECT_EQ(m.Eeprom(IdS(109), s), 29100);
        EXPECT_EQ(m.Ram(IdP(7), s), 37);
      }
      if (c.lastRows) {
        EXPECT_EQ(m.Ram(IdP(1412), s), 58);
      } else if (s == 2) {
        EXPECT_EQ(m.Ram(IdP(1412), s), last);
      }
    }
    if (c.taken) {
      const auto& d = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(100))];
      EXPECT_EQ(d.unControl.ul & sysfw::DTH_CTRL_PARSET_MASK, sysfw::DTH_CTRL_PARSET_MASK);
      const auto* l =
          static_cast<const std::uint8_t*>(sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdP(1392))].pvListe[0]);
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(l + 4), 6), "MOT-42");
    }
    // The defaults bit goes only once the block is taken.
    EXPECT_EQ(Get16(m.b.Cells(), 8), c.taken ? 0u : 1u);
  }
}

// Service code 32 reads the block again: a row changed since is set back.
TEST(MotorBlock, ServiceCode32ReadsTheBlockAgain) {
  MotorBlockBoard m;
  m.peer.motorList = MotorList(0xA106, 92);
  ASSERT_NO_FATAL_FAILURE(m.Start());
  ASSERT_EQ(m.Check(), 0);
  ASSERT_EQ(m.b.client->Write(IdS(100), 700, 2, 3).code, 0);
  ASSERT_EQ(m.Ram(IdS(100), 3), 700);
  ASSERT_EQ(m.b.client->Write(IdP(75), 32, 2).code, 0);
  EXPECT_EQ(m.b.client->Read(IdP(75)).value, 3);
  EXPECT_EQ(m.peer.listReads, 2);
  EXPECT_EQ(m.Ram(IdS(100), 3), 25);
  EXPECT_EQ(m.Eeprom(IdS(100), 3), 25);
  // A block the control processor no longer gives: the command fails.
  m.peer.motorList.clear();
  ASSERT_EQ(m.b.client->Write(IdP(75), 32, 2).code, 0);
  EXPECT_EQ(m.b.client->Read(IdP(75)).value, 15);
}

}  // namespace
}  // namespace db_test
