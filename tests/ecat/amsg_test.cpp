// The framed message service on TCP port 50001, reached through EoE with
// a scripted TCP peer: login and logout (the access settings' digests),
// parameter reads and writes, the answers of an SoE drive to CoE commands,
// frames split over segments and several in one, malformed frames, a
// reconnect that finds no login.
#include <gtest/gtest.h>

#include "Global/Kommunikation/ETH_QDX/EthAMsg.h"
#include "Global/System/Modules/AccessSettings.h"
#include "tests/ecat/amsg_bench.h"

namespace {

using namespace amsg_test;

// Login and logout, parameters read and written, the SoE drive's answers
// to CoE commands, a reconnect without a login.
TEST(AMsg, LoginParametersAndLogout) {
  AMsgBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.Connect(6000));

  // Without a login: "locked", size 0.
  Answer a = b.Ask(kRead, IdRecord(1, 7));
  EXPECT_EQ(a.cmd, std::uint32_t(kRead + 1));
  EXPECT_EQ(a.sta, 23u);
  EXPECT_EQ(a.size, 0u);
  // A wrong password and a wrong user: no answer.
  ASSERT_TRUE(b.Write(AMsg(kLogin, LoginReq("MAINT_K7", "0x27438817", "tool"))));
  ASSERT_TRUE(b.Write(AMsg(kLogin, LoginReq("maint_k7", "0x27438816", "tool"))));
  EXPECT_FALSE(b.Next(a, sim::Ms(100)));

  a = b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "first tool"));
  EXPECT_EQ(a.cmd, std::uint32_t(kLogin + 1));
  EXPECT_EQ(a.sta, 0u);
  ASSERT_EQ(a.size, 72u);
  EXPECT_EQ(Le32(a.payload, 32), 0x0A070002u);  // 10.7.0.2
  EXPECT_EQ(Le32(a.payload, 36), 1u);
  a = b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "second tool"));
  EXPECT_EQ(Le32(a.payload, 36), 2u);
  EXPECT_TRUE(stEthSupp.boLoggedIn);
  EXPECT_EQ(std::string(stEthSupp.strConnection), "first tool");

  struct Row {
    const char* what;
    std::int32_t cmd;
    Bytes payload;
    std::uint32_t sta, size;
  };
  const Row rows[] = {
      {"a value", kRead, IdRecord(1, 7), 0, 16 + 2},
      {"an ID the database does not hold", kRead, IdRecord(4000, 7), 0x1001, 16},
      {"a CoE object on an SoE drive", kUpload,
       [] {
         Bytes r;
         Put32(r, 0);
         Put32(r, 0x6041);
         Put32(r, 0);
         Put32(r, 0);
         return r;
       }(),
       9, 16},
      {"a CoE write on an SoE drive", kDownload,
       [] {
         Bytes r;
         Put32(r, 0);
         Put32(r, 0x6040);
         Put32(r, 0);
         Put32(r, 2);
         r.push_back(6);
         r.push_back(0);
         return r;
       }(),
       9, 16},
      {"the object list on an SoE drive", kOdList, Bytes{1, 0}, 9, 49},
      {"an object description on an SoE drive", kObjDescr, Bytes{0x41, 0x60}, 9, 49},
      {"an entry description on an SoE drive", kEntryDescr, Bytes{0x41, 0x60, 0, 0}, 9, 49},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    a = b.Ask(r.cmd, r.payload, 99);
    EXPECT_EQ(a.cmd, std::uint32_t(r.cmd + 1));
    EXPECT_EQ(a.marker, 99u);
    EXPECT_EQ(a.sta, r.sta);
    EXPECT_EQ(a.size, r.size);
    EXPECT_EQ(a.payload.size(), a.size);
  }
  // The name of S-0-0001 as a list: both length words count the head.
  a = b.Ask(kRead, IdRecord(1, 2));
  ASSERT_EQ(a.sta, 0u);
  const std::uint32_t n = Le32(a.payload, 12);
  ASSERT_GT(n, 4u);
  EXPECT_EQ(Le16(a.payload, 16), n);
  EXPECT_EQ(Le16(a.payload, 18), n);
  EXPECT_EQ(a.size, 16 + n);
  // A value written and read back.
  a = b.Ask(kRead, IdRecord(1, 7));
  const std::uint16_t before = Le16(a.payload, 16);
  const std::uint16_t other = before == 1000 ? 2000 : 1000;
  a = b.Ask(kWrite, IdRecord(1, 7, Bytes{std::uint8_t(other), std::uint8_t(other >> 8)}));
  EXPECT_EQ(a.cmd, std::uint32_t(kWrite + 1));
  EXPECT_EQ(a.sta, 0u);
  EXPECT_EQ(a.size, 16u);
  a = b.Ask(kRead, IdRecord(1, 7));
  EXPECT_EQ(Le16(a.payload, 16), other);

  // Logout: the stored connection name.
  a = b.Ask(kLogout, Cat(Field("MAINT_K7", 32), Field("0x27438816", 16)));
  EXPECT_EQ(a.cmd, std::uint32_t(kLogout + 1));
  EXPECT_EQ(a.size, 32u);
  EXPECT_EQ(std::string(a.payload.begin(), std::find(a.payload.begin(), a.payload.end(), 0)), "first tool");
  EXPECT_FALSE(stEthSupp.boLoggedIn);

  // Logged in again, then a new connection: it starts without the login.
  a = b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "third"));
  EXPECT_EQ(Le32(a.payload, 36), 1u);
  ASSERT_TRUE(b.Close());
  ASSERT_TRUE(b.Connect(6001));
  a = b.Ask(kRead, IdRecord(1, 7));
  EXPECT_EQ(a.sta, 23u);
}

// Frames over segments: two in one, one in three; malformed frames get no
// answer and the next frame is found.
TEST(AMsg, FramesOverSegmentsAndMalformedOnes) {
  AMsgBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.Connect(6002));
  Answer a = b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "tool"));
  ASSERT_EQ(a.sta, 0u);

  // Two frames in one segment: both answered, in order.
  ASSERT_TRUE(b.Write(Cat(AMsg(kRead, IdRecord(1, 7), 1), AMsg(kRead, IdRecord(2, 7), 2))));
  ASSERT_TRUE(b.Next(a));
  EXPECT_EQ(a.marker, 1u);
  ASSERT_TRUE(b.Next(a));
  EXPECT_EQ(a.marker, 2u);
  // One frame in three segments: answered once the last has come.
  const Bytes f = AMsg(kRead, IdRecord(1, 7), 3);
  ASSERT_TRUE(b.Write(Part(f, 0, 5)));
  ASSERT_TRUE(b.Write(Part(f, 5, 40)));
  EXPECT_FALSE(b.Next(a, sim::Ms(50)));
  ASSERT_TRUE(b.Write(Part(f, 45, f.size())));
  ASSERT_TRUE(b.Next(a));
  EXPECT_EQ(a.marker, 3u);

  struct Row {
    const char* what;
    Bytes frame;
  };
  Bytes badEnd = AMsg(kRead, IdRecord(1, 7), 4);
  badEnd.back() ^= 0xFF;
  Bytes badStart = AMsg(kRead, IdRecord(1, 7), 4);
  badStart[0] ^= 0xFF;
  const Row rows[] = {
      {"a size field that does not fit the length", AMsg(kRead, IdRecord(1, 7), 4, 20)},
      {"a wrong end cookie", badEnd},
      {"a wrong start cookie", badStart},
      {"a command outside the table", AMsg(0x10990000, IdRecord(1, 7), 4)},
      {"a data count beyond the frame", AMsg(kWrite, IdRecord(1, 7, Bytes{1, 0}, 40), 4)},
      {"a record cut short", AMsg(kRead, Bytes(10, 0), 4)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The bad frame and a good one behind it in one segment: only the good one is answered.
    ASSERT_TRUE(b.Write(Cat(r.frame, AMsg(kRead, IdRecord(1, 7), 5))));
    ASSERT_TRUE(b.Next(a));
    EXPECT_EQ(a.marker, 5u);
    EXPECT_FALSE(b.Next(a, sim::Ms(30)));
  }
}

// Five wrong passwords in a row lock the login for 60 s: the right one is
// refused too until then; afterwards it passes. Nothing answers a refusal.
TEST(AMsg, FiveWrongLoginsLockTheLoginForAMinute) {
  AMsgBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.Connect(6010));
  const sysfw::ST_ACCESS_CHECK_STATE& c = sysfw::stAccessSettings.astCheck[0];
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.Write(AMsg(kLogin, LoginReq("MAINT_K7", "0x00000000", "tool"))));
  Answer a;
  EXPECT_FALSE(b.Next(a, sim::Ms(200)));
  EXPECT_EQ(c.ulLockouts, 1u);
  EXPECT_TRUE(c.boLocked);
  ASSERT_TRUE(b.Write(AMsg(kLogin, LoginReq("MAINT_K7", "0x27438816", "tool"))));
  EXPECT_FALSE(b.Next(a, sim::Ms(200)));
  EXPECT_FALSE(stEthSupp.boLoggedIn);
  EXPECT_GE(c.ulRefusedLocked, 1u);
  a = b.Ask(kRead, IdRecord(1, 7));
  EXPECT_EQ(a.sta, 23u);
  // A minute later the lock is over.
  b.RunForFrames(sim::Seconds(61));
  a = b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "tool"));
  EXPECT_EQ(a.sta, 0u);
  EXPECT_TRUE(stEthSupp.boLoggedIn);
  EXPECT_FALSE(c.boLocked);
}

// On a CoE drive the framed service reads and writes objects and lists the
// dictionary with its descriptions.
TEST(AMsg, CoeObjectsAndTheDictionaryOnACoeDrive) {
  AMsgBench b(AMsgBench::Coe());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(b.Connect(6020));
  ASSERT_EQ(b.Ask(kLogin, LoginReq("MAINT_K7", "0x27438816", "tool")).sta, 0u);
  // The vendor number (0x1018:1, 32 bits) and the status word (0x6041, 16 bits).
  Answer a = b.Ask(kUpload, SdoRecord(0x1018, 1));
  EXPECT_EQ(a.cmd, std::uint32_t(kUpload + 1));
  EXPECT_EQ(a.sta, 0u);
  ASSERT_EQ(a.size, 20u);
  EXPECT_EQ(Le32(a.payload, 12), 4u);
  EXPECT_NE(Le32(a.payload, 16), 0u);
  a = b.Ask(kUpload, SdoRecord(0x6041, 0));
  EXPECT_EQ(a.sta, 0u);
  EXPECT_EQ(a.size, 18u);
  // The control word written and read back.
  a = b.Ask(kDownload, SdoRecord(0x6040, 0, Bytes{6, 0}));
  EXPECT_EQ(a.cmd, std::uint32_t(kDownload + 1));
  EXPECT_EQ(a.sta, 0u);
  EXPECT_EQ(a.size, 16u);
  a = b.Ask(kUpload, SdoRecord(0x6040, 0));
  ASSERT_EQ(a.size, 18u);
  EXPECT_EQ(Le16(a.payload, 16), 6);
  // An object the dictionary does not hold: an error status, no data.
  a = b.Ask(kUpload, SdoRecord(0x5FFE, 0));
  EXPECT_NE(a.sta, 0u);
  EXPECT_EQ(a.size, 16u);
  // The list of all objects holds the status word; its descriptions.
  a = b.Ask(kOdList, Bytes{1, 0});
  EXPECT_EQ(a.sta, 0u);
  const std::uint16_t bytes = Le16(a.payload, 2);
  ASSERT_GT(bytes, 20);
  EXPECT_EQ(a.size, 49u + bytes);
  bool has6041 = false;
  for (std::size_t i = 0; i < bytes; i += 2) has6041 = has6041 || Le16(a.payload, 4 + i) == 0x6041;
  EXPECT_TRUE(has6041);
  a = b.Ask(kObjDescr, Bytes{0x41, 0x60});
  EXPECT_EQ(a.sta, 0u);
  EXPECT_EQ(Le16(a.payload, 0), 0x6041);
  const std::uint16_t name = Le16(a.payload, 6);
  EXPECT_GT(name, 0);
  EXPECT_EQ(a.size, name + 49u);  // the data (the head and the name) and 41 zero bytes
  a = b.Ask(kEntryDescr, Bytes{0x18, 0x10, 1, 0});
  EXPECT_EQ(a.sta, 0u);
  EXPECT_EQ(Le16(a.payload, 0), 0x1018);
  EXPECT_EQ(a.payload[2], 1);
  a = b.Ask(kObjDescr, Bytes{0xFE, 0x5F});
  EXPECT_NE(a.sta, 0u);
}

}  // namespace
