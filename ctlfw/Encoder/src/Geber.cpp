// Encoder configuration and evaluation. Every kind is read, for now, from
// the incremental counter TIM5 (its latch at the end of each 62.5 us
// period): the commutation angle from the count and the commutation offset,
// the speed from the count differences through a moving average of four.
#include "Encoder/src/Geber.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "src/Bav.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit EncBaseData_t stEncBaseData_X130 = {.EncFct = NoEncFct};
constinit EncBaseData_t stEncBaseData_X131 = {.EncFct = NoEncFct};
constinit EncBaseData_t stEncBaseData_X132 = {.EncFct = NoEncFct};
constinit EncBaseData_t stEncBaseData_SLS = {.EncFct = NoEncFct};
constinit EncBaseData_t stEncBaseData_NoEnc = {.EncFct = NoEncFct};
constinit EncConfigData_t stEncConfigData_Kom = {.uwHwPort = ENC_HW_NONE, .pEncBaseData = &stEncBaseData_NoEnc};
constinit EncConfigData_t stEncConfigData_Diw1 = {.uwHwPort = ENC_HW_NONE, .pEncBaseData = &stEncBaseData_NoEnc};
constinit EncConfigData_t stEncConfigData_Diw2 = {.uwHwPort = ENC_HW_NONE, .pEncBaseData = &stEncBaseData_NoEnc};
constinit EncConfigData_t stEncConfigData_Liw1 = {.uwHwPort = ENC_HW_NONE, .pEncBaseData = &stEncBaseData_NoEnc};
constinit EncConfigData_t stEncConfigData_Liw2 = {.uwHwPort = ENC_HW_NONE, .pEncBaseData = &stEncBaseData_NoEnc};
constinit ST_GEBER stGeber = {};
constinit ST_DREHZAHL stDrehzahl = {};
UNS32 ulQepCntLatch;

namespace {

constexpr UNS16 FILT_LEN = 4;  // moving average of the speed (ID 392 below 251)

// Port of an encoder kind (commutation kinds of ID 32953's low nibble).
UNS16 PortOfKind(UNS16 k) {
  switch (k) {
    case 1: case 3: case 8: return ENC_HW_RES;
    case 9: return ENC_HW_IMP;
    case 12: return ENC_HW_PQ;
    case 13: return ENC_HW_DSL;
    case 14: return ENC_HW_MAG;
    case 6: case 11: return ENC_HW_NONE;
    default: return ENC_HW_SIN;
  }
}

// The counter input: difference and position from the latched count, the
// angle of one encoder revolution from the resolution.
void IncEncAuswertung(EncBaseData_t* p) {
  const UNS32 c = ulQepCntLatch;
  const SGN32 d = static_cast<SGN32>(c - p->ulSiwl);
  p->ulSiwl = c;
  p->slDiw = d;
  const SGN64 z = (static_cast<SGN64>(p->swZaehlerstandH) << 32) + static_cast<UNS32>(p->slZaehlerstand) + d;
  p->slZaehlerstand = static_cast<SGN32>(static_cast<UNS32>(static_cast<UNS64>(z)));
  p->swZaehlerstandH = static_cast<SGN16>(static_cast<UNS64>(z) >> 32);
  const UNS32 res = p->ulMpU != 0 ? p->ulMpU : 65536;
  p->uwKomm = static_cast<UNS16>((static_cast<UNS64>(UMod32(c, res)) << 16) / res);
}

SGN32 DzIstFiltMw(SGN32 x, int inst) {
  ST_DREHZAHL& f = stDrehzahl;
  const UNS16 i = f.uwFiltCount[inst];
  const SGN32 old = f.slDiwFilt[i][inst];
  f.slDiwFilt[i][inst] = x;
  f.slFiltOut[inst] += x - old;
  f.uwFiltCount[inst] = static_cast<UNS16>((i + 1) & f.uwFiltMask);
  return f.slFiltOut[inst];
}

void Bind(EncConfigData_t& u, UNS16 port, EncBaseData_t* p, UNS32 res) {
  u.uwHwPort = port;
  u.pEncBaseData = p;
  u.ulAufloesung = res;
  u.swLiwNeg = u.swBewegNeg = 1;
}

}  // namespace

void EncoderSystemInit() {
  stGlobDat.pfPosition1 = stGlobDat.pfPosition2 = stGlobDat.pfPosition3 = NoEncFct;
  stDrehzahl.uwFiltMask = FILT_LEN - 1;
}

void InitGeber() {
  const ST_PARAMETER& p = stParameter;
  const UNS16 kind = p.uwId32953 & 0x0F;
  const UNS16 port = PortOfKind(kind);
  const UNS32 res = p.ulId116 != 0 ? p.ulId116 : 65536;
  EncBaseData_t& e = stEncBaseData_X130;
  e.EncFct = IncEncAuswertung;
  e.ulMpU = res;
  e.uwUU = 1;
  e.uwTyp = 0;
  // Counts per 62.5 us to 0.0001 rpm in Q10, the average's length folded in.
  e.slKdiw = F2S32(16000.0 * 60.0 * 10000.0 * 1024.0 / static_cast<FLOAT64>(res) / FILT_LEN);
  if (p.ulId32773 & (1u << 25)) e.slKdiw = -e.slKdiw;
  Bind(stEncConfigData_Kom, port, &e, 65536);
  Bind(stEncConfigData_Diw1, port, &e, res);
  Bind(stEncConfigData_Diw2, port, &e, res);
  Bind(stEncConfigData_Liw1, port, &e, res);
  Bind(stEncConfigData_Liw2, port, &e, p.ulId117);
  stEncConfigData_Liw1.slRefOffset = p.slId150 - p.slId52;
  stEncConfigData_Liw2.slRefOffset = p.slId151 - p.slId54;
  if (p.uwId55 & 0x000C) stEncConfigData_Liw1.swLiwNeg = stEncConfigData_Liw2.swLiwNeg = -1;
  stGlobDat.uwPargeber = port == ENC_HW_RES ? 0x8004 : 0x0010;
  stGlobDat.uwLiwGeber[0] = port == ENC_HW_RES ? 8 : 5;
  stSysMst.slVorsteuerIn = 0;
  stSysMst.slVorsteuerOut = 0;

  // Position actual values of instance 0 from the counter, one count = one unit.
  ST_SYSLIWBILDUNG& l = _stSysLiwBildung[0];
  l.ulAktGeber = res;
  l.ulMaxPos = res;
  l.slKliwP = 2048 * stEncConfigData_Liw1.swBewegNeg;
  l.slKliw = l.slKliwP * stEncConfigData_Liw1.swLiwNeg;
  l.slRefOffset = stEncConfigData_Liw1.slRefOffset;
  l.slNkVerschieb = p.uwId32990;
  l.uwWartezeit = static_cast<UNS16>(4 * p.uwId34286);
  l.slGeberMax = 0;
  SysLiwBildung[0].In.Zstand = &e.slZaehlerstand;
  SysLiwBildung[0].In.ZstandH = &e.swZaehlerstandH;
  SysLiwBildungInit(0);
  SysLiwBildungContTo(0, SysLiwBildung_CLrIwq_ModLrIwqSin);

  // The slices' evaluation slots.
  stGlobDat.pfPosition1 = e.EncFct;
  stGlobDat.pfPosition2 = NoEncFct;
  stGlobDat.pfPosition3 = NoEncFct;
}

UNS16 CheckId34265() { return 0; }

UNS16 InitKommutierung(UNS16*) {
  const UNS16 kind = stParameter.uwId32953 & 0x0F;
  if (kind == 1 || kind == 3 || kind == 8)
    stGeber.uwKommOffset = static_cast<UNS16>(stSysMst.swMotorRicht * static_cast<SGN32>(stParameter.uwId32959));
  else if (kind >= 12)
    stGeber.uwKommOffset = static_cast<UNS16>(stSysMst.swMotorRicht * static_cast<SGN32>(stParameter.uwId34243));
  return 0;
}

UNS16 InitLage(SGN32*, UNS16) { return 0; }

void CalcEncData() {
  stGeber.uwKomm = static_cast<UNS16>(stEncConfigData_Kom.pEncBaseData->uwKomm + stGeber.uwKommOffset);
  const EncBaseData_t& d = *stEncConfigData_Diw1.pEncBaseData;
  const SGN64 a = d.slDiw < 0 ? -static_cast<SGN64>(d.slDiw) : d.slDiw;
  const SGN64 m = (a * d.slKdiw) >> 10;
  const SGN32 v = Sat32(d.slDiw < 0 ? -m : m);
  for (int k = 0; k < 2; ++k) {
    stGlobDat.slNist[k] = DzIstFiltMw(v, k);
    stGlobDat.uwDiwAnz[k] = static_cast<UNS16>(Abs32(stGlobDat.slNist[k]) >> 14);
  }
}

void ChkEncErr() {}

}  // namespace ctlfw
