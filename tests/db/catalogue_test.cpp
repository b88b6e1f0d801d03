// The parameter catalogue: variant sizes, order, names and the identifiers
// the rest of the firmware relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "Global/DataBase/Modules/Dth1.h"
#include "Global/DataBase/Modules/Dth2.h"

using namespace sysfw;

namespace {

// The enumerator's numeric value is used directly as the index into stDthVariants, so the table
// must keep the order of EnDthVariant. A swapped pair would show up as a wrong pcName in
// VariantSizesAndOrder.
const ST_DTH_VARIANT& Var(EnDthVariant v) { return stDthVariants[static_cast<unsigned>(v)]; }

// The result is a position in the variant's identifier list, or DTH_NOT_FOUND. The same position
// selects the description in pstNormBlk and, multiplied by three, the names in pcDbTxtTab, so the
// three tables have to stay in step. A position found in one variant must not be used in another,
// because their lists differ in length.
UNS16 Index(EnDthVariant v, UNS32 id) { return DthFindInList(*Var(v).pstParameterListe, id); }

// Returns null when the variant lacks the identifier. DTH_NOT_FOUND has to be sorted out before it
// can be used as an index into pstNormBlk.
const NORMBLK* Desc(EnDthVariant v, UNS32 id) {
  const UNS16 i = Index(v, id);
  return i == DTH_NOT_FOUND ? nullptr : &Var(v).pstNormBlk[i];
}

// The order matters: MembershipDifferences pairs its five flags with these entries by index. A new
// variant needs an entry here and a column there.
constexpr EnDthVariant kAll[] = {EnDthVariant::N74, EnDthVariant::N74B, EnDthVariant::N75, EnDthVariant::N76,
                                 EnDthVariant::N77};

}  // namespace

// Pins the number of parameters per variant and the strictly ascending order of the identifiers.
// The name check also proves that the enumerator reaches the intended table entry.
TEST(Catalogue, VariantSizesAndOrder) {
  struct Row {
    EnDthVariant v;
    const char* name;
    unsigned count;
  };
  constexpr Row rows[] = {{EnDthVariant::N74, "N74", 483},
                          {EnDthVariant::N74B, "N74B", 493},
                          {EnDthVariant::N75, "N75", 497},
                          {EnDthVariant::N76, "N76", 500},
                          {EnDthVariant::N77, "N77", 525}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LISTE_2B& l = *Var(r.v).pstParameterListe;
    EXPECT_STREQ(Var(r.v).pcName, r.name);
    // The count is asserted before the order loop, which uses it as its limit on the list. A
    // mismatch ends the test here instead of reading list elements on a wrong count.
    ASSERT_EQ(DthParameterCount(l), r.count);
    // The comparison is strict, so a repeated identifier fails as well as a misplaced one. It
    // starts at 1 because each element is compared with its predecessor.
    for (unsigned i = 1; i < r.count; ++i) ASSERT_LT(l.uw_listele[i - 1], l.uw_listele[i]) << "at " << i;
  }
}

// Builds the union of the five lists, then counts the identifiers found in each of them. The union
// has 525 members and N77 alone has 525 distinct ones, so N77 contains everything the other
// variants have. A parameter added to another variant but not to N77 breaks this equality.
TEST(Catalogue, DistinctIdentifiersAndCommonCore) {
  std::set<UNS32> all, s0;
  unsigned common = 0;
  for (EnDthVariant v : kAll) {
    const LISTE_2B& l = *Var(v).pstParameterListe;
    for (unsigned i = 0; i < DthParameterCount(l); ++i) all.insert(l.uw_listele[i]);
  }
  for (UNS32 id : all) {
    // Identifiers below DTH_P_BIT are the S parameters. With 199 of them among 525, the remaining
    // 326 carry the P bit.
    if (id < DTH_P_BIT) s0.insert(id);
    bool everywhere = true;
    for (EnDthVariant v : kAll) everywhere = everywhere && Index(v, id) != DTH_NOT_FOUND;
    // The flag adds 1 if no variant missed the identifier. The expected 480 leaves 525 - 480 = 45
    // identifiers that at least one variant lacks.
    common += everywhere;
  }
  EXPECT_EQ(all.size(), 525u);
  EXPECT_EQ(s0.size(), 199u);
  EXPECT_EQ(common, 480u);
}

// Spot checks of identifiers that some variants lack. A change of the catalogue can leave the
// totals of the other tests unchanged by swapping one parameter for another; these rows catch that
// for the identifiers listed.
TEST(Catalogue, MembershipDifferences) {
  struct Row {
    UNS32 id;
    bool n74, n74b, n75, n76, n77;
  };
  constexpr Row rows[] = {
      {IdS(108), false, true, true, true, true},    {IdS(447), true, false, true, true, true},
      {IdP(73), true, false, true, true, true},     {IdP(426), false, false, false, true, true},
      {IdP(1475), false, false, true, true, true},  {IdP(1477), false, true, false, true, true},
      {IdP(432), false, false, false, false, true}, {IdP(481), false, false, false, false, true},
      {IdP(1476), false, true, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    // The flags must stand in the order of kAll, since the loop below compares want[k] with the
    // variant kAll[k]. For IdP(1477) the row expects it in N74B, N76 and N77 but not in N74 or
    // N75.
    const bool want[] = {r.n74, r.n74b, r.n75, r.n76, r.n77};
    for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(Index(kAll[k], r.id) != DTH_NOT_FOUND, want[k]) << Var(kAll[k]).pcName;
  }
}

// The name table is flat, with three consecutive entries per parameter in the order German,
// English, French. The first loop checks the form of each entry, the second compares sample texts
// to prove the order and the alignment with the identifier list.
TEST(Catalogue, NamesInThreeLanguages) {
  for (EnDthVariant v : kAll) {
    SCOPED_TRACE(Var(v).pcName);
    const unsigned n = DthParameterCount(*Var(v).pstParameterListe);
    for (unsigned i = 0; i < 3 * n; ++i) {
      const char* t = Var(v).pcDbTxtTab[i];
      ASSERT_NE(t, nullptr);
      EXPECT_GT(std::strlen(t), 0u);
      // strlen leaves out the terminating zero, so a name may have DTH_NAME_MAX characters and a
      // buffer for it needs one more.
      EXPECT_LE(std::strlen(t), DTH_NAME_MAX);
    }
  }
  // One name per language for a parameter of each variant.
  struct Row {
    EnDthVariant v;
    UNS32 id;
    const char *de, *en, *fr;
  };
  const Row rows[] = {
      {EnDthVariant::N74, IdS(15), "Telegrammart-Par.", "Telegr. type par.", "Par. type de telegramme"},
      {EnDthVariant::N74B, IdP(1477), "Abtastzeitpunkt Resolver", "Sampling resolver", "Echantillonnage resolveur"},
      {EnDthVariant::N75, IdP(1475), "Kommutierungsoffset", "Offset commutation", "Decalage de commutation"},
      {EnDthVariant::N76, IdP(426), "Toleranzgrenze Estimator", "Tolerance limit estimator",
       "Limite de tolerance estimateur"},
      {EnDthVariant::N77, IdP(436), "Sicheres Passwort", "Safety password", "Mot de passe securite"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.en);
    const UNS16 i = Index(r.v, r.id);
    ASSERT_NE(i, DTH_NOT_FOUND);
    // The parameter at position i owns the entries 3 * i to 3 * i + 2; position 4, for example,
    // has its names at 12, 13 and 14. One missing text would shift the names of the parameters
    // behind it.
    EXPECT_STREQ(Var(r.v).pcDbTxtTab[3 * i + 0], r.de);
    EXPECT_STREQ(Var(r.v).pcDbTxtTab[3 * i + 1], r.en);
    EXPECT_STREQ(Var(r.v).pcDbTxtTab[3 * i + 2], r.fr);
  }
}

// Each row is checked against all five variants, so it may hold only attributes that do not differ
// between them. Values that depend on the variant belong in VariantDescriptionDifferences.
TEST(Catalogue, SpecialRoleDescriptions) {
  struct Row {
    UNS32 id;
    // The expected attribute fields. Here one is the result of DthIsDriveGlobal, unit 0 means no
    // unit, mini and maxi count only if minmax is set, and def is the default value.
    UNS32 laenge, typ, komma, idtyp;
    bool one, writable;
    UNS16 unit;
    bool minmax;
    SGN32 mini, maxi, def;
  };
  constexpr Row rows[] = {
      {IdS(1), LAENGE_2, TYP_UNSIGNED, 3, IDTYP_RAM, true, true, 6, true, 250, 20000, 1000},
      {IdS(15), LAENGE_2, TYP_UNSIGNED, 0, IDTYP_RAM, true, true, 0, true, 0, 7, 6},
      {IdS(36), LAENGE_4, TYP_SIGNED, 4, IDTYP_RAM, false, true, 24, true, -300000000, 300000000, 10000000},
      {IdS(47), LAENGE_4, TYP_SIGNED, 0, IDTYP_FORMAL, false, true, 19, true, INT32_MIN, INT32_MAX, 0},
      {IdS(80), LAENGE_2, TYP_SIGNED, 1, IDTYP_RAM, false, true, 17, true, -30000, 30000, 100},
      {IdS(254), LAENGE_2, TYP_BINAER, 0, IDTYP_FORMAL, true, false, 0, true, 0, 3, 0},
      {IdS(262), LAENGE_2, TYP_BINAER, 0, IDTYP_FORMAL, true, true, 0, false, 0, 0, 0},
      {IdS(265), LAENGE_2, TYP_HEX, 0, IDTYP_RAM, true, true, 0, true, 0, 2, 0},
      {IdP(133), LAENGE_4, TYP_BINAER, 0, IDTYP_RAM, true, true, 0, false, 0, 0, 576},
      // The mode words: 32 bits, the setpoint source in bits 16-23.
      {IdP(32), LAENGE_4, TYP_HEX, 0, IDTYP_RAM, true, true, 0, false, 0, 0, 0},
      {IdP(39), LAENGE_4, TYP_HEX, 0, IDTYP_RAM, true, true, 0, false, 0, 0, 0},
      {IdP(41), LAENGE_4, TYP_HEX, 0, IDTYP_RAM, true, true, 0, false, 0, 0, 0},
      // The jerk time in interpolator cycles.
      {IdP(188), LAENGE_2, TYP_UNSIGNED, 0, IDTYP_RAM, false, true, 0, true, 4, 255, 20},
      {IdP(1295), LAENGE_4, TYP_UNSIGNED, 0, IDTYP_FORMAL, true, false, 0, true, 0, 200000, 0},
      {IdP(1392), LAENGE_LISTE_1, TYP_TEXT, 0, IDTYP_RAM_LISTE, false, true, 0, false, 0, 0, 0},
      {IdP(2816), LAENGE_4, TYP_HEX, 0, IDTYP_FORMAL, true, true, 0, false, 0, 0, 0},
  };
  for (EnDthVariant v : kAll) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.id);
      const NORMBLK* nb = Desc(v, r.id);
      // A missing parameter ends the test here, before the null pointer is dereferenced below.
      ASSERT_NE(nb, nullptr);
      EXPECT_EQ(nb->sl_attribut.b_laenge(), r.laenge);
      EXPECT_EQ(nb->sl_attribut.b_typ(), r.typ);
      EXPECT_EQ(nb->sl_attribut.b_komma(), r.komma);
      EXPECT_EQ(nb->sl_attribut.sw_faktor(), 1);
      EXPECT_EQ(nb->st_manag.b_idtyp(), r.idtyp);
      EXPECT_EQ(DthIsDriveGlobal(*nb), r.one);
      EXPECT_EQ(nb->st_manag.b_schreiben() != 0, r.writable);
      EXPECT_EQ(nb->uw_eicode, r.unit);
      EXPECT_EQ(nb->st_manag.b_einheit() != 0, r.unit != 0);
      EXPECT_EQ(nb->st_manag.b_minmax() != 0, r.minmax);
      // Without the limits flag mini and maxi are not compared, and the zeros in those rows are
      // placeholders. A full range is still a declared one: IdS(47) has the flag set with
      // INT32_MIN and INT32_MAX.
      if (r.minmax) {
        EXPECT_EQ(nb->sl_mini, r.mini);
        EXPECT_EQ(nb->sl_maxi, r.maxi);
      }
      // The default is compared as a signed 32-bit value whatever the parameter's length, so a
      // two-byte parameter such as IdS(80) must also hold exactly 100 in the wide field.
      EXPECT_EQ(nb->u_dat.sl_datum, r.def);
    }
  }
}

// Consistency rules for the descriptions of each variant, whatever the parameter. A newly added
// entry is covered without a change here.
TEST(Catalogue, RulesHoldForEveryDescription) {
  for (EnDthVariant v : kAll) {
    SCOPED_TRACE(Var(v).pcName);
    const unsigned n = DthParameterCount(*Var(v).pstParameterListe);
    for (unsigned i = 0; i < n; ++i) {
      const NORMBLK& nb = Var(v).pstNormBlk[i];
      SCOPED_TRACE(Var(v).pstParameterListe->uw_listele[i]);
      EXPECT_EQ(nb.st_manag.b_einheit() != 0, nb.uw_eicode != 0);
      // Valid unit codes run from 0 to DTH_UNIT_CODES - 1.
      EXPECT_LT(nb.uw_eicode, DTH_UNIT_CODES);
      EXPECT_EQ(nb.sl_attribut.b_rest(), 0u);
      if (nb.sl_attribut.IsList()) { EXPECT_EQ(nb.st_manag.b_minmax(), 0u); }
      // With CoE every client is in temporary mode, where a formal write needs b_offline.
      if (nb.st_manag.b_idtyp() == IDTYP_FORMAL && nb.st_manag.b_schreiben()) {
        EXPECT_EQ(nb.st_manag.b_offline(), 1u);
      }
    }
  }
}

// Pins attributes that deliberately have different values per variant: length, type, weighting,
// default and the hidden flag. Copying a description from one variant to another can break them.
TEST(Catalogue, VariantDescriptionDifferences) {
  EXPECT_EQ(Desc(EnDthVariant::N74B, IdP(332))->sl_attribut.b_laenge(), LAENGE_2);
  EXPECT_EQ(Desc(EnDthVariant::N75, IdP(332))->sl_attribut.b_laenge(), LAENGE_4);
  EXPECT_EQ(Desc(EnDthVariant::N74B, IdP(413))->sl_attribut.b_typ(), TYP_SIGNED);
  EXPECT_EQ(Desc(EnDthVariant::N74B, IdP(413))->sl_attribut.b_laenge(), LAENGE_2);
  EXPECT_EQ(Desc(EnDthVariant::N77, IdP(413))->sl_attribut.b_laenge(), LAENGE_4);
  EXPECT_EQ(Desc(EnDthVariant::N74B, IdP(55))->st_manag_erw.b_wicht(), WICHT_GESCHW);
  EXPECT_EQ(Desc(EnDthVariant::N76, IdP(55))->st_manag_erw.b_wicht(), WICHT_KEINE);
  EXPECT_EQ(Desc(EnDthVariant::N74B, IdS(159))->st_manag_erw.b_wicht(), WICHT_KEINE);
  EXPECT_EQ(Desc(EnDthVariant::N75, IdS(159))->st_manag_erw.b_wicht(), WICHT_LAGE);
  EXPECT_EQ(Desc(EnDthVariant::N74, IdP(185))->u_dat.sl_datum, 32);
  EXPECT_EQ(Desc(EnDthVariant::N74B, IdP(185))->u_dat.sl_datum, 24);
  EXPECT_EQ(Desc(EnDthVariant::N77, IdP(185))->u_dat.sl_datum, 0);

  unsigned hiddenN74 = 0;
  for (unsigned i = 0; i < 483; ++i) {
    const UNS32 id = Var(EnDthVariant::N74).pstParameterListe->uw_listele[i];
    const NORMBLK* other = Desc(EnDthVariant::N75, id);
    // Counts parameters hidden in N74 but visible in N75. One that N75 does not have gives a null
    // pointer and is not counted.
    hiddenN74 += Var(EnDthVariant::N74).pstNormBlk[i].st_manag.b_versteckt() && other && !other->st_manag.b_versteckt();
  }
  EXPECT_EQ(hiddenN74, 81u);

  // The hidden ones by identifier (first and last of each run).
  struct Run {
    UNS32 first, last;
  } const hiddenRuns[] = {
      {IdS(41), IdS(41)},     {IdS(49), IdS(49)},     {IdS(50), IdS(50)},     {IdS(55), IdS(55)},
      {IdS(57), IdS(57)},     {IdS(76), IdS(79)},     {IdS(86), IdS(86)},     {IdS(103), IdS(103)},
      {IdS(104), IdS(104)},   {IdS(115), IdS(115)},   {IdS(121), IdS(123)},   {IdS(130), IdS(133)},
      {IdS(136), IdS(136)},   {IdS(137), IdS(137)},   {IdS(147), IdS(147)},   {IdS(150), IdS(150)},
      {IdS(153), IdS(153)},   {IdS(159), IdS(159)},   {IdS(169), IdS(169)},   {IdS(173), IdS(173)},
      {IdS(175), IdS(175)},   {IdS(179), IdS(179)},   {IdS(180), IdS(180)},   {IdS(194), IdS(194)},
      {IdS(222), IdS(222)},   {IdS(228), IdS(228)},   {IdS(348), IdS(348)},   {IdS(400), IdS(400)},
      {IdS(406), IdS(406)},   {IdS(411), IdS(411)},   {IdS(412), IdS(412)},   {IdS(530), IdS(530)},
      {IdP(8), IdP(8)},       {IdP(56), IdP(56)},     {IdP(63), IdP(65)},     {IdP(73), IdP(73)},
      {IdP(74), IdP(74)},     {IdP(126), IdP(126)},   {IdP(127), IdP(127)},   {IdP(154), IdP(154)},
      {IdP(168), IdP(168)},   {IdP(172), IdP(172)},   {IdP(180), IdP(180)},   {IdP(184), IdP(184)},
      {IdP(188), IdP(188)},   {IdP(191), IdP(193)},   {IdP(222), IdP(222)},   {IdP(225), IdP(225)},
      {IdP(330), IdP(330)},   {IdP(374), IdP(374)},   {IdP(382), IdP(382)},   {IdP(383), IdP(383)},
      {IdP(402), IdP(402)},   {IdP(1279), IdP(1279)}, {IdP(1302), IdP(1302)}, {IdP(1306), IdP(1309)},
      {IdP(1326), IdP(1326)}, {IdP(1327), IdP(1327)}, {IdP(1386), IdP(1386)}, {IdP(1387), IdP(1387)},
      {IdP(1389), IdP(1389)}, {IdP(1406), IdP(1406)}, {IdP(1414), IdP(1414)}, {IdP(1442), IdP(1442)},
      {IdP(1497), IdP(1497)}, {IdP(1518), IdP(1518)}};
  std::vector<UNS32> want, got;
  // Expands each run with both ends included, so IdS(76) to IdS(79) gives four identifiers. The
  // runs must be listed in ascending order, S before P, because the vectors are compared element
  // by element and got follows the sorted list.
  for (const Run& r : hiddenRuns)
    for (UNS32 id = r.first; id <= r.last; ++id) want.push_back(id);
  for (unsigned i = 0; i < 483; ++i) {
    const UNS32 id = Var(EnDthVariant::N74).pstParameterListe->uw_listele[i];
    const NORMBLK* other = Desc(EnDthVariant::N75, id);
    if (Var(EnDthVariant::N74).pstNormBlk[i].st_manag.b_versteckt() && other && !other->st_manag.b_versteckt())
      got.push_back(id);
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(Desc(EnDthVariant::N76, IdS(154))->st_manag.b_versteckt());
  EXPECT_FALSE(Desc(EnDthVariant::N77, IdS(154))->st_manag.b_versteckt());
  EXPECT_FALSE(Desc(EnDthVariant::N74, IdS(135))->st_manag.b_versteckt());
  EXPECT_FALSE(Desc(EnDthVariant::N76, IdS(135))->st_manag.b_versteckt());
  EXPECT_TRUE(Desc(EnDthVariant::N77, IdS(135))->st_manag.b_versteckt());
}

// Identifiers that the firmware's modules read or write by number, with the
// variants that must have them.
TEST(Catalogue, IdentifiersUsedByTheFirmwareExist) {
  const UNS32 everywhere[] = {
      IdS(1),    IdS(2),    IdS(15),   IdS(16),   IdS(17),   IdS(24),   IdS(26),   IdS(30),   IdS(36),   IdS(38),
      IdS(39),   IdS(44),   IdS(45),   IdS(46),   IdS(47),   IdS(76),   IdS(77),   IdS(78),   IdS(79),   IdS(80),
      IdS(82),   IdS(83),   IdS(86),   IdS(93),   IdS(94),   IdS(95),   IdS(100),  IdS(101),  IdS(102),  IdS(110),
      IdS(111),  IdS(116),  IdS(121),  IdS(122),  IdS(123),  IdS(160),  IdS(161),  IdS(162),  IdS(192),  IdS(217),
      IdS(254),  IdS(262),  IdS(265),  IdS(269),  IdS(270),  IdS(296),  IdS(326),  IdS(348),  IdS(380),  IdS(384),
      IdS(390),  IdP(3),    IdP(4),    IdP(28),   IdP(32),   IdP(33),   IdP(34),   IdP(35),   IdP(68),   IdP(72),
      IdP(75),   IdP(133),  IdP(136),  IdP(145),  IdP(174),  IdP(176),  IdP(177),  IdP(185),  IdP(348),  IdP(376),
      IdP(962),  IdP(964),  IdP(1255), IdP(1258), IdP(1259), IdP(1285), IdP(1292), IdP(1293), IdP(1295), IdP(1305),
      IdP(1378), IdP(1379), IdP(1392), IdP(1393), IdP(1394), IdP(1438), IdP(1462), IdP(1505), IdP(1512), IdP(1536),
      IdP(2048), IdP(2560), IdP(2816),
  };
  for (EnDthVariant v : kAll) {
    SCOPED_TRACE(Var(v).pcName);
    for (UNS32 id : everywhere) EXPECT_NE(Index(v, id), DTH_NOT_FOUND) << id;
  }
  // These three are required of N77 alone; MembershipDifferences shows that the other variants
  // lack IdP(432).
  for (UNS32 id : {IdP(432), IdP(434), IdP(436)}) EXPECT_NE(Index(EnDthVariant::N77, id), DTH_NOT_FOUND) << id;
  EXPECT_NE(Index(EnDthVariant::N76, IdS(117)), DTH_NOT_FOUND);
}

TEST(Catalogue, StoredParametersFitTheImage) {
  // The parameters that the EEPROM image stores: RAM scalars and writable
  // RAM lists. The directory stays below the value area at 0x2000.
  for (EnDthVariant v : kAll) {
    SCOPED_TRACE(Var(v).pcName);
    const unsigned n = DthParameterCount(*Var(v).pstParameterListe);
    unsigned stored = 0;
    for (unsigned i = 0; i < n; ++i) {
      const MAN_BIT m = Var(v).pstNormBlk[i].st_manag;
      // Formal parameters and read-only lists are not counted. The condition adds 0 or 1 per
      // parameter.
      stored += m.b_idtyp() == IDTYP_RAM || (m.b_idtyp() == IDTYP_RAM_LISTE && m.b_schreiben());
    }
    // 274 to 284 stored parameters (the input port, the output port and the
    // scope's buffer length among them; the probe status is the Measure
    // module's): directories of 3304 to 3424 bytes.
    EXPECT_GE(stored, 274u);
    EXPECT_LE(stored, 284u);
    // The directory is taken as 16 bytes plus 12 per stored parameter. By this formula 681 entries
    // would still fit, with 8188 of the 8192 bytes, so the exact range above fails long before
    // this limit.
    EXPECT_LT(16 + 12 * stored, 0x2000u);
    // The RAM table holds them and the five RAM-only entries of the restore.
    EXPECT_LE(stored + 5, DTH_PAR_ENTRIES);
  }
}

TEST(Catalogue, TheScalingInputsAreStoredRamValues) {
  // The scaling reads them from the RAM values of a parameter set.
  constexpr UNS32 ids[] = {IdS(44),  IdS(45),  IdS(46),  IdS(76),  IdS(77),  IdS(78),  IdS(79),  IdS(86),
                           IdS(93),  IdS(94),  IdS(110), IdS(111), IdS(116), IdS(121), IdS(122), IdS(123),
                           IdS(160), IdS(161), IdS(162), IdP(3),   IdP(4),   IdP(32),  IdP(133), IdP(185)};
  for (EnDthVariant v : kAll) {
    SCOPED_TRACE(Var(v).pcName);
    for (UNS32 id : ids) {
      const NORMBLK* nb = Desc(v, id);
      ASSERT_NE(nb, nullptr) << id;
      // The type must be the scalar RAM type; a RAM list or a formal parameter fails here.
      // DthIsStored is asked separately, so the firmware's own test has to agree for each input.
      EXPECT_EQ(nb->st_manag.b_idtyp(), IDTYP_RAM) << id;
      EXPECT_TRUE(DthIsStored(*nb)) << id;
    }
  }
}
