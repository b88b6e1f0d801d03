// Utility functions that need no kernel: CRC, division, text, filters, sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Standard/Divide.h"

namespace {

using namespace sysfw;

// Returns the sum instead of updating it in place, so that one call's result can be the next one's
// start value.
UNS16 Crc(const std::string& s, UNS16 start) {
  UNS16 crc = start;
  QDX_Checksum(reinterpret_cast<const UNS08*>(s.data()), static_cast<UNS32>(s.size()), &crc);
  return crc;
}

TEST(Checksum, Kermit) {
  struct Row {
    const char* text;
    UNS16 start;
    UNS16 want;
  };
  // 0x2189 is the well-known check value of this CRC for the text 123456789.
  constexpr Row rows[] = {
      {"123456789", 0, 0x2189}, {"abc", 0, 0x58E9}, {"", 0x1234, 0x1234},  // an empty buffer returns the start value
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(Crc(r.text, r.start), r.want);
  }
  // The sum continues over several buffers.
  EXPECT_EQ(Crc("6789", Crc("12345", 0)), 0x2189);
}

TEST(Divide, QuotientRemainderAndSaturation) {
  struct Row {
    SGN64 dividend;
    SGN32 divisor;
    UNS32 result;
    SGN64 quotient;
    SGN32 remainder;
  };
  // Division truncates towards zero and the remainder takes the dividend's sign: -7 / 2 gives -3
  // and -1. Result 1 marks a quotient outside 32 bits; it is then held at the nearer limit and the
  // remainder is 0, even for -(2^40) / 3, which does not divide evenly.
  constexpr Row rows[] = {
      {7, -2, 0, -3, 1},
      {-7, 2, 0, -3, -1},
      {1LL << 40, 1, 1, 0x7FFFFFFF, 0},
      {0x7FFFFFFFLL, 1, 0, 0x7FFFFFFF, 0},
      {-0x80000000LL, 1, 0, -0x80000000LL, 0},
      // Negative quotients beyond -2^31 saturate too.
      {-(1LL << 31) - 1, 1, 1, -0x80000000LL, 0},
      {1LL << 31, -1, 0, -0x80000000LL, 0},
      {(1LL << 31) + 1, -1, 1, -0x80000000LL, 0},
      {-(1LL << 40), 3, 1, -0x80000000LL, 0},
      {-(1LL << 31), -1, 1, 0x7FFFFFFF, 0},
      {INT64_MIN, -1, 1, 0x7FFFFFFF, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.dividend) + " / " + std::to_string(r.divisor));
    SGN32 high = static_cast<SGN32>(static_cast<UNS64>(r.dividend) >> 32);
    UNS32 low = static_cast<UNS32>(r.dividend);
    SGN32 div = r.divisor;
    EXPECT_EQ(DIVIDE(&high, &low, &div), r.result);
    // The quotient comes back sign-extended over both halves: -3 is high 0xFFFFFFFF and low
    // 0xFFFFFFFD. The divisor's variable now holds the remainder.
    const SGN64 q = static_cast<SGN64>((static_cast<UNS64>(static_cast<UNS32>(high)) << 32) | low);
    EXPECT_EQ(q, r.quotient);
    EXPECT_EQ(div, r.remainder);
  }
  // A zero divisor returns 1 like an overflow, but leaves the dividend untouched.
  SGN32 high = 5, div = 0;
  UNS32 low = 6;
  EXPECT_EQ(DIVIDE(&high, &low, &div), 1u);
  EXPECT_EQ(high, 5);
  EXPECT_EQ(low, 6u);
}

TEST(Convert2Ascii, RightAlignedWithSign) {
  SGN08 buf[8];
  SGN32 v = -1234;
  EXPECT_EQ(QDX_Convert2Ascii(&v, buf, 6, 2, 0, 0), 5);
  // The text is padded with blanks to the width of 6, while the return value counts only sign and
  // digits. Building the string with a length of 6 needs no terminator in buf.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), " -1234");
  v = 0;
  EXPECT_EQ(QDX_Convert2Ascii(&v, buf, 6, 3, 0, 0), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "     0");
  UNS16 uw = 65535;
  EXPECT_EQ(QDX_Convert2Ascii(&uw, buf, 6, 0, 0, 0), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), " 65535");
  // 123456 / 100 is 1234.56; the last two digits are cut, not rounded, and no decimal point is
  // written.
  v = 123456;  // scaled from 4 to 2 decimal places
  EXPECT_EQ(QDX_Convert2Ascii(&v, buf, 6, 2, 2, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "  1234");
}

// The number texts as printf would make them, cut as snprintf cuts.
TEST(NumberText, AsPrintfMakesThem) {
  struct Row {
    bool boHex;
    SGN64 sdValue;
    UNS16 uwWidth;
    // Room in the buffer including the terminator: 12345 in width 8 and size 4 leaves three
    // blanks, and size 1 an empty text.
    UNS32 ulSize;
  };
  const Row rows[] = {
      {false, 0, 8, 24},
      {false, 12345678, 8, 24},
      {false, -1234567, 8, 24},
      {false, 123456789, 8, 24},
      {false, -2147483647 - 1, 8, 24},
      {false, 2147483647, 8, 24},
      {false, 7, 2, 12},
      {false, 63, 2, 12},
      {false, 12345, 8, 4},
      {false, -5, 0, 24},
      {false, 1, 8, 1},
      {true, 0x803, 8, 16},
      {true, 0xFFFFFFFF, 8, 16},
      {true, 0, 8, 16},
      {true, 0xABC, 2, 16},
      {true, 0x12345678, 8, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.boHex ? "hex " : "decimal ") << r.sdValue << " width " << r.uwWidth
                                    << " size " << r.ulSize);
    char want[32], got[32];
    // With this fill, the terminator that ends got has to come from the function under test.
    std::memset(got, 'x', sizeof got);
    int n = 0;
    UNS32 ul = 0;
    if (r.boHex) {
      n = std::snprintf(want, r.ulSize, "%0*lX", r.uwWidth, static_cast<unsigned long>(r.sdValue));
      ul = QDX_FormatHex(static_cast<UNS32>(r.sdValue), r.uwWidth, got, r.ulSize);
    } else {
      n = std::snprintf(want, r.ulSize, "%*ld", r.uwWidth, static_cast<long>(r.sdValue));
      ul = QDX_FormatDecimal(static_cast<SGN32>(r.sdValue), r.uwWidth, got, r.ulSize);
    }
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(got), std::string(want));
    // The functions return the length actually stored, where snprintf returns the uncut length:
    // for 12345 in size 4 it gives 8 and they give 3.
    EXPECT_EQ(ul, std::strlen(want));
  }
  // No terminator in these four characters, so the limit alone ends the count.
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(QDX_TextLength(buf, 4), 4u);
  EXPECT_EQ(QDX_TextLength(buf, 2), 2u);
  buf[1] = '\0';
  EXPECT_EQ(QDX_TextLength(buf, 4), 1u);
  EXPECT_EQ(QDX_TextLength(buf, 0), 0u);
}

TEST(GlitchFilter, ChangeMustPersist) {
  UNS16 in = 1, out = 0, cnt = 0;
  for (int call = 1; call <= 3; call++) {
    GlitchFilter(&in, 1, &out, 0x10, &cnt, 3);
    EXPECT_EQ(out, 0) << "call " << call;
  }
  GlitchFilter(&in, 1, &out, 0x10, &cnt, 3);
  EXPECT_EQ(out, 0x10);  // set on the 4th consecutive call
  in = 0;
  // Falling takes four calls as well, so the counter has to start over once a change is accepted.
  for (int call = 1; call <= 3; call++) GlitchFilter(&in, 1, &out, 0x10, &cnt, 3);
  EXPECT_EQ(out, 0x10);
  GlitchFilter(&in, 1, &out, 0x10, &cnt, 3);
  EXPECT_EQ(out, 0);
}

TEST(CheckFlanke, EdgesUpdateOnlyTheMaskedBits) {
  UNS16 old = 0xF0F0, now = 0xF0F1;
  EXPECT_EQ(CheckFlanke16(&old, &now, 0x0001), 1);
  EXPECT_EQ(old, 0xF0F1);
  EXPECT_EQ(CheckFlanke16(&old, &now, 0x0001), 0);
  now = 0x0000;
  // 2 is a falling edge. All bits of now are 0, but old loses only the masked bit and goes from
  // 0xF0F1 to 0xF0F0.
  EXPECT_EQ(CheckFlanke16(&old, &now, 0x0001), 2);
  EXPECT_EQ(old, 0xF0F0);
  UNS32 old32 = 0, now32 = 0x80000000u;
  EXPECT_EQ(CheckFlanke32(&old32, &now32, 0x80000000u), 1);
}

TEST(Sort, Ascending) {
  UNS16 a[] = {5, 1, 4, 1, 3};
  QDX_Sort16(a, 5);
  EXPECT_EQ(std::vector<UNS16>(a, a + 5), (std::vector<UNS16>{1, 1, 3, 4, 5}));
  // The order is unsigned: as a signed number 0xFFFFFFFF would be -1 and come first.
  UNS32 b[] = {0xFFFFFFFFu, 0, 7};
  QDX_Sort32(b, 3);
  EXPECT_EQ(std::vector<UNS32>(b, b + 3), (std::vector<UNS32>{0, 7, 0xFFFFFFFFu}));
}

// Lists as long as the database's (sorted, reversed, with repeats, of one
// and none) come out as the standard sort leaves them.
TEST(Sort, LongLists) {
  std::vector<std::vector<UNS16>> lists = {{}, {42}, {2, 1}};
  std::vector<UNS16> mixed(700);
  // A fixed start value gives the same list in every run.
  UNS32 x = 12345;
  for (UNS16& v : mixed) {
    x = x * 1103515245u + 12345u;
    v = static_cast<UNS16>(x >> 20);  // 4096 values: repeats among 700
  }
  lists.push_back(mixed);
  std::vector<UNS16> up(700);
  for (UNS32 i = 0; i < up.size(); i++) up[i] = static_cast<UNS16>(i * 3);
  lists.push_back(up);
  lists.emplace_back(up.rbegin(), up.rend());
  for (const auto& l : lists) {
    std::vector<UNS16> got = l, want = l;
    // For the empty list data() may be null; the count passed is 0.
    QDX_Sort16(got.data(), static_cast<UNS32>(got.size()));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << l.size() << " entries";
  }
  std::vector<UNS32> w(mixed.begin(), mixed.end());
  // Copies the value into both halves, 0x0ABC to 0x0ABC0ABC, so the entries go beyond 16 bits.
  for (UNS32& v : w) v = v * 0x10001u;
  std::vector<UNS32> want = w;
  QDX_Sort32(w.data(), static_cast<UNS32>(w.size()));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(w, want);
}

}  // namespace
