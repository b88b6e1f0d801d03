// The parameter access table: its rows against the drive's list of
// identifiers, kinds, protections and writers; the data lengths against the
// database's catalogue; the search; reads and writes of every row by type.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <vector>

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "src/AccessTbl.h"
#include "src/BavMath.h"
#include "src/Diag.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"

namespace ctlfw {
namespace {

// Sets bit 15 of the identifier, so P(1458) is 34226, the number found in member names such as
// ulId34226.
constexpr UNS32 P(UNS32 n) { return 32768 + n; }

// Every identifier of the table, as ranges of the drive's numbering.
struct Range {
  // Both ends are inclusive, and a single identifier is written with first equal to last.
  UNS32 first, last;
};
// Compared as an expanded set with the table's identifiers, so a row added to or taken out of
// AccessTbl has to be mirrored here. The order of the ranges does not matter for the comparison.
constexpr Range kIds[] = {{1, 2},
                          {36, 40},
                          {43, 43},
                          {47, 47},
                          {49, 55},
                          {57, 57},
                          {76, 76},
                          {80, 85},
                          {100, 104},
                          {109, 117},
                          {121, 126},
                          {136, 137},
                          {147, 147},
                          {150, 151},
                          {153, 154},
                          {156, 159},
                          {169, 169},
                          {173, 175},
                          {179, 180},
                          {189, 189},
                          {194, 194},
                          {206, 207},
                          {209, 212},
                          {225, 225},
                          {228, 228},
                          {296, 296},
                          {348, 348},
                          {378, 378},
                          {392, 392},
                          {P(0), P(14)},
                          {P(30), P(30)},
                          {P(32), P(43)},
                          {P(55), P(56)},
                          {P(58), P(66)},
                          {P(68), P(69)},
                          {P(73), P(74)},
                          {P(124), P(127)},
                          {P(129), P(130)},
                          {P(133), P(133)},
                          {P(135), P(136)},
                          {P(145), P(148)},
                          {P(151), P(152)},
                          {P(154), P(154)},
                          {P(157), P(161)},
                          {P(164), P(168)},
                          {P(174), P(175)},
                          {P(180), P(180)},
                          {P(184), P(185)},
                          {P(190), P(193)},
                          {P(196), P(199)},
                          {P(218), P(219)},
                          {P(221), P(227)},
                          {P(229), P(229)},
                          {P(231), P(231)},
                          {P(330), P(330)},
                          {P(332), P(334)},
                          {P(336), P(336)},
                          {P(345), P(345)},
                          {P(348), P(349)},
                          {P(373), P(373)},
                          {P(381), P(383)},
                          {P(403), P(404)},
                          {P(406), P(406)},
                          {P(408), P(416)},
                          {P(422), P(424)},
                          {P(426), P(431)},
                          {P(532), P(539)},
                          {P(962), P(962)},
                          {P(964), P(964)},
                          {P(1269), P(1270)},
                          {P(1277), P(1284)},
                          {P(1287), P(1287)},
                          {P(1292), P(1295)},
                          {P(1301), P(1303)},
                          {P(1322), P(1323)},
                          {P(1326), P(1328)},
                          {P(1331), P(1331)},
                          {P(1350), P(1351)},
                          {P(1378), P(1381)},
                          {P(1383), P(1387)},
                          {P(1392), P(1394)},
                          {P(1396), P(1400)},
                          {P(1406), P(1406)},
                          {P(1408), P(1412)},
                          {P(1414), P(1429)},
                          {P(1431), P(1431)},
                          {P(1435), P(1437)},
                          {P(1444), P(1445)},
                          {P(1447), P(1447)},
                          {P(1449), P(1461)},
                          {P(1463), P(1471)},
                          {P(1475), P(1492)},
                          {P(1497), P(1498)},
                          {P(1505), P(1515)},
                          {P(1517), P(1518)},
                          {P(1529), P(1534)},
                          {41025, 41026},
                          {41028, 41028},
                          {42000, 42021},
                          {42028, 42046},
                          {42050, 42051},
                          {42100, 42100},
                          {43038, 43039},
                          {43082, 43083},
                          {43100, 43102},
                          {43200, 43206},
                          {43210, 43214},
                          {43300, 43300},
                          {46000, 46000},
                          {46040, 46041},
                          {46060, 46061}};

// The read-only rows besides the published ones.
constexpr Range kReadOnly[] = {{36, 37},           {40, 40},           {47, 47},           {51, 51},
                               {53, 53},           {80, 81},           {84, 84},           {156, 156},
                               {194, 194},         {P(42), P(42)},     {P(60), P(66)},     {P(129), P(130)},
                               {P(146), P(147)},   {P(151), P(151)},   {P(332), P(334)},   {P(348), P(349)},
                               {P(403), P(404)},   {P(408), P(412)},   {P(428), P(431)},   {P(1295), P(1295)},
                               {P(1351), P(1351)}, {P(1429), P(1429)}, {P(1431), P(1431)}, {P(1447), P(1447)},
                               {P(1449), P(1452)}, {P(1513), P(1514)}, {P(1531), P(1534)}, {41025, 41026},
                               {41028, 41028},     {42051, 42051},     {43200, 43203},     {46061, 46061}};

// These 17 rows and the 64 that kReadOnly expands to make up the 81 read-only rows counted below.
// Moving a row from one list to the other leaves that sum as it is, but changes both set
// comparisons.
constexpr UNS32 kPublished[] = {189,    P(55),  P(56),   P(58),   P(59),   P(330),  P(345),  P(413), P(414),
                                P(415), P(416), P(1444), P(1445), P(1463), P(1464), P(1476), P(1515)};

// Taking the array by reference lets N follow from the argument, so a table can grow without a
// separate count.
template <std::size_t N>
std::set<UNS32> Expand(const Range (&r)[N]) {
  std::set<UNS32> s;
  for (const Range& x : r)
    for (UNS32 i = x.first; i <= x.last; ++i) s.insert(i);
  return s;
}

// Leaves out the first and the last row, which are sentinels: with 418 rows the index runs from 1
// to 416. Adding 1 to i instead of subtracting 1 from the count keeps the loop empty for a count
// of 0. The pointers go into AccessTbl itself, so they can be compared with what FindItem returns.
std::vector<const AccessTblItem*> Rows() {
  std::vector<const AccessTblItem*> v;
  for (UNS16 i = 1; i + 1 < uwAccessTblRows; ++i) v.push_back(&AccessTbl[i]);
  return v;
}

bool IsList(const AccessTblItem& r) { return (r.SIdx & ACC_KIND_MASK) == ACC_KIND_LIST; }
UNS16 Typ(const AccessTblItem& r) { return r.SIdx & ACC_TYPE_MASK; }
// Published rows are recognised by their address: they share one placeholder, so the address says
// nothing about where the value is. That is why the write tests skip them.
bool IsPublished(const AccessTblItem& r) { return r.Adr == &stAccessTbl.ulAutoGenDum; }
// A writer that is not in the table of standard writers counts as special. CallRetNoObject has to
// be ruled out separately by the caller, as is done where the special writers are counted.
bool IsPlainWriter(const AccessTblItem& r) {
  for (PF_ACCESS f : FctWriteTable)
    if (f == r.WriteTbl) return true;
  return false;
}

TEST(AccessTable, RowsKindsProtectionAndWritersAreTheDrives) {
  // An assertion, not an expectation: the checks below index row 417 directly and must not run on
  // a shorter table.
  ASSERT_EQ(uwAccessTblRows, 418);
  EXPECT_EQ(AccessTbl[0].Idx, 0);
  EXPECT_EQ(AccessTbl[0].SIdx, 0);
  EXPECT_EQ(AccessTbl[417].Idx, 0xFFFF);
  EXPECT_EQ(AccessTbl[417].SIdx, 0xFFFF);
  for (UNS16 i : {0, 417}) {
    EXPECT_EQ(AccessTbl[i].ReadTbl, CallRetNoObject);
    EXPECT_EQ(AccessTbl[i].WriteTbl, CallRetNoObject);
  }
  std::set<UNS32> ids;
  UNS16 uwLast = 0;
  std::map<UNS16, int> kinds;
  std::set<UNS32> readOnly, published;
  int writers = 0;
  for (const AccessTblItem* r : Rows()) {
    // Strictly greater, starting from 0, so this also rules out duplicates and the identifier 0,
    // not just a wrong order.
    EXPECT_GT(r->Idx, uwLast) << "ascending";
    uwLast = r->Idx;
    ids.insert(r->Idx);
    ++kinds[r->SIdx];
    if (r->WriteTbl == CallRetNoObject) readOnly.insert(r->Idx);
    if (IsPublished(*r)) published.insert(r->Idx);
    // Counts the non-list rows whose writer is neither the refusing one nor a standard one for a
    // type; there must be 59 of them.
    if (!IsList(*r) && r->WriteTbl != CallRetNoObject && !IsPlainWriter(*r)) ++writers;
    // The read function has to match the row's type bits. Lists are left out, as their reader is
    // not picked by element type here.
    if (!IsList(*r)) { EXPECT_EQ(r->ReadTbl, FctReadTable[Typ(*r)]) << r->Idx; }
  }
  EXPECT_EQ(ids, Expand(kIds));
  // The keys are whole SIdx values, kind and type together. The counts add up to 416, the 418 rows
  // less the two sentinels, so a row given another type shows up as two wrong counts.
  const std::map<UNS16, int> expected = {{0x0103, 196}, {0x0105, 90}, {0x0106, 64}, {0x0104, 47}, {0x0203, 13},
                                         {0x0204, 2},   {0x0205, 2},  {0x0201, 1},  {0x0206, 1}};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(readOnly.size(), 81u);
  EXPECT_EQ(published, std::set<UNS32>(std::begin(kPublished), std::end(kPublished)));
  std::set<UNS32> notPublished;
  for (UNS32 id : readOnly)
    if (!published.count(id)) notPublished.insert(id);
  EXPECT_EQ(notPublished, Expand(kReadOnly));
  EXPECT_EQ(writers, 59);
}

// Lengths of the catalogue (b_laenge): 1 two bytes, 2 four bytes, 4 byte
// list or text, 5 list of 2-byte elements, 6 list of 4-byte elements.
TEST(AccessTable, DataLengthsAreTheCatalogues) {
  // Run once per database variant, since the same identifier may have another length there. The
  // trace names the variant and then the identifier in a failure message.
  for (UNS32 v = 0; v < sysfw::DTH_VARIANT_COUNT; ++v) {
    const sysfw::ST_DTH_VARIANT& var = sysfw::stDthVariants[v];
    SCOPED_TRACE(var.pcName);
    int found = 0;
    for (const AccessTblItem* r : Rows()) {
      // The position found in the variant's parameter list is also the index into its pstNormBlk,
      // so the two arrays must stay in the same order.
      const UNS16 i = sysfw::DthFindInList(*var.pstParameterListe, r->Idx);
      // A variant need not know every row; such rows are passed over, and the count at the end of
      // the loop keeps this from hiding a failed search.
      if (i == sysfw::DTH_NOT_FOUND) continue;
      ++found;
      SCOPED_TRACE(r->Idx);
      const UNS32 len = var.pstNormBlk[i].sl_attribut.b_laenge();
      const UNS16 t = Typ(*r);
      const bool wide = t == ACC_UNS32 || t == ACC_SGN32;
      if (IsList(*r)) {
        // A text may be kept in half-words: its lengths count bytes either way.
        const bool ok = wide ? len == 6 : (t == ACC_UNS08 ? len == 4 : (len == 5 || len == 4));
        EXPECT_TRUE(ok) << "list length code " << len;
      } else if (wide) {
        // N74B shows P-0-0332 in two bytes (the database's own variant difference).
        const bool n74bShort = v == UNS32(sysfw::EnDthVariant::N74B) && r->Idx == P(332);
        EXPECT_EQ(len, n74bShort ? 1u : 2u);
      } else {
        // A 16-bit display value may be shown in four bytes: its read fills the word.
        EXPECT_TRUE(len == 1 || (len == 2 && r->WriteTbl == CallRetNoObject)) << "length code " << len;
      }
    }
    // Without this lower bound a search that found nothing would skip every row and the test would
    // pass with nothing compared.
    EXPECT_GT(found, 250);
  }
}

TEST(AccessTable, EveryIdentifierIsFoundAndTheRestGivesRowZero) {
  // Prepares the search before FindItem is used. The 256 expected next is the largest power of two
  // not above the 418 rows.
  Id_TableInit();
  EXPECT_EQ(stAccessTbl.Table_di, 256);
  for (const AccessTblItem* r : Rows()) EXPECT_EQ(FindItem(r->Idx), r) << r->Idx;
  // Misses of different sorts: 3, 1000, 41027 and 42022 lie in gaps between ranges, 46062 and
  // 0xFFFE lie above the last identifier, and 0 and 0xFFFF are the sentinels' own numbers. Even
  // 0xFFFF must give row 0, not the last row, so that a caller has one result to test for.
  for (UNS16 id : {0, 0xFFFF, 3, 41027, 42022, 46062, 0xFFFE, 1000}) EXPECT_EQ(FindItem(id), &AccessTbl[0]) << id;
}

class AccessRows : public ::testing::Test {
 protected:
  // Clears the command status and the monitor, but does not assign the parameters themselves, so a
  // test that depends on a stored value has to write it first.
  void SetUp() override {
    Id_TableInit();
    CMD_Stat = {};
    stMonitor = {};
  }
  // The pattern is put in first so that a read which stores nothing, or just the lower half-word,
  // is visible in the result: a 16-bit store would leave 0xA5A5 in the upper half. The command
  // case is set because ReadParameter delivers nothing outside a read case.
  UNS32 Read(UNS16 id) {
    stMonitor.uwKmdCase = READ_PARA;
    UNS32 ul = 0xA5A5A5A5u;
    ReadParameter(id, &ul);
    return ul;
  }
  // The command case decides what WriteParameter does with the value: WRITE_PARA stores even in a
  // read-only row, while WRITE_PARA_TEMP goes by the row's writer.
  void Write(UNS16 uwCase, UNS16 id, UNS32 value) {
    stMonitor.uwKmdCase = uwCase;
    WriteParameter(id, &value);
  }
  // Looks at the status left behind by earlier calls, so tests clear CMD_Stat, or its uwCmd,
  // before a call whose own outcome they want to see.
  bool Failed() const { return (CMD_Stat.uwCmd & CMD_ERR) != 0; }
};

// Rows whose value is the command block itself: reading is all they allow here.
bool InCommandBlock(UNS16 id) { return (id >= 42008 && id <= 42021) || (id >= 42028 && id <= 42041); }

// The 32-bit word handed to the write, and the 32-bit word the following read must return.
struct Edge {
  UNS32 ulSent, ulRead;
};
std::vector<Edge> EdgesOf(UNS16 t) {
  switch (t) {
    // The upper half of the word sent is dropped and the read fills it with zeros: 0x12345678
    // comes back as 0x5678.
    case ACC_UNS16: return {{0, 0}, {0xFFFF, 0xFFFF}, {0x12345678, 0x5678}};
    // The read extends the sign over the whole word: 0x8000 is -32768 and comes back as
    // 0xFFFF8000.
    case ACC_SGN16: return {{0x8000, 0xFFFF8000u}, {0x7FFF, 0x7FFF}, {0xFFFFFFFF, 0xFFFFFFFFu}};
    case ACC_UNS32: return {{0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}};
    case ACC_SGN32: return {{0x80000000u, 0x80000000u}, {0x7FFFFFFF, 0x7FFFFFFF}};
    // A type without edges gives an empty vector, and the caller's loop then checks nothing for
    // that row.
    default: return {};
  }
}

TEST_F(AccessRows, PlainWritesStoreEveryValueOfTheTypeAndReadsFillTheWord) {
  for (const AccessTblItem* r : Rows()) {
    // Read-only rows are not skipped, because a plain write stores there too. Of the command
    // block's neighbours, 42000 to 42007 and 42042 to 42046 are still written.
    if (IsList(*r) || IsPublished(*r) || InCommandBlock(r->Idx)) continue;
    SCOPED_TRACE(r->Idx);
    for (const Edge& e : EdgesOf(Typ(*r))) {
      Write(WRITE_PARA, r->Idx, e.ulSent);
      EXPECT_EQ(Read(r->Idx), e.ulRead);
    }
    EXPECT_FALSE(Failed());
  }
}

TEST_F(AccessRows, WritesWithEffectStoreUnlessTheRowIsReadOnly) {
  for (const AccessTblItem* r : Rows()) {
    if (IsList(*r) || IsPublished(*r) || InCommandBlock(r->Idx)) continue;
    SCOPED_TRACE(r->Idx);
    // The plain write puts a known 0 into the row, read-only or not, so that a refused second
    // write can be told by the 0 still being there.
    Write(WRITE_PARA, r->Idx, 0);
    // Drops whatever the first write left, so that the error bit seen below belongs to the second
    // write.
    CMD_Stat.uwCmd = 0;
    // 0x7FFF is the largest value that reads back the same from signed and unsigned rows of 16 and
    // 32 bits, so one expectation serves all these types.
    Write(WRITE_PARA_TEMP, r->Idx, 0x7FFF);
    if (r->WriteTbl == CallRetNoObject) {
      EXPECT_TRUE(Failed());
      EXPECT_EQ(Read(r->Idx), 0u);
    } else {
      EXPECT_FALSE(Failed());
      EXPECT_EQ(Read(r->Idx), 0x7FFFu);
    }
  }
}

TEST_F(AccessRows, FailuresSetTheErrorBitAndReadNothing) {
  struct Case {
    UNS16 uwCase, uwId;
    bool boFails;
  };
  // Unknown, the sentinels, a list read as a value (nothing, no error), a
  // read outside a read case.
  for (const Case& c : {Case{READ_PARA, 3, true}, Case{READ_PARA, 0xFFFF, true}, Case{READ_PARA, 0, true},
                        Case{READ_PARA, UNS16(P(30)), false}, Case{WRITE_PARA, UNS16(P(1)), false}}) {
    SCOPED_TRACE(c.uwId);
    CMD_Stat = {};
    stMonitor.uwKmdCase = c.uwCase;
    UNS32 ul = 0xA5A5A5A5u;
    ReadParameter(c.uwId, &ul);
    EXPECT_EQ(Failed(), c.boFails);
    // The word must be untouched in all five cases, including the two that report no error; a
    // caller cannot take a clear error bit as proof that a value was delivered.
    EXPECT_EQ(ul, 0xA5A5A5A5u);
  }
  CMD_Stat = {};
  // 41027 is the gap between 41026 and 41028, so here even the plain write, which ignores
  // read-only protection, has to fail.
  Write(WRITE_PARA, 41027, 5);
  EXPECT_TRUE(Failed());
  // A plain write of a read-only row stores: its protection holds for case 6 only.
  CMD_Stat = {};
  Write(WRITE_PARA, 41026, 5);
  EXPECT_FALSE(Failed());
  EXPECT_EQ(Read(41026), 5u);
  // Any other case writes nothing.
  Write(READ_PARA, 41026, 9);
  EXPECT_EQ(Read(41026), 5u);
}

TEST_F(AccessRows, PublishedValuesComeFromTheFirstDisplayListThatNamesThem) {
  ISysMst_0.CMotorMod.Out.Winkel = 0xBEEF;
  // Two identifiers, P(1515) and P(1476), deliver the same angle variable. Its top bit is set, and
  // the result must still have a clear upper half.
  EXPECT_EQ(Read(UNS16(P(1515))), 0xBEEFu);
  EXPECT_EQ(Read(UNS16(P(1476))), 0xBEEFu);
  // A negative value must arrive with its sign over the full word: -2 is 0xFFFFFFFE.
  ISysMst_0.ModTransIn.Out.Ialpha = -2;
  EXPECT_EQ(Read(UNS16(P(413))), 0xFFFFFFFEu);
  // -70000 does not fit into 16 bits, so this passes only if the value is carried in its full
  // width.
  ISysDzr_0.CDzRampe.Out.Out = -70000;
  EXPECT_EQ(Read(UNS16(P(55))), static_cast<UNS32>(-70000));
  // Every published value is offered by a display list.
  for (const AccessTblItem* r : Rows()) {
    if (IsPublished(*r)) { EXPECT_NE(GetConfPtr(r->Idx), nullptr) << r->Idx; }
  }
  // Checked before the unknown identifiers are looked up, since the error bit is set by the end of
  // the test.
  EXPECT_FALSE(Failed());
  EXPECT_EQ(GetParAddress(UNS16(P(1515))), &ISysMst_0.CMotorMod.Out.Winkel);
  EXPECT_EQ(GetParAddress(0), &ulIdNotConf);
  EXPECT_EQ(GetConfPtr(0), &ulIdNotConf);
  // An unknown identifier gives a null pointer, whereas 0 gives the address of the "not
  // configured" placeholder, so callers have to tell the two apart.
  EXPECT_EQ(GetConfPtr(12345), nullptr);
  EXPECT_EQ(GetParAddress(7), nullptr);
  EXPECT_TRUE(Failed());
}

TEST_F(AccessRows, SpecialWritersStoreAndKeepTheirChecks) {
  // Positive speed limit below the negative one: stored, flagged.
  stHwCheck.uwErrorSW1 = 0;
  // The partner limit is stored first by a plain write, so that it is in place when the write with
  // effect compares the pair: 50 as the positive limit is below 100 as the negative one.
  Write(WRITE_PARA, 39, 100);
  Write(WRITE_PARA_TEMP, 38, 50);
  EXPECT_EQ(stParameter.slId38, 50);
  EXPECT_EQ(stHwCheck.uwErrorSW1 & 0x40, 0x40);
  // Torque limits the same way.
  stHwCheck.uwErrorSW1 = 0;
  Write(WRITE_PARA, 83, 10);
  // The value travels as the word 0xFFFFFFF6 and must be stored as the 16-bit -10, below the
  // partner's 10.
  Write(WRITE_PARA_TEMP, 82, UNS32(-10));
  EXPECT_EQ(stParameter.swId82, -10);
  EXPECT_EQ(stHwCheck.uwErrorSW1 & 0x04, 0x04);
  // The analog offsets follow their parameters.
  Write(WRITE_PARA_TEMP, UNS16(P(1269)), 100);
  Write(WRITE_PARA_TEMP, UNS16(P(1270)), UNS32(-100));
  // The expected offsets come from the same conversion the firmware offers: 100 gives 1638 and
  // -100 gives -1638.
  EXPECT_EQ(stAdWandler.swAdOffs[AD_ANA1], OffsetAnalogIn(100));
  EXPECT_EQ(stAdWandler.swAdOffs[AD_ANA2], OffsetAnalogIn(-100));
  EXPECT_FALSE(Failed());
}

// The limit writers take a positive limit below 0 or a negative one above 0
// (S-0-0083 may come as +30000) as 0, flagged like a pair out of order:
// zero must stay inside the limits, or the drive turns at zero setpoint.
TEST_F(AccessRows, LimitWritersTakeALimitOnTheWrongSideOfZeroAsZero) {
  struct SpeedRow {
    SGN32 p38, p39;
    SGN32 pos, neg;  // taken (7/-7: the old limits kept)
    bool flagged;
  };
  // In order but on the wrong side of zero, a limit is replaced by 0: 40000/30000 gives 40000/0,
  // and -5/-10 gives 0/-10. The pair -10/5 is out of order, so neither value is taken and the
  // preset 7/-7 stays.
  for (const SpeedRow& r :
       {SpeedRow{1000, -1000, 1000, -1000, false}, SpeedRow{40000, 30000, 40000, 0, true},
        SpeedRow{-5, -10, 0, -10, true}, SpeedRow{0, 0, 0, 0, false}, SpeedRow{-10, 5, 7, -7, true}}) {
    SCOPED_TRACE(testing::Message() << r.p38 << " " << r.p39);
    stHwCheck.uwErrorSW1 = 0;
    // Presets that no row asks for, so that limits left alone can be told from limits set to 0.
    stSysDzr.slGrenzDzlPos = 7;
    stSysDzr.slGrenzDzlNeg = -7;
    // Stored directly, so that the writer of 38 alone runs and sees both values of the row.
    stParameter.slId39 = r.p39;
    Write(WRITE_PARA_TEMP, 38, static_cast<UNS32>(r.p38));
    EXPECT_EQ(stSysDzr.slGrenzDzlPos, r.pos);
    EXPECT_EQ(stSysDzr.slGrenzDzlNeg, r.neg);
    EXPECT_EQ((stHwCheck.uwErrorSW1 & ERRSW1_SPEED_LIM) != 0, r.flagged);
  }
  stSysMst.uwIsqNenn = 6144;
  struct TorqueRow {
    SGN16 p82, p83;
    SGN16 a;  // swMbegA
    bool flagged;
  };
  const SGN16 a2200 = F_KmGA(2200, -2200);
  // With a conversion result of 0 the rows that expect a2200 could not be told from those that
  // expect 0.
  ASSERT_GT(a2200, 0);
  // Pairs out of order, 2200/30000 and -2200/100, give 0 here instead of keeping the old value as
  // the speed limits do. In 2500/2200 the negative limit counts as 0, hence F_KmGA(2500, 0). In
  // -100/-2200 the positive one does, and the remaining -2200 gives the same result as the pair
  // 2200/-2200.
  for (const TorqueRow& r : {TorqueRow{2200, -2200, a2200, false}, TorqueRow{2200, 30000, 0, true},
                             TorqueRow{2500, 2200, F_KmGA(2500, 0), true}, TorqueRow{-100, -2200, a2200, true},
                             TorqueRow{-2200, 100, 0, true}}) {
    SCOPED_TRACE(testing::Message() << r.p82 << " " << r.p83);
    stHwCheck.uwErrorSW1 = 0;
    stParameter.swId83 = r.p83;
    Write(WRITE_PARA_TEMP, 82, static_cast<UNS32>(static_cast<SGN32>(r.p82)));
    EXPECT_EQ(stSysMBeg.swMbegA, r.a);
    EXPECT_EQ((stHwCheck.uwErrorSW1 & ERRSW1_TORQUE_LIM) != 0, r.flagged);
  }
  // Bad limits are flagged in the hardware check word alone; the write command itself still counts
  // as successful.
  EXPECT_FALSE(Failed());
}

TEST(AccessTableLists, StartHeadersAndTheListsReachableByTransfers) {
  Id_TableInit();
  // Fills the first two elements of the lists, which are checked next. P(1392), that is 34160, and
  // 42050 get theirs too, although transfers cannot reach them.
  InitListHeader();
  EXPECT_EQ(ListHalfWord(FormalPar.ulId34226, 0), 4);
  EXPECT_EQ(ListHalfWord(FormalPar.ulId34226, 1), 260);
  EXPECT_EQ(stParameter.uwId34160[0], 4);
  EXPECT_EQ(stParameter.uwId34160[1], 14);
  EXPECT_EQ(stParameter.swId34285[1], 518);
  EXPECT_EQ(P1Parameter.uwId42050[0], 2);
  EXPECT_EQ(P1Parameter.uwId42050[1], 2);
  // Every list of the table but six is reachable, at its row's address.
  std::set<UNS16> reachable;
  // The table ends at an entry with identifier 0, and without that entry the loop would run past
  // its end.
  for (const LstAccessItem* l = LstAccessTable; l->uwId != 0; ++l) {
    reachable.insert(l->uwId);
    // An identifier without a row would come back as row zero, whose kind bits are 0, so the list
    // check below catches that as well.
    const AccessTblItem& row = *FindItem(l->uwId);
    EXPECT_TRUE(IsList(row)) << l->uwId;
    EXPECT_EQ(row.Adr, l->pvList) << l->uwId;
  }
  std::set<UNS16> missing;
  for (const AccessTblItem* r : Rows())
    if (IsList(*r) && !reachable.count(r->Idx)) missing.insert(r->Idx);
  // An exact comparison: a list that is made reachable has to leave this set, and a new list
  // without an entry in LstAccessTable has to join it.
  EXPECT_EQ(missing, (std::set<UNS16>{UNS16(P(1294)), UNS16(P(1303)), UNS16(P(1392)), 42050, 42051, 42100}));
}

}  // namespace
}  // namespace ctlfw
