// The parameter image: default image, the checks of a stored image,
// migration between layouts and the load into the RAM table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Global/DataBase/Modules/Dth2.h"

using namespace sysfw;

namespace {

const ST_DTH_VARIANT& V(EnDthVariant v) { return stDthVariants[static_cast<unsigned>(v)]; }
constexpr UNS16 kSigN76 = 0xDA17;

struct Image {
  std::vector<UNS08> b = std::vector<UNS08>(DTH_IMAGE_BYTES);
  UNS16 U16(UNS32 a) const { return UNS16(b[a] | (b[a + 1] << 8)); }
  UNS32 U32(UNS32 a) const { return b[a] | (b[a + 1] << 8) | (b[a + 2] << 16) | (UNS32(b[a + 3]) << 24); }
  void Set16(UNS32 a, UNS16 v) { b[a] = UNS08(v), b[a + 1] = UNS08(v >> 8); }
  void Set32(UNS32 a, UNS32 v) {
    for (int i = 0; i < 4; ++i) b[a + i] = UNS08(v >> (8 * i));
  }
  UNS32 OffsetOf(UNS32 id) const {
    for (UNS32 k = 0; k < U16(2); ++k)
      if (U32(DTH_DIR_START + 12 * k) == id) return U32(DTH_DIR_START + 12 * k + 8);
    return 0;
  }
};

Image Defaults(EnDthVariant v, UNS16 sig) {
  Image img;
  EXPECT_EQ(iDbPrepareInitFor(V(v), sig, img.b.data(), DTH_IMAGE_BYTES), 0);
  return img;
}

}  // namespace

TEST(Image, DefaultImage) {
  const Image img = Defaults(EnDthVariant::N76, kSigN76);
  EXPECT_EQ(img.U16(0), kSigN76);
  EXPECT_EQ(img.U16(8), DTH_STATUS_DEFAULTS);
  EXPECT_EQ(img.U16(10), DTH_IMAGE_IDENTIFICATION);
  const UNS16 count = img.U16(2);
  EXPECT_GE(count, 272);
  EXPECT_LE(count, DTH_PAR_ENTRIES);
  EXPECT_EQ(img.U32(DTH_DIR_START + 8), DTH_VALUE_START);  // values packed from 0x2000
  EXPECT_LT(img.U32(4), DTH_PAGE_SUMS);
  // S-0-0001 default 1000, one value.
  EXPECT_EQ(img.U32(img.OffsetOf(IdS(1))), 1000u);
  // A signed 2-byte default is stored as its whole 32-bit value.
  EXPECT_EQ(SGN32(img.U32(img.OffsetOf(IdS(83)))), -30000);
  // Bus address: 1 in set 0, 0 in set 1, the default in sets 2 and 3.
  const UNS32 p1255 = img.OffsetOf(IdP(1255));
  EXPECT_EQ(img.U32(p1255), 1u);
  EXPECT_EQ(img.U32(p1255 + 4), 0u);
  EXPECT_EQ(img.U32(p1255 + 8), 1u);
  // An empty list per set: {4, maximum}.
  const UNS32 p1392 = img.OffsetOf(IdP(1392));
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(img.U16(p1392 + 14 * s), 4);
    EXPECT_EQ(img.U16(p1392 + 14 * s + 2), 14);
  }
  EXPECT_EQ(DthCheckImage(V(EnDthVariant::N76), kSigN76, img.b.data()), EnDthImage::Valid);
}

TEST(Image, TooSmallBufferIsRefused) {
  std::vector<UNS08> small(0x2100);
  EXPECT_EQ(iDbPrepareInitFor(V(EnDthVariant::N74), 0xBA17, small.data(), UNS32(small.size())), -10);
}

TEST(Image, Checks) {
  struct Row {
    const char* what;
    void (*spoil)(Image&);
    EnDthImage want;
  };
  const Row rows[] = {
      {"untouched", [](Image&) {}, EnDthImage::Valid},
      {"blank device", [](Image& i) { std::fill(i.b.begin(), i.b.end(), 0xFF); }, EnDthImage::Blank},
      {"all zero", [](Image& i) { std::fill(i.b.begin(), i.b.end(), 0); }, EnDthImage::Foreign},
      {"other variant", [](Image& i) { i.Set16(0, 0xBA17); }, EnDthImage::Foreign},
      {"unknown identification", [](Image& i) { i.Set16(10, 0x1234); }, EnDthImage::Foreign},
      {"other generation", [](Image& i) { i.Set16(0, 0xDA16); }, EnDthImage::Migrate},
      {"expanded", [](Image& i) { i.Set16(10, 0); }, EnDthImage::Migrate},
      {"next offset past the image", [](Image& i) { i.Set32(4, 0x7000); }, EnDthImage::Damaged},
      {"next offset before the values", [](Image& i) { i.Set32(4, 0x1000); }, EnDthImage::Damaged},
      {"more entries than the RAM table", [](Image& i) { i.Set16(2, 401); }, EnDthImage::Damaged},
      {"entry inside the directory", [](Image& i) { i.Set32(DTH_DIR_START + 12 * 5 + 8, 0x100); }, EnDthImage::Damaged},
      {"entry past the value area", [](Image& i) { i.Set32(DTH_DIR_START + 12 * 5 + 8, i.U32(4) - 2); },
       EnDthImage::Damaged},
      {"list longer than its block", [](Image& i) { i.Set16(i.OffsetOf(IdP(1392)), 15); }, EnDthImage::Damaged},
      {"list shorter than its header", [](Image& i) { i.Set16(i.OffsetOf(IdP(1392)) + 14, 2); }, EnDthImage::Damaged},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Image img = Defaults(EnDthVariant::N76, kSigN76);
    r.spoil(img);
    EXPECT_EQ(DthCheckImage(V(EnDthVariant::N76), kSigN76, img.b.data()), r.want);
  }
}

TEST(Image, SafetyCardFittedMigratesTheOtherLayout) {
  // N76 and N77 share the signature: the N76 image read by N77 has another
  // directory and is rebuilt in N77's layout, keeping the shared values.
  Image old = Defaults(EnDthVariant::N76, kSigN76);
  old.Set32(old.OffsetOf(IdS(15)), 3);
  old.Set32(old.OffsetOf(IdS(80)) + 8, 0xFFFF);  // a 2-byte value stored as 2 bytes by an older firmware
  ASSERT_EQ(DthCheckImage(V(EnDthVariant::N77), kSigN76, old.b.data()), EnDthImage::Migrate);
  Image neu = Defaults(EnDthVariant::N77, kSigN76);
  ASSERT_EQ(DthMigrateImage(V(EnDthVariant::N77), old.b.data(), neu.b.data()), 0);
  EXPECT_EQ(neu.U16(8) & DTH_STATUS_DEFAULTS, 0);
  EXPECT_EQ(DthCheckImage(V(EnDthVariant::N77), kSigN76, neu.b.data()), EnDthImage::Valid);
  EXPECT_EQ(neu.U32(neu.OffsetOf(IdS(15))), 3u);
  EXPECT_EQ(SGN32(neu.U32(neu.OffsetOf(IdS(80)) + 8)), -1);
  // And back: the parameter N76 does not have is dropped.
  ASSERT_EQ(DthCheckImage(V(EnDthVariant::N76), kSigN76, neu.b.data()), EnDthImage::Migrate);
}

namespace {

// The image as an older firmware wrote it whose list `id` had the maximum
// length `mx`: the list's blocks take that stride and carry it in their
// heads, the entries behind it move, each set's list is `lists[set]`.
Image WithListBlocks(const Image& img, UNS32 id, UNS16 mx, const std::vector<std::vector<UNS08>>& lists) {
  Image out = img;
  const UNS16 count = img.U16(2);
  UNS32 off = DTH_VALUE_START;
  for (UNS32 k = 0; k < count; ++k) {
    const UNS32 e = DTH_DIR_START + 12 * k;
    const UNS32 from = img.U32(e + 8);
    const UNS32 to = k + 1 < count ? img.U32(e + 12 + 8) : img.U32(4);
    out.Set32(e + 8, off);
    if (img.U32(e) != id) {
      std::memcpy(&out.b[off], &img.b[from], to - from);
      off += to - from;
      continue;
    }
    for (std::size_t set = 0; set < lists.size(); ++set) {
      std::fill(out.b.begin() + off, out.b.begin() + off + mx, 0);
      out.Set16(off, UNS16(4 + lists[set].size()));
      out.Set16(off + 2, mx);
      std::copy(lists[set].begin(), lists[set].end(), out.b.begin() + off + 4);
      off += mx;
    }
  }
  out.Set32(4, off);
  return out;
}

}  // namespace

// A list whose maximum length differs from the stored one: the stored
// blocks are read by their own heads, and the migration carries each set's
// list into the new blocks, growing or shrinking; one too long for the new
// blocks fails the migration (-12) and nothing is rewritten.
TEST(Image, AListWhoseMaximumChangedIsMigratedByItsOwnHeads) {
  const Image defaults = Defaults(EnDthVariant::N76, kSigN76);
  const std::vector<UNS08> a = {'A', 'B'}, b = {'1', '2', '3', '4', '5', '6', '7', '8'}, none;
  struct Row {
    const char* what;
    UNS16 storedMax;
    std::vector<std::vector<UNS08>> lists;
    SGN16 result;
  } const rows[] = {
      {"grown from 10", 10, {a, none, a, {'1', '2', '3', '4', '5', '6'}}, 0},
      {"grown from 6", 6, {a, a, none, a}, 0},
      {"shrunk from 20, each list fits", 20, {b, a, none, b}, 0},
      {"shrunk from 24, a list too long", 24, {a, std::vector<UNS08>(12, 'x'), none, none}, -12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Image old = WithListBlocks(defaults, IdP(1392), r.storedMax, r.lists);
    ASSERT_EQ(DthCheckImage(V(EnDthVariant::N76), kSigN76, old.b.data()), EnDthImage::Migrate);
    Image neu = Defaults(EnDthVariant::N76, kSigN76);
    ASSERT_EQ(DthMigrateImage(V(EnDthVariant::N76), old.b.data(), neu.b.data()), r.result);
    if (r.result != 0) continue;
    EXPECT_EQ(DthCheckImage(V(EnDthVariant::N76), kSigN76, neu.b.data()), EnDthImage::Valid);
    const UNS32 p = neu.OffsetOf(IdP(1392));
    for (int set = 0; set < 4; ++set) {
      SCOPED_TRACE(set);
      EXPECT_EQ(neu.U16(p + 14 * set), 4 + r.lists[set].size());
      EXPECT_EQ(neu.U16(p + 14 * set + 2), 14);
      EXPECT_EQ(std::vector<UNS08>(neu.b.begin() + p + 14 * set + 4,
                                   neu.b.begin() + p + 14 * set + 4 + long(r.lists[set].size())),
                r.lists[set]);
    }
    // The entries behind it keep their values.
    EXPECT_EQ(neu.U32(neu.OffsetOf(IdS(1))), 1000u);
    EXPECT_EQ(neu.U32(neu.OffsetOf(IdP(1255))), 1u);
  }
}

TEST(Image, LoadFillsTheRamTable) {
  Image img = Defaults(EnDthVariant::N75, 0xCA17);
  img.Set32(img.OffsetOf(IdS(80)) + 4, 0x0000FFFF);  // set 1 of a signed 2-byte parameter
  ASSERT_EQ(DthLoadImage(V(EnDthVariant::N75), img.b.data()), 0);
  EXPECT_EQ(stDthPar.uwEntryCnt, img.U16(2));
  pstDthActive = &V(EnDthVariant::N75);
  EXPECT_EQ(*DthRamValue(IdS(1), 0), 1000);
  EXPECT_EQ(*DthRamValue(IdS(1), 3), 1000);  // drive-global: one value
  EXPECT_EQ(*DthRamValue(IdS(80), 1), -1);
  EXPECT_EQ(*DthRamValue(IdS(80), 0), 100);
  const UNS16 k = DthRamIndex(IdP(1392));
  ASSERT_NE(k, DTH_NOT_FOUND);
  ASSERT_NE(stDthPar.stParBlk[k].pvListe[3], nullptr);
  EXPECT_EQ(static_cast<const UNS16*>(stDthPar.stParBlk[k].pvListe[3])[1], 14);
  EXPECT_EQ(DthRamValue(IdS(47), 0), nullptr);  // formal: no RAM entry
  pstDthActive = nullptr;
  DthClearRamTable();
}

TEST(Image, PageSum) {
  UNS08 page[DTH_PAGE_BYTES];
  std::memset(page, 0xFF, sizeof page);
  EXPECT_EQ(DthPageSum(page), 64 * 255);
}
