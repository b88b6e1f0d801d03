// The SoE service channel on the board, through the test master's mailbox:
// IDN reads and writes of every element as a master sends them, compared
// with the DataBase's own answers; the refusals by their Sercos codes and
// mailbox errors; lists in fragments both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "tests/ecat/soe_client.h"
#include "tests/ecat/tshark.h"

namespace {

using Bytes = SoeClient::Bytes;
using sysfw::IdP;
using sysfw::IdS;

// The database's number of an IDN field (S-0-n = n, P-0-n = 32768 + n).
std::uint32_t DbId(std::uint16_t idn) { return idn & 0x8FFF; }
unsigned SetOf(std::uint16_t idn) { return (idn >> 12) & 7; }

// What the DataBase answers the test itself for an element, in SoE form:
// texts with their two length words, lists with heads that count data only.
Bytes Expected(SoeBench& b, std::uint16_t idn, std::uint16_t element) {
  const sim::DbAnswer a = b.Client().Read(DbId(idn), element, std::uint16_t(SetOf(idn)));
  EXPECT_EQ(a.code, 0) << "own read of element " << element;
  Bytes out;
  const std::uint32_t bytes = a.len > 24 ? a.len - 24 : 0;
  const std::uint8_t* data = a.message.data() + 44;
  if (element == 2 || element == 8) {
    const auto n = std::uint16_t(a.text.size());
    SoeClient::Put16(out, 0, n);
    SoeClient::Put16(out, 2, n);
    out.insert(out.end(), a.text.begin(), a.text.end());
    return out;
  }
  out.assign(data, data + bytes);
  const unsigned code = (a.attribute >> 16) & 7;
  if (element == 7 && code >= 4) {
    SoeClient::Put16(out, 0, std::uint16_t(SoeClient::Get16(out, 0) - 4));
    SoeClient::Put16(out, 2, std::uint16_t(SoeClient::Get16(out, 2) - 4));
  }
  return out;
}

// Every element of IDNs of every kind reads as the DataBase answers it.
TEST(SoeChannel, EveryElementOfEveryKindReadsAsTheDataBaseAnswers) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.Set(IdS(36), 1234567, 4), 0);
  struct Case {
    const char* what;
    std::uint16_t idn;
  } const cases[] = {
      {"2-byte unsigned with unit and limits", SoeClient::S(1)},
      {"2-byte unsigned", SoeClient::S(15)},
      {"4-byte signed, set 0", SoeClient::S(36)},
      {"4-byte signed, set 3", SoeClient::S(36, 3)},
      {"4-byte unsigned, set 2", SoeClient::P(4, 2)},
      {"2-byte hex", SoeClient::P(99)},
      {"list of IDNs", SoeClient::S(16)},
      {"user list", SoeClient::P(1323)},
      {"text", SoeClient::S(30)},
      {"text per set, set 1", SoeClient::S(141, 1)},
  };
  struct Element {
    std::uint16_t flag;
    std::uint16_t dth;
  } const elements[] = {{SoeClient::kName, 2}, {SoeClient::kAttribute, 3}, {SoeClient::kUnit, 8},
                        {SoeClient::kMin, 5},  {SoeClient::kMax, 6},       {SoeClient::kValue, 7}};
  for (const Case& c : cases) {
    for (const Element& e : elements) {
      SCOPED_TRACE(testing::Message() << c.what << ", element " << e.dth);
      const sim::DbAnswer own = b.Client().Read(DbId(c.idn), e.dth, std::uint16_t(SetOf(c.idn)));
      const SoeClient::Answer a = b.soe.Read(c.idn, e.flag);
      ASSERT_TRUE(a.got);
      ASSERT_FALSE(a.mbxError);
      EXPECT_EQ(a.idn, c.idn);
      if (own.code != 0) {
        // Refused by the database: the Sercos code of its refusal.
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.code, sysfw::SSC_IdErrorCode(std::int16_t(own.code), e.dth));
        EXPECT_EQ(a.Op(), SoeClient::kReadRes);
        continue;
      }
      ASSERT_FALSE(a.error) << std::hex << a.code;
      EXPECT_EQ(a.Op(), SoeClient::kReadRes);
      EXPECT_EQ(a.flags & 0xFF00, e.flag);
      EXPECT_EQ(a.data, Expected(b, c.idn, e.dth));
    }
  }
}

// The name "Abc"-form: two length words, then the text; the list head counts
// data only; DataState alone reads the value, Name with Value the name.
TEST(SoeChannel, TextsListsAndTheElementChoice) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  SoeClient::Answer a = b.soe.Read(SoeClient::S(1), SoeClient::kName);
  ASSERT_FALSE(a.error);
  const std::string name = b.Client().Read(1, 2).text;
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(a.lengths, std::vector<std::uint16_t>{std::uint16_t(4 + 4 + name.size())});
  EXPECT_EQ(a.W(0), name.size());
  EXPECT_EQ(a.W(2), name.size());
  EXPECT_EQ(std::string(a.data.begin() + 4, a.data.end()), name);

  ASSERT_EQ(b.Set(IdS(1), 500), 0);
  a = b.soe.Read(SoeClient::S(1), SoeClient::kDataState);
  ASSERT_FALSE(a.error);
  EXPECT_EQ(a.data, (Bytes{0xF4, 0x01}));
  a = b.soe.Read(SoeClient::S(1), SoeClient::kName | SoeClient::kValue);
  EXPECT_EQ(std::string(a.data.begin() + 4, a.data.end()), name);

  ASSERT_EQ(b.SetList(IdP(1323), {0x1111, 0x2222, 0x3333}), 0);
  a = b.soe.Read(SoeClient::P(1323), SoeClient::kValue);
  ASSERT_FALSE(a.error);
  EXPECT_EQ(a.data, SoeClient::List16({0x1111, 0x2222, 0x3333}, 2048));
}

// Refusals: mailbox errors for malformed requests, Sercos codes for the rest.
TEST(SoeChannel, RefusalsByTheirCodes) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  using C = SoeClient;
  struct Case {
    const char* what;
    Bytes req;
    int lengthField;
    int mbxDetail;  // -1: an SoE error response
    std::uint16_t op, code;
  };
  auto req = [](std::uint16_t flags, std::uint16_t idn, Bytes data = {}) {
    Bytes r = C::Header(flags, idn);
    r.insert(r.end(), data.begin(), data.end());
    return r;
  };
  const Case cases[] = {
      {"read of length 6", req(C::kRead | C::kValue, C::S(1), {0, 0}), -1, 8, 0, 0},
      {"write without data", req(C::kWrite | C::kValue, C::S(1)), -1, 6, 0, 0},
      {"opcode 2 from the master", req(C::kReadRes | C::kValue, C::S(1)), -1, 5, 0, 0},
      {"opcode 5 from the master", req(5 | C::kValue, C::S(1)), -1, 5, 0, 0},
      {"read without an element", req(C::kRead, C::S(1)), -1, -1, C::kReadRes, 0x0009},
      {"write without an element", req(C::kWrite, C::S(1), {1, 0}), -1, -1, C::kWriteRes, 0x0009},
      {"read of drive 1", req(C::kRead | 1 << 5 | C::kValue, C::S(1)), -1, -1, C::kReadRes, 0x0009},
      {"write of drive 1", req(C::kWrite | 1 << 5 | C::kValue, C::S(1), {1, 0}), -1, -1, C::kWriteRes, 0x0009},
      {"unknown IDN", req(C::kRead | C::kValue, C::S(3999)), -1, -1, C::kReadRes, 0x1001},
      {"unknown P-IDN written", req(C::kWrite | C::kValue, C::P(3999), {1, 0}), -1, -1, C::kWriteRes, 0x1001},
      {"set 4", req(C::kRead | C::kValue, C::S(36, 4)), -1, -1, C::kReadRes, 0x1001},
      {"set 7", req(C::kRead | C::kValue, C::S(36, 7)), -1, -1, C::kReadRes, 0x1001},
      {"3 bytes to a 2-byte value", req(C::kWrite | C::kValue, C::S(1), {0xE8, 0x03, 0}), -1, -1, C::kWriteRes, 0x7003},
      {"1 byte to a 2-byte value", req(C::kWrite | C::kValue, C::S(1), {0xE8}), -1, -1, C::kWriteRes, 0x7002},
      {"2 bytes to a 4-byte value", req(C::kWrite | C::kValue, C::S(36), {1, 0}), -1, -1, C::kWriteRes, 0x7002},
      {"above the maximum", req(C::kWrite | C::kValue, C::S(1), {0x30, 0x75}), -1, -1, C::kWriteRes, 0x7007},
      {"below the minimum", req(C::kWrite | C::kValue, C::S(1), {100, 0}), -1, -1, C::kWriteRes, 0x7006},
      {"write-protected", req(C::kWrite | C::kValue, C::S(17), {0, 0, 0, 0}), -1, -1, C::kWriteRes, 0x7004},
      {"a 3-byte maximum to a 2-byte value", req(C::kWrite | C::kMax, C::S(1), {1, 2, 3}), -1, -1, C::kWriteRes,
       0x6003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SoeClient::Answer a = b.soe.Exchange(c.req, c.lengthField);
    ASSERT_TRUE(a.got);
    if (c.mbxDetail >= 0) {
      EXPECT_TRUE(a.mbxError);
      EXPECT_EQ(a.mbxDetail, c.mbxDetail);
      continue;
    }
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.code, c.code) << std::hex << a.code;
    EXPECT_EQ(a.Op(), c.op);
    EXPECT_EQ(a.lengths, std::vector<std::uint16_t>{6});
  }
  // Nothing of the refused writes reached the database.
  EXPECT_EQ(b.Client().Read(1, 7).value & 0xFFFF, SoeClient::Get16(b.soe.Read(C::S(1), C::kValue).data, 0));
  EXPECT_NE(b.Client().Read(1, 7).value, 30000);
}

// A write of another element gets the code of the DataBase's own refusal;
// good writes of 2- and 4-byte values land and read back.
TEST(SoeChannel, GoodWritesLandAndOtherElementsGetTheDataBasesRefusal) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  using C = SoeClient;
  struct Case {
    std::uint16_t idn;
    Bytes value;
    std::int32_t db;
  } const good[] = {
      {C::S(1), {0xE8, 0x03}, 1000},
      {C::S(36), {0x15, 0xCD, 0x5B, 0x07}, 123456789},
      {C::S(36, 2), {0x00, 0x1F, 0x0A, 0xFA}, -100000000},
      {C::P(99), {0xCD, 0xAB}, 0xABCD},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(testing::Message() << std::hex << c.idn);
    const SoeClient::Answer a = b.soe.Write(c.idn, C::kValue, c.value);
    ASSERT_TRUE(a.got);
    ASSERT_FALSE(a.error) << std::hex << a.code;
    EXPECT_EQ(a.Op(), C::kWriteRes);
    EXPECT_EQ(a.idn, c.idn);
    EXPECT_EQ(a.lengths, std::vector<std::uint16_t>{4});
    const sim::DbAnswer own = b.Client().Read(DbId(c.idn), 7, std::uint16_t(SetOf(c.idn)));
    EXPECT_EQ(c.value.size() == 2 ? own.value & 0xFFFF : own.value, c.db);
    EXPECT_EQ(b.soe.Read(c.idn, C::kValue).data, c.value);
  }
  for (std::uint16_t element : {2, 3, 5}) {
    SCOPED_TRACE(element);
    const sim::DbAnswer own = b.Client().Write(1, 500, 2, 0, 3, element);
    ASSERT_LT(own.code, 0);
    const std::uint16_t flag = element == 2 ? C::kName : element == 3 ? C::kAttribute : C::kMin;
    const SoeClient::Answer a = b.soe.Write(C::S(1), flag, {0xF4, 0x01});
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.code, sysfw::SSC_IdErrorCode(std::int16_t(own.code), element)) << std::hex << a.code;
  }
}

// Lists both ways in fragments: counts still to come in the fragments, the
// IDN in the last one.
TEST(SoeChannel, ListsInFragments) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  using C = SoeClient;
  // S-0-0017, the list of every IDN: longer than one mailbox.
  const sim::DbAnswer own = b.Client().Read(17, 7);
  ASSERT_EQ(own.code, 0);
  const std::uint16_t bytes = std::uint16_t(own.message[44] | own.message[45] << 8);
  ASSERT_GT(bytes, 770 + 4);
  SoeClient::Answer a = b.soe.Read(C::S(17), C::kValue);
  ASSERT_FALSE(a.error);
  const std::size_t fragments = (bytes + 769) / 770;
  ASSERT_EQ(a.lengths.size(), fragments);
  for (std::size_t i = 0; i + 1 < fragments; ++i) {
    EXPECT_EQ(a.lengths[i], 774);
    EXPECT_EQ(a.counts[i], fragments - 1 - i);
  }
  EXPECT_EQ(a.idn, C::S(17));
  EXPECT_EQ(a.W(0), bytes - 4);
  EXPECT_EQ(a.data, Expected(b, C::S(17), 7));
  EXPECT_EQ(a.data.size(), bytes);

  // P-0-1323 written in three fragments and read back in three.
  std::vector<std::uint16_t> ids(1000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::uint16_t(0x8000 + 3 * i);
  const Bytes list = C::List16(ids, 2048);
  a = b.soe.Write(C::P(1323), C::kValue, list);
  ASSERT_TRUE(a.got);
  ASSERT_FALSE(a.error) << std::hex << a.code;
  EXPECT_EQ(a.lengths, std::vector<std::uint16_t>{4});
  a = b.soe.Read(C::P(1323), C::kValue);
  EXPECT_EQ(a.counts, (std::vector<std::uint16_t>{2, 1}));
  EXPECT_EQ(a.lengths, (std::vector<std::uint16_t>{774, 774, std::uint16_t(4 + list.size() - 2 * 770)}));
  EXPECT_EQ(a.data, list);
  EXPECT_EQ(a.idn, C::P(1323));

  // 770 data bytes go in one mailbox, 772 in two.
  for (std::size_t n : {383u, 384u}) {
    SCOPED_TRACE(n);
    const Bytes l = C::List16(std::vector<std::uint16_t>(n, 0x1234), 2048);
    ASSERT_FALSE(b.soe.Write(C::P(1323), C::kValue, l).error);
    a = b.soe.Read(C::P(1323), C::kValue);
    EXPECT_EQ(a.data, l);
    if (l.size() == 770)
      EXPECT_EQ(a.lengths, std::vector<std::uint16_t>{774});
    else
      EXPECT_EQ(a.lengths, (std::vector<std::uint16_t>{774, 6}));
  }
}

// A request that comes while a read's fragments are still being sent waits
// until the last of them is queued: the list arrives whole, then the answer.
TEST(SoeChannel, ARequestDuringReadFragmentsWaitsForTheLast) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  using C = SoeClient;
  ASSERT_TRUE(b.soe.Send(C::Header(C::kRead | C::kValue, C::S(17))));
  ASSERT_TRUE(b.soe.Send(C::Header(C::kRead | C::kValue, C::S(1))));
  const SoeClient::Answer list = b.soe.Receive();
  ASSERT_FALSE(list.error);
  EXPECT_EQ(list.idn, C::S(17));
  EXPECT_FALSE(list.counts.empty());
  EXPECT_EQ(list.data, Expected(b, C::S(17), 7));
  const SoeClient::Answer one = b.soe.Receive();
  ASSERT_FALSE(one.error);
  EXPECT_EQ(one.idn, C::S(1));
  EXPECT_EQ(one.data, Expected(b, C::S(1), 7));
}

// Fragments that do not follow each other start anew; a collection beyond
// 64 KB is refused before anything is copied past the buffer.
TEST(SoeChannel, BrokenAndOversizedFragmentedWrites) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  using C = SoeClient;
  auto fragment = [&](std::uint16_t count, const Bytes& data) {
    Bytes r = C::Header(C::kWrite | C::kValue | C::kIncomplete, count);
    r.insert(r.end(), data.begin(), data.end());
    return b.soe.Send(r);
  };
  // An abandoned write (its first fragment of three), then a short one: the
  // short write is the whole value.
  ASSERT_TRUE(fragment(2, Bytes(770, 0x55)));
  SoeClient::Answer a = b.soe.Write16(C::S(1), 2000);
  ASSERT_FALSE(a.error) << std::hex << a.code;
  EXPECT_EQ(b.Client().Read(1, 7).value & 0xFFFF, 2000);
  // Abandoned after its second fragment: the next list, in two fragments,
  // is only its own.
  ASSERT_TRUE(fragment(2, Bytes(770, 0x55)));
  ASSERT_TRUE(fragment(1, Bytes(770, 0x55)));
  const Bytes list = C::List16({7, 8, 9}, 2048);
  a = b.soe.Write(C::P(1323), C::kValue, list, 3);
  ASSERT_FALSE(a.error) << std::hex << a.code;
  EXPECT_EQ(b.soe.Read(C::P(1323), C::kValue).data, list);

  // 86 fragments of 770 bytes pass 65536: refused with 0x0009, the collection empty.
  const std::size_t n = 86;
  for (std::size_t i = 0; i + 1 < n; ++i) ASSERT_TRUE(fragment(std::uint16_t(n - 1 - i), Bytes(770, 0xAA)));
  Bytes last = C::Header(C::kWrite | C::kValue, C::P(1323));
  last.resize(4 + 770, 0xAA);
  a = b.soe.Exchange(last);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.code, 0x0009);
  EXPECT_EQ(a.Op(), C::kWriteRes);
  EXPECT_EQ(sysfw::stSSC.stIdDataBuf.ulDataCnt, 0u);
  // The next short write stands alone.
  a = b.soe.Write(C::P(1323), C::kValue, list);
  ASSERT_FALSE(a.error) << std::hex << a.code;
  EXPECT_EQ(b.soe.Read(C::P(1323), C::kValue).data, list);
}

// A DataBase that answers busy (its slot for ETC_MbxM still runs a store
// that the test started in that slot's name) gets the request again, read
// and write alike, until it takes it.
TEST(SoeChannel, ABusyDataBaseIsAskedAgain) {
  SoeBench b;
  ASSERT_TRUE(b.Start());
  using C = SoeClient;
  const std::uint32_t box =
      sysfw::QDX_BoxToClient(sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, "ETC_MbxM")->pvMessageBox);
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    Bytes store(108, 0);
    C::Put16(store, 0, 256);
    C::Put16(store, 12, 1);
    C::Put16(store, 20, 8);
    C::Put16(store, 24, sysfw::DTH_SAVE_WRITEABLE_DATA);
    b.Client().replyBox = box;
    // Its answer goes to ETC_MbxM, which the client does not wait for.
    b.Client().Request("DataBase", store, 1);
    b.Client().replyBox = 0;
    // The store takes the database seconds.
    b.soe.timeout = sim::Seconds(20);
    const std::uint32_t before = sysfw::stSoeSscCount.ulBusyRepeats;
    const SoeClient::Answer a = write ? b.soe.Write16(C::S(1), 4000) : b.soe.Read(C::S(1), C::kValue);
    ASSERT_TRUE(a.got);
    EXPECT_FALSE(a.error) << std::hex << a.code;
    EXPECT_GT(sysfw::stSoeSscCount.ulBusyRepeats, before);
    if (write) { EXPECT_EQ(b.Client().Read(1, 7).value & 0xFFFF, 4000); }
  }
}

// The SoE traffic as tshark reads it: requests, responses, error responses
// and fragments both ways, nothing malformed, no warning.
TEST(SoeChannel, TsharkReadsRequestsResponsesErrorsAndFragments) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed: no pcap check";
  const std::filesystem::path pcap =
      std::filesystem::temp_directory_path() / ("soe_channel_" + std::to_string(::getpid()) + ".pcap");
  {
    SoeBench b;
    ASSERT_TRUE(b.master->OpenPcap(pcap.string()));
    ASSERT_TRUE(b.Start());
    using C = SoeClient;
    EXPECT_FALSE(b.soe.Read(C::S(1), C::kName).error);
    EXPECT_FALSE(b.soe.Read(C::S(1), C::kAttribute | C::kValue).error);
    EXPECT_FALSE(b.soe.Write16(C::S(1), 1000).error);
    EXPECT_TRUE(b.soe.Write16(C::S(1), 1).error);
    EXPECT_TRUE(b.soe.Read(C::S(3999), C::kValue).error);
    EXPECT_EQ(b.soe.Read(C::S(17), C::kValue).counts, std::vector<std::uint16_t>{1});
    EXPECT_FALSE(b.soe.Write(C::P(1323), C::kValue, C::List16(std::vector<std::uint16_t>(500, 7), 2048)).error);
  }
  // A request shows in the frame that writes it and in that frame's return;
  // a response only in the frame that reads it back.
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_opcode == 1"), 2 * 4);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_opcode == 2"), 5);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_opcode == 3"), 2 * 5);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_opcode == 4"), 3);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_header_error == 1"), 2);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_header_incomplete == 1"), 1 + 2 * 1);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.soe_frag == 1"), 1 + 2 * 1);
  EXPECT_EQ(TsharkCount(pcap, "_ws.malformed || _ws.expert.severity >= warning || ecat_mailbox.soe.invalid"), 0);
  std::filesystem::remove(pcap);
}

}  // namespace
