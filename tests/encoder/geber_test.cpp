// Encoder configuration and evaluation on a simulated STM32F4: the binding
// of inputs and uses per encoder kind and mode, the speed filters, the
// ratio check, the resolver loop and trim, the sin/cos angle, the
// digital-position evaluation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/PqGeber.h"
#include "Encoder/src/Resolver.h"
#include "Encoder/src/Sinusgeber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using sim::CortexM4;

class Encoder : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorInit();
    stParameter.uwId32953 = 0x0013;
    stParameter.uwId34297 = 0;
    stParameter.ulId32800 = 0;
    stParameter.ulId116 = 65536;
    stParameter.ulId117 = 65536;
    stParameter.uwId115 = 0;
    stParameter.uwId55 = 0;
    stParameter.uwId32776 = 2048;
    stParameter.uwId32960 = stParameter.uwId32961 = 1;
    stParameter.uwId34048 = 8;
    stParameter.uwId34265 = 0;
    stParameter.uwId392 = 0;
    stParameter.ulId32773 = 0;
    stParameter.uwId34090[26] = 0;
    stGlobDat.uwParallelAkt = 0;
    stGlobDat.uwPoweron = 0;
    stResolverGl.uwHFlag = 0;
    stSysMst.swMotorRicht = 1;
    stSysMst.slVorsteuerIn = stSysMst.slVorsteuerOut = 12345;
    stHwCheck = {.pfHwc1 = CallRet, .pfHwc5 = CallRet};
    pstEndatRxData = nullptr;
    // Both tracks at 60 % so that the sin/cos set-up sees a signal.
    chip.adc1.codes.fill(2048);
    chip.adc2.codes.fill(2048);
  }
  void OnChip(std::function<void()> fn) { ctlfw_test::RunOnChip(s, chip, table, std::move(fn)); }

  sim::Scheduler s;
  sim::Stm32Chip chip{s, "ctlfw"};
  std::array<CortexM4::Handler, 98> table{};
};

TEST_F(Encoder, InitGeberBindsEachKindAndMode) {
  struct Row {
    UNS16 id32953;
    UNS16 kom, diw, liw;  // ports of the uses
    UNS16 pargeber, liwGeber;
    UNS32 id378;
    SGN32 vIn, vOut;
  };
  constexpr Row rows[] = {
      {0x0013, ENC_HW_RES, ENC_HW_RES, ENC_HW_RES, 0x8004, 8, 65535, 0, 0},
      {0x0011, ENC_HW_RES, ENC_HW_RES, ENC_HW_RES, 0x8004, 8, 65535, -68120, 66622},
      {0x0018, ENC_HW_RES, ENC_HW_RES, ENC_HW_RES, 0x8004, 8, 65535, 0, 0},
      {0x0010, ENC_HW_SIN, ENC_HW_SIN, ENC_HW_SIN, 0x0010, 5, 0, -35613, 99128},
      {0x0019, ENC_HW_IMP, ENC_HW_IMP, ENC_HW_IMP, 0x0088, 9, 0, 0, 0},
      {0x001E, ENC_HW_MAG, ENC_HW_MAG, ENC_HW_MAG, 0x0010, 5, 0, -35613, 99128},
      // Resolver commutation and position, and with a sin/cos speed.
      {0x3013, ENC_HW_RES, ENC_HW_RES, ENC_HW_RES, 0x8004, 8, 65535, 0, 0},
      {0x0513, ENC_HW_RES, ENC_HW_SIN, ENC_HW_RES, 0x8014, 8, 65535, 0, 0},
      // Kind 11: nothing is bound, the feed-forward stays.
      {0x001B, ENC_HW_NONE, ENC_HW_NONE, ENC_HW_NONE, 0x0000, 0, 0, 12345, 12345},
      // Asynchronous sensorless: every use on the observer.
      {0x0050, ENC_HW_SLS, ENC_HW_SLS, ENC_HW_SLS, 0x0000, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id32953);
    SetUp();
    stParameter.uwId32953 = r.id32953;
    stGlobDat.uwLiwGeber[0] = 0;
    FormalPar.ulId378 = 7;
    OnChip([] { InitGeber(); });
    EXPECT_EQ(stEncConfigData_Kom.uwHwPort, r.kom);
    EXPECT_EQ(stEncConfigData_Diw1.uwHwPort, r.diw);
    EXPECT_EQ(stEncConfigData_Liw1.uwHwPort, r.liw);
    EXPECT_EQ(stGlobDat.uwPargeber, r.pargeber);
    EXPECT_EQ(stGlobDat.uwLiwGeber[0], r.liwGeber);
    if (r.id32953 != 0x001B && r.id32953 != 0x0050) { EXPECT_EQ(FormalPar.ulId378, r.id378); }
    EXPECT_EQ(stSysMst.slVorsteuerIn, r.vIn);
    EXPECT_EQ(stSysMst.slVorsteuerOut, r.vOut);
    EXPECT_EQ(stHwCheck.uwGbWechsel & 1, 1);
    EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
  }
  // The slots take the inputs' functions.
  SetUp();
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stGlobDat.pfPosition1, &ResolverAuswertung);
  EXPECT_EQ(stGlobDat.pfPosition2, &NoEncFct);
  EXPECT_EQ(stResolverGl.uwHFlag, 0);
  stParameter.uwId32953 = 0x0011;
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stResolverGl.uwHFlag, 1);
  stParameter.uwId32953 = 0x0010;
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stGlobDat.pfPosition1, &NoEncFct);
  EXPECT_EQ(stGlobDat.pfPosition2, &SinusgeberAuswertung);
  stParameter.uwId32953 = 0x001B;
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stGlobDat.pfPosition1, &NoEncFct);
  EXPECT_EQ(stGlobDat.pfPosition2, &NoEncFct);
  EXPECT_EQ(stGlobDat.pfPosition3, &NoEncFct);
}

TEST_F(Encoder, ExternalEncoderPwmCodeFourParallelAndUfMode) {
  // The position loop on the external encoder: its resolution for ID 378.
  stParameter.ulId32800 = 0x4000;
  stParameter.ulId117 = 32768;
  stParameter.uwId115 = 0x0008;
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stGlobDat.uwPargeber, 0x9004);
  EXPECT_EQ(FormalPar.ulId378, 32767u);
  EXPECT_EQ(stEncConfigData_Liw1.swBewegNeg, -1);
  EXPECT_EQ(stEncConfigData_Liw1.ulAufloesung, 32768u);
  // PWM code 4 adds half a turn to the feed-forward's output.
  SetUp();
  stParameter.uwId32953 = 0x0010;
  stParameter.uwId34048 = 4;
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stSysMst.slVorsteuerOut, 131896);
  // Parallel operation: the pair is set, no input is bound.
  SetUp();
  stParameter.uwId32953 = 0x0011;
  stGlobDat.uwParallelAkt = 1;
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stSysMst.slVorsteuerIn, -68120);
  EXPECT_EQ(stEncConfigData_Kom.uwHwPort, ENC_HW_NONE);
  EXPECT_EQ(stGlobDat.uwPargeber, 0);
  // U/f with a resolver as position encoder: only the position is bound,
  // the speed comes from the U/f model.
  SetUp();
  stParameter.uwId32953 = 0x3020;
  OnChip([] { InitGeber(); });
  EXPECT_EQ(stEncConfigData_Kom.uwHwPort, ENC_HW_NONE);
  EXPECT_EQ(stEncConfigData_Diw1.uwHwPort, ENC_HW_NONE);
  EXPECT_EQ(stEncConfigData_Liw1.uwHwPort, ENC_HW_RES);
  EXPECT_EQ(stGlobDat.uwPargeber, 0x8004);
  EXPECT_EQ(stDrehzahl.pfDzFilter, &DzUfModel);
}

TEST_F(Encoder, MovingAverageLengthFollowsId392) {
  struct Row {
    UNS16 id392;
    SGN32 len;
  };
  constexpr Row rows[] = {{250, 4}, {251, 8}, {500, 8}, {501, 16}, {1000, 16}, {1001, 32}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id392);
    stParameter.uwId392 = r.id392;
    EXPECT_EQ(InitDiwX(0, 320000), 320000 / r.len);
    EXPECT_EQ(stDrehzahl.uwFiltMask, r.len - 1);
    EXPECT_EQ(stDrehzahl.pfDzFilter, &DzIstFiltMw);
    // The running sum of a constant: len times the value once the ring is full.
    for (int i = 0; i < 40; ++i) DzIstFiltMw(7, 0);
    EXPECT_EQ(stDrehzahl.slFiltOut[0], 7 * r.len);
  }
  // Bit 25 of P-0-0005 negates the constant.
  stParameter.ulId32773 = 1u << 25;
  EXPECT_EQ(InitDiwX(0, 320000), -320000 / 32);
}

TEST_F(Encoder, IirFilterSaturates) {
  stParameter.uwId34090[26] = 1;
  stParameter.uwId34090[27] = 32767;  // Alpha0
  stParameter.uwId34090[28] = stParameter.uwId34090[29] = 0;
  stParameter.uwId34090[30] = stParameter.uwId34090[31] = 0;
  stParameter.uwId34090[32] = 0;  // shift
  InitDiwX(0, 1);
  EXPECT_EQ(stDrehzahl.pfDzFilter, &DzIstFiltIir);
  EXPECT_EQ(DzIstFiltIir(100000, 0), 2147483647);
  EXPECT_EQ(DzIstFiltIir(-100000, 0), -2147483647);
  stParameter.uwId34090[32] = 15;
  InitDiwX(0, 1);
  EXPECT_EQ(DzIstFiltIir(65536, 0), 65534);  // 32767 / 32768
}

TEST_F(Encoder, RatioCheckOfId34265) {
  struct Row {
    UNS16 id34265, typ;
    SGN32 info;  // 0: passes
  };
  constexpr Row rows[] = {{0, GEBERTYP_SINGLE, 0},  {102, GEBERTYP_MULTI, 0},  {102, GEBERTYP_SINGLE, 3},
                          {103, GEBERTYP_MULTI, 2}, {201, GEBERTYP_SINGLE, 0}, {302, GEBERTYP_MULTI, 1},
                          {801, GEBERTYP_MULTI, 0}, {601, GEBERTYP_MULTI, 2}};
  EncBaseData_t kom{};
  stEncConfigData_Kom.pEncBaseData = &kom;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id34265);
    ErrorInit();
    stParameter.uwId34265 = r.id34265;
    kom.uwTyp = r.typ;
    CheckId34265();
    if (r.info == 0) {
      EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
    } else {
      ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
      EXPECT_EQ(ErrorFifo.List[0].uwModul, AW1);
      EXPECT_EQ(ErrorFifo.List[0].slCode, 6);
      EXPECT_EQ(ErrorFifo.List[0].slInfo1, 4);
      EXPECT_EQ(ErrorFifo.List[0].slInfo2, r.info);
    }
  }
  // An encoder error of module 5, code 6 clears the commutation-found state.
  EXPECT_EQ(stHwCheck.uwGbFehler, 1);
  stEncConfigData_Kom.pEncBaseData = &stEncBaseData_NoEnc;
}

// The resolver loop on tracks fed directly (alternating half-waves).
void FeedResolver(double angle, double amp, double cosGain, int ticks) {
  EncBaseData_t& e = stEncBaseData_X130;
  static int tick = 0;
  for (int n = 0; n < ticks; ++n) {
    const int i = tick++;
    stResolver.uwLatchState = static_cast<UNS16>(i & 1);
    const double sign = (i & 1) ? 1 : -1;
    stAdWandler.slSinSum = static_cast<SGN32>(std::lround(sign * amp * std::sin(angle)));
    stAdWandler.slCosSum = static_cast<SGN32>(std::lround(sign * amp * cosGain * std::cos(angle)));
    ResolverAuswertung(&e);
  }
}

TEST_F(Encoder, ResolverConvergesToTheTrackAngleAndHoldsItWithoutSignal) {
  InitResolver();
  stResolverGl.uwHFlag = 0;
  stResolver.slPITi = stResolver.slLage = stResolver.slLageRest = 0;
  stResolver.uwTrTheta = 0;
  for (const double deg : {30.0, 135.0, -100.0}) {
    SCOPED_TRACE(deg);
    FeedResolver(deg * M_PI / 180, 19000, 1.0, 4000);
    const int want = static_cast<int>(std::lround(std::fmod(deg + 360, 360) / 360 * 65536)) & 0xFFFF;
    int d = static_cast<int>(stResolver.uwTrTheta) - want;
    d = d > 32768 ? d - 65536 : (d < -32768 ? d + 65536 : d);
    EXPECT_LE(std::abs(d), 8);
    EXPECT_LE(std::abs(stResolver.slSpeed), 1024);  // under a quarter step per tick
    EXPECT_EQ(stHwCheck.uwErrorHW & ERR_HW_RES_LOST, 0);
    EXPECT_EQ(stEncBaseData_X130.uwKomm, stResolver.uwTrTheta);
  }
  // The first tick without signal still has one half-wave of the old one.
  FeedResolver(0, 0, 1.0, 2);
  const UNS16 held = stResolver.uwTrTheta;
  FeedResolver(0, 0, 1.0, 10);
  EXPECT_NE(stHwCheck.uwErrorHW & ERR_HW_RES_LOST, 0);
  EXPECT_EQ(stResolver.uwTrTheta, held);
}

TEST_F(Encoder, ResolverTrimAndItsScaling) {
  InitResolver();
  stGlobDat.uwPoweron = 1;
  // A turning angle with equal tracks keeps the trim at 4096; a cosine 10 %
  // larger brings it to about 4506.
  for (const double g : {1.0, 1.1}) {
    for (int turn = 0; turn < 12; ++turn)
      for (int k = 0; k < 256; ++k) FeedResolver(2 * M_PI * k / 256, 19000, g, 1), ResAmpAbgl();
    EXPECT_NEAR(stResolver.swAbglF1, g == 1.0 ? 4096 : 4506, 12) << g;
  }
  EXPECT_EQ(stResolver.swAbglF, stResolver.swAbglF1);
  ErrorInit();
  EXPECT_EQ(KliwRes(65536), 2048u);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
  KliwRes(65540);
  ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(ErrorFifo.List[0].uwModul, BAV);
  EXPECT_EQ(ErrorFifo.List[0].slCode, 105);
  EXPECT_EQ(ErrorFifo.List[0].uwClass, KONFIG_FEHLER);
}

TEST_F(Encoder, SinCosAngleQuadrantAndScaling) {
  EXPECT_EQ(SinCosWinkel(10000, 10000), 8192);
  EXPECT_EQ(SinCosWinkel(0, 10000), 0);
  EXPECT_EQ(SinCosWinkel(10000, 0), 16384);
  EXPECT_EQ(SinCosWinkel(0, -10000), 32768);
  EXPECT_EQ(SinCosWinkel(-10000, 0), 49152);
  for (int deg = -180; deg < 180; deg += 7) {
    const double a = deg * M_PI / 180;
    const int want = static_cast<int>(std::lround((deg + 360) % 360 / 360.0 * 65536)) & 0xFFFF;
    int d = SinCosWinkel(static_cast<SGN16>(std::lround(20000 * std::sin(a))),
                         static_cast<SGN16>(std::lround(20000 * std::cos(a)))) -
            want;
    d = d > 32768 ? d - 65536 : (d < -32768 ? d + 65536 : d);
    EXPECT_LE(std::abs(d), 3) << deg;
  }
  ErrorInit();
  EXPECT_EQ(KliwSin(1u << 20), 128u);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
  KliwSin(1000000);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 1);
}

TEST_F(Encoder, SinCosEvaluationCorrectsTheCounterAndFlagsTheImpossibleQuadrant) {
  stHwCheck.uwHwc1 = HWC1_ENC_MON;
  stEncoder.uwVerschieb = 0;
  stEncoder.ulImpz = 2048;
  EncBaseData_t& e = stEncBaseData_X131;
  struct Row {
    SGN16 s, c;
    UNS32 count;
    SGN32 p;  // position, 8192 per period
    bool impossible;
  };
  // Just into quadrant 1 (90 degrees): counter 1 agrees, 4 lags (+1), 2 leads (-1), 3 is two off.
  constexpr Row rows[] = {{20000, -10, 1, 1 * 2048, false},
                          {20000, -10, 4, 5 * 2048, false},
                          {20000, -10, 2, 1 * 2048, false},
                          {20000, -10, 3, 5 * 2048, true},
                          // Two tracks at -32768: a signal, not a loss (the sum is unsigned).
                          {-32768, -32768, 2, 2 * 2048 + 1024, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    stHwCheck.uwErrorHW = 0;
    stAdWandler.swAdResult[AD_SIN] = r.s;
    stAdWandler.swAdResult[AD_COS] = r.c;
    ulQepCntLatch = r.count;
    OnChip([&] { SinusgeberAuswertung(&e); });
    EXPECT_EQ(static_cast<SGN32>(e.ulSiwl), r.p);
    EXPECT_EQ((stHwCheck.uwErrorHW & ERR_HW_SIN_QUAD) != 0, r.impossible);
    EXPECT_EQ(stHwCheck.uwErrorHW & ERR_HW_SIN_AMPL, 0);
  }
  // Low amplitude with monitoring: bit 0, the evaluation frozen.
  const UNS32 siwl = e.ulSiwl;
  stAdWandler.swAdResult[AD_SIN] = 100;
  stAdWandler.swAdResult[AD_COS] = 100;
  ulQepCntLatch = 9;
  OnChip([&] { SinusgeberAuswertung(&e); });
  EXPECT_NE(stHwCheck.uwErrorHW & ERR_HW_SIN_AMPL, 0);
  EXPECT_EQ(e.ulSiwl, siwl);
}

TEST_F(Encoder, DigitalPositionWrapsAndFlagsAMissingCrc) {
  ST_ENDAT_RX_DATA rx{};
  pstEndatRxData = &rx;
  st_endat.uwZykStop = 0;
  st_endat.slPQOffset = 0;
  EncBaseData_t& e = stEncBaseData_X131;
  e.udMask = 0xFFFFF;
  e.udMaxPos = 1u << 20;
  e.ulMpU = 1u << 20;
  st_endat.ulEnKomShift = 4;
  auto at = [&](UNS32 p, UNS16 status) {
    rx.uwData3 = static_cast<UNS16>(p >> 16);
    rx.uwData2 = static_cast<UNS16>(p);
    rx.uwData1 = status;
    OnChip([&] { PQgeberauswertung(&e); });
  };
  stHwCheck.uwErrorHW = 0;
  at((1u << 20) - 1, EN1_Crc);
  at(0, EN1_Crc);
  EXPECT_EQ(e.slDiw, 1);
  EXPECT_EQ(stHwCheck.uwErrorHW & ERR_HW_PQ_CRC, 0);
  at(5, 0);
  EXPECT_EQ(e.slDiw, 5);
  EXPECT_NE(stHwCheck.uwErrorHW & ERR_HW_PQ_CRC, 0);
  EXPECT_EQ(e.uwKomm, static_cast<UNS16>(5 >> 4));
  // The commutation shift: 65536 per revolution.
  EncConfigData_t u{.pEncBaseData = &e};
  for (const auto& [m, sh] :
       {std::pair<UNS32, UNS32>{4096, 4}, {65536, 0}, {0x20000, 1}, {0x20001, 1}, {0x40000, 2}, {0, 1}}) {
    e.ulMpU = m;
    InitPQKomm(&u);
    EXPECT_EQ(st_endat.ulEnKomShift, sh) << m;
  }
  pstEndatRxData = nullptr;
}

// The sin/cos set-up without a signal on the tracks: with the monitoring
// armed it reports (5, 7, 4, 101) and Q_ENC_ERR; unarmed, or with the
// tracks at 60 %, it passes without an entry.
TEST_F(Encoder, SinCosSetUpWithoutASignalIsAnErrorOnlyWithTheMonitoringArmed) {
  struct Row {
    bool armed;
    SGN16 track;
    bool error;
  };
  for (const Row& r : {Row{true, 0, true}, Row{true, 100, true}, Row{false, 0, false}, Row{true, 19660, false}}) {
    SCOPED_TRACE(::testing::Message() << r.armed << " " << r.track);
    ErrorInit();
    RT_Stat.ulState = 0;
    stHwCheck.uwHwc1 = r.armed ? HWC1_ENC_MON : 0;
    stAdWandler.swAdResult[AD_SIN] = r.track;
    stAdWandler.swAdResult[AD_COS] = r.track;
    OnChip([] { InitSinusgeber(); });
    EXPECT_EQ((RT_Stat.ulState & Q_ENC_ERR) != 0, r.error);
    ASSERT_EQ(ErrorFifo.uwWrCnt, r.error ? 1 : 0);
    if (!r.error) continue;
    const ErrFifoElemItem& e = ErrorFifo.List[0];
    EXPECT_EQ(e.uwModul, AW1);
    EXPECT_EQ(e.slCode, 7);
    EXPECT_EQ(e.uwClass, ERROR_AW_MODUL);
    EXPECT_EQ(e.slInfo1, 101);
  }
  RT_Stat.ulState = 0;
}

// Hiperface beside the sin/cos tracks (kind 7), set up after the shaft has
// turned: the checked read takes the evaluation's latch with its second
// read, so the commutation and count the offsets refer to are this
// instant's, not those of an older read.
TEST_F(Encoder, AbsoluteReadLatchesTheSinCosStateOfItsInstant) {
  EncBaseData_t& e = stEncBaseData_X131;
  e.uwTyp = GEBERTYP_MULTI;
  e.ulMpU = 2048 * 4;
  e.uwUU = 4096;
  e.udMaxPos = static_cast<UNS64>(e.ulMpU) * e.uwUU;
  e.uwCmdBits = 0;
  EncConfigData_t use{.uwHwPort = ENC_HW_SIN, .pEncBaseData = &e, .ulAufloesung = 1u << 20, .fFaktor = 1.0};
  for (ENC_KOMST& k : st_s_komst) k = {};
  st_abspos = {};
  stEncoder.uwVerschieb = 0;
  stEncoder.ulImpz = 2048;
  stAdWandler.swAdResult[AD_SIN] = 20000;
  stAdWandler.swAdResult[AD_COS] = -10;
  // What an earlier read left.
  st_endat.slCount = 12345;
  st_endat.uwPhiKommAkt = 777;
  ulQepCntLatch = 4 * 10 + 1;  // the shaft ten periods on
  auto poll = [&](bool evaluate) {
    SGN32 pos = 0;
    for (int i = 0; i < 100; ++i) {
      const UNS16 r = Rd_AbsGeber(&use, ABS_TEILN_INIT, &pos, 5, AWG_TYP_HIPERFACE, 10);
      if (r != 1) return r;
      Multiply();
      ENC_KOMST& k = st_s_komst[KOMST_ABSPOS];
      if (k.ub_hscode == HS_POSTED) {
        *static_cast<UNS64*>(k.puw_blkadr) = 5000;
        k.ub_hscode = HS_DONE;
      }
      if (evaluate) OnChip([&] { SinusgeberAuswertung(&e); });
      uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
    }
    return UNS16(1);
  };
  stGlobDat.pfPosition2 = SinusgeberAuswertung;
  EXPECT_EQ(poll(true), 0);
  EXPECT_EQ(st_endat.slCount, 10 * 8192 + 2048);  // the count of the latch's tick
  EXPECT_EQ(st_endat.uwPhiKommAkt, e.uwKomm);
  EXPECT_EQ(e.uwCmdBits, 0);
  // The latch is not taken within 60 ticks: the slot's time-out, 41.
  EXPECT_EQ(poll(false), 2);
  EXPECT_EQ(st_abspos.uwErrInfo, AWG_ERR_TOUTKOMST);
  EXPECT_EQ(e.uwCmdBits, 0);
  // Without the sin/cos evaluation in its slot nothing latches: no wait.
  stGlobDat.pfPosition2 = NoEncFct;
  EXPECT_EQ(poll(false), 0);
}

// Kind 7 set up after the shaft has turned ten periods from where the
// sin/cos evaluation started: the commutation and the position offsets
// refer to the instant of the absolute read, so the commutation angle is
// the shaft's absolute angle plus ID 34243 and the counted position
// agrees with the absolute one (an older read's latch would put both off
// by the turn since).
TEST_F(Encoder, KindSevenSetUpAfterTheShaftTurnedCommutatesAndCountsFromItsInstant) {
  EncBaseData_t& e = stEncBaseData_X131;
  e = {};
  e.uwTyp = GEBERTYP_MULTI;
  e.ulPpU = 2048;
  e.ulMpU = 2048 * 4;
  e.uwUU = 4096;
  e.udMaxPos = static_cast<UNS64>(e.ulMpU) * e.uwUU;
  stEncConfigData_Kom = {.uwHwPort = ENC_HW_SIN, .pEncBaseData = &e, .ulAufloesung = 65536, .fFaktor = 8.0};
  stEncConfigData_Liw1 = {.uwHwPort = ENC_HW_SIN, .pEncBaseData = &e, .ulAufloesung = 1u << 20, .fFaktor = 128.0};
  stEncConfigData_Liw1.ulMaxPos = (1u << 20) * 1024u;
  stParameter.uwId32953 = 0x0017;  // synchronous motor, kind 7
  stParameter.uwId34243 = 1000;    // commutation offset
  stParameter.slId57 = 100;        // position window of the two reads
  stGlobDat.uwLiwGeber[0] = S_MGEBER;
  stGlobDat.pfPosition2 = SinusgeberAuswertung;
  stLageDat = {};
  stHwCheck.uwGbFehler = 0;
  for (ENC_KOMST& k : st_s_komst) k = {};
  st_abspos = {};
  // The evaluation starts at the first period's quadrant 1 (count 2048 of
  // 8192 per period) with its commutation at 0; an earlier read left its latch.
  stEncoder = {};
  stEncoder.ulImpz = 2048;
  stEncoder.slCountAlt = 2048;
  stAdWandler.swAdResult[AD_SIN] = 20000;
  stAdWandler.swAdResult[AD_COS] = -10;
  ulQepCntLatch = 1;
  OnChip([&] { SinusgeberAuswertung(&e); });
  ASSERT_EQ(e.uwKomm, 0);
  st_endat.slCount = 12345;
  st_endat.uwPhiKommAkt = 777;
  // Ten periods on: the shaft at 10 x 8192 + 2048 of 2048 x 8192 per turn,
  // 41 steps of the encoder's 8192 per turn, 328 of 65536.
  ulQepCntLatch = 4 * 10 + 1;
  OnChip([&] { SinusgeberAuswertung(&e); });
  constexpr UNS32 kSteps = 41;
  constexpr UNS16 kAngle = 328;
  // Polls a set-up step, the Hiperface slot answering the absolute position.
  auto poll = [&](const std::function<UNS16()>& step) {
    for (int i = 0; i < 100; ++i) {
      const UNS16 r = step();
      if (r != 1) return r;
      Multiply();
      ENC_KOMST& k = st_s_komst[KOMST_ABSPOS];
      if (k.ub_hscode == HS_POSTED) {
        *static_cast<UNS64*>(k.puw_blkadr) = kSteps;
        k.ub_hscode = HS_DONE;
      }
      OnChip([&] { SinusgeberAuswertung(&e); });
      uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
    }
    return UNS16(1);
  };
  UNS16 err = 0;
  ASSERT_EQ(poll([&] { return InitKommutierung(&err); }), 0) << err;
  EXPECT_EQ(static_cast<UNS16>(e.uwKomm + stGeber.uwKommOffset), kAngle + 1000);
  SGN32 info = 0;
  ASSERT_EQ(poll([&] { return InitLage(&info, 0); }), 0) << info;
  // The counted position (the latched count in 2^20 per turn) plus the
  // offset is the absolute one: nothing to add.
  EXPECT_EQ(st_endat.slCount, 10 * 8192 + 2048);
  EXPECT_EQ(stLageDat.slXiAdd, 0);
  EXPECT_NE(stLageDat.uwLrSchalter & 0x0400, 0);
  stGlobDat.pfPosition2 = NoEncFct;
}

}  // namespace
}  // namespace ctlfw
