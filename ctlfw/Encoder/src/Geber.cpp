// Encoder configuration and evaluation. InitGeber binds the inputs to their
// uses from ID 32953 (commutation, speed and position kinds, mode) and ID
// 34297 (second speed and position), sets each input's evaluation function
// and the slices' slots; CalcEncData turns the evaluated inputs into the
// commutation angle and the two filtered speed actual values.
#include "Encoder/src/Geber.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/PqGeber.h"
#include "Encoder/src/Resolver.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Encoder/src/SlsSynchron.h"
#include "Encoder/src/Sinusgeber.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/MotionUtl.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {
// The speed filter before the first configuration: speed 0.
SGN32 DzNone(SGN32, UNS16) { return 0; }
}  // namespace

// Every record starts with NoEncFct as its evaluation function, and the five uses below start on
// stEncBaseData_NoEnc. Code that follows pEncBaseData or calls EncFct before InitGeber has run
// therefore finds valid pointers without testing for null.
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
// CalcEncData calls pfDzFilter without a null test, so the pointer must hold a function from the
// start; InitDiwX replaces it later.
constinit ST_DREHZAHL stDrehzahl = {.pfDzFilter = DzNone};
constinit ST_ENC_SEARCH stEncSearch = {};
UNS32 ulQepCntLatch;

namespace {

constexpr UNS16 MODE_UF = 0x20, MODE_SLS_SYN = 0x40, MODE_SLS_ASYN = 0x50;
constexpr SGN32 SL_SYN_VORSTEUER_IN = 63701, SL_SYN_VORSTEUER_OUT = 198443;
// Q_SWK (bit 22 of RT_Stat.ulState): the commutation is found.
constexpr UNS16 ERR_GEAR = 6;  // module 5, code 6: encoder ratio

// Feed-forward pair of a commutation kind; unchanged for kinds 6 and 11.
struct VorstItem {
  bool boSet;
  SGN32 slIn, slOut;
};
constexpr VorstItem cVorst[15] = {
    {true, -35613, 99128}, {true, -68120, 66622}, {true, -35613, 99128}, {true, 0, 0}, {true, -35613, 99128},
    {true, -35613, 99128}, {false, 0, 0},         {true, -35613, 99128}, {true, 0, 0}, {true, 0, 0},
    {true, -35613, 99128}, {false, 0, 0},         {true, 92526, 227266}, {true, 0, 0}, {true, -35613, 99128},
};

// Flag bits of a kind as commutation and speed input, and as position input.
constexpr UNS16 cFlagsKomDzr[15] = {0x0010, 0x0004, 0x0002, 0x0004, 0,      0x0010, 0,     0x0040,
                                    0x0004, 0x0008, 0x0100, 0,      0x0200, 0,      0x0010};
constexpr UNS16 cFlagsLiw[15] = {0x0010, 0x8004, 0x2002, 0x8004, 0,      0x0010, 0,     0x0060,
                                 0x8004, 0x0088, 0x0100, 0,      0x0200, 0,      0x0010};
// Kinds that are handled alike share one stored code: 0, 5 and 14 become 5, and 1, 3 and 8 become
// 8. InitLage switches on this stored code, not on the nibble from the parameter.
constexpr UNS16 cLiwGeber[15] = {5, 8, 2, 8, 4, 5, 0, 7, 8, 9, 10, 0, 12, 13, 5};

// Digit k counts from the low end: for 0x5108, k = 0 gives 8, k = 2 gives 1 and k = 3 gives 5. In
// ID 32953 these are the commutation, speed and position kinds; digit 1 is the mode.
UNS16 Nibble(UNS16 w, int k) { return static_cast<UNS16>((w >> (4 * k)) & 0x0F); }
UNS16 ModeNibble() { return stParameter.uwId32953 & 0x00F0; }

EncConfigData_t& DiwUse(UNS16 Inst) { return Inst == 0 ? stEncConfigData_Diw1 : stEncConfigData_Diw2; }
EncConfigData_t& LiwUse(UNS16 Inst) { return Inst == 0 ? stEncConfigData_Liw1 : stEncConfigData_Liw2; }

void SetAllUses(EncBaseData_t* p) {
  for (EncConfigData_t* u : {&stEncConfigData_Kom, &stEncConfigData_Diw1, &stEncConfigData_Diw2, &stEncConfigData_Liw1,
                             &stEncConfigData_Liw2}) {
    u->uwHwPort = p == &stEncBaseData_SLS ? ENC_HW_SLS : ENC_HW_NONE;
    u->pEncBaseData = p;
  }
}

void SetVorst(UNS16 kind) {
  const VorstItem& v = cVorst[kind];
  if (v.boSet) InitKommVorst(v.slIn, v.slOut);
}

// The gear ratio of ID 34265 (p:q) applied to an input's steps and revolutions.
void ApplyRatio34265(EncBaseData_t* e) {
  // The ID holds p and q as p * 100 + q. With 104, p is 1 and q is 4, so 65536 steps and 4096
  // revolutions become 262144 steps and 1024 revolutions; the total range stays the same. The
  // value 0 means no ratio.
  const UNS16 n = stParameter.uwId34265;
  if (n == 0) return;
  const UNS32 p = n / 100u, q = n % 100u;
  // The product is formed in 64 bits because q * ulMpU_Enc can exceed 32 bits before the division
  // brings it down. A zero divisor yields 0 here and in the next line instead of a division by
  // zero.
  e->ulMpU = p == 0 ? 0 : static_cast<UNS32>(static_cast<UNS64>(q) * e->ulMpU_Enc / p);
  e->uwUU = q == 0 ? 0 : static_cast<UNS16>(p * e->uwUU / q);
}

// ID 378: the absolute range R x revolutions - 1, 0 for an empty range,
// all ones when it does not fit in 32 bits.
void SetId378(UNS32 r, UNS32 uu) {
  // 65536 steps and 4096 revolutions give 0x10000000, stored as 0x0FFFFFFF. A product of exactly
  // 2^32 still fits, because subtracting 1 gives 0xFFFFFFFF; only larger ones need the clamp.
  const UNS64 prod = static_cast<UNS64>(r) * uu;
  FormalPar.ulId378 = prod == 0 ? 0 : (prod > 0x100000000ull ? 0xFFFFFFFFu : static_cast<UNS32>(prod - 1));
}

// The steps of an absolute position input (kinds 2, 4, 7, 10).
void AbsLiw(UNS16 Inst, UNS16 kind, bool boRefOffset) {
  EncConfigData_t& u = LiwUse(Inst);
  // The gearing comes first because it rewrites the steps and revolutions in the shared record;
  // the calls after it then find the geared values. ConfigLiw also reads uwUU only after this
  // function returns, so ID 378 covers the geared range.
  InitGebergetriebe_1(u.pEncBaseData);
  st_endat.pSysLiwBildung_Xi = &SysLiwBildung[Inst].Out.Xi;
  InitEncData(&u);
  if (kind == E_MGEBER) InitEndatAnalogLiw(&u);
  // Replaces the offset that InitGeber derived from the parameters. It has to be in the use before
  // InitSysLiw runs for it, since that function copies slRefOffset by value.
  if (boRefOffset) u.slRefOffset = InitRefOffsetAbsGeber(u.pEncBaseData);
  InitAbsLage(Inst, &u);
}

// Speed input of instance Inst by kind; returns the flag bits.
UNS16 ConfigDzr(UNS16 Inst, UNS16 kind) {
  // An unlisted kind returns 0 and leaves the use as InitGeber bound it, normally to the record
  // without an encoder. For the listed kinds InitConfigData must come first, because it sets the
  // record that the later calls work on.
  EncConfigData_t& u = DiwUse(Inst);
  switch (kind) {
    case ID_MGEBER:
    case I_MGEBER:
      InitConfigData(&u, ENC_HW_SIN);
      InitSinDzr(Inst, &u);
      break;
    case H_MGEBER:
    case R_MGEBER:
    case R_MGEBER2:
      // This flag exists once for all resolver uses. Commutation, speed and position each
      // overwrite it, so the last resolver kind configured determines its value.
      stResolverGl.uwHFlag = kind == H_MGEBER ? 1 : 0;
      InitConfigData(&u, ENC_HW_RES);
      InitResDzr(Inst, &u);
      break;
    case T_MGEBER:
    case S_MGEBER:
    case E_MGEBER:
      InitConfigData(&u, ENC_HW_SIN);
      InitAbsDzr(Inst, &u);
      break;
    case SSI_MGEBER:
      stGlobDat.uwPargeber2 |= PAR2_SSI;
      InitConfigData(&u, ENC_HW_SIN);
      SsiAwgInit(u.pEncBaseData);
      InitAbsDzr(Inst, &u);
      break;
    case O_MGEBER2: InitConfigData(&u, ENC_HW_IMP); break;
    case P_MGEBER:
      InitConfigData(&u, ENC_HW_PQ);
      InitPQDzr(Inst, &u);
      break;
    case DSL_MGEBER:
      InitConfigData(&u, ENC_HW_DSL);
      InitPQDzr(Inst, &u);
      break;
    case O_MGEBER:
      InitConfigData(&u, ENC_HW_MAG);
      InitSinDzr(Inst, &u);
      break;
    default: return 0;
  }
  return cFlagsKomDzr[kind];
}

// Position input of instance Inst by kind; returns the flag bits. R is the
// resolution of ID 378 (instance 0 only).
UNS16 ConfigLiw(UNS16 Inst, UNS16 kind, UNS32 R) {
  EncConfigData_t& u = LiwUse(Inst);
  const bool first = Inst == 0;
  UNS32 uu = 0;  // revolutions of ID 378; 0 leaves it 0
  switch (kind) {
    case ID_MGEBER:
    case I_MGEBER:
      InitConfigData(&u, ENC_HW_SIN);
      InitSinLage(Inst, &u);
      break;
    case O_MGEBER:
      InitConfigData(&u, ENC_HW_MAG);
      InitSinLage(Inst, &u);
      break;
    case H_MGEBER:
    case R_MGEBER:
    case R_MGEBER2:
      stResolverGl.uwHFlag = kind == H_MGEBER ? 1 : 0;
      InitConfigData(&u, ENC_HW_RES);
      InitResLage(Inst, &u);
      uu = 1;
      break;
    case T_MGEBER:
    case S_MGEBER:
    case E_MGEBER:
      InitConfigData(&u, ENC_HW_SIN);
      AbsLiw(Inst, kind, first);
      uu = u.pEncBaseData->uwUU;
      break;
    case SSI_MGEBER:
      stGlobDat.uwPargeber2 |= PAR2_SSI;
      InitConfigData(&u, ENC_HW_SIN);
      SsiAwgInit(u.pEncBaseData);
      AbsLiw(Inst, kind, first);
      uu = u.pEncBaseData->uwUU;
      break;
    case O_MGEBER2: InitConfigData(&u, ENC_HW_IMP); break;
    case P_MGEBER:
      InitConfigData(&u, ENC_HW_PQ);
      // The ratio has to be applied before uwUU is read below, otherwise ID 378 would be computed
      // from the ungeared revolutions.
      ApplyRatio34265(u.pEncBaseData);
      if (first) u.slRefOffset = InitRefOffsetAbsGeber(u.pEncBaseData);
      InitPQLage(Inst, &u);
      uu = u.pEncBaseData->uwUU;
      break;
    case DSL_MGEBER:
      InitConfigData(&u, ENC_HW_DSL);
      ApplyRatio34265(u.pEncBaseData);
      if (first) u.slRefOffset = InitRefOffsetAbsGeber(u.pEncBaseData);
      uu = u.pEncBaseData->uwUU;
      break;
    default:
      if (first) FormalPar.ulId378 = 0;
      return 0;
  }
  stGlobDat.uwLiwGeber[Inst] = cLiwGeber[kind];
  if (first) SetId378(R, uu);
  return cFlagsLiw[kind];
}

// Commutation input by kind; returns the flag bits, or -1 when the
// configuration ends here (kind 11, or parallel operation).
SGN32 ConfigKomm(UNS16 kind) {
  EncConfigData_t& u = stEncConfigData_Kom;
  // Placed ahead of both early exits so that parallel operation, which leaves two lines further
  // down, still gets the feed-forward pair of its kind.
  SetVorst(kind);
  if (kind == OPT_MGEBER) return -1;
  // A return of -1 makes InitGeber stop before Finish, so the position slots stay on NoEncFct and
  // no speed or position input is configured. RES_MGEBER passes this test, reaches the default
  // case with flags 0 and lets InitGeber go on to the other inputs.
  if (stGlobDat.uwParallelAkt && kind != RES_MGEBER) return -1;
  switch (kind) {
    case ID_MGEBER:
    case I_MGEBER:
      InitConfigData(&u, ENC_HW_SIN);
      InitSinKomm();
      break;
    case H_MGEBER:
    case R_MGEBER:
    case R_MGEBER2:
      stResolverGl.uwHFlag = kind == H_MGEBER ? 1 : 0;
      InitConfigData(&u, ENC_HW_RES);
      InitResKomm();
      break;
    case T_MGEBER:
    case S_MGEBER:
    case E_MGEBER:
    case SSI_MGEBER:
      if (kind == SSI_MGEBER) stGlobDat.uwPargeber2 |= PAR2_SSI;
      InitConfigData(&u, ENC_HW_SIN);
      if (kind == SSI_MGEBER) SsiAwgInit(u.pEncBaseData);
      InitGebergetriebe_1(u.pEncBaseData);
      InitEncData(&u);
      if (kind == E_MGEBER) InitEndatAnalogKom(&u);
      InitSinKomm();
      break;
    case O_MGEBER2: InitConfigData(&u, ENC_HW_IMP); break;
    case P_MGEBER:
      InitConfigData(&u, ENC_HW_PQ);
      ApplyRatio34265(u.pEncBaseData);
      InitPQKomm(&u);
      break;
    case DSL_MGEBER:
      InitConfigData(&u, ENC_HW_DSL);
      ApplyRatio34265(u.pEncBaseData);
      break;
    case O_MGEBER: InitConfigData(&u, ENC_HW_MAG); break;
    default: return 0;  // 6: not evaluated
  }
  return cFlagsKomDzr[kind];
}

void Finish(UNS16 uwFlags, bool boUf) {
  // The slots receive copies of the records' functions, so this must run after the last
  // InitConfigData call. A later change of EncFct has no effect on a slot until it is copied
  // again.
  stGlobDat.pfPosition1 = stEncBaseData_X130.EncFct;
  stGlobDat.pfPosition2 = stEncBaseData_X131.EncFct;
  stGlobDat.pfPosition3 = stEncBaseData_X132.EncFct;
  stGlobDat.uwPargeber |= uwFlags;
  InitMdbDataAdr();
  if (!boUf) {
    // Bit 29 of ID 32773 runs the synchronous SLS evaluation alongside a real encoder, in its own
    // slot. In U/f mode this block is skipped and pfPositionSLS keeps the NoEncFct that InitGeber
    // set at its start.
    if (stParameter.ulId32773 & (1u << 29)) {
      SyncSlsInit();
      stGlobDat.pfPositionSLS = SyncSlsAuswertungPWMOff;
      stGlobDat.pfAdaptLs = AdaptLs;
    } else {
      stGlobDat.pfPositionSLS = NoEncFct;
      stGlobDat.pfAdaptLs = CallRet;
    }
  }
  stSlsGl.uwStatus = 0;
}

}  // namespace

void EncoderSystemInit() {
  // Gives each slot and the speed filter a callable function before InitGeber has chosen the real
  // ones.
  stGlobDat.pfPosition1 = NoEncFct;
  stGlobDat.pfPosition2 = NoEncFct;
  stGlobDat.pfPosition3 = NoEncFct;
  stGlobDat.pfPositionSLS = NoEncFct;
  stGlobDat.pfAdaptLs = CallRet;
  stDrehzahl.pfDzFilter = DzNone;
  PreInitHifaceDrv(stm32f4::USART3(), &stm32f4::DMA1()->S[1], &stm32f4::DMA1()->S[3]);
  InitResolver();
  InitEndat();
}

// Binds a use to the record of its connector and sets that record's evaluation function. Sine, PQ,
// DSL and magnetic inputs all share stEncBaseData_X131, so the last call decides EncFct for every
// use bound to it. DSL, magnetic and IMP inputs leave it at NoEncFct; an unknown port falls back
// to the record without an encoder.
void InitConfigData(EncConfigData_t* pEncConfig, UNS16 uwHwPort) {
  EncBaseData_t* p = &stEncBaseData_NoEnc;
  void (*f)(EncBaseData_t*) = NoEncFct;
  switch (uwHwPort) {
    case ENC_HW_SIN:
      p = &stEncBaseData_X131;
      InitSinusgeber();
      f = SinusgeberAuswertung;
      break;
    case ENC_HW_IMP: p = &stEncBaseData_X132; break;
    case ENC_HW_RES:
      p = &stEncBaseData_X130;
      f = ResolverAuswertung;
      break;
    case ENC_HW_PQ:
      p = &stEncBaseData_X131;
      f = PQgeberauswertung;
      break;
    case ENC_HW_DSL:
    case ENC_HW_MAG: p = &stEncBaseData_X131; break;
    default: uwHwPort = ENC_HW_NONE; break;
  }
  pEncConfig->uwHwPort = uwHwPort;
  pEncConfig->pEncBaseData = p;
  p->EncFct = f;
}

void InitGeber() {
  const ST_PARAMETER& par = stParameter;
  // 1. Everything to "no encoder".
  stHwCheck.uwGbWechsel |= 0x0001;
  // The slots are neutral while the records are rebuilt. Paths that return without reaching Finish
  // leave them that way, apart from what they set themselves.
  stGlobDat.pfPosition1 = stGlobDat.pfPosition2 = stGlobDat.pfPosition3 = NoEncFct;
  stGlobDat.pfPositionSLS = NoEncFct;
  for (EncBaseData_t* e : {&stEncBaseData_X130, &stEncBaseData_X131, &stEncBaseData_X132, &stEncBaseData_SLS})
    e->EncFct = NoEncFct;
  SetAllUses(&stEncBaseData_NoEnc);

  // 2., 3. Resolutions, signs, reference offsets; the external encoder.
  stEncConfigData_Liw1.ulAufloesung = par.ulId116;
  stEncConfigData_Liw2.ulAufloesung = par.ulId117;
  stEncConfigData_Kom.ulAufloesung = 65536;
  for (EncConfigData_t* u : {&stEncConfigData_Liw1, &stEncConfigData_Liw2}) u->swBewegNeg = u->swLiwNeg = 1;
  stEncConfigData_Liw1.slRefOffset = par.slId150 - par.slId52;
  stEncConfigData_Liw2.slRefOffset = par.slId151 - par.slId54;
  UNS32 R = par.ulId116;
  UNS16 uwFlags = 0;
  // With the value 1 in bits 14 and 15, the first position works with the resolution of ID 117,
  // and bit 3 of ID 115 reverses both positions. Otherwise that bit reverses only the second one.
  if (((par.ulId32800 >> 14) & 3u) == 1) {
    stEncConfigData_Liw1.ulAufloesung = par.ulId117;
    R = par.ulId117;
    uwFlags = PAR_EXTLIW;
    if (par.uwId115 & 0x0008) stEncConfigData_Liw1.swBewegNeg = stEncConfigData_Liw2.swBewegNeg = -1;
  } else if (par.uwId115 & 0x0008) {
    stEncConfigData_Liw2.swBewegNeg = -1;
  }
  stGlobDat.uwPargeber = uwFlags;
  if (par.uwId55 & 0x000C) stEncConfigData_Liw1.swLiwNeg = stEncConfigData_Liw2.swLiwNeg = -1;
  // PAR_EXTLIW is already stored in uwPargeber. From here uwFlags collects only the bits of the
  // configured inputs, which Finish adds with an OR.
  uwFlags = 0;

  // 4. Mode.
  const UNS16 mode = ModeNibble();
  const UNS16 kind = Nibble(par.uwId32953, 0);
  if (mode == MODE_UF) {
    stGlobDat.uwPargeber = 0;
    stEncBaseData_NoEnc.slKdiw = InitDiwX(0, 0);
    stGlobDat.uwLiwGeber[0] = stGlobDat.uwLiwGeber[1] = 0;
    const UNS16 lk = Nibble(par.uwId32953, 3);
    // A zero digit means no position input in this mode, and the function ends without Finish. In
    // normal operation a zero digit instead means the same kind as the commutation.
    if (lk == 0) return;
    _stSysLiwBildung[0].slGeberMax = 0;
    uwFlags |= ConfigLiw(0, lk, R);
    Finish(uwFlags, true);
    return;
  }
  if (mode == MODE_SLS_ASYN || mode == MODE_SLS_SYN) {
    // All five uses move to the SLS record, so CalcEncData takes angle and speed from there
    // without a special case. This branch returns before Finish, so the three connector slots stay
    // on NoEncFct and only the SLS slot is active.
    SetAllUses(&stEncBaseData_SLS);
    stGlobDat.uwPargeber = 0;
    stEncBaseData_SLS.slKdiw = InitDiwX(0, 0x23C00);
    stGlobDat.uwLiwGeber[0] = stGlobDat.uwLiwGeber[1] = 0;
    if (mode == MODE_SLS_ASYN) {
      SlsAsyncInit();
      stGlobDat.pfPositionSLS = SlsAsyncAuswertung;
      InitKommVorst(0, 0);
    } else {
      InitKommVorst(SL_SYN_VORSTEUER_IN, SL_SYN_VORSTEUER_OUT);
      SyncSlsInit();
      stGlobDat.pfPositionSLS = SyncSlsAuswertungPWMOff;
      stGlobDat.pfAdaptLs = AdaptLs;
      InitResLage(0, &stEncConfigData_Liw1);
    }
    return;
  }
  if (stGlobDat.uwParallelAkt) {
    stGlobDat.uwPargeber = 0;
    stGlobDat.uwLiwGeber[0] = stGlobDat.uwLiwGeber[1] = 0;
  }

  // 5. Commutation.
  const SGN32 k = ConfigKomm(kind);
  if (k < 0) return;
  uwFlags |= static_cast<UNS16>(k);

  // 6. First speed.
  const UNS16 dk = Nibble(par.uwId32953, 2) != 0 ? Nibble(par.uwId32953, 2) : kind;
  uwFlags |= ConfigDzr(0, dk);

  // 7. First position.
  _stSysLiwBildung[0].slGeberMax = 0;
  // Comparing with 4096 tests whether the top digit is non-zero, the same fallback rule as for the
  // speed.
  const UNS16 lk = par.uwId32953 >= 4096 ? Nibble(par.uwId32953, 3) : kind;
  uwFlags |= ConfigLiw(0, lk, R);

  // 8. Second speed and position.
  const UNS16 dk2 = Nibble(par.uwId34297, 2);
  // For the second inputs a zero digit means not configured; there is no fallback to another kind.
  // The position call passes R = 0 because ID 378 is written for instance 0 only.
  if (dk2 >= 1 && dk2 <= 14) uwFlags |= ConfigDzr(1, dk2);
  const UNS16 lk2 = Nibble(par.uwId34297, 3);
  if (lk2 >= 1 && lk2 <= 14) uwFlags |= ConfigLiw(1, lk2, 0);

  // 9. Slots.
  Finish(uwFlags, false);
}

// Selects the speed filter and returns the speed factor adapted to it. The caller must store the
// returned value in slKdiw, since the moving sum relies on the reduced factor. pfDzFilter is
// shared by both instances, so the most recent call decides the filter for both.
SGN32 InitDiwX(UNS16 Inst, SGN32 slKDiw) {
  const ST_PARAMETER& par = stParameter;
  ST_DREHZAHL& d = stDrehzahl;
  const UNS16 mode = ModeNibble();
  if (mode == MODE_UF || (mode == MODE_SLS_ASYN && (par.uwId34190 & 0x000F) != 0)) {
    d.pfDzFilter = DzUfModel;
    return slKDiw;
  }
  if (par.ulId32773 & (1u << 25)) slKDiw = -slKDiw;
  // List ID 34090, indexed by element as the other users of the list do.
  if (par.uwId34090[26] & 0x0001) {
    d.Alpha0 = static_cast<SGN16>(par.uwId34090[27]);
    d.Alpha1 = static_cast<SGN16>(par.uwId34090[28]);
    d.Alpha2 = static_cast<SGN16>(par.uwId34090[29]);
    d.Beta1 = static_cast<SGN16>(par.uwId34090[30]);
    d.Beta2 = static_cast<SGN16>(par.uwId34090[31]);
    d.Shift = par.uwId34090[32];
    // The filter feeds its own outputs back, so values left from an earlier configuration would
    // otherwise run on into the new one.
    for (int n = 0; n < 4; ++n) d.In[n][Inst] = d.Out[n][Inst] = 0;
    d.Index[Inst] = 0;
    d.pfDzFilter = DzIstFiltIir;
  } else {
    const UNS16 f = par.uwId392;
    // The window is 4, 8, 16 or 32 samples. DzIstFiltMw returns a sum rather than a mean, so the
    // factor is divided by the length here: ID 392 = 500 gives 8 samples, mask 7 and an eighth of
    // the factor.
    const SGN32 len = f < 251 ? 4 : (f <= 500 ? 8 : (f <= 1000 ? 16 : 32));
    d.uwFiltMask = static_cast<UNS16>(len - 1);
    slKDiw /= len;
    d.pfDzFilter = DzIstFiltMw;
  }
  if (par.uwId392 != d.uwId392Merk) {
    d.slFiltOut[Inst] = 0;
    d.uwFiltCount[Inst] = 0;
    for (auto& row : d.slDiwFilt) row[Inst] = 0;
    d.uwId392Merk = par.uwId392;
  }
  return slKDiw;
}

SGN32 A_KDzlIst(UNS32 uliGpz, FLOAT32 fiKdiw) {
  if (uliGpz == 0) return 0;
  return F2S32(static_cast<FLOAT64>(fiKdiw / static_cast<FLOAT32>(uliGpz)));
}

// Ignores the measured speed and returns the setpoint of axis 0 for both instances. The unused
// parameters keep the signature that pfDzFilter requires.
SGN32 DzUfModel(SGN32, UNS16) { return SysMst[0].Out.DzSoll; }

// Keeps a running sum over a ring: the new sample is added and the one it overwrites is
// subtracted, so the cost does not depend on the window length. With 4 samples and a constant
// input of 10, an empty filter returns 10, 20, 30, 40 and then stays at 40.
SGN32 DzIstFiltMw(SGN32 x, UNS16 Inst) {
  ST_DREHZAHL& f = stDrehzahl;
  const UNS16 i = f.uwFiltCount[Inst] & 31;
  const SGN32 old = f.slDiwFilt[i][Inst];
  f.slDiwFilt[i][Inst] = x;
  // Unsigned arithmetic lets an intermediate overflow wrap instead of being undefined for signed
  // values. A sample that wrapped the sum on entry is undone exactly when it is subtracted again.
  f.slFiltOut[Inst] =
      static_cast<SGN32>(static_cast<UNS32>(f.slFiltOut[Inst]) + static_cast<UNS32>(x) - static_cast<UNS32>(old));
  // The length is a power of two, so the mask restarts the ring: with mask 3, index 3 is followed
  // by 0.
  f.uwFiltCount[Inst] = static_cast<UNS16>((i + 1) & f.uwFiltMask);
  return f.slFiltOut[Inst];
}

SGN32 DzIstFiltIir(SGN32 x, UNS16 Inst) {
  ST_DREHZAHL& f = stDrehzahl;
  const UNS16 n = static_cast<UNS16>((f.Index[Inst] + 1) & 3);
  // Adding 3 and 2 modulo 4 steps back by one and two samples without a negative index: for n = 0
  // these are slots 3 and 2.
  const UNS16 n1 = static_cast<UNS16>((n + 3) & 3), n2 = static_cast<UNS16>((n + 2) & 3);
  f.Index[Inst] = n;
  f.In[n][Inst] = x;
  const SGN64 acc = static_cast<SGN64>(f.Alpha0) * x + static_cast<SGN64>(f.Alpha1) * f.In[n1][Inst] +
                    static_cast<SGN64>(f.Alpha2) * f.In[n2][Inst] - static_cast<SGN64>(f.Beta1) * f.Out[n1][Inst] -
                    static_cast<SGN64>(f.Beta2) * f.Out[n2][Inst];
  // The 64-bit sum is scaled down by Shift and limited to 32 bits. The limited value is what goes
  // into Out, so the feedback in later calls works with the value actually returned.
  const SGN32 y = Sat32(acc >> (f.Shift & 63));
  f.Out[n][Inst] = y;
  return y;
}

void InitSysLiw(UNS16 Inst, EncConfigData_t* pEncConfig, SGN32 slKliw) {
  ST_SYSLIWBILDUNG& l = _stSysLiwBildung[Inst];
  const EncBaseData_t* e = pEncConfig->pEncBaseData;
  l.ulAktGeber = pEncConfig->ulAufloesung;
  // 0x80000 steps times 4096 revolutions is exactly 0x80000000, the fixed range used for
  // multi-turn encoders with a finer resolution. Single-turn encoders use the product at any
  // resolution.
  l.ulMaxPos = (pEncConfig->ulAufloesung <= 0x80000 || e->uwTyp == GEBERTYP_SINGLE) ? pEncConfig->ulAufloesung * e->uwUU
                                                                                    : 0x80000000u;
  // slKliwP carries only the direction of movement, while slKliw also carries the sign swLiwNeg.
  // If both signs are -1, slKliwP is negated and slKliw equals the factor passed in.
  l.slKliwP = slKliw * pEncConfig->swBewegNeg;
  l.slKliw = l.slKliwP * pEncConfig->swLiwNeg;
  l.slRefOffset = pEncConfig->slRefOffset;
  l.slNkVerschieb = stParameter.uwId32990;
  l.uwWartezeit = static_cast<UNS16>(4 * stParameter.uwId34286);
  // These are addresses inside the record, so the position is formed from live counter values. If
  // the use is later bound to another record, this function must run again, or the old counters
  // would still be read.
  SysLiwBildung[Inst].In.Zstand = &pEncConfig->pEncBaseData->slZaehlerstand;
  SysLiwBildung[Inst].In.ZstandH = &pEncConfig->pEncBaseData->swZaehlerstandH;
  SysLiwBildungInit(static_cast<SGN16>(Inst));
}

// Works by polling: 1 means call again, 0 done, and 2 failed with the code in *puwiErr.
// CalcEncData adds the resulting uwKommOffset to the angle of the commutation input.
UNS16 InitKommutierung(UNS16* puwiErr) {
  const ST_PARAMETER& par = stParameter;
  const UNS16 mode = ModeNibble();
  // Only mode digits 1 and 3 pass: bit 4 must be set and bits 6 and 7 clear. In other modes, and
  // in parallel operation, the function reports done and leaves the offset unchanged.
  if ((mode & 0x10) == 0 || (mode & 0xC0) != 0 || stGlobDat.uwParallelAkt) return 0;
  const UNS16 kind = Nibble(par.uwId32953, 0);
  SGN32 offset = par.uwId34243;
  UNS16 bits = 8, typ = AWG_TYP_HIPERFACE;
  switch (kind) {
    case H_MGEBER:
    case R_MGEBER:
    case R_MGEBER2:
      stGeber.uwKommOffset = static_cast<UNS16>(stSysMst.swMotorRicht * static_cast<SGN32>(par.uwId32959));
      return 0;
    case P_MGEBER:
    case DSL_MGEBER:
    case O_MGEBER:
      stGeber.uwKommOffset = static_cast<UNS16>(stSysMst.swMotorRicht * static_cast<SGN32>(par.uwId34243));
      return 0;
    case T_MGEBER:
    case S_MGEBER: break;
    case SSI_MGEBER:
      typ = AWG_TYP_SSI;
      offset = par.uwId32959;
      break;
    case E_MGEBER:
      bits = 10;
      typ = AWG_TYP_ENDAT;
      break;
    default: return 0;
  }
  SGN32 pos = 0;
  const UNS16 r = Rd_AbsGeber(&stEncConfigData_Kom, ABS_TEILN_INIT, &pos, bits, typ,
                              InitRdPosError(stEncConfigData_Kom.pEncBaseData));
  if (r == 1) return 1;
  if (r > 1) {
    *puwiErr = st_abspos.uwErrInfo;
    return 2;
  }
  // The angle is kept modulo 65536. With position 60000, offset 10000, direction 1 and
  // uwPhiKommAkt 1000, the sum 69000 is stored as 3464. Subtracting the present angle makes the
  // later addition in CalcEncData come out at the absolute one.
  const SGN32 a = static_cast<UNS16>(pos) + offset;
  stGeber.uwKommOffset = static_cast<UNS16>(stSysMst.swMotorRicht * a - st_endat.uwPhiKommAkt);
  return 0;
}

// Depends on the kind that ConfigLiw stored, so InitGeber must have run. Kinds without an absolute
// read report done at once. For the others the caller repeats the call while it returns 1, and the
// position is taken over only after an error-free read.
UNS16 InitLage(SGN32* pslInfo, UNS16 Inst) {
  UNS16 bits = 5, typ = AWG_TYP_HIPERFACE;
  switch (stGlobDat.uwLiwGeber[Inst]) {
    case T_MGEBER:
    case S_MGEBER: break;
    case SSI_MGEBER: typ = AWG_TYP_SSI; break;
    case E_MGEBER:
      bits = 7;
      typ = AWG_TYP_ENDAT;
      break;
    default: return 0;
  }
  EncConfigData_t& u = LiwUse(Inst);
  SGN32 pos = 0;
  const UNS16 r = Rd_AbsGeber(&u, ABS_TEILN_INIT, &pos, bits, typ, static_cast<UNS32>(stParameter.slId57));
  if (r == 1) return 1;
  if (r > 1) {
    *pslInfo = st_abspos.uwErrInfo;
    return 2;
  }
  InitLageistwert(&u, Inst, pos);
  return 0;
}

// Only reports; the ratio is applied elsewhere regardless of the result. The smaller side must be
// 1 and the other a power of two: 104 passes, 304 gives info 1 and 601 gives info 2. With q above
// p, a single-turn commutation encoder gives info 3 before the other tests.
void CheckId34265() {
  const UNS16 n = stParameter.uwId34265;
  if (n == 0) return;
  const UNS16 p = n / 100, q = n % 100;
  // At most one bit set among bits 0-7.
  auto onebit = [](UNS16 v) { return ((v & 0xFF) & ((v & 0xFF) - 1)) == 0; };
  SGN32 info = 0;
  if (q <= p) {
    if (q != 1)
      info = 1;
    else if (!onebit(p))
      info = 2;
  } else {
    if (stEncConfigData_Kom.pEncBaseData->uwTyp == GEBERTYP_SINGLE)
      info = 3;
    else if (p != 1)
      info = 1;
    else if (!onebit(q))
      info = 2;
  }
  if (info != 0) WriteErrorFifo(AW1, ERR_GEAR, ERROR_AW_MODUL, 4, info, 0);
}

// Converts the record to P periods per revolution with the total range preserved. Going from 128
// to 64 periods, 65536 steps and 4096 revolutions become 32768 and 8192. Afterwards ulPpU equals
// P, so a second use sharing the record returns at once and does not scale it again.
void InitGebergetriebe_1(EncBaseData_t* e) {
  const UNS32 P = stParameter.uwId32776;
  if (e->ulPpU == P || e->uwTyp == GEBERTYP_LINEAR) return;
  // With fewer periods than P and a single revolution, the division at the end leaves 0
  // revolutions. The error is reported, but the conversion still goes ahead.
  if (e->ulPpU < P && e->uwUU < 2) WriteErrorFifo(AW1, ERR_GEAR, ERROR_AW_MODUL, 4, 0, 0);
  const UNS32 old = e->ulPpU;
  e->ulMpU = old == 0 ? 0 : P * (e->ulMpU / old);
  e->ulPpU = P;
  e->uwUU = P == 0 ? 0 : static_cast<UNS16>(static_cast<UNS32>(e->uwUU) * old / P);
}

void InitKommVorst(SGN32 In, SGN32 Out) {
  // ID 34048 is evaluated only here, so a change takes effect with the next call.
  stSysMst.slVorsteuerIn = In;
  stSysMst.slVorsteuerOut = Out + (stParameter.uwId34048 == 4 ? 32768 : 0);
}

void CalcEncData() {
  stGeber.uwKomm = static_cast<UNS16>(stEncConfigData_Kom.pEncBaseData->uwKomm + stGeber.uwKommOffset);
  const EncBaseData_t& d = *stEncConfigData_Diw1.pEncBaseData;
  // Working on the magnitude makes both directions round alike: a product of 1536 shifted by 10
  // gives 1 and its negative gives -1, whereas shifting -1536 directly would give -2. The 64-bit
  // type also covers the most negative input.
  const SGN64 a = d.slDiw < 0 ? -static_cast<SGN64>(d.slDiw) : d.slDiw;
  const SGN64 m = (a * d.slKdiw) >> 10;
  const SGN32 v = Sat32(d.slDiw < 0 ? -m : m);
  // Both filter instances receive the same value v, taken from the first speed use; each keeps its
  // own history.
  for (UNS16 k = 0; k < 2; ++k) {
    stGlobDat.slNist[k] = stDrehzahl.pfDzFilter(v, k);
    stGlobDat.uwDiwAnz[k] = static_cast<UNS16>(Abs32(stGlobDat.slNist[k]) >> 14);
  }
}

// Advances one step per call and returns 1 until the result list is written. Sine and resolver
// inputs are searched by Gebersuche in a borrowed slot; then EnDat, Hiperface and DSL are tried in
// that order, and the first one that answers ends the search.
UNS16 SCmdEncSearch() {
  ST_ENC_SEARCH& s = stEncSearch;
  ST_ENC_SEARCH_RESULT& r = s.stResult;
  auto monitor = [&s, &r](UNS32 found, UNS16 nextDev, UNS16 nextStep) {
    // A result of 1 matches neither branch, so uwCase stays and the same protocol is polled again
    // on the next call.
    const UNS16 m = EncoderMonitor(&stEncBaseData_X131, 1, nullptr, 0, 0);
    if (m == 0) {
      r.ulResult |= found;
      s.uwCase = 6;
    } else if (m > 1) {
      stEncoderMon.uwDev = nextDev;
      s.uwCase = nextStep;
    }
  };
  switch (s.uwCase) {
    case 0:
      ClearId32919();
      s.pfEncSearch = stGlobDat.pfPosition3;
      stGlobDat.pfPosition3 = Gebersuche;
      r = {};
      r.ulCmd = ENC_SEARCH;
      s.uwCase = 1;
      return 1;
    // Leaves Gebersuche in the slot for one more call before step 2 puts the saved function back.
    // SEARCH_RAN in the result shows whether it was executed.
    case 1: s.uwCase = 2; return 1;
    case 2:
      stGlobDat.pfPosition3 = s.pfEncSearch;
      stEncoderMon.uwDev = AWG_TYP_ENDAT;
      s.uwCase = 3;
      return 1;
    case 3: monitor(ENDAT_ENC_FOUND, AWG_TYP_HIPERFACE, 4); return 1;
    case 4: monitor(HIPER_ENC_FOUND, AWG_TYP_DSL, 5); return 1;
    // After the last protocol fails, step 7 follows directly. Step 6 is skipped, so the periods,
    // resolution and revolutions in the list stay at the zeros from step 0.
    case 5: monitor(DSL_ENC_FOUND, stEncoderMon.uwDev, 7); return 1;
    case 6:
      r.ulPeioden = stEncBaseData_X131.ulPpU;
      r.ulAufloesung = stEncBaseData_X131.ulMpU;
      r.ulUmdrehungen = stEncBaseData_X131.uwUU;
      [[fallthrough]];
    case 7: {
      // 24 bytes are two header half-words plus five 32-bit values. Each value is written low half
      // first, so the last one fills half-words 10 and 11.
      constexpr UNS16 LEN = 24, MAX = 84;
      SetListHeader(FormalPar.ulId32919, LEN, MAX);
      const UNS32 v[5] = {r.ulCmd, r.ulResult, r.ulPeioden, r.ulAufloesung, r.ulUmdrehungen};
      for (UNS16 i = 0; i < 5; ++i) {
        SetListHalfWord(FormalPar.ulId32919, static_cast<UNS16>(2 + 2 * i), static_cast<UNS16>(v[i]));
        SetListHalfWord(FormalPar.ulId32919, static_cast<UNS16>(3 + 2 * i), static_cast<UNS16>(v[i] >> 16));
      }
      s.uwCase = 0;
      return 0;
    }
    default: s.uwCase = 0; return 2;
  }
}

// Has the signature of an evaluation function so that it can sit in pfPosition3. Results are
// combined with an OR, so an encoder detected in one pass stays recorded if a later pass misses
// it.
void Gebersuche(EncBaseData_t*) {
  ST_ENC_SEARCH_RESULT& r = stEncSearch.stResult;
  if (SinGeberSearch()) r.ulResult |= SIN_ENC_FOUND;
  if (ResSearch()) r.ulResult |= RES_ENC_FOUND;
  r.ulResult |= SEARCH_RAN;
}

// Reacts only to codes 6 and 7 of module AW1; 6 is ERR_GEAR, which CheckId34265 and
// InitGebergetriebe_1 report. The commutation then counts as not found, and the encoder fault is
// marked in uwGbFehler.
void ChkEncErr(UNS16 Modul, UNS16 Code) {
  if (Modul != AW1 || (Code != 6 && Code != 7)) return;
  ClearStatusBits(RT_Stat.ulState, Q_SWK);
  st_rotpos.uwSwkMerk = 0;
  st_rotpos.uwFlag = 0;
  stHwCheck.uwGbFehler = 1;
  ClearMotorList();
  ClearUserList();
}

}  // namespace ctlfw
