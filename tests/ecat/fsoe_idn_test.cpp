// The safety part's IDNs on a safety product (the N77 image with FSoE):
// drive 1's S-0-0015, 16, 17 and 24 answered from the safety lists, the
// writes bounded by the fixed lists, drive 0 and other IDNs still served by
// the database.
#include <gtest/gtest.h>

#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "tests/ecat/soe_client.h"

namespace {

using namespace sysfw;
using Bytes = SoeClient::Bytes;
constexpr std::uint16_t kValue = SoeClient::kValue;

struct FsoeBench : SoeBench {
  bool Start() {
    if (!SoeBench::Start()) return false;
    // The safety product's image, as the option's start chooses it for its product code.
    return ETC_SetEepromPtr(0x01000C03) == 1 && boFSoE == 1;
  }
};

std::vector<std::uint16_t> Entries(const SoeClient::Answer& a) {
  std::vector<std::uint16_t> v;
  for (std::size_t i = 4; i + 1 < a.data.size(); i += 2) v.push_back(a.W(i));
  return v;
}

TEST(FsoeIdn, TheSafetyListsAreReadAndWrittenAsDriveOne) {
  FsoeBench b;
  ASSERT_TRUE(b.Start());
  SoeClient& s = b.soe;
  // S-0-0015: the safety part's telegram type, not the drive's.
  SoeClient::Answer a = s.Read(15, kValue, 1);
  ASSERT_TRUE(a.got && !a.error) << a.code;
  EXPECT_EQ(a.Op(), SoeClient::kReadRes);
  EXPECT_EQ(a.data, (Bytes{7, 0}));
  // S-0-0017: 84 IDNs, head included, in one answer.
  a = s.Read(17, kValue, 1);
  ASSERT_TRUE(a.got && !a.error);
  EXPECT_EQ(a.W(0), 168);
  EXPECT_EQ(a.W(2), 168);
  const std::vector<std::uint16_t> all = Entries(a);
  ASSERT_EQ(all.size(), 84u);
  EXPECT_EQ((std::vector<std::uint16_t>(all.begin(), all.begin() + 6)),
            (std::vector<std::uint16_t>{15, 16, 17, 24, SoeClient::P(462), SoeClient::P(514)}));
  EXPECT_EQ(all[48], SoeClient::P(442));
  EXPECT_EQ(all[49], SoeClient::P(482));
  // S-0-0016 and S-0-0024 start as the fixed lists (43 and 35 IDNs).
  a = s.Read(16, kValue, 1);
  EXPECT_EQ(a.W(0), 86);
  EXPECT_EQ(a.W(2), 86);
  EXPECT_EQ(Entries(a), std::vector<std::uint16_t>(all.begin() + 5, all.begin() + 48));
  a = s.Read(24, kValue, 1);
  EXPECT_EQ(a.W(0), 70);
  EXPECT_EQ(Entries(a), std::vector<std::uint16_t>(all.begin() + 49, all.end()));

  // Writes and their refusals.
  const Bytes two = SoeClient::List16({SoeClient::P(470), SoeClient::P(469)});
  Bytes claims = two;
  SoeClient::Put16(claims, 0, 80);  // the head claims 80 bytes, 4 come
  struct Row {
    const char* what;
    std::uint16_t idn;
    Bytes data;
    std::size_t fragment;
    std::uint16_t code;  // 0 accepted
  } const rows[] = {
      {"telegram type", 15, {5, 0}, 770, 0},
      {"telegram type, 3 bytes", 15, {5, 0, 0}, 770, 0x7003},
      {"telegram type, 1 byte", 15, {5}, 770, 0x7002},
      {"the IDN list is read only", 17, two, 770, 0x7004},
      {"an input list of two", 16, two, 770, 0},
      {"an output list in three fragments", 24, SoeClient::List16({SoeClient::P(446), SoeClient::P(445)}), 3, 0},
      {"a list of 2 bytes", 16, {0, 0}, 770, 0x7002},
      {"an input list past the fixed list's 43", 16, SoeClient::List16(std::vector<std::uint16_t>(44, 1)), 770, 0x7003},
      {"a head claiming more than comes", 16, claims, 770, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    a = s.Write(r.idn, kValue, r.data, r.fragment, 1);
    ASSERT_TRUE(a.got);
    EXPECT_FALSE(a.mbxError);
    EXPECT_EQ(a.error, r.code != 0);
    EXPECT_EQ(a.code, r.code);
    EXPECT_EQ(a.Op(), SoeClient::kWriteRes);
  }
  EXPECT_EQ(uwFsoeId15, 5);
  // The current length is what came; the maximum stays the fixed list's.
  a = s.Read(16, kValue, 1);
  EXPECT_EQ(a.W(0), 4);
  EXPECT_EQ(a.W(2), 86);
  EXPECT_EQ(Entries(a), (std::vector<std::uint16_t>{SoeClient::P(470), SoeClient::P(469)}));
  EXPECT_EQ(a.lengths, (std::vector<std::uint16_t>{12}));
  a = s.Read(24, kValue, 1);
  EXPECT_EQ(Entries(a), (std::vector<std::uint16_t>{SoeClient::P(446), SoeClient::P(445)}));

  // Mailbox errors: a read with data, a write without, another opcode.
  a = s.Exchange(SoeClient::Header(SoeClient::kRead | 1 << 5 | kValue, 16), 6);
  EXPECT_TRUE(a.mbxError);
  EXPECT_EQ(a.mbxDetail, 8);
  a = s.Exchange(SoeClient::Header(SoeClient::kWrite | 1 << 5 | kValue, 16));
  EXPECT_TRUE(a.mbxError);
  EXPECT_EQ(a.mbxDetail, 6);
  a = s.Exchange(SoeClient::Header(6 | 1 << 5 | kValue, 16));
  EXPECT_TRUE(a.mbxError);
  EXPECT_EQ(a.mbxDetail, 5);
  // Drive 0's S-0-0015 is the drive's own (the database's); drive 1's other IDNs too.
  a = s.Read(15, kValue, 0);
  ASSERT_TRUE(a.got && !a.error);
  EXPECT_EQ(a.W(0), b.Client().Read(15).value);
  EXPECT_NE(a.W(0), 5);
  a = s.Read(SoeClient::S(28), kValue, 1);
  EXPECT_TRUE(a.got && !a.error) << a.code;
  // Other elements of the safety IDNs go to the database as well.
  a = s.Read(16, SoeClient::kAttribute, 1);
  EXPECT_TRUE(a.got);
  EXPECT_EQ(a.data.size(), a.error ? 0u : 4u);
}

TEST(FsoeIdn, AnAbandonedFragmentedWriteIsNotJoinedToTheNext) {
  FsoeBench b;
  ASSERT_TRUE(b.Start());
  SoeClient& s = b.soe;
  // Two fragments of a three-fragment write, then the master gives up.
  Bytes part = SoeClient::Header(SoeClient::kWrite | SoeClient::kIncomplete | 1 << 5 | kValue, 2);
  part.insert(part.end(), {4, 0, 4, 0});
  ASSERT_TRUE(s.Send(part));
  b.RunFor(sim::Ms(5));
  // A short write of its own: taken alone.
  SoeClient::Answer a = s.Write(24, kValue, SoeClient::List16({SoeClient::P(450)}), 770, 1);
  ASSERT_TRUE(a.got);
  EXPECT_FALSE(a.error) << std::hex << a.code;
  a = s.Read(24, kValue, 1);
  EXPECT_EQ(Entries(a), (std::vector<std::uint16_t>{SoeClient::P(450)}));
}

}  // namespace
