// Sin/cos encoder evaluation. The quadrature counter TIM5 counts the
// squared tracks (four counts per signal period); the arctangent of the
// analogue tracks gives the position within the period. Counter and
// analogue quadrant are brought into step by a correction of -1, 0 or +1
// count, so the position is the count's quarter periods plus the fine
// position within the quarter: 8192 steps per signal period.
#include "Encoder/src/Sinusgeber.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/BavMath.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit ST_ENCODER stEncoder = {};

// Arctangent of i/64 at 65536 per revolution, so the last entry, 8192, is 45 degrees. The 65th
// entry is the upper neighbour SinCosWinkel needs to interpolate from i = 63.
const UNS16 usArcTanTab[65] = {0,    163,  326,  489,  651,  813,  975,  1136, 1297, 1457, 1617, 1775, 1933,
                               2090, 2246, 2401, 2555, 2708, 2860, 3010, 3159, 3307, 3453, 3599, 3742, 3884,
                               4025, 4164, 4302, 4438, 4572, 4705, 4836, 4966, 5094, 5220, 5344, 5467, 5589,
                               5708, 5826, 5943, 6058, 6171, 6282, 6392, 6500, 6607, 6712, 6815, 6917, 7018,
                               7117, 7214, 7310, 7405, 7498, 7589, 7679, 7768, 7856, 7942, 8026, 8110, 8192};
const SGN16 sPhiTab[8] = {-32768, -32768, 0, 0, -16384, 16384, -16384, 16384};  // 32768, 49152 as 16 bits
const SGN16 sVzTab[8] = {1, -1, -1, 1, -1, 1, 1, -1};
// Rows: analogue quadrant 0-3; columns: (counter - uwVerschieb) mod 4; 2 is impossible.
const SGN32 SinQuadKorrTab[16] = {0, -1, 2, 1, 1, 0, -1, 2, 2, 1, 0, -1, -1, 2, 1, 0};

namespace {

constexpr UNS16 INIT_TRIES = 100;
constexpr UNS16 ERR_SIN_TRACKS = 100, ERR_SIN_SIGNAL = 101;
constexpr UNS16 ERR_ENC_SIGNAL = 7;  // module 5, code 7
constexpr UNS32 TIM4_FIRST_TICK = 5249;
constexpr UNS32 KLIW_MAX = 2048;
constexpr UNS16 KLIW_WRONG = 105;

// s^2 + c^2 summed unsigned: two tracks at -32768 give 2^31.
UNS32 Betrag(SGN16 s, SGN16 c) {
  return static_cast<UNS32>(static_cast<SGN32>(s) * s) + static_cast<UNS32>(static_cast<SGN32>(c) * c);
}

bool Monitoring() { return (stHwCheck.uwHwc1 & HWC1_ENC_MON) != 0; }

UNS32 PaTracks() { return stm32f4::GPIOA()->IDR & 0x3u; }
UNS32 Counter() { return stm32f4::TIM5()->CNT; }

}  // namespace

UNS16 GetTrackState(UNS32 ulIdr) { return static_cast<UNS16>(ulIdr & 0x3u); }

// Smaller over larger magnitude gives 0 to 45 degrees from the table; sPhiTab and sVzTab unfold
// that by the signs and by which track is larger. For s = 1000, c = 2000 the ratio r is 32768, so
// i = 32, f = 0, a = 4836 and k = 3: the angle is 0 + 4836, or 26.6 degrees.
UNS16 SinCosWinkel(SGN16 s, SGN16 c) {
  const SGN32 as = s < 0 ? -static_cast<SGN32>(s) : s, ac = c < 0 ? -static_cast<SGN32>(c) : c;
  const SGN32 m = as < ac ? as : ac, M = as < ac ? ac : as;
  SGN32 a = 8192;
  // Equal magnitudes would give r = 65536 and read past the table's end, and two zero tracks would
  // divide by zero; both cases keep the 8192 set above.
  if (m != M) {
    const UNS32 r = static_cast<UNS32>((static_cast<UNS64>(m) << 16) / static_cast<UNS32>(M));
    const UNS32 i = r >> 10, f = r & 1023;
    a = usArcTanTab[i] + (((static_cast<SGN32>(usArcTanTab[i + 1]) - usArcTanTab[i]) * static_cast<SGN32>(f)) >> 10);
  }
  const UNS16 k = static_cast<UNS16>(4 * (ac < as) + 2 * (c >= 0) + (s >= 0));
  return static_cast<UNS16>(sPhiTab[k] + sVzTab[k] * a);
}

// Finds uwVerschieb, which SinusgeberAuswertung subtracts from the counter to get its quadrant.
// Tracks and counter must read the same three times running, so that they belong together. After
// 100 failed tries, or on a weak signal with monitoring on, the error is reported and uwVerschieb
// stays unchanged.
void InitSinusgeber() {
  UNS32 t[3] = {}, n[3] = {};
  UNS16 tries = 0;
  for (;;) {
    for (int i = 0; i < 3; ++i) {
      t[i] = PaTracks();
      n[i] = Counter();
    }
    if (t[0] == t[1] && t[1] == t[2] && n[0] == n[1] && n[1] == n[2]) break;
    if (++tries >= INIT_TRIES) {
      SetStatusBits(RT_Stat.ulState, Q_ENC_ERR);
      WriteErrorFifo(AW1, ERR_ENC_SIGNAL, ERROR_AW_MODUL, ERR_SIN_TRACKS, 0, 0);
      return;
    }
  }
  if (Betrag(stAdWandler.swAdResult[AD_SIN], stAdWandler.swAdResult[AD_COS]) <= SIN_AMPL_MIN && Monitoring()) {
    SetStatusBits(RT_Stat.ulState, Q_ENC_ERR);
    WriteErrorFifo(AW1, ERR_ENC_SIGNAL, ERROR_AW_MODUL, ERR_SIN_SIGNAL, 0, 0);
    return;
  }
  // Track state to quadrant, cosine in bit 0, sine in bit 1. Counter 6 with state 2 means quadrant
  // 1 and an offset of (6 - 1) & 3 = 1, so counter minus offset gives quadrant 1 again.
  static constexpr UNS32 cShift[4] = {2, 3, 1, 0};
  stEncoder.uwVerschieb = static_cast<UNS16>((n[0] - cShift[GetTrackState(t[0])]) & 3u);
}

void SinusgeberAuswertung(EncBaseData_t* vp) {
  ST_ENCODER& g = stEncoder;
  const SGN16 s = stAdWandler.swAdResult[AD_SIN], c = stAdWandler.swAdResult[AD_COS];
  const UNS32 n = ulQepCntLatch;
  if (Betrag(s, c) > SIN_AMPL_MIN) {
    ClearStatusBits(stHwCheck.uwErrorHW, ERR_HW_SIN_AMPL);
  } else if (Monitoring() || (stHwCheck.uwErrorHW & ERR_HW_SIN_AMPL)) {
    // The return leaves slCountAlt at the last good tick, so the next good difference covers the
    // whole gap.
    SetStatusBits(stHwCheck.uwErrorHW, ERR_HW_SIN_AMPL);
    vp->uwCmdBits = 0;
    return;
  }
  const UNS16 phi = SinCosWinkel(s, c);
  const SGN32 q = SinQuadKorrTab[4 * (phi >> 14) + ((n - g.uwVerschieb) & 3u)];
  if (q == 2 && Monitoring()) SetStatusBits(stHwCheck.uwErrorHW, ERR_HW_SIN_QUAD);
  // A quarter period has 2048 steps, phi's 14 bits within the quadrant shifted right by 3. If the
  // counter is already at 1 while phi = 16300 is still in quadrant 0 (uwVerschieb 0), q = -1 and p
  // = 0 + 2037 instead of 4085. Unsigned arithmetic lets the position wrap.
  const SGN32 p = static_cast<SGN32>(((n + static_cast<UNS32>(q)) << 11) + ((phi >> 3) & 2047u));
  const SGN32 cnt =
      static_cast<SGN32>(static_cast<UNS32>(p) * static_cast<UNS32>(static_cast<SGN32>(stSysMst.swMotorRicht)));
  const SGN32 d = static_cast<SGN32>(static_cast<UNS32>(cnt) - static_cast<UNS32>(g.slCountAlt));
  g.slCountAlt = cnt;

  // Commutation: 8 x 8192 steps per period over the periods per revolution.
  const SGN64 S = static_cast<SGN64>(g.slSum) + 8 * static_cast<SGN64>(d);
  // The remainder stays in slSum so that no part of the angle is lost: with ulImpz = 3 and d = 4
  // twice, S is 32 and then 34, dk 10 and then 11, and 1 remains. The divisor 0xFFFFFFFF acts as
  // -1; 0 leaves the commutation angle standing.
  if (g.ulImpz != 0) {
    const SGN64 dk = g.ulImpz == 0xFFFFFFFFu ? -S : S / static_cast<SGN64>(g.ulImpz);
    g.slSum = static_cast<SGN32>(S - dk * static_cast<SGN64>(g.ulImpz));
    g.uwKomm = static_cast<UNS16>(g.uwKomm + static_cast<UNS16>(dk));
  } else {
    g.slSum = static_cast<SGN32>(S);
  }
  vp->uwKomm = g.uwKomm;

  const ST_ENDAT_RX_DATA* rx = pstEndatRxData;
  const UNS32 digital = rx == nullptr ? 0 : (static_cast<UNS32>(rx->uwData3) << 16) | rx->uwData2;
  // Comes before the latch below, so a latch taken in one tick gets its digital position in the
  // next. Clearing uwCmdBits here also keeps a new latch out of this tick.
  if (g.uwEndatMerk) {
    vp->ulGeberPos = static_cast<UNS32>(vp->udMask & digital);
    vp->uwCmdBits = 0;
    g.uwEndatMerk = 0;
  }
  if (stm32f4::TIM4()->CNT < TIM4_FIRST_TICK) {
    vp->slZaehlerstand = static_cast<SGN32>(static_cast<UNS32>(cnt) + static_cast<UNS32>(stLageDat.slCountAdd));
    vp->slZaehlSync = 0;
    if (vp->uwCmdBits == 1) {
      st_endat.slXiAkt = st_endat.pSysLiwBildung_Xi != nullptr ? *st_endat.pSysLiwBildung_Xi : SysLiwBildung[0].Out.Xi;
      st_endat.uw_analogwinkel = static_cast<UNS16>((phi >> 3) & 2047u);
      st_endat.swSinAkt = s;
      st_endat.swCosAkt = c;
      st_endat.uwPhiKommAkt = g.uwKomm;
      st_endat.slCount = p;
      vp->ulGeberPosAlt = static_cast<UNS32>(vp->udMask & digital);
      g.uwEndatMerk = 1;
    }
  }
  vp->slDiw = d;
  vp->ulSiwl = static_cast<UNS32>(cnt);
}

void InitSinKomm() { stEncoder.ulImpz = InitImpZahl(stParameter.uwId32776); }

void InitSinDzr(UNS16 Inst, EncConfigData_t* vp) {
  vp->pEncBaseData->slKdiw = InitDiwX(Inst, A_KDzlIst(stParameter.uwId32776, 1.2e9f));
}

// With uwId32776 = 1024, a resolution of 65536 gives 65536 / 4096 = 16; the greatest result, 2048,
// is the full step count of a quarter period. A zero divisor, a remainder or too large a result is
// reported, but the quotient is still returned (0 for q = 0).
UNS32 KliwSin(UNS32 ulAufloesung) {
  const UNS32 q = 4u * stParameter.uwId32776;
  const UNS32 k = q == 0 ? 0 : ulAufloesung / q;
  if (q == 0 || k > KLIW_MAX || ulAufloesung % q != 0) WriteErrorFifo(BAV, KLIW_WRONG, KONFIG_FEHLER, 0, 0, 0);
  return k;
}

void InitSinLage(UNS16 Inst, EncConfigData_t* vp) {
  InitSysLiw(Inst, vp, static_cast<SGN32>(KliwSin(vp->ulAufloesung)));
  SysLiwBildungUpDate(static_cast<SGN16>(Inst));
  SysLiwBildungContTo(static_cast<SGN16>(Inst), SysLiwBildung_CLrIwq_ModLrIwqSin);
}

UNS16 SinGeberSearch() { return 0; }

}  // namespace ctlfw
