// Identifier lookups, aliases, CoE objects, communication variables and the
// packed motor-data numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "Global/DataBase/Modules/Dth1.h"

using namespace sysfw;

TEST(Identifiers, ListLookupFindsEveryEntryAndNotZero) {
  const LISTE_2B& l = *stDthVariants[0].pstParameterListe;
  // Both 0 and an identifier absent from the list must give DTH_NOT_FOUND, not a position, since
  // position 0 is itself a valid result.
  EXPECT_EQ(DthFindInList(l, 0), DTH_NOT_FOUND);
  EXPECT_EQ(DthFindInList(l, IdP(1700)), DTH_NOT_FOUND);
  // The lookup returns the position, so this also proves that no identifier is listed twice: if it
  // returned the first match, the second copy would fail here.
  for (unsigned i = 0; i < DthParameterCount(l); ++i) ASSERT_EQ(DthFindInList(l, l.uw_listele[i]), i);
}

TEST(Identifiers, CommunicationVariables) {
  struct Row {
    UNS16 typ;
    UNS32 number;  // identifier, or CoE index in the low half
    UNS32 entry, offset, bytes;
  };
  // Offsets grow by the variable's size and continue at +128 for the second block of an entry. For
  // example P-2975 lies in the block starting at P-2944: 128 + (2975 - 2944) * 4 = 252. An entry
  // of 0 marks a number that is no communication variable.
  constexpr Row rows[] = {
      {0, IdP(1536), IdP(1536), DTH_KOMMVAR_IN + 0, 2},    {0, IdP(1599), IdP(1536), DTH_KOMMVAR_IN + 126, 2},
      {0, IdP(1792), IdP(1536), DTH_KOMMVAR_IN + 128, 2},  {0, IdP(1700), 0, 0, 0},
      {0, IdP(2049), IdP(2048), DTH_KOMMVAR_OUT + 2, 2},   {0, IdP(2367), IdP(2048), DTH_KOMMVAR_OUT + 254, 2},
      {0, IdP(2561), IdP(2560), DTH_KOMMVAR_IN + 4, 4},    {0, IdP(2688), IdP(2560), DTH_KOMMVAR_IN + 128, 4},
      {0, IdP(2975), IdP(2816), DTH_KOMMVAR_OUT + 252, 4}, {1, 0x2000, IdP(2560), DTH_KOMMVAR_IN, 4},
      {1, 0x2005, IdP(1536), DTH_KOMMVAR_IN + 128, 2},     {1, 0x200F, IdP(2816), DTH_KOMMVAR_OUT + 128, 4},
      {1, 0x2011, IdP(2048), DTH_KOMMVAR_OUT + 128, 2},    {1, 0x2006, 0, 0, 0},
  };
  // One buffer holds the input and output images, so the offsets of both directions count from its
  // start.
  UNS08 images[DTH_KOMMVAR_BYTES] = {};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.number);
    UN_PARAMETER_NR nr;
    nr.ulIdNr = r.number;
    const ST_KOMMVAR_REF ref = DthKommVarRef(&nr, r.typ);
    EXPECT_EQ(ref.ulEntry, r.entry);
    void* pv = nullptr;
    EXPECT_EQ(DthIsKommVariable(&nr, r.typ, &pv, images), r.entry);
    // Without a match only the entry of 0 is promised; offset, size and pointer are not checked.
    if (r.entry) {
      EXPECT_EQ(ref.ulOffset, r.offset);
      EXPECT_EQ(ref.ulBytes, r.bytes);
      EXPECT_EQ(pv, images + r.offset);
    }
  }
}

TEST(Identifiers, AliasesAndCoeObjects) {
  UN_PARAMETER_NR nr, alias;
  nr.ulIdNr = IdS(380);
  ASSERT_EQ(DthGetAliasIdn(&nr, &alias, 0), 1u);
  EXPECT_EQ(alias.ulIdNr, IdP(68));
  nr.ulIdNr = IdS(384);
  ASSERT_EQ(DthGetAliasIdn(&nr, &alias, 0), 1u);
  EXPECT_EQ(alias.ulIdNr, IdP(348));
  nr.ulIdNr = IdS(36);
  EXPECT_EQ(DthGetAliasIdn(&nr, &alias, 0), 0u);

  // With type 1 the number is read as index and subindex, and both take part in the match: 0x60F9
  // has an alias at subindex 2 but none at 3.
  nr.stCanNr = {0x60F9, 2};
  ASSERT_EQ(DthGetAliasIdn(&nr, &alias, 1), 1u);
  EXPECT_EQ(alias.ulIdNr, IdS(101));
  nr.stCanNr = {0x22C9, 2};
  ASSERT_EQ(DthGetAliasIdn(&nr, &alias, 1), 1u);
  EXPECT_EQ(alias.ulIdNr, IdP(1534));
  nr.stCanNr = {0x60F9, 3};
  EXPECT_EQ(DthGetAliasIdn(&nr, &alias, 1), 0u);

  // The table is a run of pairs closed by a pair of zeros, which DTH_MAP_PAIRS does not count.
  unsigned pairs = 0;
  while (ulMapTab[2 * pairs] != 0) ++pairs;
  EXPECT_EQ(pairs, DTH_MAP_PAIRS);
  EXPECT_EQ(ulMapTab[2 * pairs + 1], 0u);
}

TEST(Identifiers, UnitTexts) {
  EXPECT_STREQ(pcUnitTab[3 * 24 + 1], "1/min");
  EXPECT_STREQ(pcUnitTab[3 * 53 + 0], "V/kU/min");
  EXPECT_STREQ(pcUnitTab[3 * 53 + 2], "V/krpm");
  EXPECT_STREQ(pcUnitTab[3 * 19 + 0], "Inkr.");
  // EXPECT_STREQ tells a null pointer from "", so unused codes need real empty strings.
  for (unsigned code : {0u, 29u, 30u, 32u, 33u}) EXPECT_STREQ(pcUnitTab[3 * code + 1], "");
}

TEST(Identifiers, PackedMotorData) {
  struct Row {
    UNS32 value;
    UNS16 packed;
    UNS32 expanded;
  };
  // The mantissa sits above bit 3 and the power of ten in bits 0-2. Larger values are cut to three
  // digits without rounding: 123456 becomes 123 with exponent 3, and 999999 stays at 999.
  constexpr Row rows[] = {
      {0, 0, 0},
      {7, 7 << 4, 7},
      {99, 99 << 4, 99},
      {123, 123 << 4, 123},
      {123456, (123 << 4) | 3, 123000},
      {999999, (999 << 4) | 3, 999000},
      {4294967295u, (429 << 4) | 7, 4290000000u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(DthReduceMdbData(r.value), r.packed);
    EXPECT_EQ(DthExpandMdbData(r.packed), r.expanded);
  }
  EXPECT_EQ(DthExpandMdbData((123 << 4) | 8 | 3), 123000u);  // bit 3 is ignored
  // A mantissa whose power of ten passes 32 bits saturates.
  struct Big {
    // The limit falls between mantissas 429 and 430 at exponent 7: 4290000000 still fits,
    // 4300000000 exceeds 4294967295.
    UNS16 packed;
    UNS32 expanded;
  } const big[] = {{(4095 << 4) | 7, 0xFFFFFFFFu},
                   {(430 << 4) | 7, 0xFFFFFFFFu},
                   {(4095 << 4) | 6, 4095000000u},
                   {(4095 << 4) | 5, 409500000u},
                   {(429 << 4) | 7, 4290000000u}};
  for (const Big& r : big) EXPECT_EQ(DthExpandMdbData(r.packed), r.expanded) << r.packed;
}

TEST(Identifiers, EncoderKindsAndFastTransfer) {
  // Indexed by the encoder code, 0 to 15.
  const UNS16 kinds[16] = {0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 2, 3, 0, 0};
  for (UNS16 c = 0; c < 16; ++c) EXPECT_EQ(DthGdbTestAwgTyp(c), kinds[c]) << c;
  for (UNS32 id : {IdS(17), IdS(141), IdP(377), IdP(380), IdP(1293), IdP(1494)})
    EXPECT_EQ(DthIsFastTransfer(id), 0) << id;
  // Close neighbours of the identifiers above, so a shifted range edge shows: P-377 and P-380 give
  // 0, P-376 and P-381 give 1.
  for (UNS32 id : {IdS(16), IdS(143), IdP(376), IdP(381), IdP(1296), IdP(1495)})
    EXPECT_EQ(DthIsFastTransfer(id), 1) << id;
}
