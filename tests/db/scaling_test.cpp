// Scaling rows from the Sercos scaling parameters, and the element conversion.
#include <gtest/gtest.h>

#include <map>

#include "Global/DataBase/Modules/DthWichtung.h"

using namespace sysfw;

namespace {

// A RAM table with the scaling inputs of the running variant (N75), every
// set holding the same value.
class Scaling : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any Run, which dereferences pstDthActive to look up each index in the parameter
    // list.
    pstDthActive = &stDthVariants[static_cast<unsigned>(EnDthVariant::N75)];
    vals = {{IdS(44), 2},     {IdS(45), 1},       {IdS(46), 0},      {IdS(76), 0},     {IdS(77), 1},
            {IdS(78), 0},     {IdS(79), 3600000}, {IdS(86), 0},      {IdS(93), 1},     {IdS(94), 0},
            {IdS(110), 6000}, {IdS(111), 2000},   {IdS(116), 20480}, {IdS(117), 4096}, {IdS(121), 1},
            {IdS(122), 1},    {IdS(123), 100000}, {IdS(160), 2},     {IdS(161), 1},    {IdS(162), 0},
            {IdP(3), 100},    {IdP(4), 30000000}, {IdP(32), 0},      {IdP(133), 0},    {IdP(185), 0}};
  }
  // The table and the active variant are globals, so they are emptied here to keep one test's
  // inputs out of the next.
  void TearDown() override {
    stDthPar.uwEntryCnt = 0;
    pstDthActive = nullptr;
  }
  // Builds the table anew from vals and computes the rows from it. A test changes vals first and
  // then calls this; an identifier erased from vals gets no entry at all, which is not the same as
  // an entry with value 0.
  UNS16 Run() {
    stDthPar.uwEntryCnt = 0;
    for (auto [id, v] : vals) {
      ST_DTH_DATASET& e = stDthPar.stParBlk[stDthPar.uwEntryCnt++];
      // Clears what an earlier Run left in this slot, since resetting the count alone keeps the
      // old contents.
      e = ST_DTH_DATASET{};
      e.stDbVerw.ulParameterNr = id;
      e.uwNormBlkIdx = DthFindInList(*pstDthActive->pstParameterListe, id);
      for (SGN32& s : e.slData) s = v;
    }
    return DthCheckScalingRows(rows, 0);
  }
  std::map<UNS32, SGN32> vals;
  ST_SCALING rows[EN_SCAL_MAX];
};

}  // namespace

TEST_F(Scaling, RotationalPositionPreferred) {
  vals[IdS(76)] = 2;
  ASSERT_EQ(Run(), 0);
  const ST_SCALING& soll = rows[EN_SCAL_POSITION_SOLL];
  const ST_SCALING& ist = rows[EN_SCAL_POSITION_IST];
  EXPECT_TRUE(soll.boScaling);
  EXPECT_FALSE(soll.boMulShift);
  // One turn is 20480 increments (S-0-116) and 3600000 steps of 0.0001 degree; dividing both by
  // 640 gives 32/5625. The actual-value row is the reciprocal.
  EXPECT_EQ(soll.ulMul, 32u);
  EXPECT_EQ(soll.ulDiv, 5625u);
  EXPECT_EQ(ist.ulMul, 5625u);
  EXPECT_EQ(ist.ulDiv, 32u);
  EXPECT_EQ(soll.uwKomma, 4);
  EXPECT_EQ(soll.uwUnit, 18);
  EXPECT_EQ(ist.uwUnit, 18);
  EXPECT_EQ(soll.swScalFactor, 1);
}

TEST_F(Scaling, DefaultsLeavePositionAndVelocityInInternalUnits) {
  ASSERT_EQ(Run(), 0);
  EXPECT_FALSE(rows[EN_SCAL_POSITION_SOLL].boScaling);
  EXPECT_EQ(rows[EN_SCAL_POSITION_SOLL].uwUnit, 19);
  // With S-0-44 = 2 the bus unit already equals the internal one, 4 decimals per minute, so no
  // factor is needed.
  EXPECT_FALSE(rows[EN_SCAL_SPEED_SOLL].boScaling);
  EXPECT_EQ(rows[EN_SCAL_SPEED_SOLL].uwKomma, 4);
  EXPECT_EQ(rows[EN_SCAL_SPEED_IST].uwUnit, 24);
  EXPECT_FALSE(rows[EN_SCAL_SPEED_IPO_SOLL].boScaling);
  EXPECT_EQ(rows[EN_SCAL_TORQUE_SOLL].uwUnit, 17);
  EXPECT_EQ(rows[EN_SCAL_ACCEL_SOLL].uwUnit, 25);
}

TEST_F(Scaling, MultiplyShiftRowsFromThreeFifths) {
  vals[IdS(44)] = 0x22;  // rotational, preferred, per second: Z/N = 6/10
  ASSERT_EQ(Run(), 0);
  const ST_SCALING& soll = rows[EN_SCAL_SPEED_SOLL];
  const ST_SCALING& ist = rows[EN_SCAL_SPEED_IST];
  EXPECT_TRUE(soll.boScaling);
  EXPECT_TRUE(soll.boMulShift);
  // The factor 0.6 is held as 0.6 * 2^31 = 1288490188.8, cut to an integer, with 31 as the shift.
  // The inverse 5/3 * 2^31 = 3579139413.3 is cut likewise and still fits 32 unsigned bits.
  EXPECT_EQ(soll.udMul, 1288490188u);
  EXPECT_EQ(soll.ulDiv, 31u);
  EXPECT_EQ(soll.slOffset, 2147483647);
  EXPECT_EQ(ist.udMul, 3579139413u);
  EXPECT_EQ(ist.ulDiv, 31u);
  EXPECT_EQ(soll.uwUnit, 5);
  // A step of 0.000001 per second is 0.00006 per minute, or 0.6 of the internal 0.0001 per minute.
  EXPECT_EQ(soll.uwKomma, 6);
  // The interpolator rows follow the velocity rows.
  EXPECT_TRUE(rows[EN_SCAL_SPEED_IPO_SOLL].boScaling);
  EXPECT_EQ(rows[EN_SCAL_SPEED_IPO_SOLL].udMul, 1288490188u);
}

TEST_F(Scaling, TypeAndFactorCases) {
  struct Row {
    const char* what;
    UNS32 id;
    SGN32 value;
    UNS32 id2;
    SGN32 value2;
    bool ok;
    UNS16 row;
    UNS16 komma;
  };
  // The decimals follow from the step size: 100 * 10^-7 is 10^-5, so 5 decimals, and 360 / 36000
  // is 0.01 degree, so 2. 360 / 36010 is no power of ten and is refused. In refused cases row and
  // komma are unused.
  const Row cases[] = {
      {"linear parameter scaling 100e-7 shows 5 decimals", IdS(76), 0x09, IdS(78), -7, true, EN_SCAL_POSITION_SOLL, 5},
      {"rotational parameter scaling 36000", IdS(76), 0x0A, IdS(79), 36000, true, EN_SCAL_POSITION_SOLL, 2},
      {"rotational parameter scaling 36010", IdS(76), 0x0A, IdS(79), 36010, false, 0, 0},
      {"rotational resolution above 3600000000", IdS(76), 0x0A, IdS(79), SGN32(3600000360u), false, 0, 0},
      {"linear velocity preferred per second", IdS(44), 0x21, 0, 0, false, 0, 0},
      {"velocity with load reference", IdS(44), 0x42, 0, 0, false, 0, 0},
      {"torque method 3", IdS(86), 3, 0, 0, false, 0, 0},
      {"position method 3", IdS(76), 3, 0, 0, false, 0, 0},
      {"acceleration load reference differs", IdS(160), 0x42, 0, 0, false, 0, 0},
      {"torque in Nm, preferred", IdS(86), 2, 0, 0, true, EN_SCAL_TORQUE_SOLL, 2},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the default inputs so that a case does not inherit the changes of the one before.
    SetUp();
    vals[c.id] = c.value;
    // The linear case needs factor 100 beside its exponent; the default factor 1 would make the
    // step 10^-7.
    if (c.id == IdS(76) && c.id2 == IdS(78)) vals[IdS(77)] = 100;
    if (c.id2) vals[c.id2] = c.value2;
    const UNS16 r = Run();
    EXPECT_EQ(r == 0, c.ok);
    if (c.ok) {
      EXPECT_EQ(rows[c.row].uwKomma, c.komma);
      EXPECT_EQ(rows[c.row].swScalFactor, 1);
    }
  }
}

TEST_F(Scaling, MissingInputFails) {
  vals.erase(IdS(123));
  EXPECT_EQ(Run(), DTH_SCALING_FAILED);
}

TEST_F(Scaling, FixedRows) {
  vals[IdP(133)] = 0x8000;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(rows[EN_SCAL_ANALOG_VOLTAGE].udMul, 131072u);
  EXPECT_EQ(rows[EN_SCAL_SIGNAL].udMul, 1236u);
  EXPECT_EQ(rows[EN_SCAL_SIGNAL].ulDiv, 16u);
  // I = 6000: (6000 << 24) / 1638400 and >> 14.
  EXPECT_EQ(rows[EN_SCAL_CURRENT_OLD].udMul, (6000ull << 24) / 1638400);
  EXPECT_EQ(rows[EN_SCAL_CURRENT].udMul, 6000ull << 10);
  // 6000 / 2000 * 10000 * 1024 >> 14.
  EXPECT_EQ(rows[EN_SCAL_TORQUE_CONTROL].udMul, 30720000ull >> 14);
  EXPECT_EQ(rows[EN_SCAL_TORQUE_CONTROL].ulDiv, 10u);
  // Pn = 100 * 6.2832 * 3000 / 600 = 3141.
  EXPECT_TRUE(rows[EN_SCAL_POWER].boScaling);
  // The power 3141.6 is cut to 3141 before it divides.
  EXPECT_EQ(rows[EN_SCAL_POWER].udMul, (2000ull << 24) / 3141);
}

TEST_F(Scaling, NoDivisionByAZeroNominalCurrentOrPower) {
  // S-0-111 is the divisor of the torque control factor, and P-0-3 = 0 below makes the nominal
  // power 0. Each would be a zero divisor, so both rows stay off and the check reports failure.
  vals[IdS(111)] = 0;
  vals[IdP(133)] = 0x8000;
  vals[IdP(3)] = 0;
  EXPECT_EQ(Run(), DTH_SCALING_FAILED);
  EXPECT_FALSE(rows[EN_SCAL_TORQUE_CONTROL].boScaling);
  EXPECT_FALSE(rows[EN_SCAL_POWER].boScaling);
  EXPECT_TRUE(rows[EN_SCAL_SIGNAL].boScaling);  // the other rows are still there
}

TEST_F(Scaling, ElementConversion) {
  vals[IdS(76)] = 2;     // position: 32/5625
  vals[IdS(44)] = 0x22;  // velocity: 3/5 shift rows
  ASSERT_EQ(Run(), 0);
  const NORMBLK* pos = &pstDthActive->pstNormBlk[DthFindInList(*pstDthActive->pstParameterListe, IdS(47))];
  const NORMBLK* vel = &pstDthActive->pstNormBlk[DthFindInList(*pstDthActive->pstParameterListe, IdS(36))];
  SGN32 v = 5625 * 10;  // to the bus: the actual-value row (5625/32)
  // Last argument 0 goes from bus to internal units: 56250 steps of 0.0001 degree are 5.625
  // degrees, and 56250 * 32 / 5625 = 320 increments. Argument 1 goes back.
  ASSERT_EQ(DthWichtungRows(rows, &v, pos, 7, 0), 0);
  EXPECT_EQ(v, 32 * 10);
  v = 32 * 10;
  ASSERT_EQ(DthWichtungRows(rows, &v, pos, 7, 1), 0);
  EXPECT_EQ(v, 5625 * 10);
  // The conversion works in place, so a copy keeps the variant's own attribute unchanged.
  ATTRIBUT a = pos->sl_attribut;
  ASSERT_EQ(DthWichtungRows(rows, &a, pos, 3, 1), 0);
  EXPECT_EQ(a.b_komma(), 4u);
  UNS16 unit = 0;
  ASSERT_EQ(DthWichtungRows(rows, &unit, vel, 4, 1), 0);
  EXPECT_EQ(unit, 5);
  v = 3;  // 3 internal units are 5 bus units; the offset rounds the product up
  // 3 * 3579139413 is 5 * 2^31 - 1, which the shift alone would cut to 4; adding 2^31 - 1 first
  // gives 5.
  ASSERT_EQ(DthWichtungRows(rows, &v, vel, 7, 1), 0);
  EXPECT_EQ(v, 5);
  v = 0;
  // Element 2 has no conversion and is answered with -1, unlike elements 3, 4 and 7 above.
  EXPECT_EQ(DthWichtungRows(rows, &v, vel, 2, 0), -1);
}
