// The slave information images and the SII emulation of the device layer,
// read and written by the master peer through the slave controller.
#include <gtest/gtest.h>

#include <cstring>

#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/SiiImages.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "tests/ecat/ecat_board.h"

namespace {

using namespace sysfw;
using sim::Ms;
using sim::Seconds;

// Works bit by bit from the top bit with polynomial 0x07, starting at 0xFF and with no final
// inversion. A single byte 0xFF cancels the start value and gives 0x00; n = 0 returns 0xFF.
std::uint8_t Crc8(const std::uint8_t* p, std::size_t n) {
  std::uint8_t crc = 0xFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? std::uint8_t((crc << 1) ^ 0x07) : std::uint8_t(crc << 1);
  }
  return crc;
}
// Little-endian and indexed by word, while L below is indexed by byte: L(img, 20) covers the words
// 10 and 11. Neither checks a bound.
std::uint16_t W(const std::uint8_t* img, std::size_t word) {
  return std::uint16_t(img[2 * word] | img[2 * word + 1] << 8);
}
std::uint32_t L(const std::uint8_t* img, std::size_t byte) {
  // The top byte is widened before the shift, since as an int a value from 0x80 on would reach the
  // sign bit.
  return img[byte] | img[byte + 1] << 8 | img[byte + 2] << 16 | std::uint32_t(img[byte + 3]) << 24;
}

// Every image: the fixed words, the checksum, the mailboxes, the categories in order.
TEST(SiiImages, EveryImageCarriesItsCodesAChecksumAndTheCategories) {
  for (const ST_SII_IMAGE_ROW& row : astSiiImageRows) {
    SCOPED_TRACE(row.cName);
    const std::uint8_t* img = aubSiiImages[row.ulImage];
    EXPECT_EQ(W(img, 0), 0x0006);
    EXPECT_EQ(W(img, 1), 0x0E00);
    EXPECT_EQ(W(img, 2), 0x03E8);
    EXPECT_EQ(W(img, 4), 0);
    // The checksum covers words 0 to 6 and sits in the low byte of word 7; the high byte is not
    // compared.
    EXPECT_EQ(W(img, 7) & 0xFF, Crc8(img, 14));
    EXPECT_EQ(L(img, 16), ulEcatVendorId);
    EXPECT_EQ(L(img, 20), row.ulProductCode);
    // Bit 17 decides first, and the low half counts only when it is clear: 0x00020903 expects
    // 0x0102020B, 0x0A05 expects 0x01010205, 0x01000C05 expects 0x01010204.
    const bool coe = (row.ulProductCode & 0x00020000u) != 0;
    const bool n74b = (row.ulProductCode & 0xFFFF) == 0x0A03 || (row.ulProductCode & 0xFFFF) == 0x0A05;
    EXPECT_EQ(L(img, 24), coe ? 0x0102020Bu : n74b ? 0x01010205u : 0x01010204u);
    // Words 20-23 and 24-27 describe the same two mailboxes. The second begins right behind the
    // first: 0x1000 + 780 = 0x130C.
    for (std::size_t w : {20u, 24u}) {
      EXPECT_EQ(W(img, w), 0x1000);
      EXPECT_EQ(W(img, w + 1), 780);
      EXPECT_EQ(W(img, w + 2), 0x130C);
      EXPECT_EQ(W(img, w + 3), 780);
    }
    EXPECT_EQ(W(img, 28), coe ? 0x000E : 0x001A);
    EXPECT_EQ(W(img, 62), 63);
    EXPECT_EQ(W(img, 63), 1);
    std::vector<std::uint16_t> cats;
    // Each category is a type word, a length in words and the data, so the next header is 2 +
    // length further on. The end mark 0xFFFF has no length to follow. An image without it stops at
    // the image's end and fails the list comparison.
    for (std::size_t w = 64; w + 1 < SII_IMAGE_SIZE / 2;) {
      const std::uint16_t t = W(img, w);
      cats.push_back(t);
      if (t == 0xFFFF) break;
      w += 2 + W(img, w + 1);
    }
    EXPECT_EQ(cats, (std::vector<std::uint16_t>{10, 30, 40, 41, 42, 50, 51, 60, 0xFFFF}));
    EXPECT_EQ(row.boFSoE, (row.ulProductCode >> 24) == 1);
  }
}

TEST(SiiImages, SelectionByProductCode) {
  struct Case {
    UNS32 ulCode;
    UNS08 ubResult;
    UNS32 ulInUse;
    BOOLEAN boFSoE;
  } const cases[] = {
      {0x0C03, 1, 0x0C03, 0}, {0x01000C05, 1, 0x01000C05, 1}, {0x00020903, 1, 0x00020903, 0},
      {0x0A05, 1, 0x0A05, 0}, {0x1234, 0, 0x0C03, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ulCode);
    // Cleared for each row, so that a request found below comes from this call.
    stSc.stSoeErrReq.boErrReq = 0;
    EXPECT_EQ(ETC_SetEepromPtr(c.ulCode), c.ubResult);
    EXPECT_EQ(ulDevProdCode, c.ulInUse);
    EXPECT_EQ(boFSoE, c.boFSoE);
    EXPECT_EQ(L(pubSiiImage, 20), c.ulInUse);
    // The unknown code 0x1234 follows the row 0x0A05, so finding 0x0C03 in use shows a fallback
    // and not the previous selection left standing.
    if (c.ubResult == 0) {
      EXPECT_EQ(stSc.stSoeErrReq.boErrReq, 1);
      EXPECT_EQ(stSc.stSoeErrReq.ubErrNr, 13);
      EXPECT_EQ(stSc.stSoeErrReq.uwInfo1, 42);
    }
  }
  stSc.stSoeErrReq.boErrReq = 0;
}

TEST(EcatBoard, StartsInInitAndTheMasterReadsTheWholeImage) {
  EcatBench b;
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(10)));
  EXPECT_EQ(boBusInitialized, 1u);
  EXPECT_EQ(eEthType, ETHER_SOE);
  ASSERT_EQ(b.master->Scan(), 1);
  // The mask keeps the state and the error bit 4, so 1 means Init without an error.
  EXPECT_EQ(b.master->Rd16(0x0130) & 0x1F, 1);
  EXPECT_EQ(b.master->Rd16(0x0134), 0);
  const std::vector<std::uint8_t> img = b.master->SiiReadImage();
  // The comparison below runs over the size read, so a short or empty read would pass without this
  // floor.
  ASSERT_GE(img.size(), 256u);
  EXPECT_EQ(std::memcmp(img.data(), pubSiiImage, img.size()), 0);
  EXPECT_EQ(W(img.data(), 7) & 0xFF, Crc8(img.data(), 14));
  EXPECT_EQ(L(img.data(), 20), ulDevProdCode);
  EXPECT_EQ(ulDevProdCode, stApi.ulProductCode);
}

TEST(EcatBoard, SiiEdgesAndTheAliasWordLiveInRamOnly) {
  EcatBench b;
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(10)));
  ASSERT_EQ(b.master->Scan(), 1);
  std::uint8_t d[8];
  // Byte 8188: the last four bytes come, the rest is zero.
  ASSERT_TRUE(b.master->SiiRead(4094, d));
  EXPECT_EQ(std::memcmp(d, pubSiiImage + 8188, 4), 0);
  // SII addresses count words: 4096 is byte 8192, the first one behind the image.
  EXPECT_FALSE(b.master->SiiRead(4096, d));
  // The failure is acknowledged by the next command.
  ASSERT_TRUE(b.master->SiiWrite(4, 0x0017));
  ASSERT_TRUE(b.master->SiiRead(4, d));
  EXPECT_EQ(W(d, 0), 0x0017);
  ASSERT_TRUE(b.master->SiiReload());
  // A restart brings the constant image back.
  b.board->netx->ChipReset();
  b.RunFor(Ms(1));
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(10)));
  ASSERT_EQ(b.master->Scan(), 1);
  ASSERT_TRUE(b.master->SiiRead(4, d));
  // Word 4 is 0 in every constant image, so the 0x0017 written before the reset is gone.
  EXPECT_EQ(W(d, 0), 0);
}

TEST(EcatBoard, AddressSwitch70GivesStationAlias6) {
  // The switch is set before the bench is built, because the board takes its configuration there.
  sim::BoardConfig cfg = EcatBench::Sysfw();
  cfg.addressSwitch = 70;
  EcatBench b(cfg);
  ASSERT_TRUE(b.WaitUntil([] { return uwStart == 3; }, Seconds(10)));
  ASSERT_EQ(b.master->Scan(), 1);
  // The alias register the master reads and the node number the firmware keeps must agree.
  EXPECT_EQ(b.master->Rd16(0x0012), 6);
  EXPECT_EQ(stSc.stSoeDthId.uwNodeId, 6);
}

}  // namespace
