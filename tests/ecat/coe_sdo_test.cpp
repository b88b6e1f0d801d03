// The CoE SDO server and the dictionary module on the board, through the
// test master's mailbox: the frames as a master sends them, the answers as
// it reads them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/Profile/Diagnostic402.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "tests/ecat/cia402_board.h"
#include "tests/db/test_modules.h"
#include "tests/ecat/coe_sdo.h"
#include "tests/ecat/tshark.h"

namespace {

using Bytes = SdoClient::Bytes;

Bytes Domain(std::uint32_t n, std::uint8_t seed) {
  Bytes b(4 + n);
  SdoClient::Put32(b, 0, n);
  for (std::uint32_t i = 0; i < n; ++i) b[4 + i] = std::uint8_t(seed + i * 7);
  return b;
}

TEST(CoeSdo, LocalObjectsExpeditedNormalAndCompleteAccess) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  SdoClient::Result r = b.sdo.Upload(0x1000, 0);
  ASSERT_EQ(r.abort, 0u);
  ASSERT_EQ(r.commands, std::vector<std::uint8_t>{0x43});
  EXPECT_EQ(SdoClient::Get32(r.data, 0), 0x00030192u);
  // Sub-index 0 of the identity: one byte, 4 (expedited with 3 unused bytes).
  r = b.sdo.Upload(0x1018, 0);
  ASSERT_EQ(r.abort, 0u);
  EXPECT_EQ(r.commands, std::vector<std::uint8_t>{0x4F});
  EXPECT_EQ(r.data, Bytes{4});
  // Complete access: a u16 count and the four entries.
  r = b.sdo.Upload(0x1018, 0, true);
  ASSERT_EQ(r.abort, 0u);
  EXPECT_EQ(r.commands, std::vector<std::uint8_t>{0x41});
  ASSERT_EQ(r.data.size(), 18u);
  EXPECT_EQ(SdoClient::Get16(r.data, 0), 4u);
  EXPECT_EQ(SdoClient::Get32(r.data, 2), sysfw::ulEcatVendorId);
  // Vendor, product code and revision as the slave information gives them to the master.
  std::uint8_t sii[8] = {};
  ASSERT_TRUE(b.master->SiiRead(0x08, sii));
  std::uint32_t vendor = 0, product = 0, revision = 0;
  std::memcpy(&vendor, sii, 4);
  std::memcpy(&product, sii + 4, 4);
  ASSERT_TRUE(b.master->SiiRead(0x0C, sii));
  std::memcpy(&revision, sii, 4);
  EXPECT_EQ(SdoClient::Get32(r.data, 2), vendor);
  EXPECT_EQ(SdoClient::Get32(r.data, 6), product);
  EXPECT_EQ(b.sdo.UploadU32(0x1018, 2), product);
  EXPECT_EQ(b.sdo.UploadU32(0x1018, 3), revision);
  // The device name: 49 characters and the terminating zero.
  r = b.sdo.Upload(0x1008, 0);
  ASSERT_EQ(r.abort, 0u);
  ASSERT_EQ(r.data.size(), 50u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())).substr(0, 32),
            "VJ/VJD compact inverter module -");
  // The software version comes from S-0-0030.
  r = b.sdo.Upload(0x100A, 0);
  ASSERT_EQ(r.abort, 0u);
  EXPECT_GT(r.data.size(), 1u);
  EXPECT_EQ(r.data.back(), 0);
}

// Refusals of the server and the dictionary, by abort code.
TEST(CoeSdo, RefusalsByAbortCode) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  struct Case {
    const char* what;
    Bytes req;
    std::uint32_t abort;
  };
  const Case cases[] = {
      {"absent object", SdoClient::Request(0x40, 0x1234, 0), 0x06020000},
      {"sub-index of a VAR", SdoClient::Request(0x40, 0x1000, 1), 0x06090011},
      {"sub-index 5 of four", SdoClient::Request(0x40, 0x1018, 5), 0x06090011},
      {"complete access above sub-index 1", SdoClient::Request(0x50, 0x1018, 2), 0x06040043},
      {"block upload", SdoClient::Request(0xA0, 0x1000, 0), 0x06010000},
      {"block download", SdoClient::Request(0xC0, 0x1000, 0), 0x06010000},
      {"write a read-only object", SdoClient::Request(0x23, 0x1000, 0, 1), 0x06010002},
      {"upload segment without a transfer", SdoClient::Request(0x60, 0, 0), 0x05040001},
      {"download segment without a transfer", SdoClient::Request(0x00, 0, 0), 0x05040001},
      {"expedited download without size", SdoClient::Request(0x22, 0x10F1, 1, 1), 0x08000000},
      {"normal download of 0 bytes", SdoClient::Request(0x21, 0x10F1, 1, 0), 0x06070013},
      {"2 bytes to a u32 entry", SdoClient::Request(0x2B, 0x10F1, 1, 1), 0x06070013},
      {"sub-index 0 of an array with 2 bytes", SdoClient::Request(0x2B, 0x1600, 0, 1), 0x06070010},
      {"count 9 into 0x1003", SdoClient::Request(0x2F, 0x1003, 0, 9), 0x06090031},
      {"count 3 into 0x1003", SdoClient::Request(0x2F, 0x1003, 0, 3), 0x06090030},
      {"count 65 into 0x1600", SdoClient::Request(0x2F, 0x1600, 0, 65), 0x06090031},
      {"an entry of 0x1600 while it has entries", SdoClient::Request(0x23, 0x1600, 1, 0x60410010), 0x06010003},
      {"store without its signature", SdoClient::Request(0x23, 0x1010, 1, 0x65766153), 0x08000020},
      {"store by sub-index 2", SdoClient::Request(0x23, 0x1010, 2, 0x65766173), 0x06060000},
      {"restore by sub-index 2", SdoClient::Request(0x23, 0x1011, 2, 0x64616F6C), 0x06060000},
      {"a database parameter below its minimum", SdoClient::Request(0x2B, 0x2001, 0, 100), 0x06090032},
      {"a database parameter above its maximum", SdoClient::Request(0x2B, 0x2001, 0, 30000), 0x06090031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = b.sdo.Exchange(c.req);
    ASSERT_TRUE(m);
    ASSERT_TRUE(SdoClient::IsAbort(*m)) << std::hex << int(m->data[2]);
    EXPECT_EQ(SdoClient::Get32(m->data, 6), c.abort) << std::hex << SdoClient::Get32(m->data, 6);
    // The index and sub-index of the request stay in the abort.
    EXPECT_EQ(SdoClient::Get16(m->data, 3), SdoClient::Get16(c.req, 3));
  }
  // An initiate upload of other than 10 bytes is a mailbox error (invalid size).
  Bytes longer = SdoClient::Request(0x40, 0x1000, 0);
  longer.push_back(0);
  auto m = b.sdo.Exchange(longer);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 0);
  EXPECT_EQ(SdoClient::Get16(m->data, 2), 8u);
  // PDO services and SDO responses are no requests of this server.
  for (std::uint16_t hdr : {0x4000, 0x3000, 0x9000}) {
    Bytes req = SdoClient::Request(0x40, 0x1000, 0);
    SdoClient::Put16(req, 0, hdr);
    m = b.sdo.Exchange(req);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 0);
    EXPECT_EQ(SdoClient::Get16(m->data, 2), hdr == 0x4000 ? 4u : 5u);
  }
  // The server still answers.
  EXPECT_EQ(b.sdo.UploadU32(0x1000, 0), 0x00030192u);
}

// Values of the parameter database: written and read back through the
// dictionary module's task and the DataBase.
TEST(CoeSdo, DatabaseParametersAndListElements) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  // P-0-0000 (u16) and S-0-0001 by parameter number.
  EXPECT_EQ(b.sdo.DownloadU32(0x2211, 0, 480, 2), 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x2211, 0), 480u);
  EXPECT_EQ(b.sdo.DownloadU32(0x2001, 0, 2000, 2), 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x2001, 0), 2000u);
  // Four bytes into a u16 object: too long.
  EXPECT_EQ(b.sdo.DownloadU32(0x2211, 0, 480, 4), 0x06070012u);
  // S-0-0038 (a 32-bit value of one parameter set of four).
  EXPECT_EQ(b.sdo.DownloadU32(0x2026, 0, 1234567), 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x2026, 0), 1234567u);
  // Separate parameters of an array: one entry, then all by complete access.
  EXPECT_EQ(b.sdo.DownloadU32(0x22C4, 3, 0x11223344), 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x22C4, 3), 0x11223344u);
  Bytes all(2 + 8 * 4);
  SdoClient::Put16(all, 0, 8);
  for (int i = 0; i < 8; ++i) SdoClient::Put32(all, 2 + 4 * i, 100u + i);
  EXPECT_EQ(b.sdo.Download(0x22C4, 0, all, true).abort, 0u);
  SdoClient::Result r = b.sdo.Upload(0x22C4, 0, true);
  ASSERT_EQ(r.abort, 0u);
  EXPECT_EQ(r.data, all);
  r = b.sdo.Upload(0x22C4, 1, true);
  ASSERT_EQ(r.abort, 0u);
  EXPECT_EQ(r.data, Bytes(all.begin() + 2, all.end()));
  // Elements of a list parameter (P-0-0030): an element beyond the list's
  // length lengthens it, the elements between read 0.
  EXPECT_EQ(b.sdo.UploadU32(0x2200, 0) & 0xFF, 0u);
  EXPECT_EQ(b.sdo.DownloadU32(0x2200, 3, 0xBEEF, 2), 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x2200, 0) & 0xFF, 3u);
  EXPECT_EQ(b.sdo.UploadU32(0x2200, 3) & 0xFFFF, 0xBEEFu);
  EXPECT_EQ(b.sdo.UploadU32(0x2200, 1) & 0xFFFF, 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x2200, 9) & 0xFFFF, 0u);  // beyond the length: 0
  r = b.sdo.Upload(0x2200, 0, true);
  ASSERT_EQ(r.abort, 0u);
  EXPECT_EQ(r.data, (Bytes{3, 0, 0, 0, 0, 0, 0xEF, 0xBE}));
  // The count written to sub-index 0 shortens the list.
  EXPECT_EQ(b.sdo.DownloadU32(0x2200, 0, 1, 1), 0u);
  EXPECT_EQ(b.sdo.UploadU32(0x2200, 0) & 0xFF, 1u);
}

// Segmented transfers, their edges and the mends of the transfer state.
TEST(CoeSdo, SegmentedTransfers) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  // P-0-1323 as a DOMAIN: the u32 length and the bytes. 764 bytes go in one
  // mailbox each way; 765 segmented, the last segment one byte (0x0D / 0x1D).
  for (std::uint32_t n : {760u, 761u, 2000u}) {
    SCOPED_TRACE(n);
    const Bytes v = Domain(n, std::uint8_t(n));
    SdoClient::Result w = b.sdo.Download(0x2201, 0, v);
    ASSERT_EQ(w.abort, 0u) << std::hex << w.abort;
    EXPECT_EQ(w.commands.front(), 0x60);
    SdoClient::Result r = b.sdo.Upload(0x2201, 0);
    ASSERT_EQ(r.abort, 0u) << std::hex << r.abort;
    EXPECT_EQ(r.data, v);
    const std::vector<std::uint8_t> cmds = n == 760   ? std::vector<std::uint8_t>{0x41}
                                           : n == 761 ? std::vector<std::uint8_t>{0x41, 0x0D}
                                                      : std::vector<std::uint8_t>{0x41, 0x00, 0x11};
    EXPECT_EQ(r.commands, cmds);
  }
  // Segments of 7 bytes in 10-byte mailboxes.
  const Bytes small = Domain(796, 3);
  ASSERT_EQ(b.sdo.Download(0x2201, 0, small, false, 7).abort, 0u);
  EXPECT_EQ(b.sdo.Upload(0x2201, 0).data, small);

  const Bytes big = Domain(1100, 9);  // more than any transfer below announces
  auto initiate = [&](std::uint32_t size) {
    Bytes req = SdoClient::Request(0x21, 0x2201, 0, size);
    req.insert(req.end(), big.begin(), big.begin() + 764);
    return b.sdo.Exchange(req);
  };
  auto segment = [&](std::uint8_t cmd, int n) {
    Bytes s(3, 0);
    SdoClient::Put16(s, 0, 0x2000);
    s[2] = cmd;
    s.insert(s.end(), big.begin() + 764, big.begin() + 764 + n);
    if (s.size() < 10) s.resize(10, 0);
    return b.sdo.Exchange(s);
  };
  // Two segments with the same toggle.
  ASSERT_EQ(initiate(1004)->data[2], 0x60);
  ASSERT_EQ(segment(0x00, 100)->data[2], 0x20);
  auto m = segment(0x00, 100);
  ASSERT_TRUE(SdoClient::IsAbort(*m));
  EXPECT_EQ(SdoClient::Get32(m->data, 6), 0x05030000u);
  // A last segment that passes the announced size.
  ASSERT_EQ(initiate(1004)->data[2], 0x60);
  m = segment(0x01, 300);
  ASSERT_TRUE(SdoClient::IsAbort(*m));
  EXPECT_EQ(SdoClient::Get32(m->data, 6), 0x06040043u);
  // Above 65,536 bytes.
  m = initiate(65537);
  ASSERT_TRUE(SdoClient::IsAbort(*m));
  EXPECT_EQ(SdoClient::Get32(m->data, 6), 0x06070012u);
  // A non-expedited initiate whose mailbox is shorter than its size field:
  // refused before anything is copied.
  m = b.sdo.Exchange(SdoClient::Request(0x21, 0x2201, 0, 8), 8);
  ASSERT_TRUE(m);
  ASSERT_TRUE(SdoClient::IsAbort(*m));
  EXPECT_EQ(SdoClient::Get32(m->data, 6), 0x06040043u);

  // An unfinished segmented download, then an upload: the upload ends the
  // download and is served; its segments follow.
  ASSERT_EQ(initiate(1004)->data[2], 0x60);
  SdoClient::Result r = b.sdo.Upload(0x2201, 0);
  ASSERT_EQ(r.abort, 0u);
  EXPECT_EQ(r.data, small);
  // An unfinished segmented upload, then a download.
  m = b.sdo.Exchange(SdoClient::Request(0x40, 0x2201, 0));
  ASSERT_EQ(m->data[2], 0x41);
  EXPECT_EQ(b.sdo.Download(0x2201, 0, Domain(10, 1)).abort, 0u);
  // The master's abort ends a transfer: no answer, the next segment is refused.
  ASSERT_EQ(initiate(1004)->data[2], 0x60);
  Bytes abort = SdoClient::Request(0x80, 0x2201, 0, 0x08000000);
  ASSERT_TRUE(b.master->MbxWrite(3, abort));
  sim::EcatMaster::Mailbox none;
  EXPECT_FALSE(b.master->MbxRead(none, sim::Ms(20)));
  m = segment(0x01, 240);
  ASSERT_TRUE(SdoClient::IsAbort(*m));
  EXPECT_EQ(SdoClient::Get32(m->data, 6), 0x05040001u);
  EXPECT_EQ(b.sdo.Upload(0x2201, 0).data, Domain(10, 1));
}

// SDO information: the object lists, in fragments when long, and the
// object and entry descriptions.
TEST(CoeSdo, InformationListsAndDescriptions) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  auto info = [&](std::uint8_t op, const Bytes& payload, int lengthField = -1) {
    Bytes req = {0x00, 0x80, op, 0, 0, 0};
    req.insert(req.end(), payload.begin(), payload.end());
    return b.sdo.Exchange(req, lengthField);
  };
  // The five counts, then all objects: the dictionary's rows for this drive.
  auto m = info(1, {0, 0});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->data[2], 2);
  ASSERT_EQ(m->length, 8 + 10);
  EXPECT_EQ(SdoClient::Get16(m->data, 8), sysfw::stCoeOdList01.uwNmb);
  m = info(1, {1, 0});
  ASSERT_EQ(m->data[2], 2);
  ASSERT_EQ(m->length, 8 + 2 * sysfw::stCoeOdList01.uwNmb);
  EXPECT_EQ(SdoClient::Get16(m->data, 8), 0x0002);
  EXPECT_EQ(SdoClient::Get16(m->data, 8 + 2 * 7), 0x1000);
  // The TxPDO-mappable objects hold the statusword, not the controlword.
  m = info(1, {3, 0});
  bool statusword = false, controlword = false;
  for (std::size_t i = 8; i + 1 < m->data.size(); i += 2) {
    statusword |= SdoClient::Get16(m->data, i) == 0x6041;
    controlword |= SdoClient::Get16(m->data, i) == 0x6040;
  }
  EXPECT_TRUE(statusword);
  EXPECT_FALSE(controlword);
  // Object description: data type, maximum sub-index, object code, name.
  m = info(3, {0x18, 0x10});
  ASSERT_EQ(m->data[2], 4);
  EXPECT_EQ(SdoClient::Get16(m->data, 8), 7u);
  EXPECT_EQ(m->data[10], 4);
  EXPECT_EQ(m->data[11], 8);
  EXPECT_EQ(std::string(m->data.begin() + 12, m->data.end()), "Identity object");
  // Entry descriptions: sub-index 0 of an array is UNSIGNED8, its entries
  // UNSIGNED32; a VAR has no sub-index 1.
  m = info(5, {0x18, 0x10, 0, 0x78});
  ASSERT_EQ(m->data[2], 6);
  EXPECT_EQ(SdoClient::Get16(m->data, 10), 5u);
  EXPECT_EQ(SdoClient::Get16(m->data, 12), 8u);
  m = info(5, {0x18, 0x10, 2, 0});
  ASSERT_EQ(m->data[2], 6);
  EXPECT_EQ(SdoClient::Get16(m->data, 10), 7u);
  EXPECT_EQ(SdoClient::Get16(m->data, 12), 32u);
  // A default asked for and known (P-0-0000): the value behind the access word.
  m = info(5, {0x11, 0x22, 0, 0x10});
  ASSERT_EQ(m->data[2], 6);
  EXPECT_EQ(m->data[9], 0x10);
  EXPECT_EQ(m->length, 16 + 2);
  EXPECT_EQ(SdoClient::Get16(m->data, 16), 400u);
  struct Refusal {
    std::uint8_t op;
    Bytes payload;
    std::uint32_t code;
  } const refusals[] = {
      {5, {0x00, 0x10, 1, 0}, 0x06090011},  // sub-index of a VAR
      {5, {0x18, 0x10, 5, 0}, 0x06090011},  // above the maximum
      {3, {0x34, 0x12}, 0x06020000},        // no such object
      {1, {6, 0}, 0x06010000},              // no such list
      {9, {0, 0}, 0x06010000},              // no such opcode
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(int(r.op));
    m = info(r.op, r.payload);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->data[2], 7);
    EXPECT_EQ(SdoClient::Get32(m->data, 6), r.code);
  }
  // Too short for its opcode: a mailbox error.
  m = info(3, {}, 6);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 0);
  EXPECT_EQ(SdoClient::Get16(m->data, 2), 6u);

  // 383 indices (766 bytes) in one answer; 384 in a first answer of 766
  // bytes with one fragment left and a fragment of 2 bytes.
  const sysfw::ST_COE_ODLIST saved = sysfw::stCoeOdList01;
  for (std::uint16_t n : {383, 384}) {
    SCOPED_TRACE(n);
    sysfw::stCoeOdList01.uwNmb = n;
    for (std::uint16_t i = 0; i < n; ++i) sysfw::stCoeOdList01.uwObject[i] = std::uint16_t(0x2000 + i);
    m = info(1, {1, 0});
    ASSERT_TRUE(m);
    ASSERT_EQ(m->length, 774);
    EXPECT_EQ(m->data[2], n == 383 ? 2 : 0x82);
    EXPECT_EQ(SdoClient::Get16(m->data, 4), n == 383 ? 0u : 1u);
    EXPECT_EQ(SdoClient::Get16(m->data, 8 + 2 * 382), 0x2000 + 382);
    sim::EcatMaster::Mailbox f;
    if (n == 384) {
      ASSERT_TRUE(b.master->MbxRead(f));
      EXPECT_EQ(f.length, 8);
      EXPECT_EQ(f.data[2], 2);
      EXPECT_EQ(SdoClient::Get16(f.data, 4), 0u);
      EXPECT_EQ(SdoClient::Get16(f.data, 6), 0x2000 + 383);
    }
    EXPECT_FALSE(b.master->MbxRead(f, sim::Ms(20)));
  }
  sysfw::stCoeOdList01 = saved;
  // The server goes on.
  EXPECT_EQ(b.sdo.UploadU32(0x1000, 0), 0x00030192u);
}

// Access by AL state, and one job at a time.
TEST(CoeSdo, AccessByStateAndOneJobAtATime) {
  CoeBench b;
  ASSERT_TRUE(b.Start());
  // In PreOp the PDO mapping is writable; the identity never.
  EXPECT_EQ(b.sdo.DownloadU32(0x1C12, 0, 1, 1), 0u);
  EXPECT_EQ(b.sdo.DownloadU32(0x1018, 1, 5), 0x06010002u);
  // While a job of another caller runs (the flag it holds), a request is
  // refused at once with 0x08000000 and the flag stays the other job's.
  sysfw::stDictCoeM.boBusy = 1;
  auto m = b.sdo.Exchange(SdoClient::Request(0x40, 0x1000, 0));
  ASSERT_TRUE(m);
  ASSERT_TRUE(SdoClient::IsAbort(*m));
  EXPECT_EQ(SdoClient::Get32(m->data, 6), 0x08000000u);
  EXPECT_TRUE(sysfw::stDictCoeM.boBusy);
  EXPECT_EQ(sysfw::stDictCoeM.ulRefused, 1u);
  sysfw::stDictCoeM.boBusy = 0;
  // A store keeps the module busy until the database has answered.
  ASSERT_TRUE(b.master->MbxWrite(3, SdoClient::Request(0x23, 0x1010, 1, 0x65766173)));
  ASSERT_TRUE(b.WaitUntil([] { return sysfw::stDictCoeM.boBusy != 0; }, sim::Ms(50)));
  sim::EcatMaster::Mailbox a;
  ASSERT_TRUE(b.master->MbxRead(a, sim::Seconds(5)));
  EXPECT_EQ(a.data[2], 0x60);
  EXPECT_FALSE(sysfw::stDictCoeM.boBusy);
}

// The values the master stores survive a power cycle only when saved;
// "load" gives the defaults, 0x1011:5 the saved values.
TEST(CoeSdo, StoreAndRestoreOverPowerCycles) {
  const std::string dir = ::testing::TempDir() + "coe_store_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  {
    sim::BoardConfig cfg = EcatBench::Sysfw();
    cfg.stateDir = dir;
    CoeBench b(cfg);
    ASSERT_TRUE(b.Start());
    const std::uint32_t def = b.sdo.UploadU32(0x2026, 0);
    ASSERT_NE(def, 0xDEADBEEFu);
    ASSERT_EQ(b.sdo.DownloadU32(0x2026, 0, def + 11), 0u);
    ASSERT_TRUE(b.PowerCycle());
    EXPECT_EQ(b.sdo.UploadU32(0x2026, 0), def);  // not saved: lost
    ASSERT_EQ(b.sdo.DownloadU32(0x2026, 0, def + 12), 0u);
    const std::uint32_t save = 0x65766173, load = 0x64616F6C;    // "save", "load"
    EXPECT_EQ(b.sdo.DownloadU32(0x1010, 6, save), 0x06060000u);  // the database refuses the selection
    ASSERT_EQ(b.sdo.DownloadU32(0x1010, 1, save), 0u);
    ASSERT_TRUE(b.PowerCycle());
    EXPECT_EQ(b.sdo.UploadU32(0x2026, 0), def + 12);
    // The saved values back over a change that was not saved. The start
    // sequence that follows refuses without the control processor (this
    // board has none): the restore reports 0x06060000 with the values back.
    ASSERT_EQ(b.sdo.DownloadU32(0x2026, 0, def + 13), 0u);
    EXPECT_EQ(b.sdo.DownloadU32(0x1011, 5, load), 0x06060000u);
    EXPECT_EQ(b.sdo.UploadU32(0x2026, 0), def + 12);
    // The defaults: the database's load-defaults command writes them into
    // the stored image (it polls for seconds), in force after the next start.
    ASSERT_TRUE(b.master->MbxWrite(3, SdoClient::Request(0x23, 0x1011, 1, load)));
    sim::EcatMaster::Mailbox a;
    ASSERT_TRUE(b.master->MbxRead(a, sim::Seconds(30)));
    EXPECT_EQ(a.data[2], 0x60);
    EXPECT_EQ(sysfw::stDictCoeM.uwStoreRestoreDataRead, 3u);
    ASSERT_TRUE(b.PowerCycle());
    EXPECT_EQ(b.sdo.UploadU32(0x2026, 0), def);
  }
  std::filesystem::remove_all(dir);
}

// A load-defaults that never ends (its DataBaseServer job held): the
// restore gives up after its time-out with 0x06060000, and the dictionary
// serves the next request.
TEST(CoeSdo, ARestoreWhoseLoadDefaultsHangsEndsAfterItsTimeOut) {
  const std::string dir = ::testing::TempDir() + "coe_hang_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  sim::BoardConfig cfg = EcatBench::Sysfw();
  cfg.stateDir = dir;
  {
    CoeBench b(cfg);
    ASSERT_TRUE(b.Start());
    b.board->SaveState();
  }
  {
    CoeBench b(cfg);
    bool hold = false;
    db_test::ReplaceModule("DataBaseServer").handler = [&](const std::vector<std::uint8_t>& q) {
      const bool init = static_cast<std::int16_t>(db_test::Get16(q, 24)) == sysfw::DTH2_INIT_DATABASE;
      return db_test::TestReply{hold && init ? db_test::kHold : 0};
    };
    ASSERT_TRUE(b.Start());
    hold = true;
    const std::uint32_t load = 0x64616F6C;
    ASSERT_TRUE(b.master->MbxWrite(3, SdoClient::Request(0x23, 0x1011, 1, load)));
    // The SDO answer (an emergency, CoE service 1, may come first).
    sim::EcatMaster::Mailbox a;
    do {
      const bool got = b.master->MbxRead(a, sim::Seconds(40));
      ASSERT_TRUE(got);
      ASSERT_GE(a.data.size(), 10u);
    } while ((SdoClient::Get16(a.data, 0) >> 12) == 1);
    EXPECT_TRUE(SdoClient::IsAbort(a));
    EXPECT_EQ(SdoClient::Get32(a.data, 6), 0x06060000u);
    EXPECT_FALSE(sysfw::stDictCoeM.boBusy);
    EXPECT_EQ(b.sdo.Upload(0x1018, 1).abort, 0u);
    db_test::ClearTestModules();
  }
  std::filesystem::remove_all(dir);
}

// tshark's EtherCAT decoder reads an SDO exchange as the master recorded
// it: expedited and normal uploads, a segmented download with its last
// segment, refusals by their abort codes; nothing malformed, no warning.
TEST(CoeSdo, TsharkReadsTheExchange) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed: no pcap check";
  const std::filesystem::path pcap =
      std::filesystem::temp_directory_path() / ("coe_sdo_" + std::to_string(::getpid()) + ".pcap");
  {
    CoeBench b;
    ASSERT_TRUE(b.master->OpenPcap(pcap.string()));
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(b.sdo.Upload(0x1018, 1).abort, 0u);
    const SdoClient::Result name = b.sdo.Upload(0x1008, 0);
    EXPECT_EQ(name.abort, 0u);
    EXPECT_EQ(name.commands.front(), 0x41);
    const SdoClient::Result w = b.sdo.Download(0x2201, 0, Domain(1000, 5));
    EXPECT_EQ(w.abort, 0u);
    EXPECT_EQ(w.commands.back(), 0x20);  // the one segment after the initiate, toggle 0
    EXPECT_EQ(b.sdo.Upload(0x1234, 0).abort, 0x06020000u);
    EXPECT_EQ(b.sdo.DownloadU32(0x1000, 0, 1), 0x06010002u);
  }
  // A request shows in the frame that writes it and in that frame's return;
  // an answer only in the frame that reads it back.
  EXPECT_GE(TsharkCount(pcap,
                        "ecat_mailbox.coe.sdoccsiu && ecat_mailbox.coe.sdoidx == 0x1018 && "
                        "ecat_mailbox.coe.sdosub == 1"),
            2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoscsiu_expedited == 1 && ecat_mailbox.coe.sdoidx == 0x1018"), 1);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoscsiu_expedited == 0 && ecat_mailbox.coe.sdoidx == 0x1008"), 1);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoccsid && ecat_mailbox.coe.sdoidx == 0x2201"), 2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoccsds.lastseg == 1"), 2);
  EXPECT_GE(TsharkCount(pcap, "ecat_mailbox.coe.sdoscsds"), 1);
  // The aborts (sent as SDO requests, the decoder shows their code only).
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.coe.abortcode == 0x06020000"), 1);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.coe.abortcode == 0x06010002"), 1);
  EXPECT_EQ(TsharkCount(pcap, "ecat_mailbox.coe.abortcode"), 2);
  EXPECT_EQ(TsharkCount(pcap, "_ws.malformed || _ws.expert.severity >= warning || ecat_mailbox.coe.invalid"), 0);
  if (!HasFailure()) std::filesystem::remove(pcap);
}

// Every object of the drive's object list, walked as a configuration tool
// does: its description (a name), and an upload of sub-index 0 and of every
// entry the description counts; none is refused.
TEST_F(Cia402Board, EveryObjectOfTheListDescribesAndReadsItself) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready(); }, sim::Seconds(5)));
  CoeBench& b = *bench;
  Bytes req = {0x00, 0x80, 1, 0, 0, 0, 1, 0};
  auto m = b.sdo.Exchange(req);
  ASSERT_TRUE(m);
  std::vector<std::uint16_t> objects;
  for (std::size_t i = 8; i + 1 < m->data.size(); i += 2) objects.push_back(SdoClient::Get16(m->data, i));
  ASSERT_EQ(objects.size(), sysfw::stCoeOdList01.uwNmb);
  EXPECT_TRUE(std::is_sorted(objects.begin(), objects.end()));
  std::vector<std::string> refused;
  int entries = 0;
  for (const std::uint16_t index : objects) {
    SCOPED_TRACE(index);
    Bytes d = {0x00, 0x80, 3, 0, 0, 0, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)};
    m = b.sdo.Exchange(d);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->data[2], 4) << "no object description";
    ASSERT_EQ(SdoClient::Get16(m->data, 6), index);
    const std::uint8_t maxSub = m->data[10], code = m->data[11];
    EXPECT_GT(m->data.size(), 12u) << "no name";
    if (code == 5) continue;  // a data type: nothing to read
    const int last = code == 7 ? 0 : maxSub;
    for (int sub = 0; sub <= last; ++sub) {
      const SdoClient::Result r = b.sdo.Upload(index, static_cast<std::uint8_t>(sub));
      ++entries;
      if (r.abort != 0) {
        std::ostringstream o;
        o << std::hex << index << ":" << sub << " " << r.abort;
        refused.push_back(o.str());
      }
    }
  }
  EXPECT_GT(entries, int(objects.size()));
  // Two that no module published: the following error (0x60F4, the drive's
  // S-0-0189) and the error code (0x603F, the bus diagnostics' last code).
  EXPECT_EQ(static_cast<std::int32_t>(b.sdo.UploadU32(0x60F4, 0)), b.Client().Read(189).value);
  EXPECT_EQ(b.sdo.UploadU32(0x603F, 0) & 0xFFFF, 0u);
  // A reported error (a probe function refused): its CiA 402 code.
  ASSERT_EQ(b.sdo.DownloadU32(0x60B8, 0, 0x0031, 2), 0u);
  ASSERT_TRUE(b.WaitUntil([] { return sysfw::stDiag402.uw402ErrCode != 0; }, sim::Seconds(1)));
  EXPECT_EQ(b.sdo.UploadU32(0x603F, 0) & 0xFFFF, sysfw::stDiag402.uw402ErrCode);
  EXPECT_TRUE(refused.empty()) << [&] {
    std::string t;
    for (const auto& x : refused) t += x + "\n";
    return t;
  }();
  EXPECT_EQ(b.sdo.UploadU32(0x1000, 0), 0x00030192u);
}

}  // namespace
