// The commissioning check's line fit and its limits' defaults, and the
// synchronous estimate's half-turn correction, on their own.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "Encoder/src/SlsSynchron.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"

namespace ctlfw {
namespace {

struct LinRow {
  const char* what;
  std::vector<SGN16> x;
  std::vector<UNS16> y;
  SGN16 rc;
  FLOAT32 m, b, err;
};

// Fewer than three points and a singular set are refused; the line goes
// through the points relative to the first one, the measured angles taken
// as 16-bit differences (a wrap through 0 is a small step).
TEST(CalcLinReg, RefusesTooFewOrSingularPointsAndFitsRelativeToTheFirst) {
  const LinRow rows[] = {
      {"no point", {}, {}, -1, 0, 0, 0},
      {"two points", {0, 10}, {0, 20}, -1, 0, 0, 0},
      {"one x nine times", {5, 5, 5, 5, 5, 5, 5, 5, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, -2, 0, 0, 0},
      {"three points on a line", {0, 100, 200}, {1000, 1200, 1400}, 0, 2.0f, 0.0f, 0.0f},
      {"a line through the wrap", {-400, -200, 0, 200, 400}, {65136, 65336, 0, 200, 400}, 0, 1.0f, 0.0f, 0.0f},
      {"an offset point", {0, 100, 200, 300}, {0, 100, 200, 340}, 0, 1.12f, -8.0f, 12.65f},
  };
  for (const LinRow& r : rows) {
    SCOPED_TRACE(r.what);
    FLOAT32 err = -1, m = -1, b = -1, det = -1;
    const SGN16 rc = CalcLinReg(&err, &m, &b, &det, static_cast<UNS16>(r.x.size()), r.x.data(), r.y.data());
    EXPECT_EQ(rc, r.rc);
    if (rc != 0) continue;
    EXPECT_NEAR(m, r.m, 1e-4f);
    EXPECT_NEAR(b, r.b, 1e-3f);
    EXPECT_NEAR(err, r.err, 1.0f);  // the table square root's integer result
  }
}

class SwkCheckInit : public ::testing::Test {
 protected:
  SwkCheckInit() : check(stSwkCheck), rot(st_rotpos), p(stParameter) {}
  ~SwkCheckInit() override {
    stSwkCheck = check;
    st_rotpos = rot;
    stParameter = p;
  }
  ST_SWK_CHECK check;
  ST_ROTPOS rot;
  ST_PARAMETER p;
};

// A list shorter than its 40 bytes, or one whose four limits are all 0,
// gets the defaults (slope 0.90 ... 1.30, offset and deviation 50, steps of
// 10); a whole list keeps its limits. The results are cleared and the step
// factors follow the pole pairs either way.
TEST_F(SwkCheckInit, AShortOrEmptyListGetsTheDefaults) {
  struct Row {
    const char* what;
    UNS16 size;
    std::array<SGN16, 5> limits;  // max m, min m, max b, max a, step
    std::array<SGN16, 5> want;
  };
  const Row rows[] = {
      {"short list", 38, {120, 95, 30, 40, 8}, {130, 90, 50, 50, 10}},
      {"empty list", 0, {0, 0, 0, 0, 0}, {130, 90, 50, 50, 10}},
      {"limits all 0", 40, {0, 0, 0, 0, 8}, {130, 90, 50, 50, 10}},
      {"only the minimum 0", 40, {120, 0, 30, 40, 8}, {120, 0, 30, 40, 8}},
      {"a whole list", 40, {120, 95, 30, 40, 8}, {120, 95, 30, 40, 8}},
  };
  stParameter.uwId32775 = 20;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ST_SWK_CHECK& c = stSwkCheck;
    c = {};
    c.uwListSize = c.uwListSizeMax = r.size;
    c.swMax_m = r.limits[0];
    c.swMin_m = r.limits[1];
    c.swMax_b = r.limits[2];
    c.swMax_a = r.limits[3];
    c.swAuslenkung = r.limits[4];
    c.swIst_m = 99;
    c.swIst_b = 7;
    c.swIst_a = 3;
    c.swReserve[4] = 1234;
    c.uwCase2 = 3;
    c.uwReady = 1;
    InitSwkCheck();
    EXPECT_EQ((std::array<SGN16, 5>{c.swMax_m, c.swMin_m, c.swMax_b, c.swMax_a, c.swAuslenkung}), r.want);
    EXPECT_EQ(c.uwListSize, r.size < SWK_CHECK_LIST_BYTES || r.limits[0] == 0 ? SWK_CHECK_LIST_BYTES : r.size);
    EXPECT_EQ((std::array<SGN16, 4>{c.swIst_m, c.swIst_b, c.swIst_a, c.swReserve[4]}), (std::array<SGN16, 4>{}));
    EXPECT_EQ(c.uwPolpaare, 10);
    EXPECT_EQ(c.swFaktor, r.want[4] * 10);
    EXPECT_EQ(st_rotpos.swFaktor, 100);
    EXPECT_EQ(c.uwCase2, 0);
    EXPECT_EQ(c.uwReady, 0);
  }
}

class HalfTurn : public ::testing::Test {
 protected:
  HalfTurn() : sls(stSls), emk(stEmk), gl(stSlsGl) { stEmk = {}; }
  ~HalfTurn() override {
    stSls = sls;
    stEmk = emk;
    stSlsGl = gl;
  }
  // One tick of the observer as the 62.5 us step runs it.
  void Tick(SGN32 emfAlpha) {
    stEmk.slEMKalphaFilt = emfAlpha;
    stSls.uwPhi1 = stSls.uwPhi;
    SyncSlsObserver();
  }
  ST_SLS sls;
  ST_EMK emk;
  ST_SLS_GL gl;
};

// An EMF that pulls the estimate against the assumed direction: after the
// 11th tick of such motion the estimate turns by half a revolution, the
// direction flips and the EMF flag drops; ticks with the direction, or a
// single one between, start the count again.
TEST_F(HalfTurn, AnEstimateMovingAgainstItsDirectionTurnsAfterElevenTicks) {
  struct Row {
    const char* what;
    std::vector<SGN32> emf;  // per tick; positive pulls backward, negative forward
    int flipTick;            // 1-based; 0: never
  };
  std::vector<SGN32> backward(30, 20), forward(30, -20), broken(30, 20);
  broken[9] = -200;  // the tenth tick moves forward
  const Row rows[] = {
      {"against the direction", backward, 11},
      {"with the direction", forward, 0},
      {"interrupted after nine", broken, 21},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    stSls = {};
    stSls.swDir = 1;
    stSls.uwPhi = 1000;
    stSls.swObsShift1 = 21;
    stSls.swObsShift2 = 18;
    stSls.slObsShiftMask1 = 0x1FFFFF;
    stSls.slObsShiftMask2 = 0x3FFFF;
    stSlsGl.uwStatus = SLS_EMK_OK;
    int flipped = 0;
    for (std::size_t k = 0; k < r.emf.size() && flipped == 0; ++k) {
      const UNS16 before = stSls.uwPhi;
      Tick(r.emf[k]);
      if (stSls.swDir == -1) {
        flipped = static_cast<int>(k) + 1;
        // Half a turn beside the small step of this tick.
        const int jump = static_cast<SGN16>(static_cast<UNS16>(stSls.uwPhi - before));
        EXPECT_NEAR(std::abs(jump), 32768, 16);
        EXPECT_EQ(stSlsGl.uwStatus & SLS_EMK_OK, 0);
        EXPECT_EQ(stSls.uwCnt, 0);
      }
    }
    EXPECT_EQ(flipped, r.flipTick);
  }
}

}  // namespace
}  // namespace ctlfw
