// The VARAN client on the board with the manager peer: the identification
// image (pages, entries, own data, the error log, page writes kept over a
// power cycle, erase, hostile pages), the emulated AL registers through
// Init to Op, the service channel with its counters and FoE in it, and the
// UDP port 2000 boot-strap commands with FoE as UDP frames.
#include "tests/varan/varan_board.h"

#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/SoeDiagM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/System/Data/globdat.h"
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

}  // namespace
}  // namespace varan_test
