// Resolver evaluation. The excitation runs at half the 62.5 us rate, so
// consecutive samples of each track belong to opposite half-waves (PE6
// tells which); half their difference is the demodulated track. A PI
// tracking loop follows the angle of the two tracks: its integrator is the
// speed, its accumulated angle the position counter.
#include "Encoder/src/Resolver.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"

namespace ctlfw {

constinit ST_RESOLVER stResolver = {};
constinit ST_RESOLVER_GL stResolverGl = {};

namespace {

constexpr UNS16 ZEIGER_MIN = 330;       // squared magnitude below which the signal counts as lost
constexpr UNS16 ZEIGER_MIN_ABGL = 300;  // least magnitude for the amplitude trim
constexpr UNS16 PE6_EXC_PHASE = 1u << 6;
constexpr UNS32 KLIW_RES_MAX = 1048607;
// The position difference handed to the speed evaluation counts 1/128 of an
// angle step (the loop's speed shifted right by 5, the rest kept for the next
// tick), so that its speed constant has the precision of a sin/cos encoder's:
// 0.0001 rpm x 1024 per 1/128 step in a tick = 16000/s x 60 x 10^4 x 1024 / 2^23.
constexpr UNS16 DIW_SHIFT = 5;
constexpr SGN32 KDIW_RES = 1171875;
constexpr UNS16 KLIW_WRONG = 105;

SGN16 Sat16(SGN32 x) { return static_cast<SGN16>(x > 32767 ? 32767 : (x < -32767 ? -32767 : x)); }

// The tracks of this period: half the difference of the two half-waves, or
// the converter's results directly with the H flag.
void Demodulate() {
  ST_RESOLVER& r = stResolver;
  if (stResolverGl.uwHFlag) {
    r.swRSin = stAdWandler.swAdResult[AD_SIN];
    r.swRCos = stAdWandler.swAdResult[AD_COS];
    return;
  }
  if (r.uwLatchState) {
    r.swSinI = static_cast<SGN16>(stAdWandler.slSinSum);
    r.swCosI = static_cast<SGN16>(stAdWandler.slCosSum);
  } else {
    r.swSin = static_cast<SGN16>(stAdWandler.slSinSum);
    r.swCos = static_cast<SGN16>(stAdWandler.slCosSum);
  }
  r.swRSin = static_cast<SGN16>((static_cast<SGN32>(r.swSinI) - r.swSin) >> 1);
  r.swRCos = static_cast<SGN16>((static_cast<SGN32>(r.swCosI) - r.swCos) >> 1);
}

// Squared magnitude of the trimmed tracks.
UNS16 Zeiger(SGN16& s, SGN16& c) {
  s = Sat16((static_cast<SGN32>(stResolver.swAbglF) * stResolver.swRSin) >> 12);
  c = stResolver.swRCos;
  const SGN64 s2 = static_cast<SGN64>(s) * s, c2 = static_cast<SGN64>(c) * c;
  return static_cast<UNS16>((s2 >> 16) + (c2 >> 16));
}

// SINTAB at angle a (65536 per revolution), linearly interpolated; q = 32 for the cosine.
SGN16 TabSin(UNS16 a, UNS16 q) {
  const UNS16 i = static_cast<UNS16>((a >> 9) + q);
  const SGN32 f = static_cast<SGN32>(a & 0x1FF) << 7;  // fraction of 65536
  const SGN32 t0 = SINTAB[i], t1 = SINTAB[i + 1];
  return static_cast<SGN16>(t0 + (((t1 - t0) * f) >> 16));
}

}  // namespace

void InitResolver() {
  ST_RESOLVER& r = stResolver;
  r.uwPIKp = 320;
  r.uwPIKi = 20;
  for (SGN16& f : r.swAbglFilt) f = 512;
  r.swAbglF = r.swAbglF1 = 4096;
  r.uwFiltCount = 0;
  stSysMst.swMotorRicht = 1;
  // A single-speed resolver: one revolution of 65536 steps.
  stEncBaseData_X130.uwTyp = GEBERTYP_RES;
  stEncBaseData_X130.uwUU = 1;
  stEncBaseData_X130.ulMpU = 65536;
  stEncBaseData_X130.ulPpU = 1;
}

void ResolverLatchPhase() { stResolver.uwLatchState = (stm32f4::GPIOE()->IDR & PE6_EXC_PHASE) ? 0 : 1; }

void ResolverAuswertung(EncBaseData_t* vp) {
  ST_RESOLVER& r = stResolver;
  Demodulate();
  SGN16 s = 0, c = 0;
  r.uwZeiger = Zeiger(s, c);
  if (r.uwZeiger < ZEIGER_MIN) {
    SetStatusBits(stHwCheck.uwErrorHW, ERR_HW_RES_LOST);
    return;
  }
  ClearStatusBits(stHwCheck.uwErrorHW, ERR_HW_RES_LOST);
  r.swTrSin = TabSin(r.uwTrTheta, 0);
  r.swTrCos = TabSin(r.uwTrTheta, 32);
  const SGN32 e = ((static_cast<SGN32>(s) * r.swTrCos) >> 15) - ((static_cast<SGN32>(c) * r.swTrSin) >> 15);
  r.slPITi += e * static_cast<SGN32>(r.uwPIKi);
  const SGN32 v = r.slPITi + e * static_cast<SGN32>(r.uwPIKp);
  r.slSpeed = v;
  const SGN32 rest = r.slLageRest + v;
  const SGN32 step = rest / 4096;
  r.slLageRest = rest - step * 4096;
  r.slLage = static_cast<SGN32>(static_cast<UNS32>(r.slLage) + static_cast<UNS32>(step));
  r.uwTrTheta = static_cast<UNS16>(r.slLage);
  vp->slZaehlerstand = r.slLage;
  vp->ulSiwl = static_cast<UNS32>(r.slLage);
  vp->slZaehlSync = 0;
  vp->uwKomm = static_cast<UNS16>(r.slLage);
  const SGN32 d = r.slDiwRest + v;
  vp->slDiw = d >> DIW_SHIFT;
  r.slDiwRest = d & ((1 << DIW_SHIFT) - 1);
}

void ResAmpAbgl() {
  ST_RESOLVER& r = stResolver;
  if (stGlobDat.uwPoweron && (stHwCheck.uwErrorHW & ERR_HW_RES_LOST) == 0 && r.uwZeiger >= ZEIGER_MIN_ABGL) {
    if (r.uwAmplStat != 15) {
      if (r.swRSin >= -511 && r.swRSin < 512) {
        if (r.swRCos > 0) {
          r.swCosP = r.swRCos;
          r.uwAmplStat |= 0x1;
        } else {
          r.swCosN = r.swRCos;
          r.uwAmplStat |= 0x2;
        }
      }
      if (r.swRCos >= -511 && r.swRCos < 512) {
        if (r.swRSin > 0) {
          r.swSinP = r.swRSin;
          r.uwAmplStat |= 0x4;
        } else {
          r.swSinN = r.swRSin;
          r.uwAmplStat |= 0x8;
        }
      }
    }
    if (r.uwAmplStat == 15) {
      r.uwAmplStat = 0;
      const SGN32 sinSpan = (static_cast<SGN32>(r.swSinP) - r.swSinN) / 2;
      const SGN32 cosSpan = (static_cast<SGN32>(r.swCosP) - r.swCosN) / 2;
      const SGN32 l = sinSpan < 2 ? 0 : (cosSpan * 4096 / sinSpan) / 8;
      // Ring of nine: l takes the place of the oldest of the eight summed.
      const UNS16 i = r.uwFiltCount % 9, o = static_cast<UNS16>((i + 1) % 9);
      r.swAbglFilt[i] = Sat16(l);
      r.swAbglF1 = Sat16(static_cast<SGN32>(r.swAbglF1) + r.swAbglFilt[i] - r.swAbglFilt[o]);
      r.uwFiltCount = o;
    }
  }
  r.swAbglF = static_cast<SGN16>(r.swAbglF1 * stSysMst.swMotorRicht);
}

void InitResDzr(UNS16 Inst, EncConfigData_t* vp) { vp->pEncBaseData->slKdiw = InitDiwX(Inst, KDIW_RES); }

UNS32 KliwRes(UNS32 ulAufloesung) {
  if ((ulAufloesung & 31) != 0 || ulAufloesung > KLIW_RES_MAX) WriteErrorFifo(BAV, KLIW_WRONG, KONFIG_FEHLER, 0, 0, 0);
  return ulAufloesung / 32;
}

void InitResLage(UNS16 Inst, EncConfigData_t* vp) {
  _stSysLiwBildung[Inst].slGeberMax = 65536;
  InitSysLiw(Inst, vp, static_cast<SGN32>(KliwRes(vp->ulAufloesung)));
  SysLiwBildungUpDate(static_cast<SGN16>(Inst));
  SysLiwBildungContTo(static_cast<SGN16>(Inst), SysLiwBildung_CLrIwq_ModLrIwqRes);
}

void InitResKomm() {}

UNS16 ResSearch() {
  Demodulate();
  SGN16 s = 0, c = 0;
  stResolver.uwZeiger = Zeiger(s, c);
  return stResolver.uwZeiger >= ZEIGER_MIN ? 1 : 0;
}

}  // namespace ctlfw
