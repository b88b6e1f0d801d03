// The VARAN client on the board with the manager peer: the identification
// image (pages, entries, own data, the error log, page writes kept over a
// power cycle, erase, hostile pages), the emulated AL registers through
// Init to Op, the service channel with its counters and FoE in it, and the
// UDP port 2000 boot-strap commands with FoE as UDP frames.
#include "tests/varan/varan_board.h"

#include <string>

#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/SoeDiagM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/DataBase/Modules/DthListe.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "common/ErrorSources.h"

namespace varan_test {
namespace {

using namespace sysfw;

const Bytes kDriveIp{10, 7, 0, 10};

TEST(VaranImage, TheManagerReadsTheDrivesIdentificationPages) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  const auto im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->MagicOk());
  EXPECT_TRUE(im->HeadOk());
  EXPECT_EQ(Le32(im->bytes, 12), 32u);
  for (std::uint8_t n : {1, 2, 3, 4, 5, 6, 8, 11}) EXPECT_TRUE(im->EntryOk(n)) << int(n);
  for (std::uint8_t n : {7, 9, 10}) EXPECT_EQ(im->EntryAt(n), -1) << int(n);
  EXPECT_EQ(im->EntryAt(8), 0x100);  // on page 2046
  // The drive's own data: device code and licence, hardware version, serial
  // number and product code as texts, the MAC address.
  const Bytes e1 = im->Data(1);
  EXPECT_EQ(Le32(e1, 0), 30u);
  EXPECT_EQ(Le32(e1, 8), stApi.ulVaranLicenseNr);
  EXPECT_EQ(e1[14] | e1[15] << 8, stApi.uwHardwareVersion);
  EXPECT_EQ(im->Text(3, 0, 8), "QDX     ");
  char serial[16];
  std::snprintf(serial, sizeof serial, "%8ld", static_cast<long>(stApi.ulSerialNumber));
  EXPECT_EQ(im->Text(5, 0, 8), std::string(serial, 8));
  char product[16];
  std::snprintf(product, sizeof product, "0x%08lX", static_cast<unsigned long>(stApi.ulProductCode));
  EXPECT_EQ(im->Text(6, 0, 11), std::string(product, 11));
  EXPECT_EQ(eth_test::Part(im->Data(11), 2, 6), eth_test::kDriveMac);
  EXPECT_EQ(eth_test::Part(im->Data(11), 8, 12), Bytes({192, 168, 0, 1, 255, 255, 255, 0, 255, 255, 255, 255}));
  EXPECT_EQ(im->Text(8, 6, 14), "DiagnosticList");
  EXPECT_EQ(Le32(im->Data(8), 30), 70u);
  EXPECT_EQ(stSpiCount.boOwnDataOk, 1);
  // The support services took the address from the image.
  EXPECT_EQ(Bytes(stEthSupp.stIpSettings.byIpAddr, stEthSupp.stIpSettings.byIpAddr + 4), Bytes({192, 168, 0, 1}));
}

// Entry lookups in a crafted image: what leaves the 512 bytes is not found.
TEST(VaranImage, EntriesOutsideTheImageAreNotFound) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  struct Row {
    const char* what;
    std::function<void(Bytes&)> change;
    std::uint8_t number;
    int expectAt;  // -1: not found
  };
  auto word = [](Bytes& im, std::size_t at, std::uint32_t v) { PutLe32(im, at, v); };
  const std::vector<Row> rows = {
      {"default entry 5", [](Bytes&) {}, 5, 0x90},
      {"default entry 8 on page 2046", [](Bytes&) {}, 8, 0x100},
      {"an entry on page 2045", [&](Bytes& im) { word(im, 24 + 8, 0x05000000u | 2045u << 8 | 0x10); }, 5, -1},
      {"the later of two words wins", [&](Bytes& im) { word(im, 24 + 12, 0x03000000u | 2047u << 8 | 0x90); }, 3, 0x90},
      {"a table shorter than 8", [&](Bytes& im) { word(im, 12, 4); }, 1, -1},
      {"a damaged magic", [&](Bytes& im) { im[0] ^= 1; }, 1, -1},
      {"data beyond the image",
       [&](Bytes& im) {
         word(im, 24 + 8, 0x05000000u | 2046u << 8 | 0xF0);
         word(im, 0x1F0 + 8, 32);
       },
       5, -1},
      {"a head beyond the image", [&](Bytes& im) { word(im, 24 + 8, 0x05000000u | 2046u << 8 | 0xFC); }, 5, -1},
      {"entry 8's log beyond the image",
       [&](Bytes& im) {
         word(im, 24 + 16, 0x08000000u | 2046u << 8 | 0xA0);
         word(im, 0x1A0 + 8, 0);
       },
       8, -1},
      {"a table of 2000 bytes reads only inside", [&](Bytes& im) { word(im, 12, 2000); }, 11, 0xBC},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes im(SpiDefaultImage(), SpiDefaultImage() + SPI_IMAGE_BYTES);
    r.change(im);
    int at = -2;
    ASSERT_TRUE(b.Client().Call([&] {
      const UNS08* p = GetSpiListEntry(im.data(), r.number);
      at = p == nullptr ? -1 : int(p - im.data());
    }));
    EXPECT_EQ(at, r.expectAt);
  }
}

TEST(VaranImage, TheLastThreeErrorsAreInTheDiagnosisListUntilAReset) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  for (std::uint32_t code : {201u, 202u, 203u, 204u}) {
    ASSERT_TRUE(b.Client().Call([code] { QDX_SetError(ERR_SRC_BUS, code, ERR_CLASS_BUS_ERROR, code * 10, 0, 0, 0); }));
    b.RunFor(sim::Ms(50));
  }
  auto im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->EntryOk(8));
  const Bytes d = eth_test::Part(im->Data(8), 34, 70);
  EXPECT_EQ(d[0] | d[1] << 8, 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::size_t at = 4 + 22u * std::size_t(i);
    EXPECT_EQ(d[at + 6] | d[at + 7] << 8, 202 + i);                   // code
    EXPECT_EQ(d[at + 4] | d[at + 5] << 8, int(ERR_SRC_BUS));          // source
    EXPECT_EQ(d[at + 2] | d[at + 3] << 8, int(ERR_CLASS_BUS_ERROR));  // class
    EXPECT_EQ(Le32(d, at + 8), std::uint32_t(2020 + 10 * i));         // info 1
  }
  EXPECT_EQ(stSpiCount.ulErrorsLogged, 4u);
  // The error reset clears the log.
  ASSERT_TRUE(b.Client().Call([] { SoE_DiagReset(); }));
  im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->EntryOk(8));
  EXPECT_EQ(eth_test::Part(im->Data(8), 34, 70), Bytes(70, 0));
}

TEST(VaranBoard, AMailboxCounterIsTakenOnceAndZeroNever) {
  VaranBench b(VaranBench::WithCtlfw());
  ASSERT_TRUE(b.Boot());
  b.manager->RequestState(2);
  ASSERT_TRUE(b.manager->WaitState(2, sim::Seconds(3)));
  const std::uint32_t before = stVrnCount.ulMailboxesIn;
  // An FoE read of a name that does not exist: one error answer per mailbox taken.
  const Bytes req = Mbx(4, FoePacket(1, 0, {'x', '.', 'q'}));
  b.manager->PutMailbox(req, 0);
  b.RunFor(sim::Ms(30));
  EXPECT_EQ(stVrnCount.ulMailboxesIn, before);
  b.manager->PutMailbox(req, 5);
  b.RunFor(sim::Ms(30));
  b.manager->PutMailbox(req, 5);
  b.RunFor(sim::Ms(30));
  EXPECT_EQ(stVrnCount.ulMailboxesIn, before + 1);
  EXPECT_EQ(b.manager->AnswerCounter(), 5);
  const Bytes a = b.manager->AnswerMailbox();
  ASSERT_GE(a.size(), 12u);
  EXPECT_EQ(a[5] & 0x0F, 4);
  EXPECT_EQ(a[6], 5);  // FoE error
  // A Length beyond the 90 bytes of the channel: mailbox error 8 (invalid size).
  const auto e = b.manager->Mailbox(Mbx(4, FoePacket(1, 0, {'p', 'a', 'r'}), 120));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)[5] & 0x0F, 0);
  EXPECT_EQ((*e)[8] | (*e)[9] << 8, 8);
}

// The service channel's mailboxes are handed to the mailbox module, which
// allocates and posts a message, in the 1 ms slot: never from the cyclic
// hooks of the timer interrupt, where the pools' allocator must not run.
TEST(VaranBoard, MailboxesAreHandedOverOutsideTheInterrupts) {
  VaranBench b(VaranBench::WithCtlfw());
  ASSERT_TRUE(b.Boot());
  b.manager->RequestState(2);
  ASSERT_TRUE(b.manager->WaitState(2, sim::Seconds(3)));
  sim::RcxKernel& k = *b.board->netx->kernel;
  int inInterrupt = 0;
  k.onService = [&] {
    if (k.InInterrupt() && uwHeapCntTest != 0) ++inInterrupt;
  };
  const std::uint32_t before = stVrnCount.ulMailboxesIn;
  for (std::uint8_t c = 1; c <= 4; ++c) {
    SCOPED_TRACE("mailbox " + std::to_string(c));
    const auto a = b.manager->Mailbox(Mbx(4, FoePacket(1, 0, {'x', '.', 'q'})));
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[6], 5);  // FoE error: no such file
  }
  k.onService = nullptr;
  EXPECT_EQ(stVrnCount.ulMailboxesIn, before + 4);
  EXPECT_EQ(inInterrupt, 0);
}

// A long SoE read is answered in fragments of the service channel: each
// reaches the manager once and in order; a mailbox the manager sends while
// they go out waits for the last one and is answered then.
TEST(VaranBoard, SoeFragmentsReachTheManagerAndAMailboxMeanwhileWaits) {
  VaranBench b(VaranBench::WithCtlfw());
  ASSERT_TRUE(b.Boot());
  b.manager->RequestState(2);
  ASSERT_TRUE(b.manager->WaitState(2, sim::Seconds(3)));
  struct Seen {
    Bytes mbx;
    std::uint8_t counter;
  };
  std::vector<Seen> seen;  // each new SoE answer in the inputs
  b.manager->onInputs = [&](const Bytes&) {
    const Bytes a = b.manager->AnswerMailbox();
    if (a.size() >= 10 && (a[5] & 0x0F) == 5 && (seen.empty() || seen.back().mbx != a))
      seen.push_back({a, b.manager->AnswerCounter()});
  };
  auto incomplete = [](const Seen& s) { return (s.mbx[6] & 0x08) != 0; };
  // S-0-0017 (every operation datum) read: far more than one fragment.
  b.manager->PutMailbox(Mbx(5, {0x01, 0x40, 17, 0x00}), 1);
  ASSERT_TRUE(b.WaitUntil([&] { return seen.size() >= 3; }, sim::Ms(300)));
  ASSERT_TRUE(incomplete(seen[0]));
  b.manager->PutMailbox(Mbx(5, {0x01, 0x40, 1, 0x00}), 2);
  ASSERT_TRUE(b.WaitUntil([&] { return !seen.empty() && seen.back().counter == 2; }, sim::Seconds(2)));
  b.RunFor(sim::Ms(20));

  // The fragments, counted down in the IDN field, the last with the IDN itself.
  std::size_t n = 0;
  while (n < seen.size() && seen[n].counter == 1) ++n;
  ASSERT_GE(n, 3u);
  ASSERT_EQ(seen.size(), n + 1) << "one answer behind the fragments";
  Bytes data;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Bytes& m = seen[i].mbx;
    EXPECT_EQ(m[6] & 0x07, 2);  // read answer
    EXPECT_EQ(incomplete(seen[i]), i + 1 < n);
    EXPECT_EQ(m[8] | m[9] << 8, i + 1 < n ? int(n - 1 - i) : 17);
    EXPECT_LE(m.size(), 74u);
    data.insert(data.end(), m.begin() + 10, m.end());
  }
  // The list whole: its head's current length and the IDNs behind it.
  ASSERT_GE(data.size(), 4u);
  EXPECT_EQ(std::size_t(data[0] | data[1] << 8) + 4, data.size());
  // The mailbox sent meanwhile: answered after the last fragment, with its counter.
  const Bytes& a = seen[n].mbx;
  EXPECT_EQ(a[6] & 0x17, 2);
  EXPECT_EQ(a[8] | a[9] << 8, 1);
}

TEST(VaranImage, AWrittenFirstPageIsKeptOverAPowerCycleAndPageZeroErasesAll) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  auto im = b.ReadImage();
  ASSERT_TRUE(im);
  // The manager gives the drive 10.7.0.10/24 and a vendor text of its own.
  Image w = *im;
  const auto e11 = std::size_t(w.EntryAt(11)) + 12;
  const Bytes addr{10, 7, 0, 10, 255, 255, 255, 0, 10, 7, 0, 1};
  std::copy(addr.begin(), addr.end(), w.bytes.begin() + long(e11 + 8));
  std::fill(w.bytes.begin() + long(e11 + 2), w.bytes.begin() + long(e11 + 8), 0);  // the drive writes its MAC again
  w.Renew(11);
  const auto e3 = std::size_t(w.EntryAt(3)) + 12;
  std::copy_n("MGR     ", 8, w.bytes.begin() + long(e3));
  w.Renew(3);
  ASSERT_TRUE(b.manager->WritePage(2047, Bytes(w.bytes.begin(), w.bytes.begin() + 256)));
  b.RunFor(sim::Seconds(8));  // the store of P-0-1462 into the EEPROM
  EXPECT_EQ(stSpiCount.ulStores, 1u);
  im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_EQ(im->Text(3, 0, 8), "MGR     ");
  EXPECT_EQ(eth_test::Part(im->Data(11), 2, 6), eth_test::kDriveMac);
  EXPECT_TRUE(im->EntryOk(11));

  ASSERT_TRUE(b.PowerCycle());
  im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->HeadOk());
  EXPECT_EQ(im->Text(3, 0, 8), "MGR     ");
  EXPECT_EQ(eth_test::Part(im->Data(11), 8, 4), Bytes({10, 7, 0, 10}));
  EXPECT_EQ(Bytes(stEthSupp.stIpSettings.byIpAddr, stEthSupp.stIpSettings.byIpAddr + 4), Bytes({10, 7, 0, 10}));

  // Erasing page 0 clears the whole image; other pages and commands change nothing.
  ASSERT_TRUE(b.manager->SpiCommand(3, 5));
  ASSERT_TRUE(b.manager->SpiCommand(9, 2047));
  im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->MagicOk());
  ASSERT_TRUE(b.manager->SpiCommand(3, 0));
  im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_EQ(im->bytes, Bytes(512, 0));
  EXPECT_EQ(stSpiCount.ulUnknown, 1u);
}

// A change of the IP settings (job 2 of the support services) writes the
// address into entry 11 and stores the image once; the next start uses it.
TEST(VaranImage, AnAddressChangeGoesIntoEntryElevenAndIsKept) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  std::vector<std::uint8_t> m(108, 0);
  PutLe32(m, 0, 256);
  m[12] = 1;
  PutLe32(m, 20, 88);
  m[24] = std::uint8_t(ETH_JOB_CHG_COMM_PAR);
  const std::uint8_t ip[4] = {10, 7, 0, 99}, mask[4] = {255, 255, 0, 0};
  for (int r = 0; r < 2; ++r) {
    const std::size_t at = 28 + 20u * std::size_t(r);
    PutLe32(m, at, r == 0 ? 1020u : 1021u);
    PutLe32(m, at + 4, 4);
    PutLe32(m, at + 8, 1);
    std::copy_n(r == 0 ? ip : mask, 4, m.begin() + long(at + 12));
  }
  const sim::DbAnswer a = b.Client().Request("ETH_Supp", m, 30000);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(stSpiCount.ulStores, 1u);
  auto im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->EntryOk(11));
  EXPECT_EQ(eth_test::Part(im->Data(11), 8, 8), Bytes({10, 7, 0, 99, 255, 255, 0, 0}));
  b.RunFor(sim::Seconds(8));
  ASSERT_TRUE(b.PowerCycle());
  EXPECT_EQ(Bytes(stEthSupp.stIpSettings.byIpAddr, stEthSupp.stIpSettings.byIpAddr + 4), Bytes({10, 7, 0, 99}));
  EXPECT_EQ(Bytes(stEthSupp.stIpSettings.byNetMask, stEthSupp.stIpSettings.byNetMask + 4), Bytes({255, 255, 0, 0}));
}

// The version answer from the words of S-0-0030, and the device code and
// type text by product code.
TEST(VaranImage, TheVersionAnswerAndTheEntriesByProductCode) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  struct Version {
    const char* text;
    Bytes bytes1to4;
  };
  const Version versions[] = {
      {"XXX 211 1951 274100", {0x11, 0x02, 0x51, 0x19}},
      {"XXX 211 1951", {0x11, 0x02, 0, 0}},
      {"XXX_2A_7_1", {0x2A, 0, 0x07, 0}},
      {"XXX", {0, 0, 0, 0}},
  };
  for (const Version& v : versions) {
    SCOPED_TRACE(v.text);
    Bytes got(9, 0xEE);
    ASSERT_TRUE(b.Client().Call([&] {
      std::memset(stId30.cText, 0, sizeof stId30.cText);
      std::memcpy(stId30.cText, v.text, std::strlen(v.text));
      GetFwVersionInfo(got.data());
    }));
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(eth_test::Part(got, 1, 4), v.bytes1to4);
    EXPECT_EQ(Le32(got, 5), stApi.ulProductCode);
  }
  struct Product {
    std::uint32_t code, device;
    const char* type;
  };
  const Product products[] = {{10, 1078, "VJ          "},
                              {11, 1180, "mZB         "},
                              {0x1020B, 1179, "Zq          "},
                              {77, 1078, "VJ          "}};
  const std::uint32_t saved = stApi.ulProductCode;
  for (const Product& p : products) {
    SCOPED_TRACE(p.code);
    Image im;
    im.bytes.assign(SpiDefaultImage(), SpiDefaultImage() + SPI_IMAGE_BYTES);
    int ok = -1;
    ASSERT_TRUE(b.Client().Call([&] {
      stApi.ulProductCode = p.code;
      ok = VaranPrepareSpecData(im.bytes.data());
      stApi.ulProductCode = saved;
    }));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(Le32(im.Data(1), 4), p.device);
    EXPECT_EQ(im.Text(4, 0, 12), p.type);
    EXPECT_TRUE(im.EntryOk(1));
    EXPECT_TRUE(im.EntryOk(4));
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(p.code));
    EXPECT_EQ(im.Text(6, 0, 11), std::string(text, 11));
  }
  // The own data went into the copies: the client's image is back as it was.
  ASSERT_TRUE(b.Client().Call([] { VaranPrepareSpecData(SpiImage()); }));
}

// A configuration clear restarts the client; a global reset takes the
// address of the image again.
TEST(VaranBoard, AConfigurationClearRestartsTheClient) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  const std::uint64_t starts = b.board->netx->varan->counters.starts;
  b.manager->ConfigClear();
  b.RunFor(sim::Ms(10));
  EXPECT_EQ(stVrnCount.ulCfgClears, 1u);
  EXPECT_EQ(b.board->netx->varan->counters.starts, starts + 1);
  EXPECT_TRUE(b.board->netx->varan->Running());
  EXPECT_EQ(g_tVaranData.fCfgClrReqInProgress, 0);
  EXPECT_EQ(b.board->netx->varan->Parameter(1), 13000000u);
  // The page service still answers.
  EXPECT_TRUE(b.ReadImage());
  b.board->netx->varan->GlobalReset();
  b.RunFor(sim::Ms(5));
  EXPECT_EQ(stVrnCount.ulGlobalResets, 1u);
  EXPECT_EQ(g_tVaranData.enEmacSrvState, EMAC_INIT);
}

TEST(VaranImage, AHostilePageLeavesMemoryOutsideTheImageUntouched) {
  VaranBench b;
  ASSERT_TRUE(b.Boot());
  // Every entry the drive writes points at the last bytes of page 2046
  // with lengths far beyond it.
  Bytes page(256, 0);
  PutLe32(page, 0, SPI_IMAGE_MAGIC);
  PutLe32(page, 12, 0xFFFFFFF0u);
  PutLe32(page, 16, 0x01000000u | 2046u << 8 | 0xF8);
  PutLe32(page, 20, 0x02000000u | 2046u << 8 | 0xFC);
  for (std::uint32_t i = 0; i < 58; ++i) PutLe32(page, 24 + 4 * i, std::uint32_t(3 + i % 9) << 24 | 2046u << 8 | 0xF4);
  ASSERT_TRUE(b.manager->WritePage(2047, page));
  b.RunFor(sim::Seconds(2));
  EXPECT_EQ(stSpiCount.boOwnDataOk, 0);
  auto im = b.ReadImage();
  ASSERT_TRUE(im);
  EXPECT_EQ(Bytes(im->bytes.begin(), im->bytes.begin() + 256), page);
  // The error log is off: an error is not written anywhere.
  ASSERT_TRUE(b.Client().Call([] { QDX_SetError(ERR_SRC_BUS, 201, ERR_CLASS_BUS_ERROR, 1, 0, 0, 0); }));
  b.RunFor(sim::Ms(50));
  EXPECT_EQ(stSpiCount.ulErrorsLogged, 0u);
}

TEST(VaranBoard, TheManagerWalksTheDriveFromInitToOpAndBack) {
  VaranBench b(VaranBench::WithCtlfw());
  ASSERT_TRUE(b.Boot());
  EXPECT_EQ(b.manager->AlStatus(), 1);
  // The input area's header.
  const Bytes& in = b.manager->Inputs();
  const std::uint16_t hdr[8] = {0, 36, 16, 36, 36, 92, 52, 76};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(in[2 * i] | in[2 * i + 1] << 8, hdr[i]) << i;
  for (std::uint8_t s : {2, 4, 8}) {
    SCOPED_TRACE(int(s));
    b.manager->RequestState(s);
    EXPECT_TRUE(b.manager->WaitState(s, sim::Seconds(3)));
  }
  b.RunFor(sim::Ms(500));
  EXPECT_EQ(b.manager->AlStatus() & 0x0F, 8);
  EXPECT_EQ(stVrnCount.ulFrameMisses, 0u);
  // The frame counter comes back in the inputs.
  const int echo = b.manager->Inputs()[16] & 0x3F;
  EXPECT_TRUE(echo == int((b.manager->counters.cycles - 1) & 0x3F) ||
              echo == int((b.manager->counters.cycles - 2) & 0x3F))
      << echo;
  // Two cycles with the same counter in Op: an error, the error bit in the inputs.
  // A frame counter that stands still in Op: the second miss in a row is
  // the lost-telegram error (2048, 1) with info 3.
  const std::uint32_t posted = stSoeErrCount.ulPosted;
  b.manager->HoldFrameCounter(3);
  b.RunFor(sim::Ms(20));
  EXPECT_GE(stVrnCount.ulFrameMisses, 2u);
  bool lost = false;
  for (std::uint32_t i = posted; i < stSoeErrCount.ulPosted; ++i) {
    const ST_SOE_ERR_RECORD& r = stSoeErrCount.astPosted[i % SOE_ERR_RECORDS];
    lost = lost || (r.uwErrClass == 2048 && r.uwErrNr == 1 && r.uwInfo1 == 3);
  }
  EXPECT_TRUE(lost);
  b.manager->RequestState(1);
  EXPECT_TRUE(b.manager->WaitState(1, sim::Seconds(3)));
}

TEST(VaranBoard, FoeReadsTheParameterFileInPacketsOfTheServiceChannel) {
  VaranBench b(VaranBench::WithCtlfw());
  ASSERT_TRUE(b.Boot());
  b.manager->RequestState(2);
  ASSERT_TRUE(b.manager->WaitState(2, sim::Seconds(3)));
  auto a = b.manager->Mailbox(Mbx(4, FoePacket(1, 0, eth_test::Text("Drive.par"))), sim::Seconds(10));
  Bytes file;
  std::vector<std::size_t> sizes;
  for (std::uint32_t no = 1; a && (*a)[6] == 3 && no < 2000; ++no) {
    ASSERT_EQ(Le32(*a, 8), no);
    const std::size_t n = (*a)[0] + ((*a)[1] << 8) - 6u;
    sizes.push_back(n);
    file.insert(file.end(), a->begin() + 12, a->begin() + 12 + long(n));
    const bool last = n < 62;
    a = b.manager->Mailbox(Mbx(4, FoePacket(4, no)), sim::Seconds(10));
    if (last) break;
  }
  ASSERT_GT(sizes.size(), 2u);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 62u);
  EXPECT_LT(sizes.back(), 62u);
  EXPECT_GT(file.size(), 100u);
  EXPECT_EQ(stFoeCount.ulCompleted, 1u);
  // A write takes 78 data bytes a packet: a full one asks for the next, a
  // shorter one ends the file (the DataBase refuses these bytes as a file).
  a = b.manager->Mailbox(Mbx(4, FoePacket(2, 0x0004C1D9, eth_test::Text("Drive.par"))), sim::Seconds(10));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[6], 4);  // ack 0
  EXPECT_EQ(Le32(*a, 8), 0u);
  a = b.manager->Mailbox(Mbx(4, FoePacket(3, 1, Bytes(file.begin(), file.begin() + 78))), sim::Seconds(10));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[6], 4);
  EXPECT_EQ(Le32(*a, 8), 1u);
  EXPECT_EQ(stFoeVerw.ulDataInLenMax, 78u);
  EXPECT_EQ(stFoeVerw.ulDataOutLenMax, 62u);
  for (int i = 0; i < 2000; ++i) {
    a = b.manager->Mailbox(Mbx(4, FoePacket(3, 2, Bytes(10, 0x55))), sim::Seconds(10));
    if (!a || (*a)[6] != 6) break;  // busy: sent again
  }
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[6], 5);  // the DataBase's refusal as an FoE error
}

struct UdpHost {
  Bytes ip, mac;
  std::uint16_t port;
};
const UdpHost kHost{{10, 7, 0, 2}, {0x02, 0, 0, 0, 0, 0x99}, 5000};
const UdpHost kOther{{10, 7, 0, 3}, {0x02, 0, 0, 0, 0, 0x98}, 5001};

// A VARAN drive at 10.7.0.10 (the manager writes it into entry 11, kept
// over a power cycle), both hosts known to it.
void AtTenSeven(VaranBench& b) {
  ASSERT_TRUE(b.Boot());
  auto im = b.ReadImage();
  ASSERT_TRUE(im);
  const auto e11 = std::size_t(im->EntryAt(11)) + 12;
  const Bytes addr{10, 7, 0, 10, 255, 255, 255, 0, 10, 7, 0, 1};
  std::copy(addr.begin(), addr.end(), im->bytes.begin() + long(e11 + 8));
  im->Renew(11);
  ASSERT_TRUE(b.manager->WritePage(2047, Bytes(im->bytes.begin(), im->bytes.begin() + 256)));
  b.RunFor(sim::Seconds(8));
  ASSERT_TRUE(b.PowerCycle());
  for (const UdpHost& h : {kHost, kOther}) {
    const auto out = b.Exchange(ArpFrom(h.ip, h.mac, kDriveIp));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 60u);  // a 42-byte ARP answer, padded
  }
}

std::vector<Bytes> Say(VaranBench& b, const UdpHost& h, const Bytes& data, sim::Time after = sim::Ms(30)) {
  std::vector<Bytes> got;
  for (const Bytes& f : b.Exchange(UdpFrom(h.ip, h.mac, kDriveIp, h.port, 2000, data), after)) {
    const Bytes p = UdpPayload(f, h.port);
    if (!p.empty()) got.push_back(p);
  }
  return got;
}

TEST(VaranBoard, TheBootstrapCommandsOnUdp2000AndFoeFramesOnlyFromTheSwitchingHost) {
  VaranBench b(VaranBench::WithCtlfw());
  AtTenSeven(b);
  // The version: byte 0 = 2, the second and third words of S-0-0030 as
  // hexadecimal numbers, the product code.
  auto got = Say(b, kHost, eth_test::Text("Send firmware version"));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 9u);
  EXPECT_EQ(got[0][0], 2);
  EXPECT_EQ(Le32(got[0], 5), stApi.ulProductCode);
  EXPECT_TRUE(Say(b, kHost, eth_test::Text("Send firmware versio")).empty());
  // With the PLL locked (the bus runs) the switch is refused.
  got = Say(b, kHost, eth_test::Text("Switch to Boot-strap state"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::string(got[0].begin(), got[0].end()), "Boot-strap state not allowed");
  // The bus is gone: the switch walks the state machine to Boot.
  b.manager->SetPll(false);
  b.RunFor(sim::Ms(5));
  got = Say(b, kHost, eth_test::Text("Switch to Boot-strap state"), sim::Seconds(4));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::string(got[0].begin(), got[0].end()), "Boot-strap state confirmed");
  EXPECT_EQ(stVrnAlCtrl.uwAlStat & 0x0F, 3);
  EXPECT_EQ(g_tVaranData.enEmacSrvState, EMAC_BOOTSTRAP);
  // An FoE read from another host gets nothing, from the switching host its answer.
  const Bytes read = Mbx(4, FoePacket(1, 0, {'x', '.', 'q'}));
  EXPECT_TRUE(Say(b, kOther, read).empty());
  EXPECT_EQ(stVrnCount.ulUdpOtherHost, 1u);
  got = Say(b, kHost, read, sim::Ms(100));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][6], 5);  // FoE error: unknown file
  EXPECT_EQ(g_tVaranData.enEmacSrvState, EMAC_DATA_TRANSFER);
  // A read of the parameter file comes in 116-byte packets; the host's error ends it.
  got = Say(b, kHost, Mbx(4, FoePacket(1, 0, eth_test::Text("Drive.par"))), sim::Ms(300));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][6], 3);  // data packet 1
  EXPECT_EQ(Le32(got[0], 8), 1u);
  EXPECT_EQ(got[0].size(), 6u + 6u + 116u);
  EXPECT_TRUE(Say(b, kHost, Mbx(4, FoePacket(5, 0x8000))).empty());
  EXPECT_FALSE(stFoeVerw.boActiv);
  // A Length beyond the datagram: no answer.
  EXPECT_TRUE(Say(b, kHost, Mbx(4, FoePacket(1, 0, eth_test::Text("x.par")), 40)).empty());
  // The release from another host does nothing; from the host it ends the state control.
  EXPECT_TRUE(Say(b, kOther, eth_test::Text("Release state control")).empty());
  got = Say(b, kHost, eth_test::Text("Release state control"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::string(got[0].begin(), got[0].end()), "State control release confirmed");
  EXPECT_EQ(g_tVaranData.enEmacSrvState, EMAC_INIT);
}

TEST(VaranBoard, AnFoeFrameOutsideBootIsRefusedNotBootstrap) {
  VaranBench b(VaranBench::WithCtlfw());
  AtTenSeven(b);
  b.manager->SetPll(false);
  b.RunFor(sim::Ms(5));
  ASSERT_EQ(Say(b, kHost, eth_test::Text("Switch to Boot-strap state"), sim::Seconds(4)).size(), 1u);
  // The manager takes the drive to PreOp behind the host's back.
  g_tVaranData.enEmacSrvState = EMAC_BOOTSTRAP;
  ASSERT_TRUE(b.Client().Call([] { (void)Vrn_WriteReg(0x0130, 2); }));
  const auto got = Say(b, kHost, Mbx(4, FoePacket(2, 0, {'f', '.', 'b', 'i', 'n'})), sim::Ms(100));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][6], 5);
  EXPECT_EQ(Le32(got[0], 8), 0x8009u);  // "Not Bootstrap"
}

}  // namespace
}  // namespace varan_test
