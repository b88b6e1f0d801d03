// The induction motor's sensorless observer and slip measurement on their
// own: standstill without voltages, the correction gains' defaults, and the
// slip adaptation taking only a measured slip near the model's.
#include <gtest/gtest.h>

#include <cmath>

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Bav.h"
#include "src/Parameter.h"

namespace ctlfw {
namespace {

class SlsAsync : public ::testing::Test {
 protected:
  SlsAsync() : saved{stParameter, SysMst[0].Out, SysDzr[0].Out, DevicePar.uwId34060[21], RT_Stat.ulState} {
    ST_PARAMETER& p = stParameter;
    p.uwId32953 = 0x0050;
    p.ulId110 = 40000;
    DevicePar.uwId34060[21] = 10000;
    p.uwId34233 = 12;
    p.uwId34185 = 10;
    p.uwId34186 = 515;
    p.uwId34187 = 515;
    p.uwId34188 = 500;
    p.uwId32769 = 5000;
    p.uwId32775 = 4;
    p.uwId32768 = 400;
    p.uwId111 = 15000;
    p.ulId113 = 60000000;
    p.uwId32774 = 100;
    p.uwId34191 = p.uwId34192 = 0;
    p.uwId34189 = 0;
    SysMst[0].Out = {};
    RT_Stat.ulState &= ~Q_RF;
  }
  ~SlsAsync() override {
    stParameter = saved.p;
    SysMst[0].Out = saved.mst;
    SysDzr[0].Out = saved.dzr;
    DevicePar.uwId34060[21] = saved.w21;
    RT_Stat.ulState = saved.state;
  }
  struct Saved {
    ST_PARAMETER p;
    decltype(SysMst[0].Out) mst;
    decltype(SysDzr[0].Out) dzr;
    UNS16 w21;
    UNS32 state;
  } saved;
  EncBaseData_t rec{};
};

TEST_F(SlsAsync, AtStandstillWithoutVoltagesTheSpeedStaysZero) {
  SlsAsyncInit();
  RT_Stat.ulState |= Q_RF;
  rec.slDiw = 12345;
  for (int i = 0; i < 2000; ++i) SlsAsyncAuswertung(&rec);
  EXPECT_EQ(rec.slDiw, 0);
  EXPECT_EQ(SlsAsyncObsGl.slWmFilt, 0);
  // The flux is held at 1 in the divisions.
  EXPECT_EQ(SlsAsyncObs.swFluxInFilt, 1);
}

TEST_F(SlsAsync, WithoutGainsTheCorrectionTakesItsDefaults) {
  SlsAsyncInit();
  EXPECT_EQ(Beobachter.sl_P_Anteil, 625);
  EXPECT_EQ(Beobachter.sl_I_Anteil, 97656);
  stParameter.uwId34191 = 30000;
  stParameter.uwId34192 = 60000;
  SlsAsyncInit();
  const double g = 500.0 * 500.0 * 5000 * 1.41e-10 / 515;
  EXPECT_EQ(Beobachter.sl_P_Anteil, static_cast<SGN32>(g * 30000));
  EXPECT_EQ(Beobachter.sl_I_Anteil, static_cast<SGN32>(g * 60000));
  EXPECT_GT(Beobachter.sl_P_Anteil, 0);
}

// The observer's integrator oscillates with a half-second period; the slip
// it gives (2 pi / T) is taken when it lies within a factor 4 of the
// model's, and then moves the adaptation; four times off it is left alone.
TEST_F(SlsAsync, OnlyASlipNearTheModelsMovesTheAdaptation) {
  for (const SGN32 model : {10000, 2000}) {
    SCOPED_TRACE(model);
    stParameter.uwId34189 = 0x0002;
    SlsAsyncInit();
    SlsAsyncObs.swIyInFilt = 1000;
    SlsAsyncObs.swFluxInFilt = 1000;
    SysDzr[0].Out.DzSollRampe = 10000000;
    Beobachter.slW2_mHz = model;
    for (int ms = 0; ms < 8000; ++ms) {
      Beobachter.sl_Integrierer_u = static_cast<SGN32>(250000 * std::sin(2 * M_PI * ms / 500.0));
      AnisoDetect();
    }
    EXPECT_EQ(Anisotropie.uw_Amplitudenfakt, 4);
    EXPECT_NEAR(Anisotropie.uw_Periode, 500, 5);
    if (model == 10000) {
      EXPECT_NEAR(Anisotropie.sl_W2Mess, 6283185.0 / 500, 200);
      EXPECT_GT(Anisotropie.sl_Integrierer_nan, 100000000);
      EXPECT_EQ(SlsAsyncObs.slKW2_korr,
                static_cast<SGN32>(static_cast<SGN64>(SlsAsyncObs.slKW2) * Anisotropie.sl_Korrekturfaktor_u / 1000000));
    } else {
      EXPECT_EQ(Anisotropie.sl_W2Mess, 0);
      EXPECT_EQ(Anisotropie.sl_Integrierer_nan, 100000000);
      EXPECT_EQ(SlsAsyncObs.slKW2_korr, SlsAsyncObs.slKW2);
    }
  }
}

}  // namespace
}  // namespace ctlfw
